/*
 * Turns three knob positions into filter coefficients and runs blocks of samples through the
 * filters in place. The circuit version first reduces its component values to products that do not
 * depend on the knobs, then weights them by the knob positions, maps the resulting third-order
 * analogue transfer function to digital coefficients, and keeps its filter state across
 * recomputations. The basic version chains three separate filters and, when smoothing, recomputes
 * just the bands whose control moved. The label and preset tables translate a menu choice into a
 * circuit.
 */
#include "modules/audio/amp/ToneStack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tone_stack
{
// R1, R2, R3, R4 (ohms), C1, C2, C3 (farads), level.
const Components kPresets[kPresetCount] = {
    { 250e3f, 1e6f, 25e3f, 56e3f, 250e-12f, 20e-9f, 20e-9f, 0.5f },   // 0 tweed
    { 250e3f, 250e3f, 4.8e3f, 100e3f, 250e-12f, 100e-9f, 47e-9f, 0.7f }, // 1 prince
    { 250e3f, 1e6f, 25e3f, 47e3f, 600e-12f, 20e-9f, 20e-9f, 0.35f },  // 2 boogie
    { 1e6f, 1e6f, 10e3f, 100e3f, 50e-12f, 22e-9f, 22e-9f, 0.5f },     // 3 vax
    { 220e3f, 1e6f, 22e3f, 33e3f, 470e-12f, 22e-9f, 22e-9f, 0.35f },  // 4 warshall
    { 250e3f, 250e3f, 10e3f, 100e3f, 120e-12f, 100e-9f, 47e-9f, 1.0f }, // 5 twin
    { 500e3f, 1e6f, 25e3f, 47e3f, 150e-12f, 22e-9f, 22e-9f, 0.35f },  // 6 hugner
    { 250e3f, 250e3f, 25e3f, 100e3f, 250e-12f, 22e-9f, 22e-9f, 0.5f }, // 7 blues
    { 250e3f, 1e6f, 25e3f, 47e3f, 470e-12f, 20e-9f, 20e-9f, 0.35f },  // 8 solidano
    { 250e3f, 250e3f, 20e3f, 68e3f, 270e-12f, 22e-9f, 22e-9f, 0.5f },  // 9 peachey
    { 250e3f, 1e6f, 25e3f, 32e3f, 470e-12f, 22e-9f, 22e-9f, 0.35f },  // 10 amptek
};

namespace
{
// Labels and preset numbers are parallel tables indexed by choice, so an entry moved in one must
// move in the other. The two orders differ: choice 4, TWIN, builds preset 5, and choice 5, BLUES,
// builds preset 7.
constexpr const char* kLabels[kChoiceCount] = { "EQ DISABLED", "DEFAULT", "TWEED", "PRINCE", "TWIN",
                                                "BLUES",       "WARSHALL", "BOOGIE", "VAX", "HUGNER",
                                                "SOLIDANO",    "PEACHEY", "AMPTEK" };
constexpr int kPresetOfChoice[kChoiceCount] = { -1, -1, 0, 1, 5, 7, 4, 2, 3, 6, 8, 9, 10 };
} // namespace

const char* ChoiceLabel (int choice) noexcept
{
    return choice >= 0 && choice < kChoiceCount ? kLabels[choice] : "?";
}

// A caller has to test for -1 before building a circuit, because the preset constructor clamps it
// to 0 and would build the tweed values.
int PresetOfChoice (int choice) noexcept { return choice >= 0 && choice < kChoiceCount ? kPresetOfChoice[choice] : -1; }

int ChoiceOfLabel (const char* text) noexcept
{
    // The null test sits in the loop condition, so a null text skips the comparison and falls
    // through to -1.
    for (int i = 0; text != nullptr && i < kChoiceCount; ++i)
        if (std::strcmp (text, kLabels[i]) == 0)
            return i;
    return -1;
}
} // namespace tone_stack

namespace tone_stack_detail
{
// One step of the per-block smoothing: 0.99 old + 0.01 new, in double, kept as float.
inline float Smooth (float state, float target) noexcept { return (float) (0.99 * state + 0.01 * target); }
} // namespace tone_stack_detail

// --- circuit tone stack --------------------------------------------------------------------------

ToneStack::ToneStack (double rate, int preset)
    : ToneStack (rate, tone_stack::kPresets[std::clamp (preset, 0, tone_stack::kPresetCount - 1)])
{
}

ToneStack::ToneStack (double rate, const tone_stack::Components& components) : sampleRate (rate), level (components.level)
{
    // The products must exist before Compute reads them. This first Compute replaces the
    // pass-through coefficients, so the computation count is already 1 after construction.
    PrepareParts (components);
    Compute (0.5f, 0.5f, 0.5f);
}

void ToneStack::PrepareParts (const tone_stack::Components& k) noexcept
{
    const float R1 = k.r1, R2 = k.r2, R3 = k.r3, R4 = k.r4, C1 = k.c1, C2 = k.c2, C3 = k.c3;
    // The suffix tells what Compute multiplies a product by: t, m and l for the treble, middle and
    // bass positions, m2 for the middle squared, d for nothing. The digit is the power of s, with
    // b for the numerator and a for the denominator.
    auto& p = parts;
    p.b1t = C1 * R1;
    p.b1m = C3 * R3;
    p.b1l = C1 * R2 + C2 * R2;
    p.b1d = C1 * R3 + C2 * R3;

    p.b2t = C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4;
    // Compute subtracts this term, and b2m contains the same two products, so they combine to a
    // factor m (1 - m) and cancel at full middle, leaving C1 C3 R1 R3.
    p.b2m2 = C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3;
    p.b2m = C1 * C3 * R1 * R3 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3;
    p.b2l = C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C1 * C3 * R2 * R4;
    p.b2lm = C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3;
    p.b2d = C1 * C2 * R1 * R3 + C1 * C2 * R3 * R4 + C1 * C3 * R3 * R4;

    p.b3lm = C1 * C2 * C3 * R1 * R2 * R3 + C1 * C2 * C3 * R2 * R3 * R4;
    p.b3m2 = C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4;
    p.b3m = C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4;
    p.b3t = C1 * C2 * C3 * R1 * R3 * R4;
    // The exact negative of b3t: together they give t (1 - m) times the product, which is zero at
    // full middle.
    p.b3tm = -C1 * C2 * C3 * R1 * R3 * R4;
    p.b3tl = C1 * C2 * C3 * R1 * R2 * R4;

    p.a1d = C1 * R1 + C1 * R3 + C2 * R3 + C2 * R4 + C3 * R4;
    p.a1m = C3 * R3;
    p.a1l = C1 * R2 + C2 * R2;

    p.a2m = C1 * C3 * R1 * R3 - C2 * C3 * R3 * R4 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3;
    p.a2lm = C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3;
    p.a2m2 = C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3;
    p.a2l = C1 * C2 * R2 * R4 + C1 * C2 * R1 * R2 + C1 * C3 * R2 * R4 + C2 * C3 * R2 * R4;
    p.a2d = C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4 + C1 * C2 * R3 * R4 + C1 * C2 * R1 * R3 + C1 * C3 * R3 * R4
            + C2 * C3 * R3 * R4;

    p.a3lm = C1 * C2 * C3 * R1 * R2 * R3 + C1 * C2 * C3 * R2 * R3 * R4;
    p.a3m2 = C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4;
    p.a3m = C1 * C2 * C3 * R3 * R3 * R4 + C1 * C2 * C3 * R1 * R3 * R3 - C1 * C2 * C3 * R1 * R3 * R4;
    p.a3l = C1 * C2 * C3 * R1 * R2 * R4;
    p.a3d = C1 * C2 * C3 * R1 * R3 * R4;
}

void ToneStack::Compute (float bass, float middle, float treble) noexcept
{
    const float l = std::clamp (bass, 0.0f, 1.0f);
    const float g = std::clamp (middle, 0.0f, 1.0f);
    const float t = std::clamp (treble, 0.0f, 1.0f);
    // Storing the clamped values keeps the start of the next smoothing step inside 0 to 1, even
    // after a setter was given more.
    currentBass = l;
    currentMiddle = g;
    currentTreble = t;
    ++computations;

    // The middle potentiometer has a logarithmic taper: 10^(3.5 (g - 1)).
    const float m = std::exp ((g - 1.0f) * 3.5f * 2.3025851f);
    // With the control at 0.5, m is 10^-1.75, about 0.018; at 0 it is still about 0.0003.
    const float m2 = m * m;
    const auto& p = parts;
    // The numerator has no constant term, so the filter passes no DC. The denominator's constant
    // term is 1 and appears directly in e0 to e3.
    const float B1 = t * p.b1t + m * p.b1m + l * p.b1l + p.b1d;
    const float B2 = t * p.b2t - m2 * p.b2m2 + m * p.b2m + l * p.b2l + l * m * p.b2lm + p.b2d;
    const float B3 = l * m * p.b3lm - m2 * p.b3m2 + m * p.b3m + t * p.b3t + t * m * p.b3tm + t * l * p.b3tl;
    const float A1 = p.a1d + m * p.a1m + l * p.a1l;
    const float A2 = m * p.a2m + l * m * p.a2lm - m2 * p.a2m2 + l * p.a2l + p.a2d;
    const float A3 = l * m * p.a3lm - m2 * p.a3m2 + m * p.a3m + l * p.a3l + p.a3d;

    // Bilinear transform without prewarping.
    const float c = (float) (2.0 * sampleRate);
    const float c2 = c * c;
    const float c3 = c2 * c;
    // Each line collects one power of z^-1 after putting in s = c (1 - z^-1) / (1 + z^-1) and
    // multiplying through by (1 + z^-1)^3; the cubic term, for example, expands to 1, -3, 3, -1.
    // Every sign is flipped in d and e alike, which the division by e0 cancels.
    const float d0 = -B1 * c - B2 * c2 - B3 * c3;
    const float d1 = -B1 * c + B2 * c2 + 3.0f * B3 * c3;
    const float d2 = B1 * c + B2 * c2 - 3.0f * B3 * c3;
    const float d3 = B1 * c - B2 * c2 + B3 * c3;
    const float e0 = -1.0f - A1 * c - A2 * c2 - A3 * c3;
    const float e1 = -3.0f - A1 * c + A2 * c2 + 3.0f * A3 * c3;
    const float e2 = -3.0f + A1 * c + A2 * c2 - 3.0f * A3 * c3;
    const float e3 = -1.0f + A1 * c - A2 * c2 + A3 * c3;

    // The division makes the leading feedback coefficient 1, which Process assumes. The states s1
    // to s3 are left alone, so a knob change does not restart the filter.
    b0 = d0 / e0;
    b1 = d1 / e0;
    b2 = d2 / e0;
    b3 = d3 / e0;
    a1 = e1 / e0;
    a2 = e2 / e0;
    a3 = e3 / e0;
}

void ToneStack::Process (float* samples, int count) noexcept
{
    const float factor = OutputFactor();
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        // Transposed direct form II: each state is rebuilt from the old value of the next one, so
        // s1, s2 and s3 must be updated in this order.
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y + s3;
        s3 = b3 * x - a3 * y;
        samples[i] = y;
    }
    // The output factor is applied after filtering, so it never enters the feedback states.
    for (int i = 0; i < count; ++i)
        samples[i] *= factor;
}

void ToneStack::SetParams (float bass, float middle, float treble) noexcept
{
    using tone_stack_detail::Smooth;
    // Smoothing starts from the current controls, so a value given to a single setter becomes the
    // new starting point. From 0.5 towards 1 the first call gives 0.505 and the second 0.50995.
    const float l = Smooth (currentBass, bass);
    const float m = Smooth (currentMiddle, middle);
    const float t = Smooth (currentTreble, treble);
    // The applied values begin at -0.5, outside the control range, so the first call with controls
    // in 0 to 1 recomputes. Once a step is too small to change the float, the result repeats and
    // the coefficients are kept.
    if (l == appliedBass && m == appliedMiddle && t == appliedTreble)
        return;
    appliedBass = l;
    appliedMiddle = m;
    appliedTreble = t;
    Compute (l, m, t);
}

void ToneStack::SetBass (float value) noexcept { Compute (value, currentMiddle, currentTreble); }
void ToneStack::SetMiddle (float value) noexcept { Compute (currentBass, value, currentTreble); }
void ToneStack::SetTreble (float value) noexcept { Compute (currentBass, currentMiddle, value); }

// --- basic tone stack ----------------------------------------------------------------------------

BasicNamToneStack::BasicNamToneStack (double rate) : sampleRate (rate)
{
    SetBass (0.5f);
    SetMiddle (0.5f);
    SetTreble (0.5f);
}

void BasicNamToneStack::Process (float* samples, int count) noexcept
{
    low.Process (samples, count);
    middle.Process (samples, count);
    high.Process (samples, count);
}

void BasicNamToneStack::SetParams (float bass, float middleValue, float treble) noexcept
{
    using tone_stack_detail::Smooth;
    // Each band has its own smoothed and applied value, so turning the bass leaves the other two
    // filters' coefficients untouched.
    smoothedBass = Smooth (smoothedBass, bass);
    smoothedMiddle = Smooth (smoothedMiddle, middleValue);
    smoothedTreble = Smooth (smoothedTreble, treble);
    if (smoothedBass != appliedBass)
    {
        appliedBass = smoothedBass;
        SetBass (smoothedBass);
    }
    if (smoothedMiddle != appliedMiddle)
    {
        appliedMiddle = smoothedMiddle;
        SetMiddle (smoothedMiddle);
    }
    if (smoothedTreble != appliedTreble)
    {
        appliedTreble = smoothedTreble;
        SetTreble (smoothedTreble);
    }
}

void BasicNamToneStack::SetBass (float value) noexcept
{
    // The gain is linear in the control: 0 gives -20 dB, 0.5 gives 0 dB and 1 gives 20 dB.
    bassGain = 4.0 * (10.0 * (double) value - 5.0);
    low.SetParams (150.0, bassGain, 0.707, sampleRate);
}

void BasicNamToneStack::SetMiddle (float value) noexcept
{
    middleGain = 3.0 * (10.0 * (double) value - 5.0);
    // A gain of exactly 0 takes the boost value. A control of 0.3 gives -6 dB with Q 1.5, while
    // 0.7 gives 6 dB with Q 0.7.
    middleQuality = middleGain < 0.0 ? 1.5 : 0.7;
    middle.SetParams (425.0, middleGain, middleQuality, sampleRate);
}

void BasicNamToneStack::SetTreble (float value) noexcept
{
    high.SetParams (1800.0, 2.0 * (10.0 * (double) value - 5.0), 0.707, sampleRate);
}
