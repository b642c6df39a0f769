#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <vector>

// Where the standalone's main window opens: its saved size and position kept on a display,
// whatever displays there are now (a smaller screen, a second monitor that has gone).

namespace WindowPlacement
{
// [any] The content bounds (the area inside the window's frame) that `saved` content bounds
// become on the displays whose work areas are `workAreas` (each display's area without task
// bars), given the frame the window manager adds around the content (its title bar on top).
// The window opens on the display its framed bounds overlap most, or, overlapping none, the
// one nearest to its centre (the first of equals). Framed, it is made no larger than that
// display's work area and moved as little as needed to lie wholly inside it, so the whole
// title bar can be reached. Without displays the saved bounds stay. The content keeps at least
// one pixel each way.
juce::Rectangle<int> FitOnDisplay (juce::Rectangle<int> saved, juce::BorderSize<int> frame,
                                   const std::vector<juce::Rectangle<int>>& workAreas);

// The frame assumed while the window manager has not yet said what it adds: a title bar of
// this height and no side or bottom borders.
constexpr int kAssumedTitleBarHeight = 32;
} // namespace WindowPlacement
