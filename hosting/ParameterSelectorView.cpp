/*
 * Assigns a knob from a list of three panes whose rows come from the plug-in's parameter tree. A
 * clicked parameter row and a gesture learned from the plug-in's editor both end in the module's
 * AssignKnobParameter, with an index into the flat parameter list. The module can go before the
 * list does, so the list shares ownership of the SelectorLink, and each frame checks it under its
 * lock before using the module. A false answer from _Draw, ItemClicked or HandleInput closes the
 * list.
 */
#include "hosting/ParameterSelectorView.h"

#include "framework/ModuleAPI.h"
#include "render/Texture.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>

namespace parameter_selector_view_detail
{
constexpr const char* learnText = "LEARN PARAMETER FROM PLUGIN EDITOR";
constexpr float kWhite = 1.0f;
constexpr int kTextFlags = 1;
constexpr int kFont = 0;
// Show external plug-in window.
constexpr int kShowEditorCommand = 0;
// Fractions of a row as x, y, width and height. The name spans 0 to 0.6 across and the value box
// the remaining 0.6 to 1.0, both from 0.1 to 0.9 of the height.
const Rect kWholeRow { 0.0f, 0.0f, 1.0f, 1.0f };
const Rect kNamePart { 0.0f, 0.1f, 0.6f, 0.8f };
const Rect kValuePart { 0.6f, 0.1f, 0.4f, 0.8f };
const Rect kControllerPart { 0.4f, 0.1f, 0.6f, 0.8f };
} // namespace parameter_selector_view_detail

ExternalVSTModule::ParameterSelectorView::ParameterSelectorView (ExternalVSTModule& owner, int knob, RenderLoop& loop)
    : ListView (*owner.hostApi, 3, false), link (owner.selectorLink), module (&owner), knobPosition (knob),
      renderLoop (&loop)
{
    // Without a plug-in `parameterGroup` stays on the empty group, so the calls below need no null
    // check and simply give empty arrays.
    if (owner.plugin != nullptr)
    {
        parameterGroup = &owner.plugin->getParameterTree();
        // The tree depth first is the order of the plug-in's flat parameter list.
        allParameters = parameterGroup->getParameters (true);
    }
    // False means not recursive: only the root's direct subgroups, and below only the parameters
    // that sit in no subgroup.
    subgroups = parameterGroup->getSubgroups (false);
    listedParameters = parameterGroup->getParameters (false);
    const std::lock_guard<std::mutex> guard (link->lock);
    link->Listen (*this);
}

ExternalVSTModule::ParameterSelectorView::~ParameterSelectorView()
{
    // Goes through the link and not the module, which may already be gone; the shared pointer
    // keeps the lock itself alive.
    const std::lock_guard<std::mutex> guard (link->lock);
    link->StopListening (*this);
}

View* ExternalVSTModule::ParameterSelectorView::Make (ExternalVSTModule& owner, int knob, RenderLoop& loop)
{
    return new ParameterSelectorView (owner, knob, loop);
}

std::string ExternalVSTModule::ParameterSelectorView::LabelOf (const juce::AudioProcessorParameter& parameter)
{
    // The length given to getName is only a request to the plug-in, so substring enforces it. A
    // returned "Filter Cutoff" becomes "Filter Cut". The limit counts characters, so the UTF-8
    // text can be longer in bytes.
    return parameter.getName (kMaxLabelLength).substring (0, kMaxLabelLength).toStdString();
}

// Uses `module` unchecked, so the caller must hold the link's lock and have seen that the module
// is still there, as _Draw does.
bool ExternalVSTModule::ParameterSelectorView::ApplyLearned()
{
    const int learned = TakeLearnedIndex();
    // A negative index means nothing was learned; the upper bound keeps the array access valid.
    if (learned < 0 || learned >= allParameters.size())
        return false;
    const auto& parameter = *allParameters[learned];
    module->AssignKnobParameter (module->knobBeingAssigned, learned, LabelOf (parameter), parameter.getValue());
    return true;
}

bool ExternalVSTModule::ParameterSelectorView::_Draw (const Sprite& sprite, const MouseState& mouse,
                                                      const KeyState& keys)
{
    // The whole frame under the lock: the module and its plug-in stay while it runs.
    const std::lock_guard<std::mutex> guard (link->lock);
    // The test is on the link's pointer because this list's own `module` is not cleared when the
    // module goes.
    if (link->module == nullptr)
        return false;
    // A gesture in the plug-in's editor may come at any time: looked at every frame.
    if (ApplyLearned())
        return false;
    // The values of the parameters follow the plug-in.
    std::fill (std::begin (panes[1].rowSlots), std::end (panes[1].rowSlots), -1);
    return ListView::_Draw (sprite, mouse, keys);
}

bool ExternalVSTModule::ParameterSelectorView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    namespace d = parameter_selector_view_detail;
    if (texture == nullptr || index < 0 || index >= ItemCount (pane))
        return true;
    if (pane == 0)
    {
        // Row 0 is the learn entry, so groups are shifted by one: row 3 shows subgroups[2].
        const juce::String text = index == 0 ? juce::String (d::learnText) : subgroups[index - 1]->getName();
        if (text.isNotEmpty())
            texture->Text (text.toRawUTF8(), d::kWholeRow, d::kWhite, d::kTextFlags, d::kFont);
    }
    else if (pane == 1)
    {
        const auto& parameter = *listedParameters[index];
        texture->Text (parameter.getName (kMaxNameLength).toRawUTF8(), d::kNamePart, d::kWhite, d::kTextFlags, d::kFont);
        texture->DrawRect (d::kValuePart, kValueBoxCorner, kValueBoxCorner, kValueBoxGrey);
        texture->Text (parameter.getCurrentValueAsText().toRawUTF8(), d::kValuePart, d::kWhite, d::kTextFlags, d::kFont);
    }
    else
    {
        // The row number is the controller number, so row 74 reads "CC 74". Row 0 shows "-" and
        // cannot be assigned.
        const std::string text = index == 0 ? std::string ("-") : "CC " + std::to_string (index);
        texture->Text (text.c_str(), d::kControllerPart, d::kWhite, d::kTextFlags, d::kFont);
    }
    return true;
}

bool ExternalVSTModule::ParameterSelectorView::ItemClicked (int index, int pane, float)
{
    namespace d = parameter_selector_view_detail;
    if (pane == 0)
    {
        if (index == 0)
        {
            // The editor shows; the first control touched there is assigned (see _Draw).
            api->PostPatchCommand (module->slotIndex, d::kShowEditorCommand, {});
        }
        else if (index <= subgroups.size())
        {
            // Lists the group's direct parameters only. `subgroups` is left alone, so the left
            // pane keeps showing the root's groups.
            listedParameters = subgroups[index - 1]->getParameters (false);
            InvalidateRows();
        }
        return true;
    }
    if (pane == 1 && index >= 0 && index < listedParameters.size())
    {
        const auto& parameter = *listedParameters[index];
        // A row number counts within the chosen group, while the module expects the flat index. If
        // a group's first parameter is twelfth in the plug-in's list, row 0 passes 11, the same
        // numbering ApplyLearned uses.
        module->AssignKnobParameter (knobPosition, parameter.getParameterIndex(), LabelOf (parameter),
                                     parameter.getValue());
    }
    else if (pane == 2 && index >= 1 && index < kControllerRows)
        module->AssignKnobController (knobPosition, index);
    // Row 0 of the controller pane also ends here: the list closes and the knob keeps what it had.
    return false;
}

bool ExternalVSTModule::ParameterSelectorView::HandleInput (const Sprite& sprite, const MouseState& mouse,
                                                            PaneState& state, int pane)
{
    // The base class goes first so that `consumed` shows below whether the click was already
    // taken. The left pane is exempt, which lets the list stay open while a parameter is being
    // learned.
    const bool open = ListView::HandleInput (sprite, mouse, state, pane);
    // A click anywhere else on the parameter or controller pane closes the list.
    if (pane != 0 && mouse.consumed == 0 && mouse.clicked > 0 && mouse.IsOver (sprite))
        return false;
    return open;
}

int ExternalVSTModule::ParameterSelectorView::ItemCount (int pane)
{
    switch (pane)
    {
        // One more than the groups for the learn row: four groups give five rows, and no plug-in
        // gives one.
        case 0: return subgroups.size() + 1;
        case 1: return listedParameters.size();
        case 2: return kControllerRows;
        default: return 0;
    }
}
