/*
 * Shows a selector's items as a popup list without owning the selector: texts, count and current
 * item are read from it on each call, and a click writes the chosen index back. _Draw runs
 * SelectorAlive before the list's own frame. That check sets the pointer to null once the module
 * has gone, so the other methods need only test for null.
 */
#include "ui/SlotMachineSelectorView.h"

#include "framework/ModuleAPI.h"
#include "framework/SlotRecord.h"
#include "render/Colour.h"
#include "render/Texture.h"

#include <algorithm>
#include <cctype>

SlotMachineSelectorView::SlotMachineSelectorView (ModuleAPI& hostApi, DedoridModule::SlotMachineSelector& shown,
                                                  bool alignRight)
    : ListView (hostApi, 1, alignRight), selector (&shown), hostApiOfOpener (&hostApi)
{
    slideFromRight = alignRight ? 1 : 0;
    selection = shown.Get();
    currentPane = 0;
    hostApi.GetSlotIndex (&slot);
    // Remembers which processor held the slot at opening; SelectorAlive compares against this
    // number later.
    if (slot != 0)
        if (const SlotRecord* record = hostApi.GetSlotRecord (slot))
            generation = record->generation.load();
}

View* SlotMachineSelectorView::Make (ModuleAPI& hostApi, DedoridModule::SlotMachineSelector& shown, bool alignRight)
{
    return new SlotMachineSelectorView (hostApi, shown, alignRight);
}

bool SlotMachineSelectorView::Matches (const std::string& itemText, const std::string& typed)
{
    if (itemText.empty() || itemText.size() < typed.size())
        return false;
    // Only the item's side is upper-cased, so the typed text must arrive in upper case: "Sine"
    // matches "SI" but not "si". The unsigned char cast keeps toupper defined for bytes above 127.
    for (size_t i = 0; i < typed.size(); ++i)
        if ((char) std::toupper ((unsigned char) itemText[i]) != typed[i])
            return false;
    return true;
}

bool SlotMachineSelectorView::SelectorAlive() noexcept
{
    if (selector == nullptr)
        return false;
    if (slot == 0)
        return true;
    // After a mismatch the pointer stays null, so later calls stop at the first test.
    const SlotRecord* record = hostApiOfOpener->GetSlotRecord (slot);
    if (record == nullptr || record->generation.load() != generation)
        selector = nullptr;
    return selector != nullptr;
}

bool SlotMachineSelectorView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    if (! SelectorAlive())
        return false;
    return ListView::_Draw (sprite, mouse, keys);
}

bool SlotMachineSelectorView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    if (pane != 0 || selector == nullptr || texture == nullptr)
        return true;
    // Texts are compared, not indices, so rows sharing the current item's text are all bright.
    const auto text = selector->GetItemText (index);
    const auto current = selector->GetItemText (selector->Get());
    const bool bright = ! text.empty() && text == current;
    auto& colour = texture->GetLayer (0);
    colour.SetColour (GreyColour (bright ? kCurrentGrey : kOtherGrey));
    colour.Text (text.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    return true;
}

bool SlotMachineSelectorView::ItemClicked (int index, int pane, float)
{
    if (pane != 0 || selector == nullptr)
        return false;
    selector->Set (index);
    // The drum sets itself up for the new item on its next frame.
    selector->Invalidate();
    InvalidateRows();
    return false;
}

int SlotMachineSelectorView::ItemCount (int pane)
{
    return pane == 0 && selector != nullptr ? selector->GetCount() : 0;
}

int SlotMachineSelectorView::FindItem (int pane, int start, const std::string& text)
{
    if (pane != 0 || selector == nullptr)
        return -1;
    // From the selection to the end (the count asked again after every item), then from the
    // first item up to the selection: one turn around the list.
    for (int i = std::max (start, 0); i < selector->GetCount(); ++i)
        if (Matches (selector->GetItemText (i), text))
            return i;
    // With five items and start 3, the two loops try 3, 4, 0, 1, 2. A negative start makes the
    // first loop cover everything and this one nothing.
    for (int i = 0; i < start && i < selector->GetCount(); ++i)
        if (Matches (selector->GetItemText (i), text))
            return i;
    return -1;
}
