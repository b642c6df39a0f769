/*
 * Runs a block through a high-pass, a nonlinear stage chosen by type and a tone stack, with the
 * stage at twice the rate when oversampling is on. The triode stage solves three node voltages for
 * each sample and carries them, with two capacitor sources, into the next, so samples must arrive
 * in order. Reset has to come before processing, because it derives the capacitor conductances
 * from the rate and finds the rest state; the AmpSetup constructor calls it.
 */
#include "modules/audio/amp/AmpSetup.h"

#include <algorithm>
#include <cmath>

namespace amp_setup_detail
{
// Values are in ohms, farads, volts and amperes, so the residuals in Solve are currents in
// amperes.
constexpr double kRp = 200e3, kRg = 220e3, kRo = 220e3, kRk = 1e3, kSupply = 300.0;
constexpr double kCo = 22e-9, kCk = 1e-6;
constexpr double kG = 1.371e-3, kMu = 83.9, kGamma = 1.349, kC = 4.56;
constexpr double kGg = 3.263e-4, kXi = 1.156, kCg = 11.99, kIg0 = 3.917e-8;

// ln(1 + e^u) without overflow.
inline double Softplus (double u) noexcept
{
    return u > 30.0 ? u : u < -30.0 ? std::exp (u) : std::log1p (std::exp (u));
}

// Slope of Softplus. Each branch only takes exp of a value that is not positive; with a single
// form, a large u could end as infinity over infinity.
inline double Sigmoid (double u) noexcept
{
    return u >= 0.0 ? 1.0 / (1.0 + std::exp (-u)) : std::exp (u) / (1.0 + std::exp (u));
}

// value = G (softplus(c u) / c)^e, derivative d/du.
inline void Law (double g, double c, double e, double u, double& value, double& derivative) noexcept
{
    // Dividing by c keeps s close to u for large positive u, while c sets how sharp the knee is.
    // The same c cancels in the derivative, which is why only Sigmoid (c * u) appears there.
    const double s = Softplus (c * u) / c;
    value = g * std::pow (s, e);
    derivative = s > 0.0 ? g * e * std::pow (s, e - 1.0) * Sigmoid (c * u) : 0.0;
}

const tone_stack::Components kToneStack { 250e3f, 1e6f, 25e3f, 45e3f, 250e-12f, 20e-9f, 20e-9f, 1.0f / 6.0f };
} // namespace amp_setup_detail

// --- TriodeStage -------------------------------------------------------------------------------

void TriodeStage::Reset (double sampleRate) noexcept
{
    using namespace amp_setup_detail;
    const double t = 1.0 / std::max (sampleRate, 1.0);
    // Conductance 2C / T of the trapezoidal rule: at 96000 Hz Ck gives 2 * 1e-6 * 96000 = 0.192.
    gk = 2.0 * kCk / t;
    gc = 2.0 * kCo / t;
    // Rest state: capacitors open, started from a plausible operating point.
    capacitorsOpen = true;
    vg = 0.0;
    vk = 1.0;
    vp = 150.0;
    // Each call continues from the voltages the last one left, so this allows up to 400 Newton
    // steps with zero input and stops at the first convergence.
    for (int i = 0; i < 20 && ! Solve (0.0, kMaxIterations); ++i)
    {
    }
    capacitorsOpen = false;
    // No current through the capacitors: their sources equal g times their voltages.
    ikEq = gk * vk;
    icEq = gc * vp;
    iCo = 0.0;
    // Cleared after the rest solve, so its iterations are not counted.
    iterations = 0;
    samples = 0;
}

bool TriodeStage::Solve (double vin, int cap) noexcept
{
    using namespace amp_setup_detail;
    const double gK = capacitorsOpen ? 0.0 : gk;
    const double ikSource = capacitorsOpen ? 0.0 : ikEq;
    // Output branch: iCo = a Vp - b (Co in series with Ro).
    const double a = capacitorsOpen ? 0.0 : gc / (1.0 + gc * kRo);
    // Both terms come from solving iCo = gc (Vp - iCo Ro) - icEq for iCo, which removes the output
    // node and leaves three unknowns.
    const double b = capacitorsOpen ? 0.0 : icEq / (1.0 + gc * kRo);
    for (int it = 0; it < cap; ++it)
    {
        ++iterations;
        double ik, iku, ig, igv;
        Law (kG, kC, kGamma, (vp - vk) / kMu + (vg - vk), ik, iku);
        Law (kGg, kCg, kXi, vg - vk, ig, igv);
        ig += kIg0;
        const double ip = ik - ig;
        // Current balances at grid, cathode and plate, all zero at the solution. The rows of the
        // Jacobian below keep this order and its columns are Vg, Vk, Vp; a changed term here needs
        // its derivative changed there.
        const double f[3] = { (vin - vg) / kRg - ig, ik - vk / kRk - (gK * vk - ikSource), (kSupply - vp) / kRp - ip - (a * vp - b) };
        double j[3][3] = { { -1.0 / kRg - igv, igv, 0.0 },
                           { iku, -iku * (1.0 + 1.0 / kMu) - 1.0 / kRk - gK, iku / kMu },
                           { -(iku - igv), iku * (1.0 + 1.0 / kMu) - igv, -1.0 / kRp - iku / kMu - a } };
        // Cramer's rule for J d = -f.
        auto det3 = [] (const double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                 + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double d = det3 (j);
        if (! std::isfinite (d) || d == 0.0)
            return false;
        double step[3];
        for (int c = 0; c < 3; ++c)
        {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k)
                    m[r][k] = k == c ? -f[r] : j[r][k];
            // Limits each node to 50 V per iteration, so that a steep part of the law cannot throw
            // the iterate far away. A NaN passes through clamp and is caught by the test below,
            // before the voltages are touched.
            step[c] = std::clamp (det3 (m) / d, -50.0, 50.0);
        }
        if (! (std::isfinite (step[0]) && std::isfinite (step[1]) && std::isfinite (step[2])))
            return false;
        vg += step[0];
        vk += step[1];
        vp += step[2];
        // The test follows the update, so the accepted voltages already include the last step.
        if (std::fabs (step[0]) + std::fabs (step[1]) + std::fabs (step[2]) < 1e-9)
            return true;
    }
    return false;
}

double TriodeStage::ProcessSample (double x) noexcept
{
    using namespace amp_setup_detail;
    ++samples;
    const double keep[3] = { vg, vk, vp };
    if (! std::isfinite (x))
        x = 0.0;
    // The result is not checked: if the iterations run out, the last iterate serves as this
    // sample's solution.
    Solve (x, kMaxIterations);
    if (! (std::isfinite (vg) && std::isfinite (vk) && std::isfinite (vp)))
    {
        vg = keep[0];
        vk = keep[1];
        vp = keep[2];
    }
    // Capacitor companions: i = g v - ieq, then ieq = g v + i for the next sample.
    const double iCk = gk * vk - ikEq;
    ikEq = gk * vk + iCk;
    iCo = (gc * vp - icEq) / (1.0 + gc * kRo);
    // The capacitor sees the plate voltage less the drop across Ro, so its source must be updated
    // from this and not from vp.
    const double vCo = vp - iCo * kRo;
    icEq = gc * vCo + iCo;
    return iCo * kRo;
}

void TriodeStage::Process (const double* in, double* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = ProcessSample (in[k]);
}

// --- AmpSetup ----------------------------------------------------------------------------------

AmpSetup::AmpSetup (int t, int rate, int factor)
    : type (t), oversampling (factor), sampleRate (rate), toneStack ((double) std::max (rate, 1), amp_setup_detail::kToneStack)
{
    Reset (rate);
}

void AmpSetup::Reset (int rate) noexcept
{
    sampleRate = std::max (rate, 1);
    // Any factor above 1 means twice the rate: with a factor of 4, 48000 Hz still gives 96000 Hz.
    const double stageRate = oversampling > 1 ? 2.0 * sampleRate : (double) sampleRate;
    highPass.Setup (ButterworthFilter::HighPass, 2, 60.0, sampleRate);
    // Keeps the corner below half the stage rate: at 32000 Hz it becomes 14400 Hz instead of 17000
    // Hz.
    lowPass.Setup (ButterworthFilter::LowPass, 3, std::min (17000.0, 0.45 * stageRate), stageRate);
    interpolator.Reset();
    triode.Reset (stageRate);
    // A new tone stack also drops the control settings, so callers must set them again after a
    // Reset.
    toneStack = ToneStack ((double) sampleRate, amp_setup_detail::kToneStack);
}

void AmpSetup::SetLow (float v) noexcept { toneStack.SetBass (std::clamp (v, 0.0f, 1.0f)); }
void AmpSetup::SetMiddle (float v) noexcept { toneStack.SetMiddle (std::clamp (v, 0.0f, 1.0f)); }
void AmpSetup::SetHigh (float v) noexcept { toneStack.SetTreble (std::clamp (v, 0.0f, 1.0f)); }

void AmpSetup::Process (const float* in, float* out, int n) noexcept
{
    // Samples beyond kMaxBlock are not processed, and their places in out are not written.
    n = std::clamp (n, 0, kMaxBlock);
    float* base = scratch;
    highPass.Process (in, base, n);
    const bool over = oversampling > 1;
    const int m = over ? 2 * n : n;
    float* fast = over ? scratch : base;
    if (over)
    {
        // Base and fast are the same memory here, and two results per input would overwrite
        // samples not yet read, so the interpolator writes to its own array first.
        float up[2 * kMaxBlock];
        interpolator.Process (base, up, n);
        std::copy (up, up + m, fast);
    }
    for (int k = 0; k < m; ++k)
        stage[k] = (double) fast[k];
    switch (type)
    {
        case 0: tanhStage.Process (stage, stage, m); break;
        case 2: transistor.Process (stage, stage, m); break;
        default: triode.Process (stage, stage, m); break;
    }
    for (int k = 0; k < m; ++k)
        fast[k] = (float) stage[k];
    if (over)
    {
        // Must run before decimation, which would otherwise fold content above half the base rate
        // back into the audible range.
        lowPass.Process (fast, fast, m);
        Decimate2x (fast, base, n);
    }
    toneStack.Process (base, n);
    std::copy (base, base + n, out);
}
