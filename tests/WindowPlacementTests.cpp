/*
 * Checks how a saved window rectangle is fitted onto the displays present when the window opens.
 * One table drives the test: a row gives the saved content bounds, the frame around them, the work
 * areas and the bounds expected back from FitOnDisplay. After the exact comparison, rows with
 * displays also check that content plus frame lies within one work area, so a mistyped expectation
 * that leaves the screen fails too.
 */
#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

#include <vector>

TEST (WindowPlacement, SavedBoundsAreKeptOnTheDisplayTheWindowOpensOn)
{
    using R = juce::Rectangle<int>;
    const R screen (0, 0, 1920, 1080);
    const R right (1920, 0, 2560, 1440);
    const R left (-1280, 0, 1280, 1024);
    // BorderSize takes top, left, bottom, right. titleBar therefore costs only height (1080 - 32 =
    // 1048 on screen), while framed costs 30 + 4 in height and 4 + 4 in width, leaving 1912 x 1046
    // at (4, 30).
    const juce::BorderSize<int> titleBar (32, 0, 0, 0);
    const juce::BorderSize<int> framed (30, 4, 4, 4);
    struct Case
    {
        const char* what;
        R saved;
        juce::BorderSize<int> frame;
        // Work areas in desktop coordinates, so an area's origin counts: where it starts at y 27,
        // the content's top goes to 27 + 32 = 59.
        std::vector<R> displays;
        R expected;
    } cases[] = {
        { "fits: stays", { 100, 100, 800, 600 }, titleBar, { screen }, { 100, 100, 800, 600 } },
        { "saved on a bigger screen: made smaller, title bar at the top", { 200, 150, 2400, 1500 }, titleBar, { screen },
          { 0, 32, 1920, 1048 } },
        { "negative position: moved in", { -300, -50, 800, 600 }, titleBar, { screen }, { 0, 32, 800, 600 } },
        { "title bar above the top edge", { 100, 10, 800, 600 }, titleBar, { screen }, { 100, 32, 800, 600 } },
        { "exact fit: stays", { 0, 32, 1920, 1048 }, titleBar, { screen }, { 0, 32, 1920, 1048 } },
        { "one pixel too large each way", { 0, 32, 1921, 1049 }, titleBar, { screen }, { 0, 32, 1920, 1048 } },
        { "past the bottom right corner: moved back", { 1500, 900, 800, 600 }, titleBar, { screen },
          { 1120, 480, 800, 600 } },
        { "second monitor on the right still there", { 2200, 100, 1000, 700 }, titleBar, { screen, right },
          { 2200, 100, 1000, 700 } },
        { "second monitor on the right gone", { 2200, 100, 1000, 700 }, titleBar, { screen }, { 920, 100, 1000, 700 } },
        { "big window of the gone right monitor", { 2000, 50, 2500, 1400 }, titleBar, { screen },
          { 0, 32, 1920, 1048 } },
        { "monitor on the left at negative x", { -1000, 200, 800, 600 }, titleBar, { screen, left },
          { -1000, 200, 800, 600 } },
        { "monitor on the left gone", { -1000, 200, 800, 600 }, titleBar, { screen }, { 0, 200, 800, 600 } },
        { "across two monitors: the one it overlaps most", { 1800, 100, 1000, 600 }, titleBar, { screen, right },
          { 1920, 100, 1000, 600 } },
        { "a task bar at the top of the work area", { 100, 20, 800, 600 }, titleBar, { R (0, 27, 1920, 1053) },
          { 100, 59, 800, 600 } },
        { "side and bottom borders count too", { 0, 0, 1920, 1080 }, framed, { screen }, { 4, 30, 1912, 1046 } },
        { "no frame known", { -10, -10, 2000, 1200 }, {}, { screen }, { 0, 0, 1920, 1080 } },
        { "no displays: unchanged", { -5000, -5000, 9000, 9000 }, titleBar, {}, { -5000, -5000, 9000, 9000 } },
    };
    for (const auto& c : cases)
    {
        const auto placed = WindowPlacement::FitOnDisplay (c.saved, c.frame, c.displays);
        EXPECT_EQ (placed, c.expected) << c.what << ": " << placed.toString();
        // Without a display there is no area to test against, and inside would stay false.
        if (c.displays.empty())
            continue;
        // Wherever it lands, the framed window lies inside one work area.
        const auto outer = c.frame.addedTo (placed);
        // A single area must hold the whole frame; a window split over two displays fails.
        bool inside = false;
        for (const auto& area : c.displays)
            inside = inside || area.contains (outer);
        EXPECT_TRUE (inside) << c.what;
    }
}
