#pragma once

// The core of the built-in "DX10 FM Synth": eight voices of two-operator FM. A sine modulator
// whose index follows its own envelope pushes the phase of a shaped carrier; the carrier has
// its own envelope with attack smoothing; a global sine LFO gives vibrato; velocity sets the
// brightness and a smoothed gain. The output is mono: both buffers get the same samples.
//
// Threads as SynthCore: rendering and every change on the audio thread once it runs.

#include "modules/synth/SynthCore.h"

#include <cstdint>

class DX10 final : public SynthCore
{
public:
    static constexpr int kParameters = 16;
    static constexpr int kPrograms = 22;
    static constexpr int kVoices = 8;
    static constexpr float kSilence = 0.0003f; // carrier and modulator levels below this end
    static constexpr int kLfoGrid = 100;      // the LFO steps every 101 samples
    static constexpr int kSustained = 128;    // note field of a voice held by the pedal

    struct Voice
    {
        float carLevel = 0.0f;   // carrier envelope
        float modCoef = 0.0f;    // twice the cosine of the modulator's step
        float modNow = 0.0f;     // modulator oscillator, current and previous value
        float modPrev = 0.0f;
        float modEnv = 0.0f;     // modulator envelope, its target and glide coefficient
        float modTarget = 0.0f;
        float modRate = 0.0f;
        float carPhase = 0.0f;   // carrier phase in half-cycles, -1..1
        float carStep = 0.0f;
        float carSmooth = 0.0f;  // smoothed carrier envelope and its coefficient
        float carAttack = 0.0f;
        float carDecay = 0.99f;
        std::int32_t note = 0;   // kSustained while the pedal holds it, -1 once let go
        float gainTarget = 0.0f; // velocity / 127
        float gain = 0.0f;       // glides 3 % of the way to the target per sample
    };

    // [message] The 22 programs, program 0, 44100 Hz; voices at rest, bend 1, volume 0.0035.
    DX10();

    void RecomputeParameters() noexcept override;
    // [audio] Mono output into both buffers. With no active voice and no MIDI the block is
    // silent and the LFO does not move.
    void RenderBlock (float* left, float* right, int frames, const juce::MidiBuffer& midi) noexcept override;

    // [audio] Starts a voice (the quietest; voice 0 when none is below 1.0); velocity 0
    // releases the note instead.
    void NoteOn (int note, int velocity) noexcept;
    // [audio] LFO back to its start (sine 0, cosine 1).
    void ResetLfoPhase() noexcept;

    // Read-only views for the panel and the tests. [any]
    const Voice& VoiceAt (int index) const noexcept { return voices[index]; }
    int ActiveVoices() const noexcept { return activeVoices; }
    float BendFactor() const noexcept { return bend; }
    float Volume() const noexcept { return volume; }
    float LfoSine() const noexcept { return lfoSin; }
    int SustainFlag() const noexcept { return sustain; }
    float CoarseRatio() const noexcept { return coarseRatio; }
    float FineRatio() const noexcept { return fineRatio; }

protected:
    void FormatDisplay (int index, float value, char* scratch, int size) const noexcept override;

private:
    void NoteOff (int note) noexcept;
    void Release (Voice& voice) noexcept;
    void Controller (int number, int value) noexcept;
    void ApplyMidi (const juce::MidiBuffer& midi) noexcept;

    Voice voices[kVoices];
    std::int32_t sustain = 0;      // 0 or 64
    std::int32_t activeVoices = 0;
    std::int32_t lfoCountdown = 0;

    float tuning = 0.0f, coarseRatio = 0.0f, fineRatio = 0.0f, modRatio = 0.0f;
    float attackCoef = 0.0f, decayCoef = 0.0f, releaseCoef = 0.0f;
    float modDepth = 0.0f, modSustain = 0.0f, modDecayCoef = 0.0f, modReleaseCoef = 0.0f;
    float lfoSin = 0.0f, lfoCos = 1.0f, lfoStep = 0.0f, modWheel = 0.0f, vibratoNow = 0.0f;
    float bend = 1.0f, velSense = 0.0f, volume = 0.0035f, vibratoDepth = 0.0f, waveShape = 0.0f, modThru = 0.0f;
};
