#pragma once

// Opening a selector's popup list from a module panel. The popup is a view of the user
// interface's floor, which module kinds cannot name: the UI root installs the maker once, and a
// panel whose selector asks for its list (SlotMachineSelector::OnClick setting a request that
// the panel's next frame sees) opens it through OpenSelectorPopup. Without a maker (tests and
// tools without a UI root) nothing opens.

#include "framework/DedoridModule.h"

class RenderLoop;
class View;
struct ModuleAPI;

// Makes the popup list of a selector, drawn by the view's own host API made from `api` (the
// opening module's); the view keeps `api`'s slot and that slot's processor generation and
// closes itself when the module has gone. Null when no view can be made.
using SelectorPopupMaker = View* (*) (ModuleAPI& api, DedoridModule::SlotMachineSelector& selector, bool rightAligned);

// [message or gl] Installs the maker (null removes it).
void SetSelectorPopupMaker (SelectorPopupMaker maker) noexcept;

// [gl] Makes the popup for the selector and hands it to the root; false when none was opened.
bool OpenSelectorPopup (RenderLoop& loop, ModuleAPI& api, DedoridModule::SlotMachineSelector& selector,
                        bool rightAligned);
