/*
 * Turns pointer drags into parameter links and module moves, draws the cables of stored links and
 * keeps the view made for each slot. Drags and cables work from the frame's parameter spots, which
 * give slot, parameter and sprite. LinkDrag and ModuleDrop carry state between frames, so they
 * need a call on each frame of a drag and one after it. CableTable::Update places the cables that
 * Draw then shows, and SlotViews ties a view to the module id and generation it was made for.
 */
#include "ui/ModuleEditing.h"

#include "app/MotherModuleAPI.h"
#include "framework/ChainModule.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "render/Texture.h"
#include "ui/Layouter.h"
#include "ui/LinkPicking.h"
#include "ui/RenderComponent.h"
#include "ui/View.h"

#include <algorithm>

// --- link drag -------------------------------------------------------------------------------

LinkDragStep LinkDrag::Step (const std::vector<ParameterSpot>& spots, const MouseState& mouse, const Rect& reference,
                             bool startOnDragEnd) noexcept
{
    LinkDragStep step;
    const bool leftDrag = mouse.dragging != 0 && mouse.rightButtonDown == 0;
    // Once a source is held, sourceSlot is no longer -1 and later movement cannot change where the
    // link begins. startOnDragEnd lets a drag whose first seen frame is also its last still pick a
    // source.
    if (leftDrag && (startOnDragEnd || mouse.dragEnded == 0) && sourceSlot == -1)
    {
        ParameterSpot source;
        if (PickLinkSource (spots, mouse, source))
        {
            sourceSlot = source.slot;
            sourceParameter = source.parameter;
            sourceKind = source.setting;
        }
    }
    // The frame that carries dragEnded still counts as a drag and may connect; the next one, with
    // dragging cleared, lands here and drops the source. Pressing the right button during the drag
    // ends it the same way.
    if (! leftDrag || sourceSlot < 0 || sourceParameter < 0)
    {
        Cancel();
        return step;
    }

    ParameterSpot target;
    const bool found = PickLinkTarget (spots, mouse, target, sourceKind);
    // A parameter dropped on itself makes no link, while another parameter of the same slot passes
    // this test.
    if (found && mouse.dragEnded != 0 && (target.slot != sourceSlot || target.parameter != sourceParameter))
    {
        step.connect = true;
        step.sourceSlot = sourceSlot;
        step.sourceParameter = sourceParameter;
        step.targetSlot = target.slot;
        step.targetParameter = target.parameter;
    }
    // The line snaps to the centre of a found target. Otherwise it ends at the press point plus
    // the drag offset, because x and y stay where the drag began: x 100 with dragX 30 gives 130.
    const PointF end = found ? reference.RelativeCentre (target.sprite)
                             : reference.RelativePoint ({ (float) (mouse.x + mouse.dragX), (float) (mouse.y + mouse.dragY) });
    // The source is looked up again by slot and parameter because its sprite may have moved or
    // left the screen. Without it no line is drawn, but connect may still be set.
    if (const auto* source = LinkPicking::FindSpot (spots, sourceSlot, sourceParameter))
    {
        line[0] = reference.RelativeCentre (source->sprite);
        line[1] = end;
        step.drawLine = true;
    }
    return step;
}

// --- module drop -----------------------------------------------------------------------------

void ModuleDrop::Hover (const std::vector<ParameterSpot>& spots, const MouseState& mouse, int dragModuleId,
                        Sprite& dragSprite, const LayoutSlots& slots) noexcept
{
    // The target is cleared on each call but draggedModuleId is not. A module that was over a
    // member position and then left it has chain id 0, which Release turns into a removal.
    targetChainId = 0;
    targetIndex = 0;
    for (const auto& spot : spots)
    {
        if (spot.setting != LinkPicking::kMemberPositionKind || ! mouse.IsOverDragged (spot.sprite))
            continue;
        const auto* record = slots.FindBySlot (spot.slot);
        if (record == nullptr)
            continue;
        // The loop goes on after a hit, so among overlapping spots the last one decides both the
        // target and where the dragged sprite snaps.
        draggedModuleId = dragModuleId;
        targetChainId = record->moduleId.load (std::memory_order_relaxed);
        targetIndex = spot.parameter;
        dragSprite.x = spot.sprite.x;
        dragSprite.y = spot.sprite.y;
    }
}

// Reading the outcome does not end the drop. The caller must Clear it once handled, or the same
// command would be posted again on the next frame.
ModuleDrop::Outcome ModuleDrop::Release() const noexcept
{
    Outcome outcome;
    if (draggedModuleId == 0)
        return outcome;
    outcome.moduleId = draggedModuleId;
    outcome.chainId = targetChainId;
    outcome.memberIndex = targetIndex;
    outcome.action = targetChainId == 0 ? Action::remove : Action::moveToMember;
    return outcome;
}

// Called per frame: a left drag of a module updates the target and draws the sprite, and a frame
// without a left drag carries out what the last Hover recorded.
void RunModuleDrop (ModuleDrop& drop, ModuleAPI& view, RenderLoop& loop, const MouseState& mouse,
                    const LayoutSlots& slots)
{
    int dragId = 0;
    Sprite dragSprite;
    const bool moduleDrag = view.GetDragState (&dragId, &dragSprite);
    if (moduleDrag && mouse.dragging != 0 && mouse.rightButtonDown == 0)
    {
        drop.Hover (view.GetParameterSpots(), mouse, dragId, dragSprite, slots);
        dragSprite.depth = 1.0f;
        if (dragSprite.kind == Sprite::quad && dragSprite.texture != nullptr)
            dragSprite.texture->SetPixelSize (dragSprite.w, dragSprite.h);
        view.AddSprite (dragSprite);
        return;
    }
    if (mouse.dragging != 0 && mouse.rightButtonDown == 0)
        return; // a left drag of something else

    const auto outcome = drop.Release();
    if (outcome.action == ModuleDrop::Action::remove)
    {
        view.PostMoveCommand (outcome.moduleId, nullptr, 7);
        drop.Clear();
    }
    else if (outcome.action == ModuleDrop::Action::moveToMember)
    {
        const auto* root = view.GetChainLayout();
        const auto* chain = root != nullptr ? FindChainNode (*root, outcome.chainId) : nullptr;
        if (chain == nullptr)
            return; // the chain left the layout: the drop stays pending
        // The fallback addresses the member by the child now at that index. An index equal to the
        // child count has no such child, so nothing is posted, yet the drop is cleared.
        if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            component->GetModuleAPI().PostMoveToMember (outcome.moduleId, chain, outcome.memberIndex);
        else if (outcome.memberIndex < chain->GetNumChildren())
            view.PostMoveCommand (outcome.moduleId, &chain->GetChild (outcome.memberIndex), 7);
        drop.Clear();
    }
}

// --- cables ----------------------------------------------------------------------------------

void PlaceCable (std::unique_ptr<Cable>& slot, PointF start, PointF end, bool thick)
{
    // The thick argument matters when the cable is made; an existing cable is just given new ends.
    if (slot == nullptr)
        slot = Cable::Make (start, end, thick);
    else
        slot->SetEnds (start, end);
}

// Adds the reference quad first and the line strip after it, both on the same rectangle, to which
// the cable's points are relative. A curved cable advances one Step per call, so drawing it twice
// in a frame would move it twice.
void DrawCable (ModuleAPI& api, Cable& cable, const Sprite& reference, Texture* referenceTexture, float width)
{
    int count = Cable::kPoints;
    if (cable.straight != 0)
    {
        // Two points are enough for a straight cable, so the last is copied next to the first.
        cable.points[1] = cable.points[Cable::kPoints - 1];
        count = 2;
    }
    else
    {
        cable.Step();
    }
    Sprite frame = reference;
    frame.kind = Sprite::quad;
    frame.texture = referenceTexture;
    if (referenceTexture != nullptr)
        referenceTexture->SetPixelSize (frame.w, frame.h);
    api.AddSprite (frame);

    Sprite lines = frame;
    // A thick cable is three times as wide up to the limit: width 2 gives 6, or the maximum if
    // that is lower.
    lines.SetLines ({ cable.Floats(), count, std::min (cable.thick != 0 ? 3.0f * width : width, View::kMaximumLineWidth),
                      1.0f, 0.0f });
    lines.kind = Sprite::lineStripXY;
    api.AddSprite (lines);
}

Cable* CableTable::At (int slot, int parameter) const noexcept
{
    // The parameter needs its own check because the flat index would run into the next slot: slot
    // 0 with parameter kParameters has the index of slot 1 with parameter 0.
    if (slot < 0 || slot >= kSlots || parameter < 0 || parameter >= kParameters)
        return nullptr;
    return cables[(size_t) (slot * kParameters + parameter)].get();
}

// Takes ownership and destroys the cable held there before; a null cable empties the entry. Out of
// range, the passed cable is destroyed and the answer is null.
Cable* CableTable::Set (int slot, int parameter, std::unique_ptr<Cable> cable) noexcept
{
    if (slot < 0 || slot >= kSlots || parameter < 0 || parameter >= kParameters)
        return nullptr;
    auto& entry = cables[(size_t) (slot * kParameters + parameter)];
    entry = std::move (cable);
    return entry.get();
}

int CableTable::Count() const noexcept
{
    return (int) std::count_if (cables.begin(), cables.end(), [] (const auto& c) { return c != nullptr; });
}

// Entries are indexed by the link's target, as a parameter stores one source. When that source
// changes, the same cable gets a new start.
void CableTable::Update (ModuleAPI& api, const std::vector<ParameterSpot>& spots, const Rect& reference)
{
    for (int s = 0; s < kSlots; ++s)
    {
        auto* block = api.GetStoredParameters (s);
        for (int p = 0; p < kParameters; ++p)
        {
            auto& entry = cables[(size_t) (s * kParameters + p)];
            if (block == nullptr || (*block)[p].type != ModulationNode::Link)
            {
                entry.reset();
                continue;
            }
            const auto& node = (*block)[p];
            const auto* source = LinkPicking::FindSpot (spots, node.linkSlot, node.linkParameter);
            const auto* target = LinkPicking::FindSpot (spots, s, p);
            if (source == nullptr || target == nullptr)
                continue; // keeps its shape until both ends are on screen again
            PlaceCable (entry, reference.RelativeCentre (source->sprite), reference.RelativeCentre (target->sprite), false);
        }
    }
}

void CableTable::Draw (ModuleAPI& api, const Sprite& reference, Texture* referenceTexture, float width)
{
    api.SetColour (kCableColour);
    for (auto& cable : cables)
        if (cable != nullptr)
            DrawCable (api, *cable, reference, referenceTexture, width);
}

// --- slot views ------------------------------------------------------------------------------

struct SlotViews::Entry
{
    View* view = nullptr;
    int moduleId = 0;
    std::uint32_t generation = 0;
    bool tried = false; // the root was asked for this module (it may have made none)
};

SlotViews::SlotViews() : entries (std::make_unique<Entry[]> (kSlots)) {}

// Defined here because Entry is a complete type only in this file, which deleting the array
// requires.
SlotViews::~SlotViews()
{
    for (int i = 0; i < kSlots; ++i)
        if (entries[i].view != nullptr)
            entries[i].view->Release();
}

// Never makes a view, but releases one whose module has changed, so a pointer kept from an earlier
// call may no longer be valid.
View* SlotViews::Find (ModuleAPI& api, int slot)
{
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    auto& entry = entries[slot];
    const auto* record = api.GetSlotRecord (slot);
    const int id = record != nullptr ? record->moduleId.load (std::memory_order_relaxed) : 0;
    const auto generation = record != nullptr ? record->generation.load (std::memory_order_relaxed) : 0u;
    // The generation catches a change that leaves the module id equal. An emptied slot reads as id
    // 0, which differs from the stored id, as Get stores none that is 0.
    if (entry.tried && (id != entry.moduleId || generation != entry.generation))
    {
        if (entry.view != nullptr)
            entry.view->Release();
        entry = Entry {};
    }
    return entry.view;
}

View* SlotViews::Get (ModuleAPI& api, RenderLoop& loop, int slot)
{
    // Find comes first because it resets a stale entry, including its tried flag, which lets the
    // new module get a view below.
    auto* view = Find (api, slot);
    if (view != nullptr || slot < 0 || slot >= kSlots || entries[slot].tried)
        return view;
    const auto* record = api.GetSlotRecord (slot);
    const int id = record != nullptr ? record->moduleId.load (std::memory_order_relaxed) : 0;
    if (id == 0)
        return nullptr;
    auto& entry = entries[slot];
    // Marked whatever CreateView answers, so a module without a view is not asked for again on
    // each frame until its id or generation changes.
    entry.tried = true;
    entry.moduleId = id;
    // The record is not null here, since a null one gives id 0 and has returned above.
    entry.generation = record->generation.load (std::memory_order_relaxed);
    entry.view = loop.CreateView (kPluginViewKind, slot);
    return entry.view;
}

// Counts views held, not modules tried, and does not check whether they are stale.
int SlotViews::Count() const noexcept
{
    int n = 0;
    for (int i = 0; i < kSlots; ++i)
        n += entries[i].view != nullptr ? 1 : 0;
    return n;
}
