/*
 * Shows a scrolling list in side-by-side panes and turns keys, typed text and clicks into a
 * selection and calls of the item hooks. Each frame _Draw finds the column, gives the keys to
 * HandleKeys first, then lets HandleInput scroll, hit-test and draw pane by pane. A pane's scroll
 * position is the screen row of item 0, so item i stands at row i + position and moving down the
 * list makes it more negative. Row pictures are cached by item index and redrawn when a slot takes
 * another item or after InvalidateRows. The panes share one selection and one current pane.
 */
#include "ui/ListView.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterControls.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"
#include "ui/KeyCodes.h"
#include "ui/ViewLight.h"

#include <algorithm>
#include <cmath>

namespace list_view_detail
{
constexpr float kCentimetresPerInch = 2.54f;
// The light above the list: its place (fractions of the view) and its two values.
constexpr float kLightX = 0.5f;
constexpr float kLightY = -0.01f;
constexpr float kLightValue = 0.5f;
// The backdrop's cell grid and its three shades of black.
constexpr int kBackdropGrid = 16;
constexpr std::uint32_t kOpaque = 0xff000000u;
constexpr std::uint32_t kDark = 0xdd000000u;
constexpr std::uint32_t kClear = 0x00000000u;
// The type-ahead box: outline and text greys, its place in the column.
constexpr float kBoxOutlineGrey = 0.2f;
constexpr float kBoxTextGrey = 0.7f;
constexpr float kBoxX = 0.33f;
constexpr float kBoxWidth = 0.34f;
constexpr float kHoverCorner = 0.05f;
constexpr float kSelectionLine = 0.1f;

const Rect kWhole { 0.0f, 0.0f, 1.0f, 1.0f };

// Packs the grey as alpha, red, green, blue from the highest byte down, the order of the
// 0xff000000u style constants.
std::uint32_t PackedGrey (float level) noexcept
{
    const ColourRGBA c = GreyColour (level);
    return ((std::uint32_t) c.a << 24) | ((std::uint32_t) c.r << 16) | ((std::uint32_t) c.g << 8) | c.b;
}

std::uint8_t Percent (float fraction) noexcept
{
    // Truncates, so 0.256 gives 25; the clamp comes before the cast because a value outside the
    // byte's range would wrap.
    return (std::uint8_t) std::clamp ((int) (fraction * 100.0f), 0, 100);
}

bool IsTypeAheadKey (std::int32_t code) noexcept
{
    // Lower-case codes do not match, so the typed text handed to FindItem holds capitals, digits
    // and spaces only.
    return (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') || code == ' ';
}

// Whole rows within a pane's limits, the middle row first: rows / 2 - selection.
double CentredPosition (const SmoothValue& scroll, int selection) noexcept
{
    // With 30 rows, selection 12 gives 15 - 12 = 3, which puts item 12 on row 15. Selection 2
    // gives 13, and an upper limit of 10 holds it there, so item 2 stands on row 12 instead.
    return std::min (scroll.upperLimit, std::max (scroll.lowerLimit, (double) (scroll.rows / 2 - selection)));
}
} // namespace list_view_detail

ListView::PaneState::PaneState() noexcept
{
    // An empty slot is -1 because 0 is a valid item index. The range and row count below are
    // placeholders until PreparePane sets the real ones.
    std::fill (std::begin (rowSlots), std::end (rowSlots), -1);
    scroll.SetRange (-10.0, 10.0);
    scroll.rows = 1;
    scroll.snap = 1;
}

int ListView::RowsPerScreen (int heightPixels, float dotsPerInch, float lineHeight) noexcept
{
    // A density or line height that is not positive gives no sensible count: the fewest rows.
    if (! (dotsPerInch > 0.0f) || ! (lineHeight > 0.0f))
        return kMinRowsPerScreen;
    // 1080 pixels at 96 dots per inch are 11.25 inches or 28.575 cm; with a line height of 1 that
    // rounds to 29 rows, before the limits.
    const double centimetres = (double) heightPixels / (double) dotsPerInch * list_view_detail::kCentimetresPerInch;
    const double rows = std::round (centimetres / (double) lineHeight);
    if (! (rows >= (double) kMinRowsPerScreen))
        return kMinRowsPerScreen;
    // The upper limit is applied while the value is still a double, since a tiny line height could
    // give a count too large for an int.
    return (int) std::min (rows, (double) kMaxRowsPerScreen);
}

// The pane count is clamped because it is later a divisor and decides which entries of the pane
// array are used. Row textures are not made here but in PreparePane, when a pane is first drawn.
ListView::ListView (ModuleAPI& hostApi, int panesToShow, bool alignRight)
    : View (hostApi, 1), paneCount (std::clamp (panesToShow, 1, kMaxPanes)), rightAligned (alignRight ? 1 : 0)
{
    namespace d = list_view_detail;
    hoverTexture = api->CreateTexture (1);
    if (hoverTexture != nullptr)
        hoverTexture->GetLayer (0).FrameRectColoured (0.0f, 0.0f, 1.0f, 1.0f, d::kHoverCorner, 0.0f,
                                                      ColourFromARGB (kHighlightColour));
    // Left empty for now: its gradient depends on the column's share of the view, which is known
    // only when drawing.
    backdropTexture = api->CreateTexture (1);
    selectionTexture = api->CreateTexture (1);
    if (selectionTexture != nullptr)
        selectionTexture->GetLayer (0).FrameRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, d::kSelectionLine,
                                                          ColourFromARGB (kHighlightColour));
    typeAheadTexture = api->CreateTexture (1);

    int width = 0, height = 0;
    api->GetViewSize (&width, &height);
    const ModuleStyle* style = api->GetStyle();
    rowsPerScreen = RowsPerScreen (height, api->GetPixelsPerInch(), style != nullptr ? style->lineHeight : 1.0f);
}

ListView::~ListView() = default;

// These defaults make the hooks optional: no row colour of its own, nothing done on a hold or a
// moved selection, and no match for typed text.
bool ListView::GetItemColour (int, std::uint32_t&) { return false; }
bool ListView::ItemHeld (int, int, float, float) { return true; }
bool ListView::SelectionMoved (int, int) { return true; }
int ListView::FindItem (int, int, const std::string&) { return -1; }

// Forgets which item each slot holds but keeps the textures, which RowSlotFor then clears and
// redraws. Call it when the items' content or order changes, since a cached row is recognised by
// its index alone.
void ListView::InvalidateRows() noexcept
{
    for (auto& pane : panes)
        std::fill (std::begin (pane.rowSlots), std::end (pane.rowSlots), -1);
}

Sprite ListView::ColumnOf (const Sprite& sprite) const noexcept
{
    const ModuleStyle* style = api->GetStyle();
    const float lineHeight = style != nullptr ? style->lineHeight : 1.0f;
    // Line heights are in centimetres, so dots per inch over 2.54 turns them into pixels: at 96
    // dots per inch a line height of 1 is about 37.8 pixels.
    const float paneWidth = kPaneLineHeights * lineHeight * api->GetPixelsPerInch() / list_view_detail::kCentimetresPerInch;
    Sprite column;
    column.w = std::min (sprite.w, (float) paneCount * paneWidth);
    // Measured from the view's left edge: the column does not follow the slide-in.
    column.x = rightAligned != 0 && column.w < sprite.w ? std::trunc (sprite.w) - column.w : 0.0f;
    column.y = sprite.y;
    column.h = sprite.h;
    return column;
}

void ListView::CentrePane (PaneState& state) noexcept
{
    state.scroll.Reset (list_view_detail::CentredPosition (state.scroll, selection));
}

void ListView::SelectItem (int index)
{
    const int count = ItemCount (currentPane);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; in an empty list the selection becomes 0.
    selection = std::clamp (index, 0, std::max (count - 1, 0));
    CentrePane (panes[currentPane]);
    SelectionMoved (selection, currentPane);
}

// The typed text is dropped and SelectionMoved is called even when the move is refused because the
// pane is out of range, already current or empty.
void ListView::MoveToPane (int pane)
{
    typeAhead.clear();
    const int from = currentPane;
    if (pane >= 0 && pane < kMaxPanes && pane != from && ItemCount (pane) > 0)
    {
        // The same screen row in the other pane.
        const double moved = (double) selection + panes[from].scroll.position - panes[pane].scroll.position;
        const int count = ItemCount (pane);
        // Item 12 in a pane at position -5 is on screen row 7; in a pane at -2 that row holds 12 -
        // 5 + 2 = 9. The clamp covers a pane with fewer items.
        selection = std::clamp ((int) moved, 0, count - 1);
        currentPane = pane;
    }
    SelectionMoved (selection, currentPane);
}

// Returns true only for a plain Return key, with the answer for the frame in `result`; keys after
// it in the same frame are not handled. Every other key changes state and lets the frame go on.
bool ListView::HandleKeys (const KeyState& keys, bool& result)
{
    namespace d = list_view_detail;
    for (const auto& key : keys)
    {
        // Modifiers block the navigation keys but not typed characters, so a letter pressed with a
        // modifier still extends the search.
        const bool plain = key.modifiers == 0;
        bool search = false;
        switch (key.keyCode)
        {
            case ViewKeys::returnKey:
                if (! plain)
                    break;
                result = selection < 0 ? true : ItemClicked (selection, currentPane, 0.0f);
                return true;
            case ViewKeys::up: if (plain) SelectItem (selection - 1); break;
            case ViewKeys::down: if (plain) SelectItem (selection + 1); break;
            case ViewKeys::pageUp: if (plain) SelectItem (selection - rowsPerScreen); break;
            case ViewKeys::pageDown: if (plain) SelectItem (selection + rowsPerScreen); break;
            case ViewKeys::home: if (plain) SelectItem (0); break;
            case ViewKeys::end: if (plain) SelectItem (ItemCount (currentPane) - 1); break;
            case ViewKeys::left:
                if (plain)
                    MoveToPane (currentPane - 1);
                break;
            case ViewKeys::right:
                if (plain)
                    MoveToPane (currentPane + 1);
                break;
            case ViewKeys::backspace:
                if (plain && ! typeAhead.empty())
                {
                    typeAhead.pop_back();
                    // Deleting the last character starts no search, so the selection stays where
                    // the search had left it.
                    search = ! typeAhead.empty();
                }
                break;
            default:
                if (d::IsTypeAheadKey (key.keyCode))
                {
                    typeAhead.push_back ((char) key.keyCode);
                    search = true;
                }
                break;
        }
        if (search)
        {
            // The selection can be negative, so the index handed to the search is at least 0.
            const int found = FindItem (currentPane, std::max (selection, 0), typeAhead);
            if (found >= 0)
            {
                selection = found;
                SelectionMoved (found, currentPane);
            }
            // Recentres even without a match, which brings the selected row back if the pane had
            // been scrolled away; the typed text is kept too.
            CentrePane (panes[currentPane]);
        }
    }
    return false;
}

void ListView::DrawBackdrop (const Sprite& sprite, const Sprite& column)
{
    namespace d = list_view_detail;
    // Painted once, while the texture is empty; later frames stretch the same picture over the
    // view.
    if (backdropTexture == nullptr || ! backdropTexture->IsEmpty())
        return;
    // The column's share of the view sets the gradient stops. At 0.25, a left column is opaque at
    // 0, dark at 25 and clear at 50 percent; a right column is clear at 50, dark at 75 and opaque
    // at 100. A view without width counts as fully covered, which avoids dividing by zero.
    const float f = sprite.w > 0.0f ? column.w / sprite.w : 1.0f;
    backdropTexture->SetGrid (d::kBackdropGrid, d::kBackdropGrid);
    DrawGradient gradient;
    gradient.count = 3;
    gradient.x1 = 0.0f, gradient.y1 = 0.0f, gradient.x2 = 1.0f, gradient.y2 = 0.0f;
    if (rightAligned == 0)
    {
        gradient.colours[0] = ColourFromARGB (d::kOpaque), gradient.positions[0] = 0;
        gradient.colours[1] = ColourFromARGB (d::kDark), gradient.positions[1] = d::Percent (f);
        gradient.colours[2] = ColourFromARGB (d::kClear), gradient.positions[2] = d::Percent (std::min (2.0f * f, 1.0f));
    }
    else
    {
        gradient.colours[0] = ColourFromARGB (d::kClear), gradient.positions[0] = d::Percent (std::max (1.0f - 2.0f * f, 0.0f));
        gradient.colours[1] = ColourFromARGB (d::kDark), gradient.positions[1] = d::Percent (std::min (1.0f - f, 1.0f));
        gradient.colours[2] = ColourFromARGB (d::kOpaque), gradient.positions[2] = 100;
    }
    auto& colour = backdropTexture->GetLayer (0);
    colour.SetGradient (gradient);
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // The gradient runs across: the content is the same down the height (bit 1 only).
    colour.uniform = 2;
}

void ListView::DrawTypeAhead (const Sprite& column)
{
    namespace d = list_view_detail;
    if (typeAheadTexture == nullptr)
        return;
    // The texture is repainted only when the text differs from what it shows. This comes before
    // the empty test so that clearing the text is recorded as well.
    if (typeAhead != shownTypeAhead)
    {
        typeAheadTexture->Clear();
        auto& colour = typeAheadTexture->GetLayer (0);
        colour.SetColour (GreyColour (d::kBoxOutlineGrey));
        colour.FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, d::kSelectionLine);
        typeAheadTexture->Text (typeAhead.c_str(), d::kWhole, d::kBoxTextGrey, 1, 1);
        shownTypeAhead = typeAhead;
    }
    if (typeAhead.empty())
        return;
    Sprite added;
    // The box covers the middle third of the column and is two rows high.
    DrawTextureSprite (added, column.Sub (d::kBoxX, 0.0f, d::kBoxWidth, 2.0f / (float) rowsPerScreen),
                       typeAheadTexture);
}

bool ListView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    namespace d = list_view_detail;
    const Sprite column = ColumnOf (sprite);
    DrawBackdrop (sprite, column);

    bool keyResult = true;
    // A Return key ends the frame here, before anything is drawn.
    if (HandleKeys (keys, keyResult))
        return keyResult;

    SetSpriteColour (d::PackedGrey (kSpriteGrey));
    // A click beside the column that nothing has consumed answers false and also skips the
    // drawing.
    if (mouse.consumed == 0 && mouse.clicked > 0 && ! mouse.IsOver (column))
        return false;

    AddViewLight (*api, d::kLightX, d::kLightY, d::kLightValue, d::kLightValue);

    Sprite added;
    if (backdropTexture != nullptr)
        DrawTextureSprite (added, sprite, backdropTexture);

    const float share = 1.0f / (float) paneCount;
    const auto paneSprite = [&column, share] (int k) { return column.Sub ((float) k * share, 0.0f, share, 1.0f); };
    bool result = true;
    // HandleInput stands left of the && so that it runs even when an earlier pane answered false;
    // the other way round, the remaining panes would not be drawn.
    if (paneCount >= 2)
        result = HandleInput (paneSprite (1), mouse, panes[1], 1) && result;
    result = HandleInput (paneSprite (0), mouse, panes[0], 0) && result;
    if (paneCount == 3)
        result = HandleInput (paneSprite (2), mouse, panes[2], 2) && result;

    // Drawn after the panes so that the box lies over their rows.
    DrawTypeAhead (column);
    return result;
}

void ListView::LimitPane (PaneState& state, int count) noexcept
{
    // With 30 rows and 100 items the limits are -73 and 10: at the lower one item 99 stands on row
    // 26, leaving three blank rows below, and at the upper one item 0 stands on row 10. With 5
    // items the lower limit would be 22, above 10, so both become 16.
    const int lower = rowsPerScreen - count - 3;
    const int upper = rowsPerScreen / 3;
    // A list shorter than the pane stays in one place, between the two.
    if (lower > upper)
        state.scroll.SetRange ((double) ((lower + upper) / 2), (double) ((lower + upper) / 2));
    else
        state.scroll.SetRange ((double) lower, (double) upper);
    // The item count may have changed since the last frame, which can leave the old position
    // outside the new limits.
    state.scroll.position = std::clamp (state.scroll.position, state.scroll.lowerLimit, state.scroll.upperLimit);
}

// Runs at a pane's first HandleInput. The row count and the limits must be set before the Reset,
// because CentredPosition reads both.
void ListView::PreparePane (PaneState& state, int pane)
{
    state.prepared = true;
    state.scroll.rows = rowsPerScreen;
    LimitPane (state, ItemCount (pane));
    state.scroll.Reset (list_view_detail::CentredPosition (state.scroll, selection));
    state.scroll.snap = 0;
    // The spare slots beyond one screen let rows partly in view or just scrolled out keep their
    // pictures; the cap is the size of the slot arrays.
    state.slotCount = std::min (rowsPerScreen + kExtraRowSlots, kMaxRowSlots);
    for (int j = 0; j < state.slotCount; ++j)
        if (state.rowTextures[j] == nullptr)
            state.rowTextures[j] = api->CreateTexture (1);
    for (auto*& spare : state.spareTextures)
        if (spare == nullptr)
            spare = api->CreateTexture (1);
}

// Looks for the item's own slot, then a free one, then evicts. Only the last two draw the item, so
// a row that stays cached costs no DrawItem call.
int ListView::RowSlotFor (PaneState& state, int index, int pane)
{
    for (int j = 0; j < state.slotCount; ++j)
        if (state.rowSlots[j] == index)
            return j;
    int slot = -1;
    for (int j = 0; j < state.slotCount && slot < 0; ++j)
        if (state.rowSlots[j] == -1)
            slot = j;
    if (slot < 0)
    {
        // Evict the cached row farthest from the middle of the pane (the first on a tie).
        const int shift = (int) std::floor (state.scroll.position + 0.5);
        int farthest = -1;
        for (int j = 0; j < state.slotCount; ++j)
        {
            // Item plus shift is the item's screen row. With 30 rows and position -40, item 40 is
            // on row 0, a distance of 15, while item 20 is on row -20, a distance of 35, and goes
            // first. Measuring from the middle protects the rows in view.
            const int distance = std::abs (state.rowSlots[j] + shift - rowsPerScreen / 2);
            if (distance > farthest)
            {
                farthest = distance;
                slot = j;
            }
        }
    }
    if (slot < 0)
        return -1;
    // The slot is claimed even without a texture, so the caller still gets a valid slot and places
    // the row without content.
    state.rowSlots[slot] = index;
    if (Texture* texture = state.rowTextures[slot])
    {
        texture->Clear(); // also marks the colour list changed
        DrawItem (texture, index, pane, kItemColour);
    }
    return slot;
}

bool ListView::HandleInput (const Sprite& sprite, const MouseState& mouse, PaneState& state, int pane)
{
    namespace d = list_view_detail;
    const int count = ItemCount (pane);
    if (! state.prepared)
        PreparePane (state, pane);
    LimitPane (state, count);

    // A pane scrolls only under the pointer.
    MouseState local = mouse;
    // Only the wheel and drag input is removed; ScrollListPane still runs for this pane and
    // supplies its position.
    if (! mouse.IsOver (sprite))
    {
        local.wheelY = 0.0f;
        local.dragStepY = 0;
    }
    const double p = ScrollListPane (state.scroll, local, sprite);

    // At position -2.5 the first item is 2, half above the top edge. With 30 rows the end is 33,
    // so item 32 at row 29.5 is included, half below the bottom edge. A positive position starts
    // at item 0.
    const int first = std::max ((int) -p, 0);
    const int end = std::min (count, (int) ((double) rowsPerScreen - p) + 1);
    const float rows = (float) rowsPerScreen;
    const bool click = mouse.consumed == 0 && mouse.clicked > 0;
    bool clickedAway = false;
    bool overARow = false;
    bool tinted = false;
    for (int i = first; i < end; ++i)
    {
        const Sprite row = Sprite::At (sprite, 0.0f, (float) ((double) i + p) / rows, 1.0f, 1.0f / rows);
        const int slot = RowSlotFor (state, i, pane);
        Texture* texture = slot >= 0 ? state.rowTextures[slot] : nullptr;

        std::uint32_t colour = 0xff000000u;
        if (GetItemColour (i, colour))
        {
            SetSpriteColour (colour);
            tinted = true;
        }
        else if (tinted)
        {
            // A tinted row's colour belongs to it alone.
            SetSpriteColour (d::PackedGrey (kSpriteGrey));
            tinted = false;
        }

        const bool dragOver = mouse.IsOverDragged (row);
        if (dragOver)
        {
            const float x = mouse.RelativeX (row);
            if (click)
            {
                // The pane and selection are set before ItemClicked, so the hook already sees the
                // clicked row as current.
                currentPane = pane;
                selection = i;
                // A refusal is only noted, so that the remaining rows are still drawn before the
                // method answers false.
                if (! ItemClicked (i, pane, x))
                    clickedAway = true;
            }
            // Called every frame while the button is down, with the hold time as a fraction of the
            // limit: 15 frames of 60 give 0.25.
            if (mouse.buttonDown != 0)
                ItemHeld (i, pane, x, (float) mouse.holdFrames / (float) HoldFrameLimit (*api));
        }

        // A row whose texture could not be made is still placed, without content.
        Sprite added;
        DrawTextureSprite (added, row, texture);
        // The pane is compared too because the selection index is shared; otherwise the same row
        // would be marked in every pane. The hover frame follows and lies on top.
        if (i == selection && pane == currentPane && selectionTexture != nullptr)
            DrawTextureSprite (added, row, selectionTexture);
        if (dragOver && texture != nullptr && hoverTexture != nullptr)
            DrawTextureSprite (added, row, hoverTexture);
        overARow = overARow || mouse.IsOver (row);
    }
    // Covers a tint on the last row drawn, which has no following row to reset the colour for the
    // next pane or the type-ahead box.
    if (tinted)
        SetSpriteColour (d::PackedGrey (kSpriteGrey));

    if (clickedAway)
        return false;
    // Also answers false for a click inside the pane that hits no row, such as the blank space
    // below a short list.
    return ! (click && mouse.IsOver (sprite) && ! overARow);
}
