/*
 * Runs one sample at a time through a saturating input and four saturating stages, with feedback
 * predicted from the stage states instead of delayed by a sample. Setup must come first, since it
 * resets the state and derives the coefficients; SetCutoff may follow at any time because it
 * leaves the state alone. Process then has to see the samples in order, as each shaper also
 * remembers its previous input, integral and drive.
 */
#include "modules/sampler/SamplerLadderFilter.h"

#include <algorithm>
#include <cmath>

namespace sampler_ladder_detail
{
constexpr double kPi = 3.14159265358979323846;

// S_d(x) = 2d T(x / 2d).
double Shape (double x, double d) noexcept
{
    const double e = 2.0 * d;
    return e * SamplerLadderFilter::Tanh (x / e);
}

// F_d(x) = 4d² LC(x / 2d), the antiderivative of S_d.
double ShapeIntegral (double x, double d) noexcept
{
    const double e = 2.0 * d;
    return e * e * SamplerLadderFilter::LogCosh (x / e);
}

bool DriveChanged (double d, double previous) noexcept
{
    // A previous drive of 0 means no sample yet and counts as unchanged: the stored input and
    // integral are both 0, which fits any drive.
    return previous > 0.0 && std::abs (d - previous) > previous * 1e-6;
}
} // namespace sampler_ladder_detail

double SamplerLadderFilter::Tanh (double x) noexcept
{
    const double x2 = x * x;
    return x * (x2 + 27.0) / (9.0 * x2 + 27.0);
}

double SamplerLadderFilter::LogCosh (double x) noexcept
{
    const double a = std::abs (x);
    const double x2 = x * x;
    if (a > 4.0)
        return a - 0.6931471805599453;
    if (a < 0.5)
        return ((x2 * 0.0222222222222222 - 0.0833333333333333) * x2 + 0.5) * x2;
    return -0.0022754839 + 0.0277550028 * a + 0.463835895 * x2 + 0.0109256377 * x2 * a - 0.0037463693 * x2 * x2;
}

void SamplerLadderFilter::Setup (float rate) noexcept
{
    *this = SamplerLadderFilter {};
    sampleRate = rate;
    // Must precede SetCutoff, which uses k for norm.
    k = (double) 0.4f;
    SetCutoff (std::min (0.49f * rate, 1000.0f));
}

void SamplerLadderFilter::SetCutoff (float fc) noexcept
{
    // The limit keeps the tangent's argument below pi / 2, where it would blow up.
    cutoff = std::min (0.49f * sampleRate, fc);
    g = std::tan (sampler_ladder_detail::kPi * (double) cutoff / (double) sampleRate);
    G = g / (1.0 + g);
    G4 = G * G * G * G;
    // Solves u = (1 + k) x - k (G4 u + S) for u, so Process needs no iteration for the feedback.
    norm = 1.0 / (1.0 + k * G4);
    const double h = 1.0 / (1.0 + g);
    // Shares of the four states in the predicted output: the first state still has three stages to
    // pass, hence G cubed, the last has none.
    w[0] = G * G * G * h;
    w[1] = G * G * h;
    w[2] = G * h;
    w[3] = h;
}

double SamplerLadderFilter::Drive (double x) const noexcept
{
    return driveModOn ? drive * (1.0 + driveMod * std::abs (x)) : drive;
}

double SamplerLadderFilter::Stage (int i, double x) noexcept
{
    using namespace sampler_ladder_detail;
    const double d = Drive (x);
    const double e = 2.0 * d;
    double m = Shape (x, d);
    const double fx = ShapeIntegral (x, d);
    // The difference quotient needs both integrals taken at the same drive and inputs far enough
    // apart to divide by; otherwise the direct value of m stands.
    if (! DriveChanged (d, prevDrive[i]) && std::abs (x - prevX[i]) > 1e-12)
        m = (fx - prevF[i]) / (x - prevX[i]);
    // Starting guess for Newton: an explicit step from the old state, using the saturation at s[i]
    // in place of that at the unknown y.
    double y = s[i] + G * (Shape (x, d) - Shape (s[i], d));
    for (int step = 0; step < newtonSteps; ++step)
    {
        const double wv = y / e;
        const double A = Tanh (wv);
        const double D = std::abs (wv) <= 20.0 ? 1.0 - A * A : 0.0;
        const double delta = (y - s[i] - G * (m - e * A)) / (1.0 + G * D);
        y -= delta;
        if (std::abs (delta) < 1e-8)
            break;
    }
    // Trapezoidal state update: s = 0.2 and y = 0.3 leave 0.4.
    s[i] = 2.0 * y - s[i];
    prevX[i] = x;
    prevF[i] = fx;
    prevDrive[i] = d;
    return y;
}

float SamplerLadderFilter::Process (float input) noexcept
{
    using namespace sampler_ladder_detail;
    const double x = input;
    // Has to be read before the Stage calls, which overwrite the states.
    const double S = w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3];
    const double u = ((1.0 + k) * x - k * S) * norm * inputGain;
    const double d = Drive (u);
    double y0 = Shape (u, d);
    const double fu = ShapeIntegral (u, d);
    if (! DriveChanged (d, prevInDrive) && std::abs (u - prevIn) >= 1e-12)
        y0 = (fu - prevInF) / (u - prevIn);
    prevIn = u;
    prevInF = fu;
    prevInDrive = d;
    const double y1 = Stage (0, y0);
    const double y2 = Stage (1, y1);
    const double y3 = Stage (2, y2);
    const double y4 = Stage (3, y3);
    return (float) (mix[0] * y0 + mix[1] * y1 + mix[2] * y2 + mix[3] * y3 + mix[4] * y4);
}
