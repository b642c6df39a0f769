#pragma once

#include "modules/midi/ExternalVSTModule.h"
#include "ui/ListView.h"

#include <memory>
#include <vector>

// The list that maps one knob position of a hosted plug-in's panel to a plug-in parameter or a
// MIDI controller: three panes side by side. The left one offers "LEARN PARAMETER FROM PLUGIN
// EDITOR" (shows the plug-in's editor; the first control touched there is assigned) and the
// plug-in's parameter groups; the middle one the parameters of the chosen group (at first the
// root's own) with their current values; the right one "-" and the controllers 1 to 127.
// A parameter or a controller assigns the knob and closes the list; a click elsewhere on those
// two panes closes it too. Without a plug-in (the MIDI output module) the middle pane is empty.
//
// The module may go while the list is open: the list then closes on its next frame without
// touching it (see ExternalVSTModule::SelectorLink). [gl]
struct ExternalVSTModule::ParameterSelectorView : ListView, ExternalVSTModule::PluginUIKnobListener
{
    static constexpr int kControllerRows = 128;
    static constexpr int kMaxNameLength = 32;
    static constexpr int kMaxLabelLength = 10;
    static constexpr float kValueBoxGrey = 0.5f;
    static constexpr float kValueBoxCorner = 0.03f;

    // [gl] The list for knob position `knob` of `module` over the module's plug-in parameters;
    // listens to every one of them. `loop` is the root that opens it.
    ParameterSelectorView (ExternalVSTModule& module, int knob, RenderLoop& loop);
    // [gl] Stops listening (when the plug-in is still there).
    ~ParameterSelectorView() override;

    // The maker the UI root installs (modules/midi/ParameterSelectorOpener.h).
    static View* Make (ExternalVSTModule& module, int knob, RenderLoop& loop);

    // Closes when the module has gone; applies a learned parameter (and closes); else the
    // list's frame, with the parameter rows drawn again so their values stay current.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    bool ItemClicked (int index, int pane, float x) override;
    bool HandleInput (const Sprite& sprite, const MouseState& mouse, PaneState& state, int pane) override;
    int ItemCount (int pane) override;

    // [any] A parameter's knob label: its short name cut to kMaxLabelLength characters.
    static std::string LabelOf (const juce::AudioProcessorParameter& parameter);

    int GetKnobPosition() const noexcept { return knobPosition; }

private:
    // Applies a learned parameter to the module's knob being assigned; true when one was.
    bool ApplyLearned();

    std::shared_ptr<SelectorLink> link;
    ExternalVSTModule* module;
    int knobPosition;
    RenderLoop* renderLoop;
    // Empty when the module has no plug-in.
    juce::AudioProcessorParameterGroup emptyGroup;
    const juce::AudioProcessorParameterGroup* parameterGroup = &emptyGroup;
    juce::Array<const juce::AudioProcessorParameterGroup*> subgroups;
    juce::Array<juce::AudioProcessorParameter*> allParameters;
    juce::Array<juce::AudioProcessorParameter*> listedParameters;
};
