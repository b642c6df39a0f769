// The selector drum: an option selector drawn as a rolling column of its item texts. The
// current item sits in the middle row; the drum follows left drags with momentum, snaps to
// whole items, steps one item on a click (wrapping around) and hands the item it comes to rest
// on to the selector. GL thread, inside a panel's or view's drawing.

#include "framework/DedoridModule.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <cmath>

namespace slot_machine_selector_detail
{
// Halves away from zero, as every rounding of drum positions.
int RoundRow (double position) noexcept { return (int) std::lround (position); }
} // namespace slot_machine_selector_detail

DedoridModule::SlotMachineSelector::SlotMachineSelector() noexcept
{
    scroll.snap = 1;
    scroll.clickSteps = 1;
}

void DedoridModule::SlotMachineSelector::DrawBackground (Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    auto& colour = texture->GetLayer (0);
    colour.SetColour (GreyColour (style.backgroundGrey));
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

void DedoridModule::SlotMachineSelector::DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr || rows <= 0)
        return;
    const bool middle = slot_machine_selector_detail::RoundRow (offset) + row == rows / 2;
    float grey = 0.0f;
    if (style.flat != 0)
        grey = middle ? style.foregroundGrey : 0.5f * (style.foregroundGrey + style.backgroundGrey);
    else
        grey = middle ? style.captionGrey : 0.5f * style.captionGrey;
    const float height = 1.0f / (float) rows;
    const auto text = GetItemText (row);
    texture->Text (text.c_str(), { 0.05f, ((float) row + offset) * height, 0.9f, height }, grey, 3, style.knobFont);
}

void DedoridModule::SlotMachineSelector::DrawDrum (Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr)
        return;
    // The background clears in both looks; clearing here keeps a selector whose background
    // draws over the old content from stacking drums.
    texture->Clear();
    DrawBackground (texture, style);
    const float position = (float) scroll.position;
    const int first = slot_machine_selector_detail::RoundRow (scroll.position);
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
    {
        const int row = first + i;
        if (row >= 0 && row < rows)
            DrawItem (i, position, texture, style);
    }
}

void DedoridModule::SlotMachineSelector::Draw (ModuleAPI& api, const Sprite& rectangle, Texture* texture,
                                               const MouseState& mouse, const ModuleStyle& style, int item)
{
    if (mouse.consumed == 0 && mouse.clicked > 0 && mouse.IsOver (rectangle) && OnClick (rectangle, mouse))
        return;

    if (item >= 0 && item != currentItem)
        initialised.exchange (0);

    if (initialised.load() == 0)
    {
        const int shown = item >= 0 ? item : Get();
        const int count = GetCount();
        currentItem = shown;
        rows = configuredRows;
        scroll.rows = rows;
        // A value outside the items keeps the drum where it stood (0 at construction).
        if (shown >= 0 && shown < count)
        {
            scroll.settled = scroll.position = (double) (rows / 2 - shown);
            scroll.velocity = 0.0;
        }
        scroll.SetRange ((double) (rows - count - rows / 2), (double) (rows / 2));
        if (texture != nullptr)
            texture->Clear();
        initialised.exchange (1);
    }

    if (texture != nullptr && texture->IsEmpty())
        DrawDrum (texture, style);

    // The drum lights while GetHighlight says so (the pointer over it, by default).
    const float shade = GetHighlight (rectangle, mouse);
    if (texture != nullptr)
        api.DrawTextureAt (rectangle, texture, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, shade);

    ScrollValue (scroll, mouse, true, rectangle, true, false);
    if (scroll.changed != 0)
        DrawDrum (texture, style);

    if (scroll.settledChanged != 0)
    {
        scroll.settledChanged = 0;
        const int k = slot_machine_selector_detail::RoundRow (scroll.position);
        DrawDrum (texture, style);
        const int count = GetCount();
        if (count > 0)
        {
            const int chosen = (((rows / 2 - k) % count) + count) % count;
            Set (chosen);
            currentItem = chosen;
        }
    }
}
