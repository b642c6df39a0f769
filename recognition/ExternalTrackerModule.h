#pragma once

// "External Tracker" (alias "MIDI Instrument"): the notes of an outside MIDI controller (a
// guitar-to-MIDI converter, a keyboard-like or an MPE controller) as the patch's note frame, in
// place of an audio tracker. With "with its audio feed in" the controller's own audio, at the
// instrument input, is measured with a 3.1 core for each sounding note's level and brightness.
// Its settings live in "Preferences/externaltracker.txt", never in the patch; a module made
// without a settings block (from the module list) keeps the defaults.
//
// Threads:
// - MIDI input threads (HandleIncomingMidi) push into midiQueue (several producers); a full
//   queue drops the new message, counted in droppedMidi, and never touches the reader's side.
// - audio thread (ProcessAudio): with "MIDI control from DAW" chosen, the host's MIDI of the
//   block goes into the same queue; then the threaded base.
// - worker or dedicated-input thread (TrackBlock128): the only user of the frames, the channel
//   state, the note-channel map and the core. Allocates nothing after construction.
// - GL thread: panel and selectors. format, audioFeed, stringed and stringActive are atomics;
//   bendRange, masterBendRange and stringChannels plain values the worker reads per block.
// - loader / message thread: construction, Save, Load, Stop.

#include "framework/BoundedMpscQueue.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "framework/IncomingNotes.h"
#include "modules/midi/AbstractMIDIInputModule.h"
#include "recognition/Tonvexa31Core.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ByteBuffer;
class PatchNode;
struct LoadData;

class ExternalTrackerModule final : public DirectInputThreadedDedoridModule, public AbstractMIDIInputModule
{
public:
    static constexpr int kQueueSize = 2000;
    static constexpr int kStrings = 6;
    static constexpr float kLowestFrequency = 77.78174591064453f;
    static constexpr const char* kPreferencesPath = "Preferences/externaltracker.txt";

    // One channel message as it waits for the worker.
    struct QueuedMidi
    {
        std::uint8_t bytes[3] {};
        std::uint8_t size = 0;
    };

    struct MidiFormatSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit MidiFormatSelector (ExternalTrackerModule& m) : owner (m) {}
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        void Set (int index) override;
        int Get() override;
        ExternalTrackerModule& owner;
    };
    struct AudioInformationSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit AudioInformationSelector (ExternalTrackerModule& m) : owner (m) {}
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int index) override;
        int Get() override;
        ExternalTrackerModule& owner;
    };
    // The bend range of the note channels, or (master) of channel 1.
    struct BendRangeSelector : DedoridModule::DarkSlotMachineSelector
    {
        BendRangeSelector (ExternalTrackerModule& m, bool isMaster) : owner (m), master (isMaster) {}
        int GetCount() override { return 5; }
        std::string GetItemText (int index) override;
        void Set (int index) override;
        int Get() override;
        // [any] The item of a range: 1 for 2, 2 for 4, 3 for 12, 4 for 48, else 0.
        static int ItemOf (int range) noexcept;
        ExternalTrackerModule& owner;
        const bool master;
    };
    struct StringInformationSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit StringInformationSelector (ExternalTrackerModule& m) : owner (m) {}
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int index) override;
        int Get() override;
        ExternalTrackerModule& owner;
    };
    // The MIDI channel of one string; lit while a note sounds on it.
    struct StringMidiChannelSelector : DedoridModule::DarkSlotMachineSelector
    {
        StringMidiChannelSelector (ExternalTrackerModule& m, int s) : owner (m), string (s) {}
        int GetCount() override { return 16; }
        std::string GetItemText (int index) override;
        void Set (int index) override;
        int Get() override;
        float GetHighlight (const Sprite& sprite, const MouseState& mouse) override;
        ExternalTrackerModule& owner;
        const int string;
    };

    // [loader or message] Both bases (tracker kind, one channel), the core, selectors and
    // textures with the defaults, instrument kind 10, the gear icon; with a settings block in
    // the load data, Load (the preferences file). `threaded` false runs the analysis on the
    // audio thread (tests).
    ExternalTrackerModule (ModuleAPI& api, EngineServices& engine, const LoadData& data, bool threaded = true);
    ~ExternalTrackerModule() override;

    // [MIDI input thread] Queues a channel message of one to three bytes.
    void HandleIncomingMidi (const std::string& deviceName, const juce::MidiMessage& message) override;
    // [audio] The host's MIDI of the block when "MIDI control from DAW" is chosen, then the
    // threaded base.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    int GetTrackerBlockSize() override { return 128; }
    // [before tracking] The rate for the worker and the core.
    void StartTracking (int rate) override;
    // [worker] One 128-sample block: queued MIDI into midiFrame, with the audio feed measured
    // into audioFrame; the frame of the block. Allocates nothing.
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override;
    // [message] Lets go of the device-list notification, then stops as the base.
    bool Stop() override;

    // [loader] The preferences file; nothing into the patch. True.
    bool Save (ByteBuffer& out) override;
    // [loader] Reads the preferences file (nothing changes without one); true when the load
    // data carries a settings block.
    bool Load (const LoadData& data) override;
    // [loader] The settings of a parsed preferences file.
    void LoadPreferencesFrom (const PatchNode& root);
    // [any] The text Save writes.
    std::string MakePreferencesText();

    // [gl] Panel.
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DirectInputThreadedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Hover text of the panel rows (see Render); empty for other rows.
    static const char* RowHint (int row) noexcept;

    double sampleRate = 0.0;
    BoundedMpscQueue<QueuedMidi, kQueueSize> midiQueue;
    std::atomic<std::uint32_t> droppedMidi { 0 };
    DedoridFrame midiFrame;
    DedoridFrame audioFrame;
    std::atomic<bool> settingsShown { true };
    Tonvexa31Core core;
    MidiChannelState channelState[kMidiChannelStates];
    NoteChannelMap noteChannels;
    std::atomic<std::int32_t> format { MidiFormatMultiChannel };
    std::int32_t lastFormat = -1;
    std::atomic<std::int32_t> audioFeed { 0 };
    std::atomic<std::int32_t> stringed { 0 };
    std::int32_t lastStringed = -1;
    std::int32_t bendRange = 48;
    std::int32_t masterBendRange = 0;
    std::int32_t stringChannels[kStrings] { 7, 6, 5, 4, 3, 2 };
    std::atomic<std::int32_t> stringActive[kStrings] {};

    MidiFormatSelector formatSelector { *this };
    AudioInformationSelector audioSelector { *this };
    BendRangeSelector bendRangeSelector { *this, false };
    BendRangeSelector masterBendSelector { *this, true };
    StringInformationSelector stringedSelector { *this };
    std::array<std::unique_ptr<StringMidiChannelSelector>, kStrings> stringChannelSelectors;

    Texture* deviceLabel = nullptr;
    Texture* formatLabel = nullptr;
    Texture* audioLabel = nullptr;
    Texture* bendRangeLabel = nullptr;
    Texture* masterBendLabel = nullptr;
    Texture* stringedLabel = nullptr;
    std::array<Texture*, kStrings> stringChannelLabels {};
    Texture* settingsIcon = nullptr;
    Texture* highStringLabel = nullptr;
    Texture* lowStringLabel = nullptr;

private:
    // The block's messages in arrival order and the mono mix; sized at construction.
    juce::MidiBuffer blockMessages;
    float monoMix[256] {};
    int keptIds[DedoridFrame::kMaxVoices] {};
};
