#pragma once

// The core of the built-in acoustic piano: up to 32 voices over fifteen looped 16-bit
// recordings (22.05 kHz), with a hardness that shifts the key range with velocity, a per-voice
// muffling low-pass that opens with velocity, per-key pitch spread and stretch tuning, a
// release that leaves notes from 94 up undamped, and a short comb delay that spreads the
// summed signal into stereo (128 samples, 256 above 64 kHz).
//
// Threads as SynthCore.

#include "modules/synth/SampledVoice.h"
#include "modules/synth/SynthCore.h"

#include <cstdint>

class mdaPiano final : public SynthCore
{
public:
    static constexpr int kParameters = 12;
    static constexpr int kPrograms = 8;
    static constexpr int kVoices = 32;
    static constexpr int kPolyphony = 32; // the Polyphony parameter has no effect
    static constexpr int kCombSize = 256;
    static constexpr int kUndampedNote = 94; // note-offs from here up leave the note ringing

    struct Voice : SampledVoice
    {
        float muffleOut = 0.0f; // low-pass output and previous input
        float muffleIn = 0.0f;
        float muffleCoef = 0.0f;
    };

    // [message] The eight programs, program 0, 44100 Hz; voices silent, volume 0.2, comb clear.
    mdaPiano();

    void RecomputeParameters() noexcept override;
    // [audio] Also sets the comb length (mask 255 above 64 kHz, else 127) and clears the comb.
    void SetSampleRate (float rate) noexcept override;
    // [audio] MIDI first (note-on, note-off, controllers 1, 67, 7 and 123 and above), then the
    // voices through their muffling filters and the stereo comb into both buffers.
    void RenderBlock (float* left, float* right, int frames, const juce::MidiBuffer& midi) noexcept override;

    // [audio] Starts a voice; velocity 0 or below does nothing, above 100 counts as 100.
    void NoteOn (int note, int velocity) noexcept;

    // Read-only views for tests and probes. [any]
    const Voice& VoiceAt (int index) const noexcept { return voices[index]; }
    int ActiveVoices() const noexcept { return activeVoices; }
    int CombMask() const noexcept { return combMask; }
    float Muff() const noexcept { return muff; }

protected:
    void FormatDisplay (int index, float value, char* scratch, int size) const noexcept override;

private:
    template <typename Core>
    friend void sampled_voice::ApplyMidi (Core&, const juce::MidiBuffer&) noexcept;
    void NoteOff (int note) noexcept;
    void Controller (int number, int value) noexcept;

    float inverseRate = 1.0f / kDefaultSampleRate;
    Voice voices[kVoices];
    std::int32_t activeVoices = 0;
    std::int32_t combWrite = 0;
    const std::int16_t* samples = nullptr;
    std::int32_t combMask = 127;
    float comb[kCombSize] {};
    float combDepth = 0.0f;
    float width = 0.0f, trim = 0.0f;
    std::int32_t size = 0;
    float fine = 0.0f, random = 0.0f, stretch = 0.0f, muff = 160.0f, muffVel = 0.0f, sizeVel = 0.0f;
    float velSense = 1.0f, volume = 0.2f;
};
