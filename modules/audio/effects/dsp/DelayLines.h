#pragma once

// Per-sample delay lines of the ATK effect family, reading a caller's float array and writing
// another. Both lines are sized once at construction for the largest rate they serve; Reset
// clears them in place, so preparing for a new rate never allocates.

#include <cstdint>
#include <random>
#include <vector>

// A universal comb filter: xh[n] = x[n] + feedback · xh[n − M] and
// y[n] = blend · xh[n] + feedForward · xh[n − M], for a whole delay M of 1 .. capacity − 1.
class FixedDelayLine
{
public:
    // [any] Allocates the line; starting values delay 100, blend 0, feedback 0, feed-forward 1.
    explicit FixedDelayLine (int capacitySamples);

    // [audio] Clears the line and its write position.
    void Reset() noexcept;
    // [audio] Clamped to 1 .. capacity − 1.
    void SetDelay (int samples) noexcept;
    void SetBlend (float v) noexcept { blend = v; }
    void SetFeedback (float v) noexcept { feedback = v; }
    void SetFeedForward (float v) noexcept { feedForward = v; }
    int GetDelay() const noexcept { return delay; }
    float GetFeedback() const noexcept { return feedback; }
    float GetFeedForward() const noexcept { return feedForward; }
    int GetCapacity() const noexcept { return (int) line.size(); }

    // [audio] n samples of in through the comb into out (the arrays may not overlap).
    void Process (const float* in, float* out, int n) noexcept;

private:
    std::vector<float> line;
    int position = 0;
    int delay = 100;
    float blend = 0.0f;
    float feedback = 0.0f;
    float feedForward = 1.0f;
};

// A line whose delay is given per sample: whole samples by index, the fraction by a first-order
// all-pass, y[n] = η · x[n − M] + x[n − M − 1] − η · y[n − 1] with η = (1 − f) / (1 + f).
// Delays are clamped to 0 .. capacity − 2 samples.
class VariableDelayLine
{
public:
    explicit VariableDelayLine (int capacitySamples);

    // [audio] Clears the line, the all-pass memory and the write position; the usable length
    // becomes min(maxDelay, capacity − 2) samples.
    void Reset (int maxDelay) noexcept;
    // [audio] out[k] = in delayed by delays[k] samples.
    void Process (const float* in, const float* delays, float* out, int n) noexcept;
    int GetMaxDelay() const noexcept { return maxDelay; }

private:
    std::vector<float> line;
    int position = 0;
    int maxDelay = 0;
    float allpassMemory = 0.0f;
};

// Uniform white noise in [−1, 1) from mt19937 (seed 5489): a + (b − a) · u · 2^−32, drawn
// again while the value is not below b.
class WhiteNoise
{
public:
    WhiteNoise() = default;
    // [audio] Back to the seed.
    void Reset() noexcept { engine.seed (std::mt19937::default_seed); }
    float Next() noexcept;
    void Skip (int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            Next();
    }

private:
    std::mt19937 engine;
};
