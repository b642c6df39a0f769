#pragma once

// The module that puts one hosted plug-in instance into a processor slot: it hands each block's
// MIDI and audio to the instance and mixes the instance's audio back by `enable`, sets plug-in
// parameters from up to four panel knobs (through a queue, or every block for knobs that follow
// a cable), offers the instance's programs, and saves and restores the instance's state with
// the patch. Built without an instance it is the form the MIDI output module derives from: the
// MIDI settings, the five MIDI knobs and knob widgets that drive MIDI controllers.
// The instance belongs to the module's processor; the module never creates or deletes it.

#include "modules/midi/AbstractMIDIOutputModule.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class FileTree;
struct LoadData;
class PatchNode;

struct ExternalVSTModule : AbstractMIDIOutputModule
{
    static constexpr int kKnobCount = 4;
    static constexpr int kBeatLampParameter = 9;
    static constexpr int kLabelTextureCount = 6;
    static constexpr int kParameterQueueSize = 100;
    static constexpr int kMaxPluginChannels = 127;
    static constexpr int kScratchChannels = 128;
    static constexpr int kScratchSamples = 256;
    static constexpr int kMaxPrograms = 128;
    // Inline plug-in states (no archive) are kept up to this many bytes.
    static constexpr int kMaxInlineState = 100;

    // One plug-in parameter change from a knob drag: the index in the plug-in's flat parameter
    // list and the normalised value.
    struct ParameterChange
    {
        int index = 0;
        float value = 0.0f;
    };

    // The plug-in's programs as a selector: up to 128 names, "Show editor" when there are none.
    struct ProgramSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit ProgramSelector (ExternalVSTModule& owner) : module (&owner) { options[0] = "Show editor"; }
        int GetCount() override { return optionCount; }
        std::string GetItemText (int index) override;
        // [gl or message] Selects the program; the plug-in is told on the message thread (posted
        // from other threads).
        void Set (int index) override;
        int Get() override { return selected; }
        // A click on the program area shows the plug-in's editor; the drum rolls by drags only.
        bool OnClick (const Sprite&, const MouseState&) override { return true; }
        // [message or loader] Reads the plug-in's program names and its current program.
        void Refresh();

        ExternalVSTModule* module;
        int selected = 0;
        int optionCount = 1;
        std::string options[kMaxPrograms];
        std::atomic<std::uint8_t> changed { 0 };
    };

    // The list that maps a knob position to a plug-in parameter or a MIDI controller. It is a
    // view of the user interface's floor (hosting/ParameterSelectorView.h), opened through the
    // maker that floor installs (modules/midi/ParameterSelectorOpener.h).
    struct ParameterSelectorView;

    // Hears the plug-in's parameters while a parameter selector is open: a gesture starting on a
    // parameter (the user touching its control in the plug-in's editor) records its index.
    struct PluginUIKnobListener : juce::AudioProcessorParameter::Listener
    {
        ~PluginUIKnobListener() override = default;
        // [any] Nothing: only gestures pick a parameter.
        void parameterValueChanged (int, float) override {}
        // [any] A starting gesture records the parameter's index in the plug-in's flat list.
        void parameterGestureChanged (int parameterIndex, bool starting) override;
        // [gl] The recorded index, or -1; the record is cleared.
        int TakeLearnedIndex() noexcept { return learnedIndex.exchange (-1); }

        std::atomic<int> learnedIndex { -1 };
    };

    // What an open parameter selector holds of the module. The module goes on the message
    // thread while the selector draws on the drawing thread, so both meet under the lock: the
    // module's destructor stops the listener and clears `module` before the instance can go;
    // the selector does its frame's work under the lock and closes once `module` is null.
    struct SelectorLink
    {
        std::mutex lock;
        ExternalVSTModule* module = nullptr;
        PluginUIKnobListener* listener = nullptr; // the one listening to the plug-in's parameters

        // [gl] `listener` hears every parameter of the plug-in (one listener at a time: an earlier
        // one stops). Call with the lock held.
        void Listen (PluginUIKnobListener& newListener);
        // [any] `listener` stops hearing them, when it is the one listening. Call with the lock held.
        void StopListening (PluginUIKnobListener& oldListener);
    };

    // [message or loader] `instance` must be null in this form; the channel counts are those of
    // the instance (0 without one). `allowKnobAssignment` and `keepPanelWidth` are carried.
    ExternalVSTModule (ModuleAPI& api, int slotIndex, EngineServices& engine, const juce::PluginDescription& description,
                       juce::AudioPluginInstance* instance, int inputChannels, int outputChannels, bool acceptsMidi,
                       bool producesMidi, bool allowKnobAssignment, bool keepPanelWidth, const LoadData* loadData);
    ~ExternalVSTModule() override;

    // [message] Panel set-up: the framework's panel; with a plug-in that takes MIDI, the hint
    // to match the MIDI settings to the plug-in (shown on panels 4 units wide).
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

    // [audio] Hands the block's MIDI and audio to the plug-in and mixes its audio back by
    // `enable` (see the implementation for the channel cases); `returned` receives the MIDI the
    // plug-in leaves in the buffer it processed. Without a plug-in: empties `returned` and leaves
    // the block alone.
    void ProcessPlugin (DedoridAudioBlock* block, DedoridFrame* converted, juce::MidiBuffer& midi,
                        juce::MidiBuffer& returned) noexcept override;

    // [gl] Queues a change of plug-in parameter `index` for the next block. A full queue keeps
    // what it holds and drops this change (counted); false then.
    bool QueueParameterChange (int index, float value) noexcept;
    int GetDroppedParameterChanges() const noexcept { return droppedParameterChanges.load(); }

    // [gl] Knob position k (0..3) drives plug-in parameter p (0 or more): a knob widget with the
    // label `name` (quotes and line breaks removed) at `value` limited to 0..1. Ends the knob
    // assignment. Anything else is ignored.
    void AssignKnobParameter (int knob, int parameter, const std::string& name, float value);

    // [gl] Knob position k (0..3) sends MIDI controller c (1..127): a knob widget labelled
    // "CC <c>" at value 0.5. Anything else is ignored.
    void AssignKnobController (int knob, int controller);

    // [message] Writes "Preferences/<plug-in name>.txt" with the window size and bend range.
    [[nodiscard]] std::string SavePluginPreferences (const std::string& pluginName, int bendRange, int windowSize);

    // [any] Cell of knob position i (0..3) in the panel, in fractions of the panel sprite: the
    // knob area's part (x 0, y 0.33, w 1, h 0.44) in 2 rows and 2 columns.
    static Rect KnobCell (int position, int panelWidth, bool acceptsMidi) noexcept;

    // [any] The program area in the panel: beside the MIDI settings when the plug-in takes
    // MIDI, else across the panel.
    static Rect ProgramArea (bool acceptsMidi) noexcept;

    // [any] A text as it is saved in double quotes (a knob label, a device name) and a device
    // name as it is compared: without double quotes and line breaks, which a quoted settings
    // value cannot hold.
    static std::string CleanName (const std::string& text);

    // [message or loader] Loads "Temp/PluginThumbs/<plug-in name>.png" of the data folder into
    // the thumbnail texture (width x width / 2, the image's top part; rows the image lacks stay
    // transparent). Empty when it was loaded, and when there is no plug-in or no file (no
    // thumbnail made yet); otherwise why the file was refused, naming it, and the texture keeps
    // what it showed.
    [[nodiscard]] std::string LoadThumbnail();
    // [any] The thumbnail of a thumbnail file's bytes (ThumbnailPart of the image). The program
    // writes its thumbnails as PNG, so only a whole PNG is decoded: any other format (GIF, whose
    // decoder trusts the file's sizes and code widths, included) is refused without being read.
    // An invalid image and the reason in `error`, naming `file`, when refused.
    static juce::Image ThumbnailFromBytes (const void* data, size_t size, const juce::String& file, std::string& error);
    // [any] The image's top part in the thumbnail's shape: width x width / 2 pixels, rows below
    // the image transparent.
    static juce::Image ThumbnailPart (const juce::Image& image);

    // [message or loader] The plug-in's state as the patch stores it: "state" in `files` as
    // "plugin <slot>.bin", or inline up to kMaxInlineState bytes. Empty on success (also when
    // there is nothing to store), else the text that was shown.
    [[nodiscard]] std::string SavePluginState (ByteBuffer& out, FileTree* files);
    // [message or loader] Restores the plug-in state a "state" value names (see Load).
    void LoadPluginState (const std::string& value, FileTree* files);
    // [any but audio] Runs a call that the plug-in expects on the message thread.
    bool OnMessageThread (const std::function<void()>& call);

    std::shared_ptr<SelectorLink> selectorLink = std::make_shared<SelectorLink>();
    int slotIndex = 0;
    juce::AudioPluginInstance* plugin = nullptr; // not owned; null in the MIDI output form
    int pluginInputChannels = 0;
    int pluginOutputChannels = 0;
    float beatPosition = -1.0f;
    int knobBeingAssigned = -1;
    bool allowKnobAssignment = true;
    bool keepPanelWidth = true;
    Texture* labelTextures[kLabelTextureCount] {};
    std::string pendingLabels[kLabelTextureCount];
    Texture* programAreaTexture = nullptr;
    Texture* thumbnailTexture = nullptr;
    std::unique_ptr<ProgramSelector> programSelector;
    // Lives as long as the module: calls posted to the message thread hold it weakly.
    std::shared_ptr<int> lifeToken = std::make_shared<int> (0);

private:
    void LoadWidgets (const PatchNode& widgetsNode);
    // [audio] The plug-in's part of ProcessPlugin once its MIDI is in `returned`.
    void RunPlugin (DedoridAudioBlock& block, DedoridFrame* frame, juce::MidiBuffer& returned) noexcept;
    void DrainParameterChanges() noexcept;
    // [gl] The program area: a click shows the plug-in's editor; the thumbnail when there is
    // one, else the program drum.
    void RenderProgramArea (const Sprite& panel, const MouseState& mouse);
    void FollowLinkedKnobs (const DedoridFrame* frame, int sampleCount) noexcept;

    // The knob-drag queue (single producer: the drawing thread; single consumer: the audio
    // thread).
    // The framework's FIFO keeps one place free: one more place holds kParameterQueueSize.
    juce::AbstractFifo parameterFifo { kParameterQueueSize + 1 };
    ParameterChange parameterChanges[kParameterQueueSize + 1] {};
    std::atomic<int> droppedParameterChanges { 0 };
    // Channels 0 and 1 (copies of the block), the plug-in's further channels, and the table
    // the plug-in's buffer points at; a buffer of 32 or more channels also needs its own
    // channel list, made here once.
    std::unique_ptr<float[]> channelStore;
    float* channelTable[kScratchChannels] {};
    std::unique_ptr<juce::AudioBuffer<float>> wideBuffer;
    DedoridFrame::Voice quietVoice;
};
