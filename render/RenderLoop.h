#pragma once

// The interface of the UI root that views and module panels receive each frame. Only the
// operations that panels use so far are declared; the UI root implements them. [gl]
class RenderLoop
{
public:
    RenderLoop() = default;
    RenderLoop (const RenderLoop&) = delete;
    RenderLoop& operator= (const RenderLoop&) = delete;
    virtual ~RenderLoop() = default;

    // [gl] The root's redraw mode: 1 makes module panels redraw every knob each frame; other
    // values redraw only the knobs that changed.
    virtual int GetRedrawMode() = 0;
};
