/*
 * Shows a row of instrument icons and posts the load of the module that belongs to the chosen one.
 * The constructor draws the fixed textures once; each frame then places them as sprites and tests
 * the mouse against the same rectangles. The shared state is the selected kind, which is looked up
 * in the entry table for the title, the highlight and the module name. A click on an icon changes
 * only that kind, and nothing is loaded until the button is clicked, which also ends the view.
 */
#include "ui/ProductSelectorView.h"

#include "app/MotherModuleAPI.h"
#include "framework/ModuleAPI.h"
#include "patch/ChainLayout.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/RenderComponent.h"
#include "ui/ViewLight.h"

namespace product_selector_detail
{
// Hand-made silhouettes in a unit box: body outlines and necks, drawn filled.
constexpr const char* kGuitarPath =
    "M 0.05 0.55 C 0.05 0.30 0.30 0.25 0.38 0.38 C 0.45 0.30 0.58 0.32 0.60 0.45 L 0.95 0.42 "
    "L 0.95 0.52 L 0.60 0.52 C 0.58 0.68 0.45 0.70 0.38 0.62 C 0.30 0.78 0.05 0.75 0.05 0.55 Z";
constexpr const char* kBassPath =
    "M 0.05 0.55 C 0.05 0.28 0.28 0.24 0.36 0.38 C 0.42 0.30 0.52 0.32 0.54 0.45 L 0.97 0.43 "
    "L 0.97 0.51 L 0.54 0.51 C 0.52 0.68 0.42 0.70 0.36 0.62 C 0.28 0.80 0.05 0.78 0.05 0.55 Z";
constexpr const char* kBowedPath =
    "M 0.50 0.02 L 0.55 0.02 L 0.55 0.30 C 0.80 0.30 0.85 0.45 0.70 0.55 C 0.90 0.65 0.85 0.95 0.52 0.98 "
    "C 0.20 0.95 0.15 0.65 0.35 0.55 C 0.20 0.45 0.25 0.30 0.50 0.30 Z";
constexpr const char* kWindPath =
    "M 0.05 0.45 L 0.70 0.45 C 0.80 0.45 0.85 0.35 0.95 0.25 L 0.98 0.30 C 0.90 0.45 0.85 0.55 0.70 0.55 "
    "L 0.05 0.55 Z";

struct IconPlace
{
    float x, y, w, h;
};
// Indexed directly by an entry's icon number with no range check, so the table needs icon numbers
// from 0 to 3 and the same order as the cases in IconPath. Entries that share a shape share its
// placement too: four of the seven use row 0.
constexpr IconPlace kIconPlaces[4] = {
    { 0.1f, 0.18f, 1.0f, -0.78f }, // guitar, mirrored vertically
    { 0.1f, 0.18f, 1.0f, 0.78f },  // bass
    { 0.3f, 0.18f, 0.4f, -0.78f }, // bowed string
    { 0.0f, 0.18f, -1.0f, 0.78f }, // wind, mirrored horizontally
};

constexpr float kLightSize = 0.25f;
// Grey 0.5 packed: 0.5 x 255 rounds to 0x80.
constexpr std::uint32_t kGreyHalf = 0xff808080;
} // namespace product_selector_detail

// The order is the order on screen and carries two rules. The first entry is the fallback for
// unknown kinds, and the last is the one EntryCount drops when the networking setting is empty, so
// a new entry belongs between them.
const std::array<ProductSelectorView::Entry, ProductSelectorView::kEntryCount> ProductSelectorView::kEntries = { {
    { 10, "TONVEXA 3", 3, 0xff803050, 0, "Tonvexa 3" },
    { 17, "TONVEXA 3 HEX", 4, 0xff805030, 0, "Tonvexa 3 HEX" },
    { 20, "QUELLOR 3", 3, 0xff305080, 1, "Quellor 3" },
    { 30, "CORDARO/VIOLIN 3", 3, 0xff406030, 2, "Cordaro 3" },
    { 50, "AERIVO 3", 3, 0xff606030, 3, "Aerivo 3" },
    { 90, "External MIDI instrument", 3, 0xff404040, 0, "External Tracker" },
    { 100, "TONVEXA over NETWORK", 3, 0xff404040, 0, "Tonvexa Network" },
} };

const char* ProductSelectorView::IconPath (int icon) noexcept
{
    using namespace product_selector_detail;
    switch (icon)
    {
        case 1: return kBassPath;
        case 2: return kBowedPath;
        case 3: return kWindPath;
        default: return kGuitarPath;
    }
}

// The kind is a sparse number, not an index, hence the search: kind 30 is found at index 3, while
// kind 40 matches nothing and gives the first entry. The reference points into the static table
// and stays valid.
const ProductSelectorView::Entry& ProductSelectorView::EntryOf (int kind) noexcept
{
    for (const auto& entry : kEntries)
        if (entry.kind == kind)
            return entry;
    return kEntries[0];
}

ProductSelectorView::ProductSelectorView (ModuleAPI& hostApi, RenderLoop& ownerRoot, int viewLayer)
    : View (hostApi, viewLayer), owner (ownerRoot)
{
    using namespace product_selector_detail;
    const Rect whole { 0.0f, 0.0f, 1.0f, 1.0f };
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kBackgroundColour));
    introduction = api->CreateTexture (1);
    if (introduction != nullptr)
    {
        introduction->DrawRect (whole, 0.0f, 0.1f, kFrameGrey);
        introduction->Text (kIntroduction, Rect { 0.05f, 0.05f, 0.9f, 0.9f }, kTextGrey, 6, 1);
    }
    entryTitle = api->CreateTexture (1);
    question = api->CreateTexture (1);
    if (question != nullptr)
    {
        question->DrawRect (whole, 0.0f, 0.0f, 0.0f);
        question->Text (kQuestion, whole, kTextGrey, 1, 1);
    }
    // Icons are made for the whole table, even when the networking entry is hidden, so the row can
    // grow while the view is open without building a texture. A failed texture leaves a null in
    // its slot and the loop goes on.
    for (int i = 0; i < kEntryCount; ++i)
    {
        auto* icon = api->CreateTexture (1);
        icons[(size_t) i] = icon;
        if (icon == nullptr)
            continue;
        const int shape = kEntries[(size_t) i].icon;
        const auto& place = kIconPlaces[shape];
        icon->DrawRect (whole, 0.0f, 0.1f, kFrameGrey);
        icon->GetLayer (0).SetColour (GreyColour (kIconGrey));
        icon->SvgPath (IconPath (shape), place.x, place.y, place.w, place.h);
        icon->LevelRect (whole, 0.5f);
    }
    selectButton = api->NewButtonTexture ("Select", api->GetStyle());
    // Comes after the title texture exists: with a null title SetSelection would store the kind
    // and skip the drawing, and a later call with the same kind returns at once.
    SetSelection (api->GetInstrumentKind());
}

void ProductSelectorView::SetSelection (int kind)
{
    if (kind == selected)
        return;
    // Stored before the texture test, so the choice counts for highlighting and loading even when
    // there is no title texture to redraw.
    selected = kind;
    if (entryTitle == nullptr)
        return;
    const auto& entry = EntryOf (kind);
    const Rect whole { 0.0f, 0.0f, 1.0f, 1.0f };
    // The texture is reused for each title, so the old text has to go before the new one is drawn.
    entryTitle->Clear();
    entryTitle->DrawRect (whole, 0.0f, 0.0f, 0.0f);
    entryTitle->Text (entry.title, whole, kTextGrey, entry.titleFlags, 1);
}

std::string ProductSelectorView::TrackerName() const { return EntryOf (selected).tracker; }

// Asked again in each frame by DrawInstrumentRow, so a changed setting shows in the next frame.
int ProductSelectorView::EntryCount() { return api->LookupString ("networking").empty() ? kEntryCount - 1 : kEntryCount; }

Sprite ProductSelectorView::StripOf (const Sprite& area, int n) noexcept
{
    // The strip's width is n times its height, which makes each of its n columns square: with 7
    // entries and a height of 100 it is 700 wide, and each cell gets 100 by 100 before CellOf
    // shrinks it.
    return area.SliceY (0.15f, 0.55f).FitAspect ((float) n);
}

Sprite ProductSelectorView::CellOf (const Sprite& strip, int i, int n) noexcept
{
    return strip.Column (i, n).ScaleCentred (0.9f);
}

Sprite ProductSelectorView::SelectRectOf (const Sprite& sprite) noexcept
{
    return sprite.SliceY (0.8f, 0.1f).FitAspect (3.0f);
}

void ProductSelectorView::DrawInstrumentRow (const Sprite& area, const MouseState& mouse, const KeyState&)
{
    const int n = EntryCount();
    Sprite added;
    DrawTextureSprite (added, area.SliceY (0.0f, 0.15f), question);
    const Sprite strip = StripOf (area, n);
    // A click is a release without a drag: the end of a drag never chooses.
    const bool click = mouse.clicked > 0 && mouse.consumed == 0;
    bool anyShown = false;
    for (int i = 0; i < n; ++i)
    {
        const auto& entry = kEntries[(size_t) i];
        Sprite cell = CellOf (strip, i, n);
        const bool over = mouse.IsOver (cell);
        cell.depth = 0.0f;
        // The hovered and the selected icon are both lit, so two can be lit at once. The test runs
        // before the click is applied: moving the choice from index 2 to index 4 lights both for
        // that frame, while moving from 4 to 2 lights only the new one.
        if (over || entry.kind == selected)
        {
            SetSpriteColour (entry.highlight);
            cell.depth = 1.0f;
            anyShown = true;
        }
        if (click && over)
            SetSelection (entry.kind);
        DrawTextureSprite (added, cell, icons[(size_t) i]);
    }
    // The title names the selected entry, not the hovered one, and already shows a choice made in
    // the loop above. It is hidden when the selected kind is not in the visible row and the mouse
    // is over no icon.
    if (anyShown)
        DrawTextureSprite (added, area.SliceY (0.7f, 0.15f), entryTitle);
}

void ProductSelectorView::LoadChosenTracker()
{
    // The live layout belongs to the player: the view only names the place. An empty top level
    // gets its first place from the load command, under the player lock (the published layout
    // is never grown from the GL thread); its host API is reached through the UI root.
    const ChainLayout* root = api->GetChainLayout();
    // With a first place present, the load goes straight to it. Otherwise the owner must be a
    // RenderComponent, since its host API takes the top level and index 0 instead; with another
    // owner, or with no layout, nothing is posted.
    if (root != nullptr && root->GetNumChildren() > 0)
        api->PostLoadCommand (&root->GetChild (0), kLoadKind, TrackerName());
    else if (auto* component = dynamic_cast<RenderComponent*> (&owner); component != nullptr && root != nullptr)
        component->GetModuleAPI().PostLoadIntoMember (root, 0, TrackerName());
}

bool ProductSelectorView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    using namespace product_selector_detail;
    SetSpriteColour (kGreyHalf);
    AddPointerLight (*api, mouse, kLightSize, kLightSize);

    Sprite added;
    DrawTextureSprite (added, sprite, background);
    // The texts and icons sit in a centred square, but the button is placed in the full sprite. In
    // a landscape sprite the square spans 0.05 to 0.95 of the height, so the row ends at 0.05 +
    // 0.9 x 0.8 = 0.77, just above the button's start at 0.8.
    const Sprite panel = sprite.FitAspect (1.0f).ScaleCentred (0.9f);
    DrawTextureSprite (added, panel.SliceY (0.05f, 0.18f), introduction);
    DrawInstrumentRow (panel.SliceY (0.3f, 0.5f), mouse, keys);

    Sprite button = SelectRectOf (sprite);
    const bool over = mouse.IsOver (button);
    button.depth = over ? 1.0f : 0.0f;
    DrawTextureSprite (added, button, selectButton);
    if (over && mouse.clicked > 0 && mouse.consumed == 0)
    {
        LoadChosenTracker();
        return false;
    }
    return true;
}
