#include "modules/synth/SawSynths.h"

#include <algorithm>
#include <cmath>

namespace saw_detail
{
inline double Frac (double x) noexcept { return x - std::floor (x); }
} // namespace saw_detail

void SAWVoice::SetParameters (const DedoridFrame::Voice*, double cutoff, int, int, float, float, float, float) noexcept
{
    const double g = std::tan (3.141592653589793 * std::min (cutoff, 0.49));
    k = 0.7071067690849304;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

void SAWVoice::Restart (const DedoridFrame::Voice&) noexcept
{
    *this = SAWVoice {};
}

float SAWVoice::SawMix (double p, double a) noexcept
{
    using saw_detail::Frac;
    const double c = 4294967296.0 * p;
    const double s1 = 5.0 * a * c / 256.0, s2 = a * c / 16.0, s3 = 7.0 * a * c / 64.0;
    const double mix = Frac (c) / 16.0
                       + (Frac (c + 1.05 * p + 0.1 + s1) + Frac (c + 1.07 * p + 0.3 - s1) + Frac (c + 1.13 * p + 0.37 + s2)
                          + Frac (c + 1.23 * p + 0.29 - s2) + Frac (c + 1.19 * p + 0.5 - s3)
                          + Frac (c + 1.17 * p + 0.23 + s3))
                             / 8.0;
    return (float) (2.0 * mix - 1.0);
}

void SAWVoice::RenderSample (float* out, double f, double a) noexcept
{
    // The phase counts cycles modulo 2^32 as a fraction, so c = phaseScale × phase is the
    // cycle count whose fractional part is the note's own saw.
    phase = saw_detail::Frac (phase + f / phaseScale);
    const double x = SawMix (phase, a);
    const double w3 = x - ic2;
    const double bp = a1 * ic1 + a2 * w3;
    const double lp = ic2 + a2 * ic1 + a3 * w3;
    ic1 = 2.0 * bp - ic1;
    ic2 = 2.0 * lp - ic2;
    out[0] = out[1] = (float) (x - k * bp - lp);
}

PolySawMOD::PolySawMOD (ModuleAPI& api) : BaseMOD (api, true, 1)
{
    MakeVoicePool();
}

std::unique_ptr<BaseMOD::GeneratorVoice> PolySawMOD::CreateVoice (const DedoridFrame::Voice&)
{
    return std::make_unique<SAWVoice>();
}
