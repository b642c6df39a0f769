#pragma once

#include "framework/DedoridModule.h"
#include "ui/ListView.h"

#include <cstdint>
#include <string>

// The popup list of a selector's items: a one-pane ListView, so that an option can be picked
// directly instead of rolling the selector's drum item by item. Rows show the item texts,
// bright where the text equals the current item's; a click (or Return) applies the item and
// closes the list; typing searches the texts by their beginnings, wrapping around.
//
// The selector belongs to a module, which a patch change or the module browser may remove while
// the list is open. The view keeps the opening module's slot and that slot's processor
// generation and, at the start of every frame, closes itself without touching the selector
// once the slot holds another processor (or none). A view of slot 0 (a settings view's own
// selector) is not tracked. [gl]
class SlotMachineSelectorView : public ListView
{
public:
    // [gl] `hostApi` is the opening module's (or view's) host API; the list opens on its side
    // (right-aligned lists also slide in from the right) with the selector's current item
    // selected.
    SlotMachineSelectorView (ModuleAPI& hostApi, DedoridModule::SlotMachineSelector& selector, bool rightAligned);

    // The maker the UI root installs for module panels (framework/SelectorPopup.h).
    static View* Make (ModuleAPI& hostApi, DedoridModule::SlotMachineSelector& selector, bool rightAligned);

    // [any] The type-ahead rule: a non-empty item text whose upper-case form (ASCII) begins with
    // the typed text; an empty typed text matches every non-empty item.
    static bool Matches (const std::string& itemText, const std::string& typed);

    // Closes without a frame when the selector's module has gone; else the list's frame.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    bool ItemClicked (int index, int pane, float x) override;
    int ItemCount (int pane) override;
    int FindItem (int pane, int start, const std::string& text) override;

    // The selector, or null once its module has gone.
    DedoridModule::SlotMachineSelector* GetSelector() const noexcept { return selector; }

    static constexpr float kCurrentGrey = 1.0f;
    static constexpr float kOtherGrey = 0.4f;

protected:
    // False (and the selector forgotten) once the opening slot's processor was replaced.
    bool SelectorAlive() noexcept;

    DedoridModule::SlotMachineSelector* selector;

private:
    ModuleAPI* hostApiOfOpener;
    int slot = 0;
    std::uint32_t generation = 0;
};
