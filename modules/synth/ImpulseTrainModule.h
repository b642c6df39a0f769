#pragma once

// A monophonic instrument (kind 1) that answers every peak of the input waveform with a
// band-limited, damped pulse, so the output follows the instrument's own periods cycle by
// cycle: positive peaks feed the left channel, negative peaks the right, 1200 samples late.
// The input is shaped first (a 941 Hz low-pass, then a pulse series locked to the phase of its
// analytic signal). No catalogue name makes it; it is reached by tests only.
//
// A block whose output holds a NaN or a sample of magnitude 100 or more is not passed on: its
// output is zeroed, the filter and pulse states start again and the first such block is
// logged.
//
// Threads: construction on the message or loader thread (all buffers are made there);
// Prepare and ProcessAudio on the audio thread without allocation; drawing on the GL thread.

#include "framework/DedoridModule.h"
#include "modules/synth/DeepPanel.h"
#include "modules/synth/HilbertFilter.h"
#include "modules/synth/MonoPitchStepper.h"

#include <optional>
#include <vector>

struct LoadData;

class ImpulseTrainModule final : public DedoridModule, public MonoPitchStepper
{
public:
    static constexpr int kCapacity = 100000;
    static constexpr int kLatency = 1200;
    static constexpr int kPulsePoints = 1200;

    // [message or loader] Kind 1, stepper, panel textures, buffers, defaults and settings.
    ImpulseTrainModule (ModuleAPI& api, const LoadData& data);
    ~ImpulseTrainModule() override;

    // [audio] Stores the rate and sets the input chain up for it.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [audio] Stereo out: pulses at the input's peaks (or the shaped input while bypassed).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // [any] The bypass toggle of the panel.
    void SetBypass (bool on) noexcept { bypass = on; }
    bool Bypass() const noexcept { return bypass; }
    int WritePosition() const noexcept { return writePos; }
    // [audio, tests] The guide frequency of the last block.
    double GuideHz() const noexcept { return guideHz; }
    // [audio, tests] Runaway blocks silenced so far.
    int RunawayBlocks() const noexcept { return runaways; }

private:
    void ShapeInput (float* samples, int n) noexcept;
    void AddPulse (int channel, int centre, float level) noexcept;
    void ResetStates() noexcept;
    void SlideEverything (int h) noexcept;

    DeepPanel panel;
    HilbertFilter hilbert { 44100.0, 1, 2.0 };
    double ic1 = 0.0, ic2 = 0.0; // the input low-pass
    std::vector<float> historyA, historyB, pulsesLeft, pulsesRight;
    std::vector<float> kernel; // the pulse shape of the current damping
    int kernelDamping = -1;
    int writePos = 0;
    float lastE[4] {};
    bool bypass = false;
    double sampleRate = 44100.0;
    double guideHz = 220.0;
    int runaways = 0;
};

// Least-squares fit of y = A·e^(B·x) on ln y. Throws std::runtime_error with
// "Invalid input sizes" (empty or unequal inputs), "All y values must be > 0" or
// "Degenerate data".
struct ExponentialFit
{
    double a = 0.0;
    double b = 0.0;

    // [any] The fit of the points.
    static ExponentialFit Fit (const std::vector<double>& x, const std::vector<double>& y);
    // [any] The decay of harmonic levels (levels[h] the level of harmonic h) over the note
    // numbers of 10·h Hz for the harmonics of the period-frame table below `count`; none when
    // the fit fails or does not fall (B ≥ 0).
    static std::optional<ExponentialFit> HarmonicDecay (const std::vector<double>& levels, int count);
};
