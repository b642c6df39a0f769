/*
 * Carries audio blocks through one or two per-channel units and writes back either a dry/wet mix
 * or the units' output alone. Prepare must succeed with a positive rate before either path does
 * anything. Units write into zeroed local arrays, so the input stays intact until the result is
 * put back. State blocks and panel drags both go through the virtual SetParameterValue, so a
 * derived module's limits apply to each.
 */
#include "modules/audio/effects/ATKEffect.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

ATKEffect::ATKEffect (ModuleAPI& api) : DedoridModule (api, 2) {}

ATKEffect::~ATKEffect()
{
    secondUnit.reset();
    firstUnit.reset();
}

void ATKEffect::PrepareUnits (int rate) noexcept
{
    // The rate is stored even when there are no units, because IsPrepared looks only at it.
    sampleRate = rate;
    if (firstUnit != nullptr)
        firstUnit->Prepare (rate);
    if (secondUnit != nullptr)
        secondUnit->Prepare (rate);
}

void ATKEffect::Prepare (uint8_t, int rate, int)
{
    // A rate of zero or less leaves the previous preparation in force. Higher rates are capped:
    // 384000 is prepared as 192000, the largest rate the units are sized for.
    if (rate <= 0)
        return;
    PrepareUnits (std::min (rate, kMaxRate));
}

void ATKEffect::MixWet (DedoridAudioBlock* block, float dry, float wet) noexcept
{
    if (block == nullptr || ! IsPrepared() || firstUnit == nullptr)
        return;
    const int n = std::clamp ((int) block->sampleCount, 0, kMaxBlock);
    if (block->format == DedoridAudioBlock::Stereo)
    {
        StereoBuffer* stereo = block->MakeStereo();
        if (stereo == nullptr)
            return;
        float left[kMaxBlock] {};
        float right[kMaxBlock] {};
        firstUnit->Run (stereo->left, left, n);
        // Without a second unit the right array stays zero, so that channel carries only its
        // scaled dry signal.
        if (secondUnit != nullptr)
            secondUnit->Run (stereo->right, right, n);
        for (int k = 0; k < kMaxBlock; ++k)
        {
            stereo->left[k] *= dry;
            stereo->right[k] *= dry;
        }
        // The wet part is added only if the buffer's own count agrees with the clamped n.
        if (stereo->sampleCount == n)
            for (int k = 0; k < n; ++k)
            {
                stereo->left[k] += wet * left[k];
                stereo->right[k] += wet * right[k];
            }
    }
    else if (block->format == DedoridAudioBlock::Mono)
    {
        MonoBuffer* mono = block->MakeMono();
        if (mono == nullptr)
            return;
        float out[kMaxBlock] {};
        firstUnit->Run (mono->samples, out, n);
        for (int k = 0; k < n; ++k)
            mono->samples[k] = (dry == 1.0f ? mono->samples[k] : mono->samples[k] * dry) + wet * out[k];
    }
}

DedoridFrame* ATKEffect::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    // Unlike MixWet, which clamps the count, this path returns a block of more than 256 samples
    // untouched.
    if (block == nullptr || block->sampleCount > kMaxBlock || firstUnit == nullptr || ! IsPrepared())
        return frame;
    const int n = std::clamp ((int) block->sampleCount, 0, kMaxBlock);
    if (secondUnit != nullptr)
    {
        StereoBuffer* stereo = block->MakeStereo();
        if (stereo == nullptr)
            return frame;
        float left[kMaxBlock] {};
        float right[kMaxBlock] {};
        firstUnit->Run (stereo->left, left, n);
        secondUnit->Run (stereo->right, right, n);
        // Copies all 256 samples; those past n are zero because the local arrays start cleared.
        std::memcpy (stereo->left, left, sizeof left);
        std::memcpy (stereo->right, right, sizeof right);
        return frame;
    }
    MonoBuffer* mono = block->MakeMono();
    if (mono == nullptr)
        return frame;
    float out[kMaxBlock] {};
    firstUnit->Run (mono->samples, out, n);
    std::memcpy (mono->samples, out, sizeof out);
    return frame;
}

bool ATKEffect::LoadState (const void* data, int size)
{
    const int count = GetParameterCount();
    // The size must match exactly: four knobs need 20 bytes, the id and four floats.
    if (data == nullptr || size <= 4 || size != 4 * count + 4)
        return false;
    float values[17] {};
    if (count + 1 > 17)
        return false;
    std::memcpy (values, data, (size_t) size);
    // Written as a negated comparison so that a NaN id fails too, and huge values are refused
    // before lround has to convert them.
    if (! (std::fabs (values[0]) < 1.0e6f) || std::lround (values[0]) != GetEffectId())
        return false;
    for (int i = 0; i < count; ++i)
        SetParameterValue (i, values[i + 1]);
    return true;
}

void ATKEffect::DrawEffectKnobs (const Sprite& panel, const MouseState& mouse, const ATKKnobPlace* places, int count)
{
    if (storedParameters == nullptr)
        return;
    const float time = hostApi->GetTime();
    for (int i = 0; i < count; ++i)
    {
        const ATKKnobPlace& k = places[i];
        // The drag has already changed the node; passing its value to SetParameterValue lets the
        // module apply its limits and update its own copies.
        if (DrawParameterSprite (panel, mouse, i, k.x, k.y, k.w, k.h, (*storedParameters)[i].Evaluate (time)))
            SetParameterValue (i, (*storedParameters)[i].Evaluate (time));
    }
}

void ATKEffect::DrawEffectKnob (Texture* texture, const char* label, int index, bool showValue, const char* valueText)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const auto& node = (*storedParameters)[index];
    if (index == 2 && node.type == ModulationNode::Link)
    {
        texture->LabelPanel (label);
        return;
    }
    texture->Knob (node.Evaluate (hostApi->GetTime()), showValue, GetStyle(), label, valueText, 0);
}

// The curve meets the straight part at t with slope 1, so there is no kink. With t = 0.5, an input
// of 1.0 gives 0.5 + 0.5 · tanh(1), about 0.88, and for t from 0 up to 1 the output stays within
// ±1.
double SoftClip (double x, double t) noexcept
{
    if (x > t)
        return t + (1.0 - t) * std::tanh ((x - t) / (1.0 - t));
    if (x < -t)
        return -t + (1.0 - t) * std::tanh ((x + t) / (1.0 - t));
    return x;
}
