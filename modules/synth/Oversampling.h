#pragma once

// Runs a per-sample process at Factor times the sample rate: Upsample turns one sample into
// Factor (zero stuffing scaled by Factor, then an anti-imaging low-pass), the caller processes
// GetBuffer() in place, and Downsample filters the Factor samples (anti-aliasing low-pass) and
// keeps the last one. Both low-passes are eighth-order Butterworth filters of four
// second-order sections cut off at 0.49 x the base rate. Latency is not compensated.
//
// Freshly built, every coefficient is NaN: SetSampleRate must run before the first Upsample.
// The section states persist from sample to sample and are never reset. No allocation, no
// locks; one owner thread.

#include <cmath>
#include <limits>
#include <numbers>

class BaseOversampling
{
public:
    virtual ~BaseOversampling() = default;
    // [owner] Designs both filters for the base rate and clears the buffer (states kept).
    virtual void SetSampleRate (double rate) noexcept = 0;
    // [owner] Fills the buffer with the Factor upsampled samples of x.
    virtual void Upsample (float x) noexcept = 0;
    // [owner] Filters the buffer and answers the output for its last sample.
    virtual float Downsample() noexcept = 0;
    // [owner] The buffer of Factor samples, processed in place between the two calls.
    virtual float* GetBuffer() noexcept = 0;
};

// One second-order section in transposed direct form II (a0 normalised to 1).
struct OversamplingSection
{
    float b0 = std::numeric_limits<float>::quiet_NaN();
    float b1 = std::numeric_limits<float>::quiet_NaN();
    float b2 = std::numeric_limits<float>::quiet_NaN();
    float a1 = std::numeric_limits<float>::quiet_NaN();
    float a2 = std::numeric_limits<float>::quiet_NaN();
    float s1 = 0.0f;
    float s2 = 0.0f;

    float Process (float u) noexcept
    {
        const float y = b0 * u + s1;
        s1 = b1 * u - a1 * y + s2;
        s2 = b2 * u - a2 * y;
        return y;
    }
};

template <int Factor, int Sections>
class Oversampling final : public BaseOversampling
{
    static_assert (Factor >= 1 && Sections == 4, "the design holds the four sections of an eighth-order low-pass");

public:
    // Quality factors of the eighth-order Butterworth low-pass, ascending.
    static constexpr double kQ[4] = { 0.50979584, 0.6013458, 0.8999787, 2.5629346 };

    void SetSampleRate (double rate) noexcept override
    {
        const double fc = 0.5 * rate * 0.98;
        const double w = std::numbers::pi * fc / ((double) Factor * rate);
        const double K = std::tan (w);
        for (int s = 0; s < Sections; ++s)
        {
            const double k = K / kQ[s];
            const double n = 1.0 / (1.0 + k + K * K);
            const double b0 = K * K * n;
            for (auto* filter : { up, down })
            {
                auto& section = filter[s];
                section.b0 = (float) b0;
                section.b1 = (float) (2.0 * b0);
                section.b2 = (float) b0;
                section.a1 = (float) (2.0 * (K * K - 1.0) * n);
                section.a2 = (float) ((1.0 - k + K * K) * n);
            }
        }
        for (auto& b : buffer)
            b = 0.0f;
        warp = K;
    }

    void Upsample (float x) noexcept override
    {
        buffer[0] = (float) Factor * x;
        for (int i = 1; i < Factor; ++i)
            buffer[i] = 0.0f;
        for (int i = 0; i < Factor; ++i)
            buffer[i] = Filter (up, buffer[i]);
    }

    float Downsample() noexcept override
    {
        float y = 0.0f;
        for (int i = 0; i < Factor; ++i)
            y = Filter (down, buffer[i]);
        return y;
    }

    float* GetBuffer() noexcept override { return buffer; }

    // [any] K = tan(w) of the last design (NaN before), and the sections, for tests.
    double Warp() const noexcept { return warp; }
    const OversamplingSection& UpSection (int s) const noexcept { return up[s]; }
    const OversamplingSection& DownSection (int s) const noexcept { return down[s]; }

private:
    static float Filter (OversamplingSection* sections, float u) noexcept
    {
        for (int s = 0; s < Sections; ++s)
            u = sections[s].Process (u);
        return u;
    }

    float buffer[Factor] {};
    OversamplingSection up[Sections];
    OversamplingSection down[Sections];
    double warp = std::numeric_limits<double>::quiet_NaN();
};
