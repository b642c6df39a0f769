#include "modules/audio/convolution/NonlinearLadder.h"

#include <cmath>

namespace nonlinear_ladder_detail
{
// Padé approximation of tanh(v) / v: each stage's gain at its state v.
inline double TanhOverV (double v) noexcept
{
    const double v2 = v * v;
    const double v4 = v2 * v2;
    return (v4 + 105.0 * v2 + 945.0) / (15.0 * v4 + 420.0 * v2 + 945.0);
}
} // namespace nonlinear_ladder_detail

double NonlinearLadder::Process (double x, double cutoff, double resonance) noexcept
{
    using nonlinear_ladder_detail::TanhOverV;
    if (cutoff != cachedCutoff)
    {
        cachedCutoff = cutoff;
        g = std::tan (3.141592653589793 * cutoff / fs);
        ++cutoffEvaluations;
    }
    const double K = resonance * 4.444444444444445; // 40 / 9

    // The feedback taken at the half-sample point between the previous and this input.
    const double u = (previousInput + x) * 0.5 - K * s4;
    previousInput = x;

    const double t1 = TanhOverV (s1), t2 = TanhOverV (s2), t3 = TanhOverV (s3), t4 = TanhOverV (s4);
    const double tu = TanhOverV (u);
    const double a1 = 1.0 / (1.0 + g * t1), a2 = 1.0 / (1.0 + g * t2);
    const double a3 = 1.0 / (1.0 + g * t3), a4 = 1.0 / (1.0 + g * t4);

    // The loop solved for the output: y = (G x + S) / (1 + K G).
    const double c1 = t1 * a1, c2 = t2 * a2, c3 = t3 * a3;
    const double g2 = g * g;
    const double G = g2 * g2 * tu * c1 * c2 * c3 * a4;
    const double S = a4 * s4 + g * c3 * a4 * s3 + g2 * c2 * c3 * a4 * s2 + g2 * g * c1 * c2 * c3 * a4 * s1;
    const double y = (G * x + S) / (1.0 + K * G);

    // Stage outputs, then the trapezoidal state updates.
    const double v = tu * (x - K * y);
    const double y1 = c1 * (g * v + s1);
    const double y2 = c2 * (g * y1 + s2);
    const double y3 = c3 * (g * y2 + s3);
    s1 += 2.0 * g * (v - y1);
    s2 += 2.0 * g * (y1 - y2);
    s3 += 2.0 * g * (y2 - y3);
    s4 += 2.0 * g * (y3 - t4 * y);
    return y;
}
