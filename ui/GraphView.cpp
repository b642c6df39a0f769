/*
 * Draws the patch's module chain as a grid of cells joined by cables, and lets the user select,
 * drop and link modules. _Draw tries the player lock and hands over to DrawLocked, whose order
 * matters. The geometry comes first, because cells and cables are placed relative to band; then
 * the slot views, whose sprites and parameter spots are copied into this view; then DrawChain,
 * which walks the layout tree and places the chain and mixer cables. The cables and the link drag
 * come after these, as they need the spots and cells. The result is false only when the patch no
 * longer matches the one recorded by the constructor.
 */
#include "ui/GraphView.h"

#include "framework/ModuleAPI.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "render/ModuleStyle.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/RenderComponent.h"
#include "ui/ViewLight.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace graph_view_detail
{
SmoothValue& ChainScroll (RenderLoop& loop)
{
    static SmoothValue fallback; // a root that is not the program's keeps no slide
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        return component->GetChainScroll();
    return fallback;
}
} // namespace graph_view_detail

namespace g = graph_view_detail;

// Records the patch's name, serial and rows, which DrawLocked compares each frame. The last two
// arguments are not used. Cell texture 0 doubles as the empty frame that DrawChain puts under each
// module.
GraphView::GraphView (ModuleAPI& hostApi, RenderLoop& loop, int, float)
    : View (hostApi, 1), root (loop), emptyTree (std::make_unique<ChainLayout>())
{
    for (auto& texture : cellTextures)
    {
        texture = api->NewTexture (1);
        if (texture != nullptr)
            texture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.1f, 0.2f);
    }
    bandTexture = api->CreateTexture (1);
    if (const auto* info = hostApi.GetPatchInfo())
    {
        patchName = info->name;
        patchGeneration = info->serial;
        rowsMode = info->rows;
    }
}

GraphView::~GraphView() = default;

const Cable* GraphView::GetChainCable (int slot) const noexcept
{
    return slot >= 0 && slot < kSlots ? chainCables[(size_t) slot].get() : nullptr;
}

const Cable* GraphView::GetMixerCable (int index) const noexcept
{
    return index >= 0 && index < (int) mixerCables.size() ? mixerCables[(size_t) index].get() : nullptr;
}

// Counts filled entries only: DrawChain places cables from index 1 on, and growing the vector
// leaves null entries behind.
int GraphView::GetMixerCableCount() const noexcept
{
    return (int) std::count_if (mixerCables.begin(), mixerCables.end(), [] (const auto& c) { return c != nullptr; });
}

Texture* GraphView::GetCellTexture (int slot) const noexcept
{
    return slot >= 0 && slot < kSlots ? cellTextures[(size_t) slot] : nullptr;
}

void GraphView::AddLight (float x, float y, float intensity, float distance)
{
    api->AddSprite (LightSprite (x, y, intensity, distance));
}

// Runs the view's own frame, then copies what it produced into this view. The spots must arrive
// before DrawLocked reaches the link cables and the link drag, which read them.
void GraphView::DrawSlotView (View& view, const Sprite& place, const MouseState& mouse, const KeyState& keys)
{
    static const Sprite zeroed {};
    view.Frame (place, zeroed, mouse, keys);
    auto& viewApi = view.GetAPI();
    for (const auto& sprite : viewApi.GetSprites())
        api->AddSpriteAsIs (sprite);
    for (const auto& spot : viewApi.GetParameterSpots())
        api->AddParameterSpotAsIs (spot);
}

// Branches at the same depth share one list, which each call empties; a branch has finished with
// it before its next sibling starts.
std::vector<Sprite>& GraphView::OutputsAt (int depth)
{
    // Each depth's list stays where it is while deeper ones are added: a walk holds the lists
    // of the levels above it.
    while ((int) outputs.size() <= depth)
        outputs.push_back (std::make_unique<std::vector<Sprite>>());
    auto& list = *outputs[(size_t) depth];
    list.clear(); // keeps its capacity: a steady patch allocates nothing here
    return list;
}

bool GraphView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    auto* lock = api->GetPlayerLock();
    if (lock == nullptr)
        return true;
    // A try lock does not wait: while another thread holds the lock, the frame adds nothing and
    // still returns true, because false would report a changed patch.
    const juce::ScopedTryLock guard (*lock);
    if (! guard.isLocked())
        return true;
    return DrawLocked (sprite, mouse, keys);
}

bool GraphView::DrawLocked (const Sprite& V, const MouseState& mouse, const KeyState& keys)
{
    // 2. Patch identity.
    const auto* info = api->GetPatchInfo();
    if (info == nullptr || info->rows != rowsMode || info->name != patchName || info->serial != patchGeneration)
        return false;

    // 3. The published layout; it only changes under the player lock held here.
    const ChainLayout* tree = api->GetChainLayout();
    if (tree == nullptr)
        tree = emptyTree.get();

    // 4. Keys.
    auto& chainScroll = g::ChainScroll (root);
    const float W = V.w, H = V.h;
    const double v = chainScroll.GetPosition();
    for (int k = 0; k < keys.Count(); ++k)
        if (keys[k].character == 't')
            chainScroll.Fling (v <= 0.5 ? 0.25 * H : -0.25 * H);

    // 5. The bottom strip closes the open panel.
    const int u = std::max (rowsMode, 1);
    if (v > 0.5 && mouse.IsOver (V.BottomPart (0.1f / (float) u)) && mouse.consumed == 0 && mouse.clicked != 0)
    {
        chainScroll.Fling (-0.25 * H);
        return true;
    }

    // 6. Band geometry.
    float a, c, e;
    // The top strip c, the u rows of height a and the bottom strip e fill the view exactly. For u
    // = 2 they are 0.08, 2 * 0.4 and 0.12; for u = 4 they are 1/6, 4/6 and 1/6.
    if (u < 4)
    {
        a = 1.0f / (0.5f + (float) u);
        c = 0.2f * a;
        e = 0.3f * a;
    }
    else
    {
        a = c = e = 1.0f / (2.0f + (float) u);
    }
    // The band is one row tall and the other rows are addressed below it. With u = 2 its top is at
    // 0.08 of the height for v = 0 and at 0.88 + 0.08 = 0.96 for v = 1, so the grid slides down
    // almost out of view.
    band = Sprite::Child (V, bandTexture, 0.0f, (float) v * (1.0f - e) + c, 1.0f, a);

    // 7. Slot views: the header slots and the selected one.
    for (int i = 0; i < kSlots; ++i)
        if (i > 31 || i == selectedSlot)
            slotViews.Get (*api, root, i);

    // 8. Slot map.
    slots.Fill (*api);
    chainScroll.SetRange (0.0, 1.0);

    // 9. Light.
    const auto& style = *api->GetStyle();
    const float pointerX = (float) (mouse.x + mouse.dragX);
    AddLight (style.mouseLight != 0 ? 0.475f + 0.15f * pointerX / W : 0.5f, -0.5f, 1.0f, 0.075f);

    // 10. Header slots.
    for (int slot : { 32, 33, 34 })
    {
        auto* view = slotViews.Find (*api, slot);
        if (view == nullptr)
            continue;
        Sprite place;
        if (slot == 34)
        {
            place = V.TopPartOf (c);
            AddLight (0.5f, -0.3f / (float) u, 1.0f, 0.075f);
        }
        else
        {
            // Measured in band heights: u rows down and 0.3 of a row high, so these two views sit
            // under the last row and slide with the grid.
            place = band.SliceY ((float) u, 0.3f);
            if (slot == 33)
                AddLight (0.3f, std::pow (1.2f, 1.0f / (float) u), 1.0f, 0.35f / (float) u);
            place.x = slot == 32 ? 0.0f : 0.33f * W;
            place.w = (slot == 32 ? 0.33f : 0.66f) * W;
        }
        DrawSlotView (*view, place, mouse, keys);
    }

    // 11. The chain grid.
    Walk walk;
    // This placeholder means that no mixer has been met yet; DrawChain takes an x above 0 as the
    // sign of a real cell.
    walk.mixer = Sprite::FromSize (10, 10);
    walk.mouse = &mouse;
    walk.view = V;
    Sprite output = Sprite::FromSize (10, 10);
    DrawChain (*tree, Sprite::FromSize (10, 10), output, walk, 0);

    // 12. The selected module's panel.
    if (selectedSlot > 0)
        if (auto* view = slotViews.Find (*api, selectedSlot))
        {
            // A slot clicked during the walk above may have no view until step 7 runs with it in
            // the next frame.
            view->SetSpriteColour (kSelectedColour);
            DrawSlotView (*view, V.LeftPart (0.2f).SliceY (0.5f, 0.3f), mouse, keys);
        }

    // 13. Module drop.
    if (mouse.consumed == 0)
        RunModuleDrop (drop, *api, root, mouse, slots);

    // 14, 15. Cables.
    const float w0 = 0.01f / (float) u;
    linkCables.Update (*api, api->GetParameterSpots(), band);
    linkCables.Draw (*api, band, bandTexture, w0);
    for (auto& cable : chainCables)
        if (cable != nullptr)
            DrawCable (*api, *cable, band, bandTexture, w0);
    for (auto& cable : mixerCables)
        if (cable != nullptr)
            DrawCable (*api, *cable, band, bandTexture, w0);

    // 16. Link drag.
    if (mouse.consumed != 0)
    {
        linkDrag.Cancel();
        return true;
    }
    const auto step = linkDrag.Step (api->GetParameterSpots(), mouse, band, true);
    if (step.connect)
        api->LinkParameters (step.sourceSlot, step.sourceParameter, step.targetSlot, step.targetParameter);
    if (step.drawLine)
    {
        SetSpriteColour (kLinkLineColour);
        Sprite out;
        DrawTextureAndLines (out, band, Sprite::lineStripXY, linkDrag.Line(), 2, w0, 0.0f, 1.0f);
    }

    // 17. Wheel and panel slide.
    if (chainScroll.GetPosition() >= 0.5)
        api->SetScrub (std::fabs (mouse.wheelX) > std::fabs (mouse.wheelY) ? (double) mouse.wheelX : 0.0, true);
    // The copy hides the vertical wheel from ScrollValue, so the slide answers only to the other
    // mouse fields, over an area of u rows.
    MouseState vertical = mouse;
    vertical.wheelY = 0.0f;
    ScrollValue (chainScroll, vertical, false, band.TopPartOf ((float) u), chainScroll.GetPosition() >= 0.5, false);
    return true;
}

// Walks the tree depth first, with m as the sprite the next cable starts from. A child with
// children draws its branch first, from m, on a new row at column 1; its own cell follows where
// that walk stopped. The caller receives in output the last module cell of this level, which it
// uses as a source for mixer cables.
void GraphView::DrawChain (const ChainLayout& node, Sprite previous, Sprite& output, Walk& walk, int depth)
{
    const auto& mouse = *walk.mouse;
    const auto& style = *api->GetStyle();
    AddLight (style.mouseLight != 0 ? 0.475f + 0.15f * (float) (mouse.x + mouse.dragX) / walk.view.w : 0.5f, -0.01f,
              1.0f, 0.075f);

    Sprite m = previous;
    auto& placed = OutputsAt (depth);
    for (int i = 0; i < node.GetNumChildren(); ++i)
    {
        const auto& child = node.GetChild (i);
        placed.push_back (Sprite::FromSize (10, 10));
        if (child.GetNumChildren() > 0)
        {
            walk.column = 1;
            walk.row += 1;
            // The reference into placed stays valid during the call, because the deeper level
            // appends only to lists of its own.
            DrawChain (child, m, placed[(size_t) i], walk, depth + 1);
            if (walk.mixer.x > 0.0f)
            {
                const PointF A = band.RelativeCentre (walk.mixer.LeftPart (0.1f));
                // The newest entry belongs to the branch that held the mixer, so the sources end
                // one before it. At i = 3 there are 4 entries, last is 2, and children 1 and 2 get
                // cables. At i = 0, last is -1 and nothing is resized or placed.
                const int last = (int) placed.size() - 2;
                if ((int) mixerCables.size() <= last)
                    mixerCables.resize ((size_t) last + 1);
                for (int k = 1; k <= last; ++k)
                    PlaceCable (mixerCables[(size_t) k], band.RelativeCentre (placed[(size_t) k].RightPart (0.1f)), A, true);
                walk.mixer = Sprite::FromSize (10, 10);
            }
        }
        else if (child.moduleId == 0)
        {
            continue;
        }

        // d. The cell, first with the empty frame.
        Sprite cell = band.Row (walk.row, (float) kGridRows).Column (walk.column, kGridColumns).FitAspect (2.0f).ScaleCentred (0.9f);
        cell.texture = cellTextures[0];
        if (cell.texture != nullptr)
            cell.texture->SetPixelSize (cell.w, cell.h);
        // Added before the drag offset, so the empty frame marks the grid place while the module's
        // own sprite moves.
        api->AddSprite (cell);

        // e. The module.
        const auto* record = child.moduleId != 0 ? slots.Find (child.moduleId) : nullptr;
        if (record == nullptr)
            continue;
        const int s = record->slot.load (std::memory_order_relaxed);
        if (s < 0 || s >= kSlots)
            continue;
        if (mouse.IsOver (cell) && mouse.consumed == 0 && mouse.clicked != 0)
            selectedSlot = s;
        output = cell;
        const int id = record->moduleId.load (std::memory_order_relaxed);
        auto* texture = cellTextures[(size_t) s];
        if (shownModuleIds[(size_t) s] != id && texture != nullptr)
        {
            shownModuleIds[(size_t) s] = id;
            texture->Clear();
            texture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.1f, 0.5f);
            texture->TextString (record->loadName, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0, 1);
        }
        if (mouse.IsOver (cell) && mouse.dragging != 0 && mouse.rightButtonDown == 0)
        {
            cell.x += (float) mouse.dragX; // the move is only drawn
            cell.y += (float) mouse.dragY;
        }
        cell.texture = texture;
        if (texture != nullptr)
            texture->SetPixelSize (cell.w, cell.h);
        api->AddSprite (cell);

        // A mixer gets no chain cable, since its inputs are the mixer cables placed by the calling
        // level. It still becomes m, so the module after it is linked from the mixer.
        if (record->loadName == "Mixer")
        {
            walk.mixer = cell;
            m = cell;
            walk.column += 1;
            continue;
        }
        // Stored under the receiving module's slot. The cell already carries the drag offset here,
        // so the cable follows a module while it is dragged.
        PlaceCable (chainCables[(size_t) s], band.RelativeCentre (m.RightPart (0.1f)), band.RelativeCentre (cell.LeftPart (0.1f)),
                    true);
        m = cell;
        walk.column += 1;
    }
}
