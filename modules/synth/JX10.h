#pragma once

// The core of the built-in "JX10 AM Synth": eight voices of two band-limited sawtooth/pulse
// oscillators (sinc impulse trains from sine recursions, integrated), a noise source, a
// resonant state-variable low-pass with its own envelope, an amplitude envelope, one LFO for
// vibrato, pulse width and filter; polyphonic, legato, glide and monophonic (note queue) play,
// and a pitch bend per MIDI channel, so each voice follows the bend of its note's channel. The
// output is mono: both buffers get the same samples.
//
// The filter envelope, the glide and the LFO run once per 32 samples; these grids carry over
// from block to block.
//
// Threads as SynthCore: rendering and every change on the audio thread once it runs.

#include "modules/synth/SynthCore.h"

#include <cstdint>
#include <limits>

class JX10 final : public SynthCore
{
public:
    static constexpr int kParameters = 24;
    static constexpr int kPrograms = 45;
    static constexpr int kVoices = 8;
    static constexpr int kChannels = 16;
    static constexpr float kSilence = 0.001f; // voices with an envelope at or below this rest
    static constexpr int kControlGrid = 32;   // samples per LFO, filter-envelope and glide step

    struct Voice
    {
        float period = 0.0f; // samples per half of the impulse train's period
        float pos1 = 0.0f, max1 = 0.0f, step1 = 1.0f, sinA1 = 0.0f, sinB1 = 0.0f, sinK1 = 0.0f, dc1 = 0.0f;
        float detune = 0.0f; // oscillator 2's period ratio
        float pos2 = 0.0f, max2 = 0.0f, step2 = 0.0f, sinA2 = 0.0f, sinB2 = 0.0f, sinK2 = 0.0f, dc2 = 0.0f;
        float cutoffRoot = 0.0f, cutoff = 0.0f;
        float svfLow = 0.0f, svfBand = 0.0f, svfIn = 0.0f;
        float saw = 0.0f;
        float env = 0.0f, envRate = 0.0f, envTarget = 0.0f;
        float fenv = 0.0f, fenvRate = 0.0f, fenvTarget = 0.0f;
        float level1 = 0.0f, level2 = 0.0f;
        float target = 0.0f;      // glide target period
        std::int32_t note = 0;    // 0 when free
        float velGain = 0.0f;     // velocity / 127
        std::int32_t channel = 1; // 1..16
    };

    // [message] The 45 programs, program 0, 44100 Hz, every voice at rest.
    JX10();

    void RecomputeParameters() noexcept override;
    // [audio] Stores the rate, sets the LFO step for it and recomputes.
    void SetSampleRate (float rate) noexcept override;
    // [audio] Controllers, channel pressure and pitch wheels act at once; the block's notes
    // then start and end in buffer order. Silent, with the noise generator held, while no
    // voice sounds and no note arrives.
    void RenderBlock (float* left, float* right, int frames, const juce::MidiBuffer& midi) noexcept override;

    // [audio] Starts a note on a MIDI channel (1..16); velocity 0 releases it instead.
    void NoteOn (int channel, int note, int velocity) noexcept;
    // [audio] Every voice silent, its note and filter cleared.
    void ResetVoices() noexcept;
    // [audio] The controller part of the MIDI intake; answers how many note events the buffer
    // holds (they are applied afterwards, in buffer order).
    int CollectMidi (const juce::MidiBuffer& midi) noexcept;

    // Read-only views for the panel and the tests. [any]
    const Voice& VoiceAt (int index) const noexcept { return voices[index]; }
    int ActiveVoices() const noexcept { return activeVoices; }
    int Mode() const noexcept { return mode; }
    float ChannelBend (int channel) const noexcept { return bend[(channel - 1) & 15]; }
    std::uint32_t NoiseSeed() const noexcept { return noiseSeed; }
    float LfoPhase() const noexcept { return lfoPhase; }
    float TuneBase() const noexcept { return tuneBase; }
    float DetuneRatio() const noexcept { return detuneRatio; }

protected:
    void FormatDisplay (int index, float value, char* scratch, int size) const noexcept override;

private:
    void NoteOff (int note) noexcept;
    void Release (Voice& voice) noexcept;
    void Controller (int number, int value) noexcept;
    // tuneBase e^(-0.05776226505 x), doubled until it and its detuned twin are 3 or more, the
    // twin at the current tuning and at the given one (a held voice's own, for a retune).
    float PeriodFor (double x, float voiceDetune = std::numeric_limits<float>::max()) const noexcept;
    // The LFO-driven values of the current LFO phase.
    void UpdateModulation() noexcept;
    // One oscillator step; answers its output.
    static float Oscillator (float& pos, float& max, float& step, float& sinA, float& sinB, float& sinK, float& dc,
                             float level, float halfPeriod) noexcept;

    float bend[kChannels]; // period factor per MIDI channel
    std::int32_t activeVoices = 0;
    Voice voices[kVoices];

    float semi = 0.0f, cent = 0.0f, tuneBase = 0.0f, detuneRatio = 1.0f;
    float filterFreq = 0.0f, cutoffSmooth = 0.0f, filterQ = 0.0f, filterLfo = 0.0f, filterEnvAmt = 0.0f;
    float filterVel = 0.0f, filterWheel = 0.0f, oscMix = 0.0f, noiseMix = 0.0f;
    float ampAttack = 0.0f, ampDecay = 0.0f, ampSustain = 0.0f, ampRelease = 0.0f;
    float fltAttack = 0.0f, fltDecay = 0.0f, fltSustain = 0.0f, fltRelease = 0.0f;
    float lfoPhase = 0.0f, lfoStep = 0.0f, modWheel = 0.0f, pressure = 0.0f, resoWheel = 1.0f;
    float volume = 0.0005f, volTrim = 0.0f, vibratoDepth = 0.0f, pwmDepth = 0.0f, lfoHz = 0.0f;
    float glide = 0.0f, glideBend = 0.0f;
    std::int32_t lfoCountdown = 0, lastNote = 0, velOff = 0, mode = 0;
    std::uint32_t noiseSeed = 22222;

    // The LFO-driven values of the current block position.
    float vib = 0.0f, ff = 0.0f, pwm = 1.0f, vibm = 1.0f, fq = 0.0f, fx = 0.0f;
};
