/*
 * Chooses one work area for a saved window, then shrinks and shifts the window to fit it. The work
 * is done on the framed bounds, so the frame is added at the start and taken off the result.
 * Distance decides only when no work area overlaps the window.
 */
#include "app/WindowPlacement.h"

#include <algorithm>

namespace WindowPlacement
{
juce::Rectangle<int> FitOnDisplay (juce::Rectangle<int> saved, juce::BorderSize<int> frame,
                                   const std::vector<juce::Rectangle<int>>& workAreas)
{
    if (workAreas.empty())
        return saved;
    const auto framed = frame.addedTo (saved);

    // The display it overlaps most; overlapping none, the nearest to its centre.
    size_t chosen = 0;
    long long bestOverlap = 0;
    for (size_t i = 0; i < workAreas.size(); ++i)
    {
        const auto overlap = workAreas[i].getIntersection (framed);
        const auto area = (long long) overlap.getWidth() * (long long) overlap.getHeight();
        // The strict comparison keeps the first of equal overlaps, and areas that merely touch
        // count as none.
        if (area > bestOverlap)
        {
            bestOverlap = area;
            chosen = i;
        }
    }
    if (bestOverlap == 0)
    {
        const auto centre = framed.getCentre().toDouble();
        double nearest = -1.0;
        for (size_t i = 0; i < workAreas.size(); ++i)
        {
            // Distance runs from the centre to the closest point of the work area, not to its
            // middle.
            const auto distance = workAreas[i].toDouble().getConstrainedPoint (centre).getDistanceFrom (centre);
            if (nearest < 0.0 || distance < nearest)
            {
                nearest = distance;
                chosen = i;
            }
        }
    }

    const auto& work = workAreas[chosen];
    const int minWidth = frame.getLeftAndRight() + 1;
    const int minHeight = frame.getTopAndBottom() + 1;
    const int width = std::max (minWidth, std::min (framed.getWidth(), work.getWidth()));
    const int height = std::max (minHeight, std::min (framed.getHeight(), work.getHeight()));
    // Top and left win when the frame alone is larger than the work area: the title bar stays.
    const int x = std::max (work.getX(), std::min (framed.getX(), work.getRight() - width));
    const int y = std::max (work.getY(), std::min (framed.getY(), work.getBottom() - height));
    // With a 32-pixel title bar and a 1920 x 1040 area at the origin, saved 800 x 600 content at
    // (1800, 100) is framed at (1800, 68), moves to x 1120 and returns as content at (1120, 100).
    return frame.subtractedFrom (juce::Rectangle<int> (x, y, width, height));
}
} // namespace WindowPlacement
