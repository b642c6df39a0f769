#pragma once

// The "Diza Ruvidarav" script: per-note shaping of the eight isolated harmonics (sustain,
// dynamics, harmonic balance, drive, low-pass), and a sub-bass and a transient path for the
// residual, each gated and shaped. One ExpressorScript per module instance.
//
// Threads: the parameters are atomics written from any thread (loading, knob drags on the GL
// thread, presets); the coefficients derived from them are recomputed on the audio thread
// (at preparation, and at the next residual sample after a change), so the audio thread never
// sees a half-updated set. Meters and the display's dB numbers are atomics read by the panel.

#include "modules/audio/expression/ScriptedEffect.h"

#include <atomic>

class ExpressorScript
{
public:
    static constexpr int kParameterCount = 15;
    static constexpr int kProgramCount = 16;
    static constexpr int kIntegerAnswer = 60; // the script's entry-16 answer
    static constexpr int kMeterBase = 98; // 98 transient, 99 total, 100..107 bands 1..8
    static constexpr int kMeterWindow = 4410;

    enum Parameter
    {
        Sustain = 0,
        Attack = 1,
        Dynamics = 2,
        Edge = 3,
        Plucktone = 4,
        FirstHarmonic = 5, // 5..12 harmonics 1..8
        Subs = 13,
        Noisegate = 14
    };

    // Second-order section in transposed direct form II; outputs within ±1e-8 become 0.
    struct Biquad
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;
        double Run (double x) noexcept;
        // Butterworth low-pass at fc (held below half the rate); states kept.
        void SetLowPass (double fc, double rate) noexcept;
    };
    // A follower (jumps up, falls by `release`) and its smoothed value.
    struct FollowerPair
    {
        double release = 0.0, smoothing = 0.0;
        double follower = 0.0, smoothed = 0.0;
        double Run (double x) noexcept;
    };
    struct NoteState
    {
        double level = 0.0, peak = 0.0, reciprocal = 0.0;
        FollowerPair note;
        FollowerPair bands[8];
        Biquad lowPass;
    };

    ExpressorScript();

    // The callback table over this state (the state pointer is passed with each call).
    static ScriptTable Table();

    // [any] One-pole coefficient 2πf / (2πf + rate).
    static double OnePole (double f, double rate) noexcept;

    // Entries, callable directly.
    void ResetParameters() noexcept;
    // Script id 20 splits the residual at 40 Hz instead of 80.
    void Prepare (int rate, std::atomic<int>* voiceAttack, std::atomic<int>* voiceRelease, std::uint8_t scriptId = 0) noexcept;
    void ProcessVoice (std::uint8_t note, int stage, double* bands, const double* envelopes) noexcept;
    double ProcessResidual (double x) noexcept;
    double GetValue (int index) const noexcept;
    void Display (int index, int* number, char* suffix) const noexcept;
    void SetValue (int index, double value) noexcept;
    void SetProgram (int index) noexcept;
    static const char* ProgramName (int index) noexcept;
    static const char* ParameterName (int index) noexcept;

    // [audio] Runs the coefficient update now when a parameter changed and the script is prepared.
    void ApplyPending() noexcept;

    // Derived values (audio thread; read by tests after a block).
    struct Derived
    {
        double sustainExponent = 0.0, dynamicsExponent = 0.0, makeUp = 1.0, voiceGain = 1.0, transientGain = 1.0;
        double gateThreshold = 0.0, subGain = 0.0, releaseStep = 0.0;
        Biquad residualLowPass; // coefficients of both residual low-passes
    };
    const Derived& GetDerived() const noexcept { return derived; }
    bool IsPrepared() const noexcept { return prepared; }

private:
    void UpdateCoefficients() noexcept;
    void CountMeters (double transient) noexcept;

    std::atomic<double> parameters[kParameterCount];
    std::atomic<bool> pending { false };
    std::atomic<double> outputLevel { 0.5 };
    bool prepared = false;
    double rate = 0.0;
    std::atomic<int>* voiceAttack = nullptr;
    std::atomic<int>* voiceRelease = nullptr;
    Derived derived;
    std::atomic<double> subDb { 0.0 };
    std::atomic<double> gateDb { 0.0 };

    NoteState notes[128];
    // Residual: splitter section, the sub path's two follower pairs and gate, the transient
    // path's follower pair and gate, and the two low-passes.
    double splitG = 0.0, splitK = 0.0, splitA1 = 0.0, splitA2 = 0.0, splitA3 = 0.0, split1 = 0.0, split2 = 0.0;
    FollowerPair lowLevel, lowGateLevel, lowGate, highLevel, highGate;
    Biquad subLowPass, transientLowPass;

    double bandPeak[8] {};
    double bandAccumulator[8] {};
    double transientAccumulator = 0.0, totalAccumulator = 0.0;
    int meterCount = 0;
    std::atomic<double> meters[10];
};
