#pragma once

// The two built-in pianos as processors without a module: a player slot holds a PianoSynth or
// an EPianoSynth directly. Each block the note frame passes on unchanged; its voices become
// semitone notes (QuantizeFrame, threshold 0), then MIDI on one channel per string
// (FrameToMidi, bend range 0), and the core replaces the block's audio with its stereo output.
// Towards the framework the processor shows the core's programs and parameters, a knob layout,
// a plug-in description and a 76-byte state: the program index (int32) and that program's
// record (12 float32 and a 24-byte name), little-endian.
//
// Threads. Construction and the state's restore at load run on the message or loader thread
// before the processor is prepared, and act on the core directly. Once prepared, the core
// belongs to the audio thread: a program, a parameter or a state from the message or GL thread
// is an atomic request that ProcessAudio applies before it renders. Reads (values, texts,
// GetState) come from a mirror of the current program that both sides keep and from the
// processor's own copy of the program names, so no other thread reads the core's changing
// fields.

#include "framework/QuantizeFrame.h"
#include "framework/ScriptedProcessor.h"
#include "modules/midi/FrameToMidi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SynthCore;
struct LoadData;

namespace juce
{
class MidiBuffer;
}

class Synth : public JUCEVSTHostProcessor
{
public:
    static constexpr int kType = 1;           // processor type of the built-in synth processors
    static constexpr int kParameters = 12;
    static constexpr int kStateBytes = 76;    // program index and one 72-byte program record
    static constexpr int kMidiBufferBytes = 4096;

    ~Synth() override;

    // [any] The processor's name and descriptive name.
    std::string GetName() override { return name; }
    const std::string& GetDescriptiveName() const noexcept { return descriptiveName; }
    int GetType() const noexcept { return kType; }

    // [message] Programs: "Default" for an index outside the table.
    int GetNumPrograms() override;
    std::string GetProgramName (int index) override;
    std::string GetCurrentProgramName() override;
    // [message or gl] An index outside the table is ignored.
    void SetCurrentProgram (int index) override;

    // [any] Parameters 0..11; outside them the name and text are empty, the value 0 and a
    // write is ignored.
    int GetNumParameters() override { return kParameters; }
    std::string GetParameterName (int index) override;
    double GetParameterValue (int index) override;
    // [any] Values are held to 0..1 (NaN as 0).
    void SetParameterValue (int index, double value) override;
    // [any] The core's display text (cut to 8 characters), one blank and the unit.
    std::string GetParameterText (int index) override;

    // [message] The 76-byte state of the current program.
    void SaveState (juce::OutputStream& stream) override;
    // [message] The settings text: the state as its state line (the program and its values).
    bool Save (ByteBuffer& out, FileTree* files, bool deep) override;
    // [message or loader] The state line of the settings through LoadState; false without one
    // (the program and values stay as they are).
    bool Load (const LoadData& data) override;
    // [message or loader] Takes exactly 76 bytes whose program index lies within the table: that
    // program becomes current and its record is replaced. Anything else changes nothing and
    // answers 0. While a previous state waits for its block, a new one is refused.
    int LoadState (const void* data, int size) override;

    // [audio] Requests, then frame to MIDI, stereo block cleared and rendered by the core;
    // answers the incoming frame unchanged.
    DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext* context) noexcept override;
    // [before the first block] Sets the prepared flag, then the core's sample rate.
    void PrepareToRun (int sampleRate, int blockSize) override;

    // Name, descriptive name, "Built-in", "Synths", "Korvane", "1.0", the name as identifier,
    // modified 1 February 2016 01:01 local time, an instrument with 0 inputs and 2 outputs.
    void GetPluginDescription (juce::PluginDescription& description) override;

    // [any] The core, for tests and probes; only the audio thread changes it once prepared.
    const SynthCore& GetCore() const noexcept { return *core; }
    // [audio] The MIDI the core was given in the last block (for tests and probes).
    const juce::MidiBuffer& LastBlockMidi() const noexcept { return *midi; }

protected:
    // [message or loader] Builds the processor around its core; a binary state in the load data
    // goes to LoadState, else the settings' state line.
    Synth (std::string name, std::string descriptiveName, std::unique_ptr<SynthCore> core, const LoadData& data);

private:
    bool Running() const noexcept;
    // [owner of the core] Copies the current program into the mirror.
    void RefreshMirror() noexcept;
    // [owner of the core] Selects the state's program and replaces its record.
    void ApplyState (const std::uint8_t* bytes) noexcept;
    // [audio] Applies the waiting state, program and parameter requests, in that order.
    void ApplyRequests() noexcept;

    const std::string name;
    const std::string descriptiveName;
    std::unique_ptr<SynthCore> core;
    MidiNoteMap noteMap;
    DedoridFrame previousFrame;
    DedoridFrame quantisedFrame;
    DedoridFrame emptyFrame;
    NoteIdMap idMap;
    std::unique_ptr<juce::MidiBuffer> midi; // reserved once, cleared per block
    // The program names as readers see them: kept by the message thread alone (construction
    // and LoadState), so reading them never meets the audio thread's record writes.
    std::vector<std::array<char, 24>> programNames;

    // The mirror: the program the core plays and its values, as readers on any thread see them.
    std::atomic<int> shownProgram { 0 };
    std::array<std::atomic<float>, kParameters> shownValues {};
    // Requests for the audio thread: a program (-1 none), parameter values with a bit per
    // waiting parameter, and a state in a one-place mailbox (full while stateWaiting is set).
    std::atomic<int> requestedProgram { -1 };
    std::array<std::atomic<float>, kParameters> requestedValues {};
    std::atomic<std::uint32_t> pendingParameters { 0 };
    std::array<std::uint8_t, kStateBytes> waitingState {};
    std::atomic<bool> stateWaiting { false };
};

// "MDA Piano": the acoustic piano core.
class PianoSynth final : public Synth
{
public:
    explicit PianoSynth (const LoadData& data);
    // 2 columns: parameter 8 (polyphony) left out; 3 columns: all twelve; else the default.
    void GetParameterLayout (int columns, std::vector<int>& layout) override;
};

// "MDA E-Piano": the electric piano core.
class EPianoSynth final : public Synth
{
public:
    explicit EPianoSynth (const LoadData& data);
    // 2 columns: parameter 8 (polyphony) left out; any other count: the grouped layout.
    void GetParameterLayout (int columns, std::vector<int>& layout) override;
};
