/*
 * Loads a model on one thread and runs it on another, passing it through a single atomic pointer.
 * LoadModel builds, resets and prewarms the model before publishing it, and the next Process call
 * takes ownership and makes it current. Clear requests travel the same way as a flag, so the
 * current model is replaced on the processing side. Each block is then scaled by the input level,
 * run through the model, normalised for loudness and scaled by the output level.
 */
#include "modules/audio/amp/NAMProcessor.h"

#include "modules/audio/amp/ResamplingNAM.h"
#include "modules/audio/amp/nam/NamModelLoader.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace nam_processor
{
NAMProcessor::NAMProcessor() { nam::EnableFastTanh(); }

NAMProcessor::~NAMProcessor()
{
    delete pending.exchange (nullptr);
    current.reset();
}

bool NAMProcessor::LoadModel (const std::string& path)
{
    try
    {
        // Failures are thrown so that they all end in the one handler below, which drops the
        // pending model and records the cause.
        if (hostRate <= 0.0 || maxBlock <= 0)
            throw std::runtime_error ("The processor has not been prepared");
        // The path is UTF-8 whatever the platform's narrow encoding (u8path is deprecated in
        // C++20 in favour of char8_t strings, which the callers do not hold).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
        const auto file = std::filesystem::u8path (path);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
        std::unique_ptr<nam::DSP> model;
        if (const auto error = nam::ReadModelFile (file, model); ! error.empty())
            throw std::runtime_error (error);
        if (model == nullptr)
            throw std::runtime_error ("Error creating NAM model");
        auto wrapped = std::make_unique<ResamplingNAM> (std::move (model), hostRate);
        // The model is sized for the host's rate and block before prewarming, and both happen
        // while this thread still owns it alone.
        wrapped->Reset (hostRate, maxBlock);
        // Prewarmed here, before the worker can see it.
        wrapped->Prewarm();
        // Acquire and release: the worker may take the old pending model at the same time;
        // whoever exchanges a pointer out owns it.
        delete pending.exchange (wrapped.release(), std::memory_order_acq_rel);
        loadError.clear();
        return true;
    }
    catch (const std::exception& e)
    {
        // An earlier model still waiting is dropped too, so a failed load never lets the previous
        // choice slip in afterwards.
        delete pending.exchange (nullptr, std::memory_order_acq_rel);
        std::fprintf (stderr, "Error reading file: %s\n%s\n", path.c_str(), e.what());
        loadError = e.what();
        return false;
    }
}

float NAMProcessor::DecibelGain (float decibels) noexcept
{
    // Amplitude gain, so 20 dB gives 10 and -20 dB gives 0.1; at -100 dB or below the result is
    // exactly zero.
    return decibels > kSilentLevel ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

void NAMProcessor::ApplyPendingModel()
{
    // The clear comes before the take-over; in the other order a clear requested ahead of a load
    // would destroy the model just received.
    if (clearRequest.exchange (false, std::memory_order_acq_rel))
        current.reset();
    // Acquire: the model as the loading thread built it.
    if (auto* taken = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        current.reset (taken);
        newModel.store (true, std::memory_order_release);
    }
}

void NAMProcessor::Process (float* input, float* output, int frames)
{
    ApplyPendingModel();
    const float inputGain = DecibelGain (inputLevel.load (std::memory_order_relaxed));
    const float outputGain = DecibelGain (outputLevel.load (std::memory_order_relaxed));
    if (current != nullptr)
    {
        for (int i = 0; i < frames; ++i)
            input[i] *= inputGain;
        current->Process (&input, &output, frames);
        if (current->HasLoudness())
        {
            // A model with a loudness of -24 dB gets 6 dB more, a gain of about 2; one that
            // reports no loudness skips this step.
            const double difference = kTargetLoudness - current->GetLoudness();
            const float gain = difference > (double) kSilentLevel ? std::pow (10.0f, (float) difference * 0.05f) : 0.0f;
            for (int i = 0; i < frames; ++i)
                output[i] *= gain;
        }
    }
    // Runs with or without a model, so without one the caller's own buffer contents are scaled.
    for (int i = 0; i < frames; ++i)
        output[i] *= outputGain;
}

void NAMProcessor::Prepare (double rate, int block)
{
    hostRate = rate;
    maxBlock = block;
    ReapplyPreparation();
}

void NAMProcessor::RequestClear() { clearRequest.store (true, std::memory_order_release); }

void NAMProcessor::ReapplyPreparation()
{
    // Before a valid Prepare there are no settings to reset a model with.
    if (hostRate <= 0.0 || maxBlock <= 0)
        return;
    if (auto* waiting = pending.load (std::memory_order_acquire))
        waiting->Reset (hostRate, maxBlock);
    else if (current != nullptr)
        current->Reset (hostRate, maxBlock);
}

bool NAMProcessor::HasNewModel() { return newModel.load (std::memory_order_acquire); }

void NAMProcessor::SetParameter (int type, float value)
{
    if (type == 1)
        inputLevel.store (value, std::memory_order_relaxed);
    else if (type == 3)
        outputLevel.store (value, std::memory_order_relaxed);
}

void NAMProcessor::RefreshState() {}
} // namespace nam_processor
