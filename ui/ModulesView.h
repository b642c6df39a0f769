#pragma once

#include "render/SmoothValue.h"
#include "ui/Layouter.h"
#include "ui/ModuleEditing.h"
#include "ui/View.h"

#include <cstdint>
#include <memory>
#include <string>

class RenderLoop;
class Texture;
struct ChainLayout;

// The rack's working area: the current patch as rows of module panels. Each frame, under a
// try-lock of the player lock, it checks that the patch (name, generation) and its zoom and
// layouter are still the ones it was made for, lets the layouter of the rows mode draw every
// panel, places the three header modules (MIDI control 32, keyboard 33, patch settings 34),
// adds lights and row shadows, runs the editing layer over the gathered parameter spots (module
// drop, modulation cables, link drag), scrolls the rows and slides the rack's panel, and shows
// the hint line.
//
// A modules view lives for one patch, one zoom and one layouter: when one of them changes,
// _Draw answers false and the rack makes a new one (the rows scroll starts at 0 again; the
// vertical slide lives in the root's chainScroll).
//
// The rack owns it and draws it inside its own frame; it is never on the root's view stack.
// GL thread only. The whole frame runs inside the player lock, taken with a try-lock: the audio
// thread only ever try-locks that lock, so it never waits for a frame; a busy lock skips the
// frame. [gl]
class ModulesView : public View
{
public:
    static constexpr float kPanelAspect = 1.167f;
    static constexpr float kWideAspect = 1.99f;
    static constexpr int kMidiControlSlot = 32;
    static constexpr int kKeyboardSlot = 33;
    static constexpr int kPatchSettingsSlot = 34;
    static constexpr float kNarrowestHeader = 100.0f;
    static constexpr std::uint32_t kLinkLineColour = 0xffffffffu;

    // [gl] `loop` is the UI root; the integer has no effect (the rack passes one); `panelScale`
    // is the panels' scale s (0.85 from the rack). Takes the patch identity from the view state.
    ModulesView (ModuleAPI& hostApi, RenderLoop& loop, int unused, float panelScale);
    // Frees the header views, the layouters with their module views and the cables.
    ~ModulesView() override;

    void OnClose() override {}
    bool CapturesMouse() override { return false; }
    // One frame; false ends the view (patch, zoom or layouter changed).
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // --- For the rack, tests and the benchmark --------------------------------------------------
    float GetZoom() const noexcept { return zoom; }
    const SmoothValue& GetRowsScroll() const noexcept { return rowsScroll; }
    const CableTable& GetCables() const noexcept { return cables; }
    const ModuleDrop& GetDrop() const noexcept { return drop; }
    const LinkDrag& GetLinkDrag() const noexcept { return linkDrag; }
    // The layouter of the last frame, null before the first.
    const Layouter* GetCurrentLayouter() const noexcept { return currentLayouter; }
    int GetHeaderViewCount() const noexcept { return headerViews.Count(); }
    // The first-row rectangle of the last drawn frame before the horizontal scroll (R0).
    const Sprite& GetReferenceRow() const noexcept { return referenceRow; }

    // One frame's update of the horizontal rows scroll (positions in rectangle widths): a
    // horizontal right-button drag over the rectangle moves it, a press stops or starts the
    // movement, the horizontal wheel moves it, momentum carries on after a drag and the scroll
    // settles on whole positions. Answers the position. [gl]
    static double ScrollRows (SmoothValue& value, const MouseState& mouse, const Rect& rectangle, bool dragEnabled,
                              bool pressAndWheel) noexcept;

private:
    // Adds a copy of the sprite; a textured quad's texture is told the sprite's size first.
    void SubmitSprite (const Sprite& sprite);
    // Appends a child view's (or a layouter's) sprites and parameter spots, in their order.
    void AppendViewOutput (View& view);
    // A light at the pointer (plus its drag offset) that swells on every beat, twice as much
    // on the first beat of a bar.
    static Sprite PointerLight (const Sprite& view, const MouseState& mouse, float pulse, int beatIndex) noexcept;
    Layouter& LayouterFor (int rowsMode) noexcept;
    // The frame inside the lock; see _Draw.
    bool DrawLocked (const Sprite& view, const MouseState& mouse, const KeyState& keys);
    void DrawHint (const Sprite& view);

    RenderLoop& renderLoop;
    SmoothValue rowsScroll;
    SlotViews headerViews;
    Texture* background = nullptr;
    Texture* rowTexture = nullptr;
    Texture* shadow = nullptr;
    Texture* hint = nullptr;
    ModuleDrop drop;
    LinkDrag linkDrag;
    CableTable cables;
    std::string patchName;
    std::int32_t generation = 0;
    float zoom = -1.0f;
    ChainLayouter chainLayouter;
    TwoRowsLayouter twoRowsLayouter;
    AdaptiveLayouter adaptiveLayouter;
    Layouter* currentLayouter = nullptr;
    float panelScale = 0.85f;
    std::string hintText;
    LayoutSlots slots;
    Sprite referenceRow;
    std::unique_ptr<ChainLayout> emptyTree; // walked while the player has no layout yet
};
