#pragma once

// Polyphase IIR half-band filters that halve (decimator) and double (upsampler) the
// sample rate between a host at 88.2/96 kHz and the engine at 44.1/48 kHz. Each filter
// is two lanes (the polyphase branches) of four first-order all-pass stages; lane 0 runs
// the even coefficients c0, c2, c4, c6 and lane 1 the odd ones. All filtering is single
// precision and allocation-free.

// [any] Fills `count` all-pass coefficients of an elliptic half-band design whose
// transition band is `transition` wide, as a fraction of the higher rate (0 < t < 0.5).
void DesignHalfBandCoefficients (double* coefficients, int count, double transition);

// The state and coefficients shared by both converters.
class HalfBandFilterBase
{
public:
    static constexpr int numCoefficients = 8;
    static constexpr double transitionBand = 0.01;
    static constexpr int numStages = numCoefficients / 2;

    // [message] Designs the coefficients (8, transition 0.01) and zeroes the state.
    HalfBandFilterBase();

    HalfBandFilterBase (const HalfBandFilterBase&) = delete;
    HalfBandFilterBase& operator= (const HalfBandFilterBase&) = delete;

    const double* GetDesignedCoefficients() const noexcept { return designed; }

protected:
    // Runs the four stages on one sample pair, lane 0 and lane 1, in place.
    void RunStages (float& lane0, float& lane1) noexcept;

    double designed[numCoefficients] {};
    float coefficients[numCoefficients] {};
    float previousInput[numStages][2] {};
    float previousOutput[numStages][2] {};
};

class HalfBandDecimator final : public HalfBandFilterBase
{
public:
    // [audio] Reads 2 * count input samples and writes count output samples.
    void Process (float* output, const float* input, int count) noexcept;
};

class HalfBandUpsampler final : public HalfBandFilterBase
{
public:
    // [audio] Reads count input samples and writes 2 * count output samples.
    void Process (float* output, const float* input, int count) noexcept;
};
