/*
 * Draws the panels of a tree of modules in rows, each panel through a view of its own. Draw first
 * drops the views whose module is gone or has a new generation, then walks the tree, adds up panel
 * widths to get positions, and uses ViewFor and DrawView to run each view and copy its output into
 * this layouter's API. One variant moves branches to further rows, one keeps a top and a bottom
 * row, and one lets panels flow and wrap. The measuring walks mirror the drawing walks, so a
 * change to one needs the same change in the other.
 */
#include "ui/Layouter.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterSpot.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The header slice runs from 0.115 to 0.925 of a panel's height. Split into 8 member rows, each is
// about 0.101 of the panel height; the MIDI control panel's 6 rows are about 0.135 each.
constexpr float kHeaderTop = 0.115f;
constexpr float kHeaderHeight = 0.81f;
constexpr float kMemberRows = 8.0f;
constexpr float kMidiControlRows = 6.0f;
constexpr float kMemberWidth = 0.94f;
constexpr float kMemberHeight = 0.93f;
constexpr float kTopBandShare = 1.0f / 7.0f;
constexpr float kLightSize = 10.0f;
constexpr float kLightRaise = 0.2f;
constexpr float kLightDistance = 0.075f;

std::uint32_t ArgbOf (ColourRGBA colour) noexcept
{
    // Each channel is widened to unsigned before the shift, as 255 << 24 does not fit a signed
    // int. Alpha 255 with 16, 32, 48 gives 0xff102030.
    return ((std::uint32_t) colour.a << 24) | ((std::uint32_t) colour.r << 16) | ((std::uint32_t) colour.g << 8)
           | (std::uint32_t) colour.b;
}

// The children a walk visits: at the top level only the first kTopLevelEntries.
int VisitedChildren (const ChainLayout& node, int depth) noexcept
{
    const int count = node.GetNumChildren();
    return depth == 0 ? std::min (count, Layouter::kTopLevelEntries) : count;
}

// A child with a module id is a panel even if it has children, and an empty child without one is
// neither: it takes no room, row or light.
bool IsNested (const ChainLayout& child) noexcept { return child.moduleId == 0 && child.GetNumChildren() > 0; }
} // namespace

// --- LayoutSlots -------------------------------------------------------------------------------

void LayoutSlots::Add (SlotRecord& record) noexcept
{
    // Keeps entries sorted by module id, which Find's binary search relies on. Records with id 0,
    // and those arriving when the table is full, are left out.
    const int id = record.moduleId.load (std::memory_order_relaxed);
    if (id == 0 || size == kCapacity)
        return;
    auto* end = entries.begin() + size;
    auto* at = std::lower_bound (entries.begin(), end, id, [] (const Entry& e, int key) { return e.moduleId < key; });
    // The first record with an id stays; Fill adds in slot order, so of two records with the same
    // id the lower slot wins.
    if (at != end && at->moduleId == id)
        return;
    // Opens a gap at the insertion point: with ids 3 and 9 stored, adding 5 moves 9 up one place.
    // The capacity check above guarantees the free entry this writes to.
    std::move_backward (at, end, end + 1);
    *at = { id, &record };
    ++size;
}

void LayoutSlots::Fill (ModuleAPI& api) noexcept
{
    // Without this, records from an earlier fill would block new ones with the same id.
    Clear();
    for (int s = 0; s < kCapacity; ++s)
        if (auto* record = api.GetSlotRecord (s))
            Add (*record);
}

SlotRecord* LayoutSlots::FindBySlot (int slot) const noexcept
{
    // The table is sorted by module id, not by slot, so every entry is looked at. If several
    // match, the last one, with the highest id, is returned.
    SlotRecord* found = nullptr;
    for (int i = 0; i < size; ++i)
        if (entries[(size_t) i].record->slot.load (std::memory_order_relaxed) == slot)
            found = entries[(size_t) i].record;
    return found;
}

SlotRecord* LayoutSlots::Find (int moduleId) const noexcept
{
    if (moduleId == 0)
        return nullptr;
    const auto* end = entries.begin() + size;
    const auto* at =
        std::lower_bound (entries.begin(), end, moduleId, [] (const Entry& e, int key) { return e.moduleId < key; });
    return at != end && at->moduleId == moduleId ? at->record : nullptr;
}

// --- Layouter ----------------------------------------------------------------------------------

void Layouter::ViewRelease::operator() (View* view) const noexcept
{
    // Kept views are given back through Release rather than deleted.
    if (view != nullptr)
        view->Release();
}

Layouter::Layouter (ModuleAPI& hostApi) : View (hostApi, 1)
{
    slideOffset = 0.0f;
    // Room for one view per possible slot entry, so adding views during a frame does not
    // reallocate the list.
    moduleViews.reserve (LayoutSlots::kCapacity);
}

Layouter::~Layouter() = default;

Layouter::Kind Layouter::KindForRowsMode (int rowsMode) noexcept
{
    // 0 is adaptive and 2 is two rows; every other value, such as 1 or 3, gives the chain layout,
    // whose row count then comes from ChainRowCount.
    if (rowsMode == 0)
        return Kind::adaptive;
    return rowsMode == 2 ? Kind::twoRows : Kind::chain;
}

int Layouter::ChainRowCount (int rowsMode) noexcept { return std::max (1, rowsMode); }

float Layouter::PanelUnits (const SlotRecord& record, float scale) noexcept
{
    return record.panelLayout.width / 3.0f * scale;
}

float Layouter::PanelWidth (float units, const Sprite& row, float aspect) noexcept
{
    // Turns units, which scale with the row's height, into the fraction of the row's width that
    // Sprite::At takes. 1.5 units in a row 1 wide and 0.5 high at aspect 2 give 1.5 * 0.5 / 2 =
    // 0.375. The floor on the width bounds the result for very narrow rows.
    return units / std::max (row.w, kNarrowestRow) * row.h / aspect;
}

float Layouter::PanelAdvance (float units, const Sprite& row, float aspect) noexcept
{
    // Equals PanelWidth as long as the row is at least kNarrowestRow wide, so the next panel then
    // starts where this one ends.
    return units / row.w * row.h / aspect;
}

bool Layouter::HasPanelColour (const SlotRecord& record) noexcept
{
    // The top byte is ignored, so 0xff000000 also counts as no colour of its own.
    return (record.panelLayout.colourWord & 0x00ffffffu) != 0;
}

bool Layouter::IsNamed (const SlotRecord& record, const char* name) noexcept
{
    return record.loadName == name;
}

void Layouter::DropStaleViews (ViewMap& map, const LayoutSlots& slots) noexcept
{
    // The id alone is not enough: a record can keep its id and get a new generation, and its view
    // must then be made afresh.
    std::erase_if (map, [&slots] (const KeptView& kept) {
        const auto* record = slots.Find (kept.moduleId);
        return record == nullptr || record->generation.load (std::memory_order_acquire) != kept.generation;
    });
}

View* Layouter::ViewFor (ViewMap& map, const SlotRecord& record, RenderLoop& loop)
{
    // Finds the view by id alone and does not compare generations, so DropStaleViews has to run on
    // the same map earlier in the frame. The map owns the returned view.
    const int id = record.moduleId.load (std::memory_order_relaxed);
    for (auto& kept : map)
        if (kept.moduleId == id)
            return kept.view.get();
    KeptView kept;
    kept.moduleId = id;
    kept.generation = record.generation.load (std::memory_order_acquire);
    // The entry is stored even if no view results; later calls then return null until the entry is
    // dropped, rather than trying again in each frame.
    kept.view.reset (loop.CreateView (3, record.slot.load (std::memory_order_relaxed)));
    map.push_back (std::move (kept));
    return map.back().view.get();
}

void Layouter::DetectChainAndMixer (const SlotRecord& record, NodeWalk& walk, RowPositions& rows, bool detectMixer)
{
    if (IsNamed (record, "Chain"))
    {
        auto* block = api->GetStoredParameters (record.slot.load (std::memory_order_relaxed));
        // Runs before the module's own panel is drawn, so that panel turns grey too, along with
        // the later ones of the same node. With no stored parameters the chain counts as on.
        walk.chainOff = block != nullptr && (*block)[0].Evaluate (api->GetTime()) < 0.5f;
    }
    else if (detectMixer && IsNamed (record, "Mixer"))
    {
        rows.mixer = 1;
    }
}

void Layouter::DrawPanel (const LayoutFrame& frame, ViewMap& map, const SlotRecord& record, int index,
                          const Sprite& panel, NodeWalk& walk, const RowPositions& rows)
{
    // The colour stays in the walk, so a panel without one takes that of the last coloured panel
    // before it. This also happens while the chain is off, when only the drawn colour is grey.
    if (HasPanelColour (record))
        walk.colour = record.panelLayout.colourWord;
    const std::uint32_t colour = walk.chainOff ? ArgbOf (GreyColour (kChainOffGrey)) : walk.colour;

    // The header is the panel at index 0, or at index 1 once the mixer flag is set.
    if (index == (int) rows.mixer)
        walk.header = panel.SliceY (kHeaderTop, kHeaderHeight);
    // Members count from the entry after the header: index 1 without a mixer and index 2 with one
    // both get row 0. The header itself gets row -1, just above its own slice.
    const Sprite member = walk.header.Row (index - (int) rows.mixer - 1, kMemberRows)
                              .ScaleWidthCentred (kMemberWidth)
                              .ScaleHeightCentred (kMemberHeight);

    if (frame.loop == nullptr)
        return;
    if (auto* view = ViewFor (map, record, *frame.loop))
        DrawView (*view, colour, panel.ScaleCentred (frame.shrink), member, frame);
}

float Layouter::DrawPanelAt (const LayoutFrame& frame, ViewMap& map, const SlotRecord& record, int index, float x,
                             float row, NodeWalk& walk, const RowPositions& rows)
{
    // The row number is the vertical offset in heights of the first row, so row 2 lies two row
    // heights below it. The return value is what the caller adds to its position, not the drawn
    // width.
    const Sprite& r = frame.firstRow;
    const float units = PanelUnits (record, frame.scale);
    DrawPanel (frame, map, record, index, Sprite::At (r, x, row, PanelWidth (units, r, frame.aspect), 1.0f), walk, rows);
    return PanelAdvance (units, r, frame.aspect);
}

void Layouter::DrawView (View& view, std::uint32_t colour, const Sprite& panel, const Sprite& member,
                         const LayoutFrame& frame)
{
    // Neutral input for frames that carry no mouse or keys, so that Frame can take references in
    // either case.
    static const MouseState noMouse {};
    static const KeyState noKeys {};
    view.SetSpriteColour (colour);
    // The colour is set first and the view run next; its sprites and parameter spots are read only
    // afterwards, so they are those of this frame.
    view.Frame (panel, member, frame.mouse != nullptr ? *frame.mouse : noMouse, frame.keys != nullptr ? *frame.keys : noKeys);
    auto& viewApi = view.GetAPI();
    for (const auto& sprite : viewApi.GetSprites())
        api->AddSpriteAsIs (sprite);
    for (const auto& spot : viewApi.GetParameterSpots())
        api->AddParameterSpotAsIs (spot);
}

void Layouter::DrawTopBands (const LayoutFrame& frame)
{
    // The bands are compared against half the view's width, not its height: in the usual
    // landscape windows the first row then starts low enough to leave room for them, and a very
    // wide window shows none.
    if (frame.root == nullptr || frame.slots == nullptr || frame.loop == nullptr)
        return;
    // The child count is checked before GetChild uses the index below. With a view 1 wide, bands
    // appear only if the first row starts below 0.5.
    if (! (frame.firstRow.y > 0.5f * frame.view.w) || frame.root->GetNumChildren() <= kTopBandEntry)
        return;
    const auto& entry = frame.root->GetChild (kTopBandEntry);
    const Sprite top = frame.view.TopPartOf (kTopBandShare);
    for (int j = 0; j < entry.GetNumChildren(); ++j)
    {
        // A band's place follows its index, so an entry without a record leaves its seventh of the
        // view's height empty instead of moving the later ones up.
        const auto* record = frame.slots->Find (entry.GetChild (j).moduleId);
        if (record == nullptr)
            continue;
        const std::uint32_t colour = HasPanelColour (*record) ? record->panelLayout.colourWord : kTopBandColour;
        if (auto* view = ViewFor (moduleViews, *record, *frame.loop))
            DrawView (*view, colour, Sprite::At (top, 0.0f, (float) j, 1.0f, 1.0f), Sprite(), frame);
    }
}

void Layouter::AddLight (const LayoutFrame& frame, int row)
{
    int viewWidth = 0, viewHeight = 0;
    api->GetViewSize (&viewWidth, &viewHeight);
    // The zeros above make this fall back to the bottom edge of the frame's view if no height is
    // reported.
    const float height = viewHeight > 0 ? (float) viewHeight : frame.view.y + frame.view.h;
    Sprite light = Sprite::FromSize ((int) kLightSize, (int) kLightSize);
    light.kind = Sprite::light;
    light.x = 0.5f;
    // Places the light a fifth of a row above the top of its row, as a fraction of the height. Row
    // 1, with rows 200 high starting at 100 in a height of 800, gives (0.8 * 200 + 100) / 800 =
    // 0.325. A height of 0 gives 0 instead of a division by zero.
    light.y = height > 0.0f ? (((float) row - kLightRaise) * frame.firstRow.h + frame.firstRow.y) / height : 0.0f;
    light.w = 1.0f;
    light.h = kLightDistance;
    api->AddSprite (light);
}

// --- ChainLayouter -----------------------------------------------------------------------------

bool ChainLayouter::MoveRow (RowPositions& rows, int index, int rowCount) noexcept
{
    // The third and later children each go to the next row, wrapping after the last: with 3 rows
    // 0, 1, 2, then 0 again. True tells the caller that the row changed.
    if (index >= 2)
    {
        rows.row = (rows.row + 1) % std::max (1, rowCount);
        return true;
    }
    // With three rows, the second child's branch fixes where rows 1 and 2 begin: level with the
    // end of what row 0 holds so far.
    if (rowCount == 3 && index == 1)
        rows.position[1] = rows.position[2] = rows.position[0];
    return false;
}

void ChainLayouter::Measure (const ChainLayout& node, RowPositions& rows, const LayoutSlots& slots, int rowCount,
                             float scale, bool gap, int depth)
{
    // Each node opens with a gap on the row that is current on entry, so a nested node's gap falls
    // on the row MoveRow has just chosen.
    if (gap)
        rows.Current() += scale / 6.0f;
    const int count = VisitedChildren (node, depth);
    for (int i = 0; i < count; ++i)
    {
        const auto& child = node.GetChild (i);
        if (child.moduleId != 0)
        {
            if (const auto* record = slots.Find (child.moduleId))
                rows.Current() += PanelUnits (*record, scale);
        }
        else if (IsNested (child))
        {
            MoveRow (rows, i, rowCount);
            Measure (child, rows, slots, rowCount, scale, gap, depth + 1);
        }
    }
}

float ChainLayouter::TotalWidth (const ChainLayout& root, const LayoutSlots& slots, int rowCount, float scale, bool gap)
{
    // The widest row decides. The extra gap closes the row the walk ended on, matching the one
    // Measure puts in front. The result is in panel units, before any conversion by aspect.
    RowPositions rows;
    Measure (root, rows, slots, rowCount, scale, gap, 0);
    if (gap)
        rows.Current() += scale / 6.0f;
    return *std::max_element (rows.position.begin(), rows.position.end());
}

bool ChainLayouter::DrawNode (const LayoutFrame& frame, const ChainLayout& node, RowPositions& rows, int depth)
{
    // Zoom carries the row count here: 2.6 means 3 rows. Nested nodes get the rounded value and so
    // work with the same count.
    const int rowCount = std::max (1, (int) std::round (frame.zoom));
    const Sprite& r = frame.firstRow;
    if (depth == 0)
        DrawTopBands (frame);
    if (frame.gap)
        rows.Current() += PanelAdvance (frame.scale / 6.0f, r, frame.aspect);

    NodeWalk walk;
    const int count = VisitedChildren (node, depth);
    for (int i = 0; i < count; ++i)
    {
        const auto& child = node.GetChild (i);
        if (child.moduleId != 0)
        {
            const auto* record = frame.slots != nullptr ? frame.slots->Find (child.moduleId) : nullptr;
            if (record == nullptr)
                continue;
            DetectChainAndMixer (*record, walk, rows, true);
            rows.Current() += DrawPanelAt (frame, moduleViews, *record, i, rows.Current(), (float) rows.row, walk, rows);
        }
        else if (IsNested (child))
        {
            // The row moves first, so the light and the nested panels both land on the new one.
            // The walk stays there after the nested node returns.
            if (MoveRow (rows, i, rowCount))
                AddLight (frame, rows.row);
            LayoutFrame nested = frame;
            nested.zoom = (float) rowCount;
            DrawNode (nested, child, rows, depth + 1);
            // A mixer found inside the branch must not shift the header and member rows of the
            // panels that follow in this node.
            rows.mixer = 0;
        }
    }
    return true;
}

bool ChainLayouter::Draw (const LayoutFrame& frame)
{
    // Has to come before the walk, since ViewFor would otherwise hand out views of an older
    // generation.
    if (frame.slots != nullptr)
        DropStaleViews (moduleViews, *frame.slots);
    if (frame.root == nullptr)
        return true;
    RowPositions rows;
    return DrawNode (frame, *frame.root, rows, 0);
}

// --- TwoRowsLayouter ---------------------------------------------------------------------------

TwoRowsLayouter::~TwoRowsLayouter() = default;

void TwoRowsLayouter::Measure (const ChainLayout& node, RowPositions& rows, const LayoutSlots& slots, int rowCount,
                               float scale, bool gap, int depth)
{
    // A node's first panel goes on the top row and the rest below: A, B, C puts A on top and B and
    // C underneath. If the first is the Mixer, the flag is set and the following panels stay on
    // top, because the row only changes while the flag is 0.
    bool top = true;
    const int count = VisitedChildren (node, depth);
    for (int i = 0; i < count; ++i)
    {
        const auto& child = node.GetChild (i);
        if (child.moduleId != 0)
        {
            const auto* record = slots.Find (child.moduleId);
            if (record == nullptr)
                continue;
            rows.position[top ? 0 : 1] += PanelUnits (*record, scale);
            if (rows.mixer == 0)
            {
                if (IsNamed (*record, "Mixer"))
                    rows.mixer = 1;
                else
                    top = false;
            }
        }
        else if (IsNested (child))
        {
            Measure (child, rows, slots, rowCount, scale, gap, depth + 1);
            rows.mixer = 0;
        }
    }
    // The gap follows the node's panels and counts for the bottom row only; DrawNode does the
    // same.
    if (gap)
        rows.position[1] += scale / 6.0f;
}

bool TwoRowsLayouter::DrawNode (const LayoutFrame& frame, const ChainLayout& node, RowPositions& rows, int depth)
{
    const int rowCount = std::max (1, (int) std::round (frame.zoom));
    const Sprite& r = frame.firstRow;
    if (depth == 0)
        DrawTopBands (frame);
    AddLight (frame, 0);

    bool top = true;
    NodeWalk walk;
    // Until a header panel has been drawn, for instance when the first entry has no record, member
    // cells are cut from the whole view.
    walk.header = frame.view;
    const int count = VisitedChildren (node, depth);
    for (int i = 0; i < count; ++i)
    {
        const auto& child = node.GetChild (i);
        if (child.moduleId != 0)
        {
            const auto* record = frame.slots != nullptr ? frame.slots->Find (child.moduleId) : nullptr;
            if (record == nullptr)
                continue;
            // The mixer is not detected here: the flag is set further down, after the Mixer's own
            // panel has been drawn with the old value.
            DetectChainAndMixer (*record, walk, rows, false);
            // Bound before top can change below, so a panel's width is added to the row it was
            // drawn on.
            float& position = rows.position[top ? 0 : 1];
            position += DrawPanelAt (frame, memberViews, *record, i, position, top ? 0.0f : 1.0f, walk, rows);
            if (rows.mixer == 0)
            {
                if (IsNamed (*record, "Mixer"))
                {
                    rows.mixer = 1;
                }
                else
                {
                    AddLight (frame, rows.row);
                    top = false;
                }
            }
        }
        else if (IsNested (child))
        {
            if (i >= 2)
                AddLight (frame, rows.row);
            LayoutFrame nested = frame;
            nested.zoom = (float) rowCount;
            DrawNode (nested, child, rows, depth + 1);
            rows.mixer = 0;
        }
    }
    if (frame.gap)
        rows.position[1] += PanelAdvance (frame.scale / 6.0f, r, frame.aspect);
    return true;
}

bool TwoRowsLayouter::Draw (const LayoutFrame& frame)
{
    // The panels of this layout live in memberViews, while the top bands use moduleViews, which
    // ChainLayouter::Draw prunes.
    if (frame.slots != nullptr)
        DropStaleViews (memberViews, *frame.slots);
    return ChainLayouter::Draw (frame);
}

// --- AdaptiveLayouter --------------------------------------------------------------------------

AdaptiveLayouter::AdaptiveLayouter (ModuleAPI& hostApi) : Layouter (hostApi) { midiControl.reserve (1); }

AdaptiveLayouter::~AdaptiveLayouter() = default;

float AdaptiveLayouter::FindZoom (const LayoutFrame& frame)
{
    if (frame.root == nullptr || frame.slots == nullptr)
        return 1.0f;
    // Rows share z / (margin + z) of the height. At z = 1 a wide frame starts at 0.167 and fills
    // the view to its bottom; otherwise the area runs from 0.133 to 0.8.
    const float margin = frame.wide ? 0.2f : 0.5f;
    // Tries the fewest rows first, so the first fit has the largest panels. The limit lies just
    // above 4 because adding 0.1 repeatedly is not exact.
    for (float z = 1.0f; z < 4.01f; z += 0.1f)
    {
        const Sprite area = Sprite::At (frame.view, 0.0f, 0.2f / (margin + z), 1.0f, z / (margin + z));
        // Place moves both on, so each trial has to start again from the first row's left end.
        position = 0.0f;
        row = 0;
        if (Fits (z, area, *frame.root, frame, 0))
            return z;
    }
    return kMaxZoom;
}

bool AdaptiveLayouter::Fits (float z, const Sprite& area, const ChainLayout& node, const LayoutFrame& frame, int depth)
{
    const int count = VisitedChildren (node, depth);
    for (int i = 0; i < count; ++i)
    {
        const auto& child = node.GetChild (i);
        if (child.moduleId != 0)
        {
            if (const auto* record = frame.slots->Find (child.moduleId); record != nullptr && ! Place (area, *record, z, frame))
                return false;
        }
        else if (IsNested (child) && ! Fits (z, area, child, frame, depth + 1))
        {
            return false;
        }
        // The MIDI control panel comes right after the first top-level entry, as in DrawFlow; at
        // any other point the wraps found here would differ from the drawn ones.
        if (i == 0 && depth == 0 && frame.wide)
            if (const auto* midi = api->GetSlotRecord (kMidiControlSlot); midi != nullptr && ! Place (area, *midi, z, frame))
                return false;
    }
    return true;
}

bool AdaptiveLayouter::Place (const Sprite& area, const SlotRecord& record, float z, const LayoutFrame& frame)
{
    const float units = PanelUnits (record, frame.scale);
    Sprite rowRect = area.Row (row, z);
    Sprite panel = Sprite::At (rowRect, position, 0.0f, PanelWidth (units, rowRect, frame.aspect), 1.0f);
    // Past the right edge the panel is tried once more at the start of the next row. One that is
    // wider than a whole row fails the check below.
    if (panel.x + panel.w > area.x + area.w)
    {
        ++row;
        position = 0.0f;
        rowRect = area.Row (row, z);
        panel = Sprite::At (rowRect, position, 0.0f, PanelWidth (units, rowRect, frame.aspect), 1.0f);
    }
    // The one per cent allows for rounding in z and the row positions: two rows still fail at z =
    // 1.9 but fit at 2.0 even if the sum falls slightly short.
    if (panel.x + panel.w > area.x + area.w || panel.y + panel.h > 1.01f * (area.y + area.h))
        return false;
    position += PanelAdvance (units, rowRect, frame.aspect);
    return true;
}

Sprite AdaptiveLayouter::PlaceForDraw (const SlotRecord& record, const LayoutFrame& frame)
{
    const Sprite& r = frame.firstRow;
    const float units = PanelUnits (record, frame.scale);
    const float width = PanelWidth (units, r, frame.aspect);
    Sprite panel = Sprite::At (r, position, (float) row, width, 1.0f);
    // Wraps as Place does but cannot refuse: a panel that still does not fit is drawn at the start
    // of the next row, even below the view.
    if (panel.x + panel.w > frame.view.x + frame.view.w)
    {
        ++row;
        position = 0.0f;
        panel = Sprite::At (r, position, (float) row, width, 1.0f);
    }
    position += PanelAdvance (units, r, frame.aspect);
    return panel;
}

void AdaptiveLayouter::DrawFlow (const LayoutFrame& frame, const ChainLayout& node, int depth)
{
    if (depth == 0)
        DrawTopBands (frame);
    NodeWalk walk;
    RowPositions flags; // only the mixer flag is used here
    // Position and row are members shared by the whole recursion, but the mixer flag works on a
    // local copy. It is passed to a nested node through the member and cleared in both places
    // afterwards.
    flags.mixer = mixer;
    const int count = VisitedChildren (node, depth);
    for (int i = 0; i < count; ++i)
    {
        const auto& child = node.GetChild (i);
        if (child.moduleId != 0)
        {
            if (const auto* record = frame.slots->Find (child.moduleId))
            {
                DetectChainAndMixer (*record, walk, flags, true);
                const Sprite panel = PlaceForDraw (*record, frame);
                DrawPanel (frame, moduleViews, *record, i, panel, walk, flags);
            }
        }
        else if (IsNested (child))
        {
            AddLight (frame, row);
            mixer = flags.mixer;
            DrawFlow (frame, child, depth + 1);
            mixer = 0;
            flags.mixer = 0;
        }
        if (i == 0 && depth == 0 && frame.wide)
        {
            const auto* midi = api->GetSlotRecord (kMidiControlSlot);
            if (midi == nullptr)
                continue;
            const Sprite panel = PlaceForDraw (*midi, frame);
            // DropStaleViews does not cover this view, so its generation is compared here.
            // Clearing before adding keeps the list at one entry, within the capacity reserved by
            // the constructor.
            if (midiControl.empty() || midiControl.front().generation != midi->generation.load (std::memory_order_acquire))
            {
                midiControl.clear();
                KeptView kept;
                kept.moduleId = midi->moduleId.load (std::memory_order_relaxed);
                kept.generation = midi->generation.load (std::memory_order_acquire);
                if (frame.loop != nullptr)
                    kept.view.reset (frame.loop->CreateView (3, kMidiControlSlot));
                midiControl.push_back (std::move (kept));
            }
            if (auto* view = midiControl.front().view.get())
                DrawView (*view, walk.colour, panel.ScaleCentred (frame.shrink),
                          walk.header.Row (-(int) flags.mixer - 1, kMidiControlRows), frame);
        }
    }
    mixer = flags.mixer;
}

bool AdaptiveLayouter::Draw (const LayoutFrame& frame)
{
    if (frame.slots != nullptr)
        DropStaleViews (moduleViews, *frame.slots);
    if (frame.root == nullptr || frame.slots == nullptr)
        return true;
    // FindZoom uses the same position and row and leaves them where its last trial stopped, so
    // drawing has to reset them.
    position = 0.0f;
    row = 0;
    mixer = 0;
    DrawFlow (frame, *frame.root, 0);
    return true;
}
