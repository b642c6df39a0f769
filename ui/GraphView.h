#pragma once

#include "ui/Layouter.h"
#include "ui/ModuleEditing.h"
#include "ui/View.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RenderLoop;
class Texture;
struct ChainLayout;

// The rack's alternative content view: the patch's chain layout as a grid of small module cells
// (8 rows by 14 columns of a band across the view) joined by chain and mixer cables, the panels
// of the selected module and of the three header slots, the module drop onto chain positions,
// the link drag between parameter controls and a hanging cable for every modulation link. It
// also drives the slide of the rack's panel (the root's chainScroll): 't' opens or closes it, a
// click on the bottom strip closes it, a right-button vertical drag over the band slides it, and
// while it is open the horizontal wheel moves the engine's own play position.
//
// The rack makes it in place of the modules view only while the root's graph-view flag is set,
// which nothing in the program sets. GL thread only; the whole frame runs inside a try-lock of
// the player lock (a busy lock skips the frame). [gl]
class GraphView : public View
{
public:
    static constexpr int kSlots = 35;
    static constexpr int kGridRows = 8;
    static constexpr int kGridColumns = 14;
    static constexpr std::uint32_t kSelectedColour = 0xff00bd70u;
    static constexpr std::uint32_t kLinkLineColour = 0xffffffffu;

    // [gl] The rack passes two further arguments (0 and the panel scale); they have no effect.
    GraphView (ModuleAPI& hostApi, RenderLoop& loop, int unused = 0, float panelScale = 0.85f);
    // Deletes every cable and the slot views.
    ~GraphView() override;

    void OnClose() override {}
    bool CapturesMouse() override { return false; }
    // One frame; false when the patch (name, generation or rows mode) changed.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // --- For tests -------------------------------------------------------------------------------
    int GetSelectedSlot() const noexcept { return selectedSlot; }
    const CableTable& GetLinkCables() const noexcept { return linkCables; }
    const Cable* GetChainCable (int slot) const noexcept;
    const Cable* GetMixerCable (int index) const noexcept;
    int GetMixerCableCount() const noexcept;
    // The graph band of the last frame.
    const Sprite& GetBand() const noexcept { return band; }
    const ModuleDrop& GetDrop() const noexcept { return drop; }
    Texture* GetCellTexture (int slot) const noexcept;

private:
    // What a walk of the chain grid shares between its levels.
    struct Walk
    {
        int column = 1;
        int row = 1;
        Sprite mixer; // set when its x is above 0
        const MouseState* mouse = nullptr;
        Sprite view;
    };
    void DrawChain (const ChainLayout& node, Sprite previous, Sprite& output, Walk& walk, int depth);
    void AddLight (float x, float y, float intensity, float distance);
    void DrawSlotView (View& view, const Sprite& place, const MouseState& mouse, const KeyState& keys);
    bool DrawLocked (const Sprite& view, const MouseState& mouse, const KeyState& keys);
    std::vector<Sprite>& OutputsAt (int depth);

    RenderLoop& root;
    std::array<Texture*, kSlots> cellTextures {};
    std::array<int, kSlots> shownModuleIds {};
    Texture* bandTexture = nullptr;
    SlotViews slotViews;
    int selectedSlot = 0;
    ModuleDrop drop;
    LinkDrag linkDrag;
    CableTable linkCables;
    std::array<std::unique_ptr<Cable>, kSlots> chainCables;
    // Indexed by sibling position; grown to the largest chain met, so a chain of any length
    // has a place for every cable (index 0 is never used).
    std::vector<std::unique_ptr<Cable>> mixerCables;
    std::string patchName;
    std::int32_t patchGeneration = 0;
    std::int32_t rowsMode = 0;
    LayoutSlots slots;
    Sprite band;
    std::vector<std::unique_ptr<std::vector<Sprite>>> outputs; // per depth, kept between frames
    std::unique_ptr<ChainLayout> emptyTree;
};
