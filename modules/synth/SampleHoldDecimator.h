#pragma once

// A sample-and-hold at ratio x the input rate with a band-limited step correction (a
// two-sample polynomial step residual): with ratio 0.25 a new value is held every fourth
// input, and keeping every fourth output decimates by four.

#include <algorithm>

struct SampleHoldDecimator
{
    float ratio = 0.2f;
    float phase = 0.0f;
    float held = 0.0f;
    float lastInput = 0.0f;
    float pending = 0.0f;

    // [owner] Limited to 0 .. 1.
    void SetRatio (float r) noexcept { ratio = std::clamp (r, 0.0f, 1.0f); }

    // [owner] One input sample; answers the output of the previous step plus the correction.
    float Process (float x) noexcept
    {
        float out = pending;
        phase += ratio;
        float corr = 0.0f;
        if (phase >= 1.0f)
        {
            phase -= 1.0f;
            const float t = phase / ratio;
            const float u = 1.0f - t;
            const float v = lastInput + (x - lastInput) * u;
            const float d = v - held;
            out += 0.5f * t * t * d;
            corr = -0.5f * u * u * d;
            held = v;
        }
        pending = held + corr;
        lastInput = x;
        return out;
    }
};
