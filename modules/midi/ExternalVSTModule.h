#pragma once

// The hosted-plug-in module in the form the MIDI output module derives from: built without a
// plug-in instance, it keeps the MIDI settings, the five MIDI knobs and up to four knob widgets
// that drive MIDI controllers, saves and loads them as settings lines, and draws its knob area.
// Plug-in instances, programs, thumbnails, state files and parameter mapping to a plug-in
// belong to the plug-in hosting and are not part of this form.

#include "modules/midi/AbstractMIDIOutputModule.h"

#include <array>
#include <string>

struct LoadData;
class PatchNode;

struct ExternalVSTModule : AbstractMIDIOutputModule
{
    static constexpr int kKnobCount = 4;
    static constexpr int kBeatLampParameter = 9;
    static constexpr int kLabelTextureCount = 6;

    // [message or loader] `instance` must be null in this form; the channel counts are those of
    // the instance (0 without one). `allowKnobAssignment` and `keepPanelWidth` are carried.
    ExternalVSTModule (ModuleAPI& api, int slotIndex, EngineServices& engine, const juce::PluginDescription& description,
                       juce::AudioPluginInstance* instance, int inputChannels, int outputChannels, bool acceptsMidi,
                       bool producesMidi, bool allowKnobAssignment, bool keepPanelWidth, const LoadData* loadData);
    ~ExternalVSTModule() override;

    // [message] Panel set-up: the framework's panel (the plug-in hint needs a plug-in).
    void SetupPanel (const std::string& caption) override;
    // [message] Settings lines: enable, the MIDI settings and knobs (when MIDI is accepted) and
    // the knob widgets. Returns true.
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool exporting) override;
    bool Save (ByteBuffer& out) override { return SaveWithFiles (out, nullptr, false); }
    // [message or loader] False without a settings node, else true.
    bool Load (const LoadData& data) override;
    // [message or loader] A raw state switches the MIDI to multi-channel with bend range 2.
    bool LoadState (const void* data, int size) override;
    using AbstractMIDIOutputModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;

    // [audio] Without a plug-in: empties `returned` and leaves the block alone.
    void ProcessPlugin (DedoridAudioBlock* block, DedoridFrame* converted, juce::MidiBuffer& midi,
                        juce::MidiBuffer& returned) noexcept override;

    // [gl] Knob position k (0..3) sends MIDI controller c (1..127): a knob widget labelled
    // "CC <c>" at value 0.5. Anything else is ignored.
    void AssignKnobController (int knob, int controller);

    // [message] Writes "Preferences/<plug-in name>.txt" with the window size and bend range.
    [[nodiscard]] std::string SavePluginPreferences (const std::string& pluginName, int bendRange, int windowSize);

    // [any] Cell of knob position i (0..3) in the panel, in fractions of the panel sprite: the
    // knob area's part (x 0, y 0.33, w 1, h 0.44) in 2 rows and 2 columns.
    static Rect KnobCell (int position, int panelWidth, bool acceptsMidi) noexcept;

    // [any] A text as it is saved in double quotes (a knob label, a device name) and a device
    // name as it is compared: without double quotes and line breaks, which a quoted settings
    // value cannot hold.
    static std::string CleanName (const std::string& text);

    int slotIndex = 0;
    juce::AudioPluginInstance* plugin = nullptr; // not owned; always null in this form
    int pluginInputChannels = 0;
    int pluginOutputChannels = 0;
    float beatPosition = -1.0f;
    int knobBeingAssigned = -1;
    bool allowKnobAssignment = true;
    bool keepPanelWidth = true;
    Texture* labelTextures[kLabelTextureCount] {};
    std::string pendingLabels[kLabelTextureCount];

private:
    void LoadWidgets (const PatchNode& widgetsNode);
};
