#pragma once

// A four-pole virtual-analogue ladder low-pass: four topology-preserving (trapezoidal)
// one-pole stages with a global resonance feedback solved without a unit delay, six output
// mixes (low-, band- and high-pass of 2 and 4 poles) and a tanh saturation on the output.
// Plain data and arithmetic: no allocation, no locks; one owner thread.

// One stage. Inside the ladder only alpha and beta change; the other fields keep the plain
// one-pole low-pass.
class VAOnePoleFilter
{
public:
    virtual ~VAOnePoleFilter() = default;

    // [owner] One sample through the stage: the low-pass output (the high-pass one when
    // lowpass is false).
    double Tick (double x) noexcept
    {
        const double in = gamma * x + feedback + epsilon * beta * (z1 + delta * feedback);
        const double v = (a0 * in - z1) * alpha;
        const double lp = z1 + v;
        z1 = lp + v;
        return lowpass ? lp : in - lp;
    }

    double alpha = 1.0;   // G = g / (1 + g)
    double beta = 0.0;    // weight in the ladder's feedback sum
    double gamma = 1.0;   // input gain
    double delta = 0.0;   // feedback-input gain inside the feedback output
    double epsilon = 0.0; // weight of the feedback output added to the input
    double a0 = 1.0;      // input scale before the integrator
    double feedback = 0.0;
    double cutoffHz = 1000.0;
    double sampleRate = 44100.0;
    bool lowpass = true;
    double z1 = 0.0;      // integrator state
};

class VALadderFilter
{
public:
    static constexpr double kMaxResonance = 3.88;

    VALadderFilter() noexcept = default;

    // [owner] resonanceBase = 3.88 x; the next UpdateCoefficients recomputes.
    void SetResonance (double x) noexcept
    {
        resonanceBase = kMaxResonance * x;
        lastCutoff = -1.0;
    }
    // [owner] Clears the four integrators and feedback inputs.
    void ResetState() noexcept;
    // [owner] The rate of the ladder and its stages.
    void SetSampleRate (double rate) noexcept;
    // [owner] Recomputes k, the stage gains and the output mix when the cutoff moved (or
    // resonanceAdd is not 0); tan(pi x) comes from a three-term odd polynomial in floats.
    void UpdateCoefficients() noexcept;
    // [owner] One sample: the zero-delay feedback solution, the four stages, the mode's mix,
    // then the saturation.
    double Tick (double x) noexcept;

    VAOnePoleFilter stage1, stage2, stage3, stage4;
    int mode = 0;
    double lastCutoff = -1.0;
    double resonanceBase = 0.0;
    double k = 0.0;
    double gamma = 0.0;
    double alpha0 = 1.0;
    double modeA = 0.0, modeB = 0.0, modeC = 0.0, modeD = 0.0, modeE = 1.0;
    double cutoffHz = 1000.0;
    double resonanceAdd = 0.0;
    double sampleRate = 44100.0;
    double sampleTime = 1.0 / 44100.0;
    double saturationA = 0.0;
    double saturationB = 0.0;
};
