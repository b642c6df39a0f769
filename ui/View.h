#pragma once

#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ModuleAPI;
class Texture;
class VSTHostProcessor;

// The operations of a screen of the program's own user interface, in the order of their slots.
// `View` is the one implementation every screen derives from.
//
// The order of the virtual operations is fixed (module libraries may hand views to the root):
// never reorder, insert or remove one.
class AbstractView
{
public:
    AbstractView() = default;
    AbstractView (const AbstractView&) = delete;
    AbstractView& operator= (const AbstractView&) = delete;
    virtual ~AbstractView() = default;

    virtual void Release() = 0;
    virtual VSTHostProcessor* GetProcessor() = 0;
    virtual ModuleAPI& GetAPI() = 0;
    virtual bool TakeChanged() = 0;
    virtual void OnClose() = 0;
    virtual void SetSpriteColour (std::uint32_t argb) = 0;
    virtual bool Frame (const Sprite& sprite, const Sprite& unused, const MouseState& mouse, const KeyState& keys) = 0;
    virtual const std::vector<Sprite>& GetSprites() = 0;
    virtual int GetLayer() = 0;
    virtual bool CapturesMouse() = 0;
    virtual bool DrawFrame (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) = 0;
    virtual bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) = 0;
};

// A screen of the program's own user interface: the rack, the first-run pages, the preferences
// menu, the settings pages, the lists and the plug-in views. Each frame the UI root calls Frame,
// which empties the view's sprite list, closes the view on Escape, slides a new view in from the
// side and lets the subclass draw (_Draw) by adding sprites of its own textures to its own host
// API, which it makes at construction and owns (sprites, parameter spots, up to 200 textures).
// A subclass answers false from _Draw to be closed.
//
// Layer 0 is a base view, layer 1 an overlay; the root closes every view when a view's layer
// does not match its place in the stack.
//
// The UI root owns every view it was handed: it calls OnClose when the view is queued for
// closing and Release when it drops the view after the frame. Everything runs on the GL thread;
// construction too, except for views a test or tool makes. [gl]
class View : public AbstractView
{
public:
    // Escape's key code; a press of it without modifiers closes the top view.
    static constexpr std::int32_t kEscapeKey = 27;
    // The slide-in halves its distance every 1/40 second.
    static constexpr double kSlideHalvingsPerSecond = 40.0;
    static constexpr float kSlideMinimumStep = 0.01f;
    static constexpr float kMaximumLineWidth = 0.5f;

    // [gl] Makes the view's own host API from `hostApi` (the controller's or another view's)
    // and takes the slide's per-frame factor from the display's frame rate.
    View (ModuleAPI& hostApi, int layer);
    // Destroys the view's own host API with its textures.
    ~View() override;

    // Destroys the view; the root calls it exactly once, when it drops the view.
    void Release() override { delete this; }
    // The processor a plug-in view shows; null here.
    VSTHostProcessor* GetProcessor() override { return nullptr; }
    ModuleAPI& GetAPI() override { return *api; }
    // Answers whether the look changed since the last call, and clears that.
    bool TakeChanged() override;
    // Called by the root when the view is queued for closing; nothing here.
    void OnClose() override {}
    // The tint that every sprite the view adds afterwards receives.
    void SetSpriteColour (std::uint32_t argb) override;
    // The frame: empties the sprite list, answers false on Escape without modifiers, moves the
    // sprite by the slide offset (to the right with slideFromRight, else to the left), lets the
    // offset decay and draws through DrawFrame. The second sprite is not read.
    bool Frame (const Sprite& sprite, const Sprite& unused, const MouseState& mouse, const KeyState& keys) override;
    // The sprites added in this frame.
    const std::vector<Sprite>& GetSprites() override;
    int GetLayer() override { return layer; }
    // True: after this view the frame's pointer input counts as consumed for the views below.
    bool CapturesMouse() override { return true; }
    // Calls _Draw.
    bool DrawFrame (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // The slide state (public: a creator may let a view start in place or from the right).
    float GetSlideOffset() const noexcept { return slideOffset; }
    float GetSlideDecay() const noexcept { return slideDecay; }

protected:
    // Adds a copy of the sprite showing the texture (the texture is told its pixel size when the
    // sprite is a quad) and answers the copy in `out`.
    Sprite& DrawTextureSprite (Sprite& out, const Sprite& sprite, Texture* texture);
    // Adds the sprite's rectangle without a texture (a plain rectangle in the sprite colour),
    // then a line strip over the points (fractions of that rectangle), answered in `out`.
    Sprite& DrawTextureAndLines (Sprite& out, const Sprite& sprite, std::uint8_t lineKind, const float* points,
                                 int count, float width, float valueA, float valueB);

    std::uint8_t changed = 1;
    // How far the view still stands beside its place, in view widths; 0 draws it in place.
    float slideOffset = 1.0f;
    float slideDecay = 0.5f;
    std::uint8_t slideFromRight = 0;
    std::unique_ptr<ModuleAPI> api;
    std::int32_t layer = 0;
};
