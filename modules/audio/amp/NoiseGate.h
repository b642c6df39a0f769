#pragma once

// The noise gate before the neural amp model, in two parts: the Trigger follows the input's
// level and works out, sample by sample, how far the gate closes; the Gain applies that to
// another buffer (the model's output), so the model itself sees the ungated signal.
//
// Level: the mean square over an exponential window of `time` seconds, in dB. Below the
// threshold the gate turns into a steep downward expander: every dB of shortfall takes
// (1 / ratio - 1) dB off, down to kMaxReduction. When the level falls below the threshold the
// gate first holds open for `holdTime`; it then closes at kMaxReduction per `closeTime` and
// opens again at kMaxReduction per `openTime`.
//
// Threads: SetParams, Process and the listener's Process run on the one processing thread and
// allocate nothing; Prepare allocates (loading thread).

#include <vector>

namespace dsp::noise_gate
{
class Gain;

struct TriggerParams
{
    double time = 0.01;       // s, level window
    double threshold = -80.0; // dB
    double ratio = 0.1;
    double openTime = 0.005;  // s
    double holdTime = 0.01;   // s
    double closeTime = 0.05;  // s
};

class Trigger
{
public:
    static constexpr double kMaxReduction = -120.0; // dB

    // [loader] Buffers for blocks of up to maxBlock samples.
    void Prepare (int maxBlock);
    // [worker] The settings and the rate of the next Process.
    void SetParams (const TriggerParams& params, double sampleRate) noexcept;
    // [worker] The listener that receives each block's reduction (none by default).
    void AddListener (Gain* gain) noexcept { listener = gain; }
    // [worker] Follows `count` samples (passed through unchanged) and hands the reduction to
    // the listener. Answers the samples.
    const float* Process (const float* samples, int count) noexcept;
    // [any] Reduction of the last processed sample, dB (0 open).
    double GetReduction() const noexcept { return reduction; }

private:
    TriggerParams params;
    double sampleRate = 48000.0;
    double meanSquare = 0.0;
    double reduction = kMaxReduction; // the gate starts closed and opens at the first loud sample
    int holdLeft = 0;
    std::vector<float> reductions;
    Gain* listener = nullptr;
};

class Gain
{
public:
    // [loader] Room for blocks of up to maxBlock samples.
    void Prepare (int maxBlock);
    // [worker] The trigger's per-sample reduction in dB (copied).
    void SetGainReduction (const float* decibels, int count) noexcept;
    // [worker] Multiplies `count` samples in place by the reduction of the same block.
    void Process (float* samples, int count) const noexcept;

private:
    std::vector<float> gains;
    int available = 0;
};
} // namespace dsp::noise_gate
