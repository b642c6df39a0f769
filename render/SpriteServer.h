#pragma once

namespace juce
{
class Component;
}

// The program's renderer as the editor and the UI root see it: the editor's content component
// creates one while the user interface is drawn and deletes it for power saving; the root
// forwards its queries. Deleting a server releases its drawing context.
//
// The order of the virtual operations is fixed; never reorder them.
class SpriteServer
{
public:
    SpriteServer() = default;
    SpriteServer (const SpriteServer&) = delete;
    SpriteServer& operator= (const SpriteServer&) = delete;
    virtual ~SpriteServer() = default;

    // [message] Draws into the component from now on.
    virtual void Attach (juce::Component& component) = 0;
    // [message] Stops drawing into the component (the drawing thread has ended on return).
    virtual void Detach() = 0;
    // [message] The logical (unscaled) size of the view; the physical size of the native
    // window's client area follows, 0 x 0 when unknown.
    virtual void SetBounds (int width, int height, int physicalWidth, int physicalHeight) = 0;
    // [any] The render scale of the last frame.
    virtual float GetDisplayScale() = 0;
    // [gl] The atlas record's full flag (0 base view, 1 overlay).
    virtual bool IsAtlasFull (int atlas) = 0;
    // [gl] Whether the last frame rasterised and uploaded any atlas.
    virtual bool WasAtlasUploaded() = 0;
    // [any] Render rate (rounded to hundreds), frame rate and draw calls of the last frame.
    virtual bool GetStatistics (int& renderRate, int& frameRate, int& drawCalls) = 0;
    // [any] Asks for a screenshot of the next frame; true.
    virtual bool RequestScreenshot() = 0;
};
