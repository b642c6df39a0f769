#pragma once

// Per-channel waveshapers: a function template (HardClip, TanhNL) supplies f and its first
// and second antiderivatives, an evaluation scheme (StandardNL plain, ADAA1 and ADAA2 first-
// and second-order antiderivative anti-aliasing) turns them into a sample process. Double
// precision inside, float samples outside; no allocation.

#include <algorithm>
#include <cmath>

// The shaper interface the overdrive stage runs.
class BaseNL
{
public:
    virtual ~BaseNL() = default;
    // [audio] Clears the scheme's state (the arguments are not used).
    virtual void reset (double sampleRate, int blockSize) noexcept = 0;
    // [audio] In place.
    virtual void process (float* samples, int count) noexcept = 0;
};

class StandardNL
{
public:
    virtual ~StandardNL() = default;
    virtual void prepare() noexcept {}
    virtual void resetState() noexcept {}
    virtual double processSample (double x) noexcept { return f (x); }
    // A closed-form step of the algebraic sigmoid x / √(1 + x²) (no caller).
    virtual double processAlgebraic (double x) noexcept { return processSample (x); }
    virtual double f (double x) const noexcept = 0;
    virtual double F1 (double x) const noexcept = 0;
    virtual double F2 (double x) const noexcept = 0;
};

class ADAA1 : public StandardNL
{
public:
    void resetState() noexcept override { x1 = F1x1 = 0.0; }
    double processSample (double x) noexcept override
    {
        const double F = F1 (x);
        const double y = std::fabs (x - x1) < 1e-7 ? f ((x + x1) / 2.0) : (F - F1x1) / (x - x1);
        F1x1 = F;
        x1 = x;
        return y;
    }
    double processAlgebraic (double x) noexcept override
    {
        const double y = (x + x1) / (std::sqrt (1.0 + x * x) + std::sqrt (1.0 + x1 * x1));
        x1 = x;
        return y;
    }

protected:
    double x1 = 0.0, F1x1 = 0.0;
};

class ADAA2 : public ADAA1
{
public:
    void resetState() noexcept override
    {
        ADAA1::resetState();
        x2 = F2x1 = D1 = 0.0;
    }
    double processSample (double x) noexcept override
    {
        const double F = F2 (x);
        const double D = std::fabs (x - x1) < 1e-7 ? F1 ((x + x1) / 2.0) : (F - F2x1) / (x - x1);
        double y = D == D1 ? 0.0 : 2.0 * (D - D1) / (x - x2);
        if (! std::isfinite (y))
            y = x;
        F2x1 = F;
        D1 = D;
        x2 = x1;
        x1 = x;
        return std::clamp (y, -1.0, 1.0);
    }

protected:
    double x2 = 0.0, F2x1 = 0.0, D1 = 0.0;
};

// Shared sample loop of the templates.
template <typename NL>
class ShaperNL : public BaseNL, public NL
{
public:
    void reset (double, int) noexcept override { NL::resetState(); }
    void process (float* samples, int count) noexcept override
    {
        for (int k = 0; k < count; ++k)
            samples[k] = (float) NL::processSample ((double) samples[k]);
    }
};

template <typename NL>
class HardClip : public ShaperNL<NL>
{
public:
    double f (double x) const noexcept override { return std::clamp (x, -1.0, 1.0); }
    double F1 (double x) const noexcept override { return std::fabs (x) <= 1.0 ? x * x / 2.0 : std::fabs (x) - 0.5; }
    double F2 (double x) const noexcept override
    {
        if (std::fabs (x) <= 1.0)
            return x * x * x / 6.0;
        return -x / 2.0 + (x > 0.0 ? 1.0 : -1.0) * (x * x / 2.0 + 1.0 / 6.0);
    }
};

// [any] Li2(−e^(−2a)) for a ≥ 0, by the rational approximation in t = e / (1 + e).
inline double NegativeExpDilog (double a) noexcept
{
    const double e = std::exp (-2.0 * a);
    const double t = e / (1.0 + e);
    const double t2 = t * t, t4 = t2 * t2;
    const double p = std::fma (t4, std::fma (-0.010859777134152463, t, 0.20886077795020608),
                               std::fma (t2, std::fma (-1.1538559607887415, t, 2.647722269947311),
                                         std::fma (-2.6883926818565422, t, 1.0)));
    const double q = std::fma (t4, std::fma (t, std::fma (0.0008274366897446666, t, -0.039801343754084485), 0.41596017228400606),
                               std::fma (t2, std::fma (-1.707670217395429, t, 3.2712093293018634),
                                         std::fma (-2.9383926818565635, t, 1.0)));
    const double l = std::log1p (e);
    return -0.5 * l * l - t * p / q;
}

template <typename NL>
class TanhNL : public ShaperNL<NL>
{
public:
    static constexpr double kLn2 = 0.6931471805599453;
    static constexpr double kPiSquaredOver24 = 0.4112335167120566;

    double f (double x) const noexcept override { return std::tanh (x); }
    // ln cosh x without overflow.
    double F1 (double x) const noexcept override
    {
        const double a = std::fabs (x);
        return a + std::log1p (std::exp (-2.0 * a)) - kLn2;
    }
    double F2 (double x) const noexcept override
    {
        const double a = std::fabs (x);
        const double g = a * a / 2.0 - a * kLn2 + 0.5 * NegativeExpDilog (a) + kPiSquaredOver24;
        return x < 0.0 ? -g : g;
    }
};
