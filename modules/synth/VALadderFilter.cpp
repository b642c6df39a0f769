/*
 * Runs a four-stage ladder whose feedback is solved within the same sample. UpdateCoefficients
 * turns cutoff, resonance and mode into the gains and mix weights that Tick reads. The rate has to
 * be set first, since the cutoff is scaled by sampleTime.
 */
#include "modules/synth/VALadderFilter.h"

#include <algorithm>
#include <cmath>

void VALadderFilter::ResetState() noexcept
{
    for (auto* s : { &stage1, &stage2, &stage3, &stage4 })
    {
        s->z1 = 0.0;
        s->feedback = 0.0;
    }
}

void VALadderFilter::SetSampleRate (double rate) noexcept
{
    sampleRate = rate;
    sampleTime = 1.0 / rate;
    for (auto* s : { &stage1, &stage2, &stage3, &stage4 })
        s->sampleRate = rate;
}

void VALadderFilter::UpdateCoefficients() noexcept
{
    // SetResonance sets lastCutoff to -1, which forces the recomputation that a new rate or mode
    // at an unchanged cutoff needs.
    if (cutoffHz == lastCutoff && resonanceAdd == 0.0)
        return;
    lastCutoff = cutoffHz;
    k = std::clamp (4.0 * resonanceAdd + resonanceBase, 0.0, kMaxResonance);

    const float x = (float) (cutoffHz * sampleTime);
    const float x2 = x * x;
    const double g = (double) (((55.787388f * x2 + 10.108047f) * x2 + 3.1415927f) * x);
    const double G = g / (1.0 + g);
    const double onePlusG = 1.0 + g;

    for (auto* s : { &stage1, &stage2, &stage3, &stage4 })
    {
        s->alpha = G;
        s->cutoffHz = cutoffHz;
    }
    stage1.beta = G * G * G / onePlusG;
    stage2.beta = G * G / onePlusG;
    stage3.beta = G / onePlusG;
    stage4.beta = 1.0 / onePlusG;
    gamma = G * G * G * G;
    alpha0 = 1.0 / (1.0 + k * gamma);

    static constexpr double kMix[6][5] = {
        { 0, 0, 0, 0, 1 }, { 0, 0, 1, 0, 0 }, { 0, 0, 4, -8, 4 },
        { 0, 2, -2, 0, 0 }, { 1, -4, 6, -4, 1 }, { 1, -2, 1, 0, 0 },
    };
    const auto& m = kMix[(mode >= 0 && mode <= 5) ? mode : 0];
    modeA = m[0];
    modeB = m[1];
    modeC = m[2];
    modeD = m[3];
    modeE = m[4];
}

double VALadderFilter::Tick (double x) noexcept
{
    // The sum must precede the stage ticks, which overwrite z1. Substituting y4 = gamma * u +
    // sigma into u = x - k * y4 gives the line for u.
    double sigma = 0.0;
    for (auto* s : { &stage1, &stage2, &stage3, &stage4 })
        sigma += s->beta * (s->z1 + s->delta * s->feedback);
    const double u = (x - k * sigma) * alpha0;
    const double y1 = stage1.Tick (u);
    const double y2 = stage2.Tick (y1);
    const double y3 = stage3.Tick (y2);
    const double y4 = stage4.Tick (y3);
    double y = modeA * u + modeB * y1 + modeC * y2 + modeD * y3 + modeE * y4;

    // With A = 0.1 and B = 1.0, s is 2.1 and y becomes tanh(7.35 y); between 0.01 and 1 the dry
    // and shaped signals are blended.
    const float s = std::max ((float) (2.0 * saturationB + saturationA), 0.0f);
    if (s >= 1.0f)
        y = std::tanh (3.5 * s * y);
    else if (s > 0.01f)
        y = (1.0 - s) * y + s * std::tanh (3.5 * y);
    return y;
}
