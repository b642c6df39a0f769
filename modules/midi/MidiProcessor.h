#pragma once

// Processors without a module that turn note frames into note events. FrameStateProcessor
// keeps an output frame and a copy of the previous block's input; MidiProcessor hands each
// block's voices to its MidiTransformer (note-on at a voice's onset, then its pressure and
// bend) and answers a frame that carries the input's events and no voices.
//
// Threads: ProcessAudio on the audio thread; construction, state and description on the
// message or loader thread; parameter operations from the host and the panel.

#include "framework/DedoridFrame.h"
#include "framework/ScriptedProcessor.h"

#include <string>

// What a MidiProcessor does with the notes of a block. The note operations do nothing by default.
class MidiTransformer
{
public:
    virtual ~MidiTransformer() = default;

    // [audio] A note starts (pressure at least 1).
    virtual void NoteOn (int /*noteId*/, int /*note*/, float /*pressure*/) noexcept {}
    // [audio] A note's current pressure (at least 1).
    virtual void Pressure (int /*noteId*/, int /*note*/, float /*pressure*/) noexcept {}
    // [audio] A note's current pitch minus its note number, in semitones.
    virtual void PitchBend (int /*noteId*/, int /*note*/, float /*semitones*/) noexcept {}
    // Kept in the interface's order; nothing calls it.
    virtual void ReservedNoteOperation() noexcept {}
    // [audio] For each voice in order: NoteOn when its age is 1, then Pressure and PitchBend.
    // The ended ids (the previous block's notes that are gone) are handed on unused.
    virtual void Transform (const DedoridFrame& frame, const int* endedIds, int endedCount) noexcept;
};

class FrameStateProcessor : public JUCEVSTHostProcessor
{
public:
    // [message or loader] Both frames cleared.
    FrameStateProcessor();
    ~FrameStateProcessor() override;

    // Bare bases answer "?"; every kind names itself.
    std::string GetName() override { return "?"; }
    // [any] The maker's name.
    virtual std::string GetMaker() { return "?"; }
    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return "Default"; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return 0; }
    std::string GetParameterName (int) override { return {}; }
    double GetParameterValue (int) override { return 0.0; }
    void SetParameterValue (int, double) override {}
    int LoadState (const void*, int) override { return 0; }
    void SaveState (juce::OutputStream&) override {}
    // Name "?", format "?".
    void GetPluginDescription (juce::PluginDescription& description) override;

protected:
    DedoridFrame outputFrame;
    DedoridFrame inputCopy; // the previous block's input
};

class MidiProcessor : public FrameStateProcessor, public MidiTransformer
{
public:
    static constexpr int kType = 13;

    MidiProcessor() = default;
    int GetType() const noexcept { return kType; }

    // [audio] The previous input's notes that the frame no longer carries are the ended ids; the
    // frame becomes the input copy, its events go into the output frame, and the transformer
    // sees its voices. Answers the output frame (the input's events, no voices).
    DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext* context) noexcept override;

private:
    int endedIds[DedoridFrame::kMaxVoices] {};
};
