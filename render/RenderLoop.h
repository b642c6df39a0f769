#pragma once

#include "render/KeyState.h"
#include "render/MouseState.h"

#include <string>
#include <vector>

namespace juce
{
class MouseEvent;
}
// The display record the sprite server keeps current (view size, density, UI step, frame
// rate); the controller's host API owns it.
struct HostViewState;
struct ModuleStyle;
struct Sprite;
class View;

// The interface of the UI root: the one object that the sprite server drives every frame and
// that views and module panels reach for the view stack, the input of the frame, the look
// record and the editor's services. `RenderComponent` implements the part every root shares;
// the editor's root adds the rest.
//
// The order of the virtual operations is a binary interface towards external module libraries,
// which call them by position: never reorder, insert or remove one (a test pins every entry).
// Operations forwarded to the sprite server answer the stated default when no server exists.
class RenderLoop
{
public:
    RenderLoop() = default;
    RenderLoop (const RenderLoop&) = delete;
    RenderLoop& operator= (const RenderLoop&) = delete;
    virtual ~RenderLoop() = default;

    // [any] The sprite server's factor from editor coordinates to view pixels; 1 without one.
    virtual float GetDisplayScale() = 0;
    // [any] The controller's display record, which the sprite server writes.
    virtual HostViewState& GetRenderStats() = 0;
    // [gl] Whether the atlas (0 base view, 1 overlay) ran out of cells; false without a server.
    virtual bool IsAtlasFull (int atlas) = 0;
    // [gl] Active views, pending opens, pending closes.
    virtual int GetViewCount() = 0;
    virtual int GetPendingOpenCount() = 0;
    virtual int GetPendingCloseCount() = 0;
    // [gl] Active view i (0 bottom), null out of range. The second entry behaves alike.
    virtual View* GetView (int index) = 0;
    virtual View* GetView (int index) const = 0;
    // [gl] Whether the last frame rasterised and uploaded any atlas; false without a server.
    virtual bool WasAtlasUploaded() = 0;
    // [any] The server's render rate, frame rate and draw calls; false (outputs untouched)
    // without a server.
    virtual bool GetFrameStatistics (int& renderRate, int& frameRate, int& drawCalls) = 0;
    // [any] Posts the opening of the audio settings to the message thread.
    virtual void OpenAudioSettings() = 0;
    // [any] Asks the server for a screenshot; false without a server.
    virtual bool RequestScreenshot() = 0;
    // [any] Hands the text to the editor's on-screen text entry.
    virtual void ShowKeyboard (const std::string& text) = 0;
    // [gl] Takes at most one line of typed text; true when one was taken.
    virtual bool PopTextMessage (std::string& text) = 0;
    // [message] The editor's shortcuts, then the key ring; true.
    virtual bool KeyPressed (const Keys::KeyPress& key) = 0;
    // [message] True, and the remembered key forgotten, only for the remembered key.
    virtual bool KeyReleased (const Keys::KeyPress& key) = 0;
    // [gl] Frames drawn so far.
    virtual int GetFrameCounter() = 0;
    // [gl] Queues a view for opening at the next change point; the root owns it from now on.
    virtual void OpenView (View* view) = 0;
    // [gl] Closes the top view, or every view when the given one is not the top.
    virtual void CloseView (View* view) = 0;
    // [gl] Closes every active view.
    virtual void CloseAllViews() = 0;
    // [any] A copy of the live pointer record.
    virtual MouseState GetMouseState() = 0;
    // [message] Asked by the editor before it records a mouse event; true records it.
    virtual bool AcceptMouseEvent (const juce::MouseEvent& event) = 0;
    // Three entries without a use, kept for their positions; they do nothing.
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;
    virtual void Reserved3() = 0;
    // [gl] Start of a frame: the input snapshot and, when allowed, the first view.
    virtual void BeginFrame (int width, int height, bool updateInput, bool allowFirstView) = 0;
    // [gl] The view factory; kind 3 uses the slot. Null for an unknown kind.
    virtual View* CreateView (int kind, int slot) = 0;
    // [gl] The root's redraw mode: 1 makes module panels redraw every knob each frame; other
    // values redraw only the knobs that changed.
    virtual int GetRedrawMode() = 0;
    // [gl] The look record of the views.
    virtual ModuleStyle& GetStyle() = 0;
    // [gl] Takes over the look record (where the root keeps one) and answers the record in use.
    virtual ModuleStyle& SetStyle (const ModuleStyle& style) = 0;
    // [gl] One view's frame; answers the sprites it added.
    virtual const std::vector<Sprite>& DrawView (const Sprite& frame, View* view, const KeyState& keys) = 0;
};
