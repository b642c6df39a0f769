#pragma once

#include "framework/ParameterSpot.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "ui/Cable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct ChainLayout;
struct ModuleAPI;
class LayoutSlots;
class RenderLoop;
class Texture;
class View;

// The editing layer that the modules view and the graph view run over the parameter spots
// their panels registered this frame: the link drag that connects two parameters, the drop
// that moves a dragged module onto a chain's member position (or out of the patch), and the
// table of hanging cables between linked parameters. Every decision is made here from the
// spots and the frame's pointer record; the views carry out what is decided. GL thread, inside
// the view's try-lock of the player lock. [gl]

// What one frame of the link drag decided.
struct LinkDragStep
{
    bool connect = false;  // link source -> target now (the drag ended on a target)
    bool drawLine = false; // draw the drag line (LinkDrag::Line) in this frame
    int sourceSlot = -1, sourceParameter = -1;
    int targetSlot = -1, targetParameter = -1;
};

// A left drag from a parameter control to another: the source is picked on the first frame of
// the drag, the target under the dragged pointer every frame, and the link is made on the frame
// the drag ends over a target other than the source. A right button, the end of the drag or an
// input consumed by an earlier view drops the source.
class LinkDrag
{
public:
    // `reference` is the rectangle the line's points are fractions of. `startOnDragEnd` lets a
    // drag start on the frame it ends (the graph view's rule); the modules view starts a drag
    // only on a frame before its end.
    LinkDragStep Step (const std::vector<ParameterSpot>& spots, const MouseState& mouse, const Rect& reference,
                       bool startOnDragEnd) noexcept;
    void Cancel() noexcept
    {
        sourceSlot = -1;
        sourceParameter = -1;
    }
    int SourceSlot() const noexcept { return sourceSlot; }
    int SourceParameter() const noexcept { return sourceParameter; }
    int SourceKind() const noexcept { return sourceKind; }
    // The drag line as two x, y pairs (fractions of the reference rectangle).
    const float* Line() const noexcept { return &line[0].x; }

private:
    int sourceSlot = -1;
    int sourceParameter = -1;
    int sourceKind = 0;
    PointF line[2];
};

// The drop of a dragged module. While the drag runs over a member position (spot of kind 8),
// that chain and position are remembered and the drag icon snaps onto the position; the first
// frame without a left drag decides: a drag that hovered a position and ends there moves the
// module to it, one that hovered a position and ends away from every position takes the
// module out of the patch, one that never hovered a position does nothing.
class ModuleDrop
{
public:
    enum class Action
    {
        none,
        remove,       // the module leaves the layout and its slot is reset
        moveToMember, // the module goes to member `memberIndex` of the node holding `chainId`
    };
    struct Outcome
    {
        Action action = Action::none;
        int moduleId = 0;
        int chainId = 0;
        int memberIndex = 0;
    };

    // A frame of a running module drag (left button): looks for a member position under the
    // dragged pointer whose slot has a module; the last one found wins and the icon moves onto
    // it.
    void Hover (const std::vector<ParameterSpot>& spots, const MouseState& mouse, int dragModuleId, Sprite& dragSprite,
                const LayoutSlots& slots) noexcept;
    // What the end of the drag does; the state stays until Clear.
    Outcome Release() const noexcept;
    void Clear() noexcept
    {
        draggedModuleId = 0;
        targetChainId = 0;
        targetIndex = 0;
    }
    int DraggedModuleId() const noexcept { return draggedModuleId; }
    int TargetChainId() const noexcept { return targetChainId; }
    int TargetIndex() const noexcept { return targetIndex; }

private:
    int draggedModuleId = 0;
    int targetChainId = 0;
    int targetIndex = 0;
};

// One frame's drop step of a view, shared by the modules view and the graph view: while the
// host API reports a module drag and the left button drags, Hover and the drag icon (depth 1,
// on top); on a frame without a left drag, carry out Release: a removal is posted as a move
// without a place, a move to a member position finds the chain's node in the player's current
// layout and posts the move with the node and the member index (the command makes a missing
// member when it runs; the published layout is never changed here). A chain no longer in the
// layout moves nothing and keeps the drop pending. Skipped by the caller when the input is
// consumed. `view` is the view's own host API, `loop` the UI root.
void RunModuleDrop (ModuleDrop& drop, ModuleAPI& view, RenderLoop& loop, const MouseState& mouse,
                    const LayoutSlots& slots);

// The modulation cables of a view: one per linked parameter (slot 0..34, parameter 0..19),
// made when a link node first has both ends on screen, following its ends every frame and
// deleted when the node stops being a link. Cables are allocated only when a link appears.
class CableTable
{
public:
    static constexpr int kSlots = 35;
    static constexpr int kParameters = 20;
    static constexpr std::uint32_t kCableColour = 0x80a0a0a0u;

    // For every slot and parameter: a link node's cable gets the centres of the source's and
    // the target's first spots (fractions of `reference`) as its ends, made when missing; a
    // link whose spots are not both on screen keeps its cable unchanged; any other node loses
    // its cable.
    void Update (ModuleAPI& api, const std::vector<ParameterSpot>& spots, const Rect& reference);
    // Steps and draws every cable, slot by slot and parameter by parameter (see DrawCable),
    // in the cable colour.
    void Draw (ModuleAPI& api, const Sprite& reference, Texture* referenceTexture, float width);

    Cable* At (int slot, int parameter) const noexcept;
    Cable* Set (int slot, int parameter, std::unique_ptr<Cable> cable) noexcept;
    int Count() const noexcept;

private:
    std::array<std::unique_ptr<Cable>, (size_t) (kSlots * kParameters)> cables;
};

// Makes a cable from `start` to `end` in `slot` when it is empty, else moves its ends.
void PlaceCable (std::unique_ptr<Cable>& slot, PointF start, PointF end, bool thick);

// Steps one cable (unless it is straight) and adds it to the view's list: the reference
// rectangle with its texture (told its pixel size), then a line strip of kind 2 over the
// cable's points, `width` wide (three times when thick), with the reference's other fields.
// The sprites take the API's current colour.
void DrawCable (ModuleAPI& api, Cable& cable, const Sprite& reference, Texture* referenceTexture, float width);

// Panel views of fixed slots (the header modules, the graph view's selected module) kept by
// the module they were made for: a view whose slot has since been emptied or given another
// processor (another module id or slot generation) is dropped and, for a module, made anew,
// so a reused slot never shows or edits the module it held before.
class SlotViews
{
public:
    static constexpr int kSlots = 35;
    static constexpr int kPluginViewKind = 3; // the root's view factory kind of a slot's panel

    SlotViews();
    ~SlotViews();
    SlotViews (const SlotViews&) = delete;
    SlotViews& operator= (const SlotViews&) = delete;

    // The view of the slot's current module, made through the root (kind 3) when there is
    // none; null for an empty slot or when the root makes no view.
    View* Get (ModuleAPI& api, RenderLoop& loop, int slot);
    // The kept view of the slot when it still matches the slot's module, else null (a view
    // that no longer matches is dropped).
    View* Find (ModuleAPI& api, int slot);
    int Count() const noexcept;

private:
    struct Entry;
    std::unique_ptr<Entry[]> entries;
};
