#pragma once

// The bass / middle / treble equalisers that follow the neural amp model, one per channel.
//
// BasicNamToneStack: three independent bands (low shelf at 150 Hz, peak at 425 Hz, high shelf at
// 1800 Hz). ToneStack: the passive three-knob tone stack of guitar amplifiers as a third-order
// filter computed from its components (R1 treble, R2 bass and R3 middle potentiometers, the
// fixed R4, capacitors C1 to C3); eleven presets of component values are built in, and any other
// set can be given (the tube preamp uses its own).
//
// Controls run from 0 to 1. SetParams is meant for once a block: it moves each control a step
// of 0.01 towards its new value and recomputes only when a smoothed value changed. The single
// setters apply a value at once.
//
// Threads: no lock inside; a tone stack belongs to the thread that processes its channel, and
// nothing here allocates, so the worker may build and replace them between blocks.

#include "modules/audio/amp/Biquad.h"

namespace tone_stack
{
// The component values of one circuit: ohms, farads, and the output factor of the preset.
struct Components
{
    float r1, r2, r3, r4, c1, c2, c3, level;
};

constexpr int kPresetCount = 11;
// Preset order 0 to 10.
extern const Components kPresets[kPresetCount];

// The neural amp's tone-stack choices: 0 none, 1 the basic stack, 2 to 12 circuit presets.
constexpr int kChoiceCount = 13;
// [any] The choice's label ("EQ DISABLED", "DEFAULT", "TWEED", ...); "?" outside 0..12.
const char* ChoiceLabel (int choice) noexcept;
// [any] The preset a choice builds, -1 for choices 0 and 1 and outside.
int PresetOfChoice (int choice) noexcept;
// [any] The choice whose label equals the text exactly, -1 for none.
int ChoiceOfLabel (const char* text) noexcept;
} // namespace tone_stack

class AbstractToneStack
{
public:
    virtual ~AbstractToneStack() = default;
    // [worker] Filters in place.
    virtual void Process (float* samples, int count) noexcept = 0;
    // [worker] Smoothed update; once a block.
    virtual void SetParams (float bass, float middle, float treble) noexcept = 0;
    // [worker] Immediate updates of one control.
    virtual void SetBass (float value) noexcept = 0;
    virtual void SetMiddle (float value) noexcept = 0;
    virtual void SetTreble (float value) noexcept = 0;
};

class ToneStack final : public AbstractToneStack
{
public:
    // [any] A preset (0 to 10; others are clamped) at bass, middle and treble 0.5.
    ToneStack (double sampleRate, int preset);
    // [any] Any component set.
    ToneStack (double sampleRate, const tone_stack::Components& components);

    void Process (float* samples, int count) noexcept override;
    void SetParams (float bass, float middle, float treble) noexcept override;
    void SetBass (float value) noexcept override;
    void SetMiddle (float value) noexcept override;
    void SetTreble (float value) noexcept override;

    // The normalised coefficients (feed-forward b0..b3, feedback a1..a3). [any]
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    // [any] 6 x volume x the preset's level.
    float OutputFactor() const noexcept { return 6.0f * volume * level; }
    // [any] The clamped controls of the last computation.
    float CurrentBass() const noexcept { return currentBass; }
    float CurrentMiddle() const noexcept { return currentMiddle; }
    float CurrentTreble() const noexcept { return currentTreble; }
    // [any] How often the coefficients were computed.
    int ComputationCount() const noexcept { return computations; }

private:
    // The component-only products of the coefficient polynomials, computed once.
    struct Parts
    {
        float b1t, b1m, b1l, b1d;
        float b2t, b2m2, b2m, b2l, b2lm, b2d;
        float b3lm, b3m2, b3m, b3t, b3tm, b3tl;
        float a1d, a1m, a1l;
        float a2m, a2lm, a2m2, a2l, a2d;
        float a3lm, a3m2, a3m, a3l, a3d;
    };

    void PrepareParts (const tone_stack::Components& c) noexcept;
    void Compute (float bass, float middle, float treble) noexcept;

    double sampleRate;
    Parts parts {};
    float appliedBass = -0.5f, appliedMiddle = -0.5f, appliedTreble = -0.5f;
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    float currentBass = 0.5f, currentMiddle = 0.5f, currentTreble = 0.5f;
    float volume = 1.0f;
    float level = 1.0f;
    int computations = 0;
};

class BasicNamToneStack final : public AbstractToneStack
{
public:
    // [any] The three bands, flat (all controls 0.5).
    explicit BasicNamToneStack (double sampleRate);

    void Process (float* samples, int count) noexcept override;
    void SetParams (float bass, float middle, float treble) noexcept override;
    // Low shelf 150 Hz, 4 x (10v - 5) dB, Q 0.707.
    void SetBass (float value) noexcept override;
    // Peak 425 Hz, 3 x (10v - 5) dB, Q 1.5 when cutting, else 0.7.
    void SetMiddle (float value) noexcept override;
    // High shelf 1800 Hz, 2 x (10v - 5) dB, Q 0.707.
    void SetTreble (float value) noexcept override;

    // [any] The bands, for inspection.
    const recursive_linear_filter::LowShelf& Low() const noexcept { return low; }
    const recursive_linear_filter::Peaking& Middle() const noexcept { return middle; }
    const recursive_linear_filter::HighShelf& High() const noexcept { return high; }
    // [any] The middle band's gain and Q as last set.
    double MiddleGain() const noexcept { return middleGain; }
    double MiddleQuality() const noexcept { return middleQuality; }
    // [any] The bass band's gain as last set.
    double BassGain() const noexcept { return bassGain; }

private:
    double sampleRate;
    float smoothedBass = 0.5f, smoothedMiddle = 0.5f, smoothedTreble = 0.5f;
    float appliedBass = -0.5f, appliedMiddle = -0.5f, appliedTreble = -0.5f;
    recursive_linear_filter::LowShelf low;
    recursive_linear_filter::Peaking middle;
    recursive_linear_filter::HighShelf high;
    double bassGain = 0.0, middleGain = 0.0, middleQuality = 0.7;
};
