/*
 * Drives the audio into a tanh curve at twice the sample rate, then scales the result so that
 * quiet signals keep their level. ProcessAudio picks the stage for the block's channel count,
 * smooths the drive and has run multiply, shape and compensate the samples in place. Oversamplers
 * and shapers carry samples over from one block to the next, so Prepare and a change of stage
 * clear them. The knob drawing reads the stored parameters, while the audio path prefers the live
 * ones.
 */
#include "modules/audio/effects/OverdriveModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/PanelLayout.h"
#include "framework/RecordDefaultParameters.h"
#include "render/LevelHelpers.h"
#include "render/Texture.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

// --- OverdriveStage ---------------------------------------------------------------------------

OverdriveStage::OverdriveStage (int channels) : channelCount (channels)
{
    for (int i = 0; i < 3; ++i)
    {
        // The second argument is an exponent: 1, 2 and 3 give factors of 2, 4 and 8. The final
        // false turns off integer latency, so the reported latency can be fractional.
        oversamplers[i] = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) channels, (size_t) (i + 1), juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversamplers[i]->initProcessing ((size_t) kMaxBlock);
    }
    shapers.resize (1);
    shapers[0].resize (3);
    for (int c = 0; c < channels; ++c)
    {
        shapers[0][0].push_back (std::make_unique<TanhNL<StandardNL>>());
        shapers[0][1].push_back (std::make_unique<TanhNL<ADAA1>>());
        shapers[0][2].push_back (std::make_unique<TanhNL<ADAA2>>());
    }
}

OverdriveStage::~OverdriveStage() = default;

void OverdriveStage::ResetShapers() noexcept
{
    // currentOversampler must already hold the new choice, as the rate passed on is multiplied by
    // its factor.
    const double factor = (double) oversamplers[currentOversampler]->getOversamplingFactor();
    for (auto& family : shapers)
        for (auto& order : family)
            for (auto& shaper : order)
                shaper->reset (sampleRate * factor, blockSize);
}

void OverdriveStage::Prepare (double rate, int size) noexcept
{
    sampleRate = rate;
    blockSize = std::clamp (size, 1, kMaxBlock);
    // The cast truncates: a selector of 0.5 gives index 0, the 2× oversampler.
    currentOversampler = (int) oversamplingSelector;
    for (auto& o : oversamplers)
        o->reset();
    ResetShapers();
}

void OverdriveStage::Process (float* const* channels, int n) noexcept
{
    n = std::clamp (n, 0, kMaxBlock);
    if (n == 0)
        return;
    const int o = (int) oversamplingSelector;
    // The shapers remember the previous input sample, which belongs to the old oversampled rate,
    // so a change of factor clears them.
    if (o != currentOversampler)
    {
        currentOversampler = o;
        ResetShapers();
    }
    juce::dsp::AudioBlock<float> block (channels, (size_t) channelCount, (size_t) n);
    // up refers to the oversampler's own buffer. The shapers rewrite it there, and
    // processSamplesDown filters that buffer back into the caller's samples, so the three steps
    // need the same oversampler and this order.
    auto up = oversamplers[o]->processSamplesUp (block);
    auto& order = shapers[(size_t) (int) familySelector][(size_t) (int) orderSelector];
    for (int c = 0; c < channelCount; ++c)
        order[(size_t) c]->process (up.getChannelPointer ((size_t) c), (int) up.getNumSamples());
    oversamplers[o]->processSamplesDown (block);
}

double OverdriveStage::LatencySamples() const noexcept
{
    return (double) oversamplers[currentOversampler]->getLatencyInSamples() + 0.5 * ((int) orderSelector % 3);
}

// --- OverdriveModule --------------------------------------------------------------------------

OverdriveModule::OverdriveModule (ModuleAPI& api) : DedoridModule (api, 2)
{
    stages[0] = std::make_unique<OverdriveStage> (1);
    stages[1] = std::make_unique<OverdriveStage> (2);
    stages[2] = std::make_unique<OverdriveStage> (8);
    // The knob starts at 0.1, which ProcessAudio turns into 40 · 0.1 = 4 dB, a gain of about
    // 1.585.
    api.SetParameterValue (0, 1, 0.1f);
    api.SetSlotSetting (0, 1, 3);
    RecordDefaultParameters (api, 0);
}

OverdriveModule::~OverdriveModule() = default;

double OverdriveModule::Compensation (double drive) noexcept
{
    // At a drive of 100 an input of 0.05 becomes tanh(5) = 0.9999, and the factor of about 0.05
    // brings it back to 0.05. The drive must not be 0, which would divide by zero.
    return 0.05 / std::tanh (0.05 * drive);
}

std::string OverdriveModule::DriveText (float value)
{
    // Uses the same 40 dB span as ProcessAudio, so the two must change together: 0.26 gives 10.4
    // and reads 10dB.
    return std::to_string ((int) std::lround (40.0f * value)) + "dB";
}

void OverdriveModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = (double) rate;
    for (auto& s : stages)
        s->Prepare (sampleRate, OverdriveStage::kMaxBlock);
}

DedoridFrame* OverdriveModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    const int channels = block->format == DedoridAudioBlock::Mono ? 1
                       : block->format == DedoridAudioBlock::Stereo ? 2
                       : block->format == DedoridAudioBlock::EightChannel ? 8
                       : block->format == DedoridAudioBlock::Deep ? 1 : 0;
    OverdriveStage* wanted = channels == 1 ? stages[0].get() : channels == 2 ? stages[1].get() : channels == 8 ? stages[2].get() : nullptr;
    // The three processed formats have a stage here, so current is set before run uses it. Deep
    // also selects the one-channel stage but ends in the default case below, which leaves its
    // samples alone.
    if (wanted != nullptr && wanted != current)
    {
        // A switch starts the stage from cleared state, as a freshly built one would.
        wanted->Prepare (sampleRate, OverdriveStage::kMaxBlock);
        current = wanted;
    }
    ParameterBlock* parameters = liveParameters != nullptr ? liveParameters : storedParameters;
    if (parameters == nullptr)
        return frame;
    const float value = (*parameters)[1].Evaluate (hostApi->GetTime());
    const double target = DecibelToGain (40.0f * value, -100.0f);
    // One step per call, so the drive covers half the way to a new target in about 14 blocks. It
    // starts at 0 and is smoothed before Compensation is called, so a positive target has already
    // lifted it above 0.
    smoothedDrive = 0.95 * smoothedDrive + 0.05 * target;
    const float g = (float) Compensation (smoothedDrive);
    const float drive = (float) smoothedDrive;
    const int blockCount = std::clamp ((int) block->sampleCount, 0, OverdriveStage::kMaxBlock);

    // count must equal the channel count of the current stage, because Process reads that many
    // pointers.
    auto run = [&] (float* const* pointers, int count, int n, bool skipUnity) {
        for (int c = 0; c < count; ++c)
            for (int k = 0; k < n; ++k)
                pointers[c][k] *= drive;
        current->Process (pointers, n);
        if (skipUnity && g == 1.0f)
            return;
        for (int c = 0; c < count; ++c)
            for (int k = 0; k < n; ++k)
                pointers[c][k] *= g;
    };
    switch (block->format)
    {
        case DedoridAudioBlock::Mono:
        {
            MonoBuffer* mono = block->MakeMono();
            if (mono == nullptr)
                return frame;
            float* pointers[1] = { mono->samples };
            run (pointers, 1, std::clamp ((int) mono->sampleCount, 0, OverdriveStage::kMaxBlock), true);
            break;
        }
        case DedoridAudioBlock::Stereo:
        {
            StereoBuffer* stereo = block->MakeStereo();
            if (stereo == nullptr)
                return frame;
            float* pointers[2] = { stereo->left, stereo->right };
            run (pointers, 2, std::clamp ((int) stereo->sampleCount, 0, OverdriveStage::kMaxBlock), false);
            break;
        }
        case DedoridAudioBlock::EightChannel:
        {
            if (block->eightChannel == nullptr)
                return frame;
            auto& pairs = block->eightChannel->pairs;
            float* pointers[8] = { pairs[0].first, pairs[0].second, pairs[1].first, pairs[1].second,
                                   pairs[2].first, pairs[2].second, pairs[3].first, pairs[3].second };
            run (pointers, 8, blockCount, false);
            break;
        }
        default:
            break;
    }
    return frame;
}

void OverdriveModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    DrawParameterSprite (panel, mouse, 1, 0.0f, 0.33f, 1.0f, 0.28f, (*storedParameters)[1].Evaluate (hostApi->GetTime()));
}

void OverdriveModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // Parameter 1 is the only knob with its own drawing; other indices go to the base class before
    // the null checks.
    if (index != 1)
    {
        DedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const auto& node = (*storedParameters)[1];
    if (node.type == ModulationNode::Link)
    {
        texture->LabelPanel ("DRIVE");
        return;
    }
    const float v = node.Evaluate (hostApi->GetTime());
    const std::string text = DriveText (v);
    texture->Knob (v, hovered, GetStyle(), "DRIVE", text.c_str(), 0);
}

PanelLayout& OverdriveModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    // Sets the top byte to 0xFF and keeps the lower 24 bits that the base class chose.
    out.colourWord = (out.colourWord & 0x00FFFFFFu) | 0xFF000000u;
    return out;
}
