#pragma once

#include "framework/HandOver.h"
#include "framework/Processor2.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

class AudioSystemFile;
class DedoridEngine;

// The bridge between the audio processor and the engine: turns one 128-sample host-side
// block and its pending MIDI into the engine's inputs (an audio block of one, two or
// eight channels, the control-change pairs and the last program change) and runs one
// engine block. Can play a WAV file (with its region file) in place of the input.
class ExternalAudioSystem
{
public:
    // The most control changes one block hands to the engine; more are dropped.
    static constexpr int maxControllersPerBlock = 1024;

    // [message] Rate 0, no test input.
    ExternalAudioSystem (DedoridEngine* engine, const juce::String& name);
    virtual ~ExternalAudioSystem();

    ExternalAudioSystem (const ExternalAudioSystem&) = delete;
    ExternalAudioSystem& operator= (const ExternalAudioSystem&) = delete;

    // [host prepare thread, no block running] Suspends a prepared engine, then prepares it
    // at `rate` when that is above 0. Also makes every buffer a block needs, so the audio
    // thread allocates nothing.
    void Prepare (int rate);
    // [host prepare thread] Suspends the engine when prepared; rate 0.
    void Release();
    int GetRate() const noexcept { return rate; }

    // [message] Empty path: removes the test input (true when there was one). Otherwise plays
    // the audio file at `path` (any of the engine's formats) as the input; true when it could
    // be opened. The file is opened (and read ahead) here; a replaced one waits in the retire
    // list until the audio thread has left the block that may play it.
    bool SetInputFile (const juce::String& path);
    // [any but audio]
    std::shared_ptr<AudioSystemFile> GetInputFile() const;
    // [message] Frees the replaced test inputs no block can play any more (the engine's tick).
    void CollectGarbage();

    // [audio] One engine block. `output` is cleared first; `pendingMidi` is cleared after
    // an accepted block and left for the caller on a refused one.
    void ProcessBlock (const juce::AudioBuffer<float>& input,
                       StereoBuffer& output,
                       juce::MidiBuffer& pendingMidi,
                       juce::AudioPlayHead* playHead) noexcept;

private:
    int rate = 0;
    // The reader whose sections cover ProcessBlock: the engine's audio reader, or the bridge's
    // own without an engine.
    HandOverReader ownReader;
    HandOverReader& reader;
    // The test input: replaced on the message thread while a block may be playing; a block
    // plays the file it read at its start to the end, and replaced files are freed by
    // CollectGarbage, never on the audio thread.
    RetireList retiredInputs;
    HandOver<AudioSystemFile> testInput;
    juce::AudioBuffer<float> fileBlock; // two channels of the largest block, made once
    juce::String name;
    DedoridEngine* engine = nullptr;

    // Made once (constructor / Prepare) and reused by every block.
    std::unique_ptr<DedoridAudioBlock> block;
    std::vector<ControllerPair> controllers;
};
