#pragma once

// The core of the built-in electric piano: up to 32 voices playing looped 16-bit recordings
// (32 kHz) chosen by key range and velocity layer, with per-note pitch spread, velocity-shaped
// level, stereo spread by key, a per-voice soft overdrive, a treble shelf and a sine LFO that
// pans (Modulation below 0.5) or moves both sides alike as tremolo (above 0.5).
//
// Threads as SynthCore. The constructor (message thread) makes sure the shared sample table's
// loop ends are cross-faded, once per process, before any core renders.

#include "modules/synth/SampledVoice.h"
#include "modules/synth/SynthCore.h"

#include <cstdint>

class mdaEPiano final : public SynthCore
{
public:
    static constexpr int kParameters = 12;
    static constexpr int kPrograms = 5;
    static constexpr int kVoices = 32;
    static constexpr int kPolyphony = 32; // the Polyphony parameter has no effect

    // [message] The five programs, program 0, 44100 Hz; voices silent, volume 0.2.
    mdaEPiano();

    void RecomputeParameters() noexcept override;
    // [audio] MIDI first (note-on, note-off, controllers 1, 7 and 123 and above), then the
    // voices, treble shelf and LFO into both buffers.
    void RenderBlock (float* left, float* right, int frames, const juce::MidiBuffer& midi) noexcept override;

    // [audio] Starts a voice; velocity 0 or below does nothing.
    void NoteOn (int note, int velocity) noexcept;

    // Read-only views for tests and probes. [any]
    const SampledVoice& VoiceAt (int index) const noexcept { return voices[index]; }
    int ActiveVoices() const noexcept { return activeVoices; }
    float ModLeft() const noexcept { return modLeft; }
    float ModRight() const noexcept { return modRight; }
    const std::int16_t* Samples() const noexcept { return samples; }

protected:
    void FormatDisplay (int index, float value, char* scratch, int size) const noexcept override;

private:
    template <typename Core>
    friend void sampled_voice::ApplyMidi (Core&, const juce::MidiBuffer&) noexcept;
    void NoteOff (int note) noexcept;
    void Controller (int number, int value) noexcept;

    float inverseRate = 1.0f / kDefaultSampleRate;
    SampledVoice voices[kVoices];
    std::int32_t activeVoices = 0;
    const std::int16_t* samples = nullptr;
    float width = 0.0f;
    std::int32_t size = 0;
    float lfoSin = 0.0f, lfoCos = 1.0f, lfoStep = 0.0f;
    float modLeft = 0.0f, modRight = 0.0f;
    float trebleGain = 0.0f, trebleCoef = 0.0f, trebleLeft = 0.0f, trebleRight = 0.0f;
    float fine = 0.0f, random = 0.0f, overdrive = 0.0f, velSense = 1.0f, volume = 0.2f, modWheel = 0.0f;
};
