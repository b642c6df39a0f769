#pragma once

// One neural amp model running on one channel: it loads a model file on a loading thread,
// hands the model to the processing thread at that thread's next block, runs it at the host
// rate (ResamplingNAM) and scales the block by an input level, the model's loudness
// normalisation to -18 dB and an output level.
//
// Threads: the loading thread calls the constructor, Prepare, RequestClear and LoadModel; the
// processing thread (the neural amp's worker) calls Process; SetParameter may come from any
// thread (the levels are atomic). The model crosses from the loading thread through one atomic
// pointer exchange, so no lock is taken.

#include <atomic>
#include <memory>
#include <string>

class ResamplingNAM;

namespace nam_processor
{
class AbstractNAMProcessor
{
public:
    virtual ~AbstractNAMProcessor() = default;
    virtual bool LoadModel (const std::string& path) = 0;
    virtual void Process (float* input, float* output, int frames) = 0;
    virtual void Prepare (double hostRate, int maxBlock) = 0;
    virtual void RequestClear() = 0;
    virtual void ReapplyPreparation() = 0;
    virtual bool HasNewModel() = 0;
    virtual void SetParameter (int type, float value) = 0;
    virtual void RefreshState() = 0;
    virtual void ApplyPendingModel() = 0;
};

class NAMProcessor final : public AbstractNAMProcessor
{
public:
    // The loudness every model is normalised to.
    static constexpr double kTargetLoudness = -18.0;
    // Levels at or below this many dB give silence.
    static constexpr float kSilentLevel = -100.0f;

    // [loader] No model; switches the model layer to its fast tanh (process-wide).
    NAMProcessor();
    // [stopped] Destroys the pending model, then the current one.
    ~NAMProcessor() override;
    NAMProcessor (const NAMProcessor&) = delete;
    NAMProcessor& operator= (const NAMProcessor&) = delete;

    // [loader] Loads the model file (a UTF-8 path) as the pending model, replacing an earlier
    // pending one; needs a prior Prepare. On any failure: no model is pending, the current one
    // is untouched, two lines go to the standard error stream ("Error reading file: " and the
    // path, then the cause) and the answer is false.
    bool LoadModel (const std::string& path) override;
    // [worker] Takes over a pending model (after a requested clear), then fills `output`: the
    // input scaled by the input level in place, the model, its loudness normalisation, the
    // output level. Without a model `output` keeps what the caller put there, scaled by the
    // output level. Throws std::runtime_error for more frames than Prepare's maximum block.
    void Process (float* input, float* output, int frames) override;
    // [loader] Stores the host rate and the largest block and resets the pending model (else
    // the current one) for them.
    void Prepare (double hostRate, int maxBlock) override;
    // [loader] The next Process (or ApplyPendingModel) drops the current model first.
    void RequestClear() override;
    // [loader] Resets the pending (else the current) model again with the stored settings.
    void ReapplyPreparation() override;
    // [any] True once a pending model has been taken over (never cleared).
    bool HasNewModel() override;
    // [any] Type 1 the input level, type 3 the output level, in dB; other types are ignored.
    void SetParameter (int type, float value) override;
    // [any] Nothing.
    void RefreshState() override;
    // [worker] The hand-over steps of Process alone.
    void ApplyPendingModel() override;

    // [any] Reads of the state, for the module and tests.
    float GetInputLevel() const noexcept { return inputLevel.load (std::memory_order_relaxed); }
    float GetOutputLevel() const noexcept { return outputLevel.load (std::memory_order_relaxed); }
    bool HasPendingModel() const noexcept { return pending.load (std::memory_order_acquire) != nullptr; }
    // [worker] The model Process runs, or null.
    const ResamplingNAM* GetCurrentModel() const noexcept { return current.get(); }
    // [loader] Why the last LoadModel failed (the cause written to the standard error stream);
    // empty after one that succeeded.
    const std::string& GetLoadError() const noexcept { return loadError; }

private:
    static float DecibelGain (float decibels) noexcept;

    double hostRate = 0.0;
    int maxBlock = 0;
    // Relaxed: each level is one value on its own; the worker picks up a change at its next
    // block and nothing else is published through it.
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> outputLevel { 0.0f };
    std::atomic<bool> newModel { false };
    std::atomic<bool> clearRequest { false };
    std::unique_ptr<ResamplingNAM> current;
    // Owned: a model built by LoadModel; whoever exchanges it out owns it.
    std::atomic<ResamplingNAM*> pending { nullptr };
    std::string loadError; // [loader]
};
} // namespace nam_processor
