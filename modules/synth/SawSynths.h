#pragma once

// Saw generators on the generator synth base. PolySawMOD is a BaseMOD in input-EQ mode whose
// voices are SAWVoice: seven saws on one phase, six of them offset and drifting against the
// others by the amplitude argument, through a state-variable high-pass. No catalogue name
// makes it; it is reached by tests only.

#include "modules/synth/BaseMOD.h"

class SAWVoice final : public BaseMOD::GeneratorVoice
{
public:
    // [audio] The filter for the cutoff (fraction of the rate, at most 0.49), damping 1/√2.
    // BaseMOD passes 0, which makes the filter pass the saw mix unchanged.
    void SetParameters (const DedoridFrame::Voice* voice, double cutoff, int, int, float, float, float,
                        float) noexcept override;
    // [audio] One sample at frequency f (fraction of the rate); a spreads the detuned saws.
    void RenderSample (float* out, double f, double a) noexcept override;
    // [audio] The level and cutoff ramps do not reach the sound.
    void RenderBlock (const DedoridFrame::Voice*, StereoBuffer&, const float*, const float*, int) noexcept override {}
    void Restart (const DedoridFrame::Voice&) noexcept override;

    // [any] The seven-saw mix for phase p (0..1) at spread a, as RenderSample computes it
    // before the filter: 2 mix − 1.
    static float SawMix (double phase, double a) noexcept;

private:
    double phase = 0.0;
    double phaseScale = 4294967296.0;
    double ic1 = 0.0, ic2 = 0.0;
    double a1 = 0.9890819024595734, a2 = 0.07057957982888777, a3 = 0.005036465712732974;
    double k = 0.0833333358168602;
};

class PolySawMOD final : public BaseMOD
{
public:
    // [message or loader] BaseMOD in input-EQ mode with a pool of SAWVoice.
    explicit PolySawMOD (ModuleAPI& api);
    std::unique_ptr<GeneratorVoice> CreateVoice (const DedoridFrame::Voice& voice) override;
};
