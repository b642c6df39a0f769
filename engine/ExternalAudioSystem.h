#pragma once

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

    // [message or audio] Empty path: removes the test input (true when there was one).
    // Otherwise plays the audio file at `path` (any of the engine's formats) as the input;
    // true when it could be opened.
    bool SetInputFile (const juce::String& path);
    std::shared_ptr<AudioSystemFile> GetInputFile() const;

    // [audio] One engine block. `output` is cleared first; `pendingMidi` is cleared after
    // an accepted block and left for the caller on a refused one.
    void ProcessBlock (const juce::AudioBuffer<float>& input,
                       StereoBuffer& output,
                       juce::MidiBuffer& pendingMidi,
                       juce::AudioPlayHead* playHead) noexcept;

private:
    int rate = 0;
    // The test input, swapped by the message thread while a block may be playing. The lock
    // is held only to copy or swap the pointer. At the start of a block the audio thread
    // copies it into playingInput when the lock is free (try-lock: it never waits) and
    // otherwise plays its previous copy for one more block; a replaced file is therefore
    // deleted by whichever side lets go of it last.
    mutable juce::SpinLock inputLock;
    std::shared_ptr<AudioSystemFile> testInput;
    std::shared_ptr<AudioSystemFile> playingInput; // audio thread only
    juce::AudioBuffer<float> fileBlock;
    juce::String name;
    DedoridEngine* engine = nullptr;

    // Made once (constructor / Prepare) and reused by every block.
    std::unique_ptr<DedoridAudioBlock> block;
    std::vector<ControllerPair> controllers;
};
