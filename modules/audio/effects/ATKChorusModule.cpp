/*
 * Thickens the sound with three delayed copies of the input whose delays wander at random. Knob
 * values go into atomics from SetParameterValue, and ProcessAudio hands them to the voices through
 * ApplyToVoices before it runs them, so a change is heard from the next block. Each voice turns
 * smoothed noise into one delay per sample and reads its line at those delays. PrepareUnits has to
 * run with a rate first; until then blocks pass through unchanged.
 */
#include "modules/audio/effects/ATKChorusModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace chorus_detail
{
// The position in this table is the parameter index, so its order must match SetParameterValue and
// KnobText.
constexpr ATKKnobPlace kKnobs[3] = { { "DEPTH", 0.2f, 0.38f, 0.6f, 0.28f },
                                     { "RATE", 0.2f, 0.11f, 0.6f, 0.28f },
                                     { "DRY / WET", 0.2f, 0.71f, 0.6f, 0.28f } };
// Depth and rate factors of the left, centre and right voices.
constexpr float kDepthFactor[3] = { 0.6796f, 1.0f, 1.2817f };
constexpr float kRateFactor[3] = { 1.1516f, 1.0f, 0.9571f };
} // namespace chorus_detail

// --- ATKMonoChorus --------------------------------------------------------------------------------

ATKMonoChorus::ATKMonoChorus (int voiceKind, int rate)
    : kind (voiceKind), ladder (rate), line (ATKEffect::kMaxRate / 16 + 2)
{
}

void ATKMonoChorus::Prepare (int rate) noexcept
{
    ladder = NonlinearLadder (rate);
    // The line lasts 1/16 s, or 62.5 ms. The longest delay asked for is 20 ms × 1.2817 × 1.99,
    // about 51 ms, so a larger depth range or factor needs a longer line here and in the
    // constructor.
    line.Reset (rate / 16);
    noise.Reset();
    // Kinds 0, 1 and 2 skip 0, 100 and 141 draws, so the voices sweep from different points of the
    // noise instead of moving together.
    noise.Skip ((int) (std::sqrt ((double) kind) * 100.0));
}

void ATKMonoChorus::Run (const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const double y = ladder.Process (noise.Next(), cutoff, 0.0);
        // A low-pass near 1 Hz leaves very little of white noise, hence the gain of 80. The clamp
        // stops short of ±1 so that an equal offset and volume still give a delay above zero.
        const float m = (float) std::clamp (80.0 * y, -0.99, 0.99);
        delays[k] = offset + volume * m;
    }
    line.Process (in, delays, out, n);
}

// --- ChorusModule ---------------------------------------------------------------------------------

ATKChorusModule::ATKChorusModule (ModuleAPI& api) : ATKEffect (api), left (0, 44100), centre (1, 44100), right (2, 44100) {}

ATKChorusModule::~ATKChorusModule() = default;

// The finite test comes before the clamp because a NaN would pass through std::clamp; infinities
// also become 0. An unknown index returns before the node is written.
void ATKChorusModule::SetParameterValue (int index, float value)
{
    // Knob values are 0..1; a state block from outside may carry anything else.
    const float x = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
    switch (index)
    {
        case 0: depth.store (x); break;
        case 1: rate.store (x); break;
        case 2: dryWet.store (x); break;
        default: return;
    }
    hostApi->SetParameterValue (0, index, x);
}

void ATKChorusModule::ApplyToVoices() noexcept
{
    const float r = (float) sampleRate;
    const float d = 19.0f * depth.load() + 1.0f;
    const float f = (float) (2.4 * (double) rate.load() + 0.1);
    for (int kind = 0; kind < 3; ++kind)
    {
        // Milliseconds to samples: at 44100 Hz and depth 0.5, d is 10.5 ms, which gives 463
        // samples for the centre voice and about 315 for the left.
        const float samples = r * (chorus_detail::kDepthFactor[kind] * d) / 1000.0f;
        Voice (kind).SetOffsetVolume (samples, samples);
        Voice (kind).SetCutoff (chorus_detail::kRateFactor[kind] * f);
    }
}

void ATKChorusModule::PrepareUnits (int rateHz) noexcept
{
    sampleRate = rateHz;
    left.Prepare (rateHz);
    centre.Prepare (rateHz);
    right.Prepare (rateHz);
    // Offsets are counted in samples, so a new rate makes the old ones wrong until they are worked
    // out again.
    ApplyToVoices();
}

DedoridFrame* ATKChorusModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || ! IsPrepared())
        return frame;
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    ApplyToVoices();
    const int n = std::clamp ((int) block->sampleCount, 0, kMaxBlock);
    float l[kMaxBlock] {}, c[kMaxBlock] {}, r[kMaxBlock] {};
    left.Run (stereo->left, l, n);
    right.Run (stereo->right, r, n);
    centre.Run (stereo->left, c, n);
    const float mix = dryWet.load();
    for (int k = 0; k < kMaxBlock; ++k)
    {
        stereo->left[k] *= 1.0f - mix;
        stereo->right[k] *= 1.0f - mix;
    }
    // The factor 0.5 averages the two voices of a side. At the default mix of 0.75 the left output
    // is 0.25 of the dry signal plus 0.375 of each voice.
    for (int k = 0; k < n; ++k)
    {
        stereo->left[k] += (l[k] + c[k]) * mix * 0.5f;
        stereo->right[k] += (r[k] + c[k]) * mix * 0.5f;
    }
    return frame;
}

std::string ATKChorusModule::GetParameterName (int index)
{
    static const char* const names[3] = { "Depth", "Rate", "Dry/Wet" };
    return index >= 0 && index < 3 ? names[index] : "error";
}

float ATKChorusModule::GetParameterKnobValue (int index) const noexcept
{
    return index == 0 ? depth.load() : index == 1 ? rate.load() : index == 2 ? dryWet.load() : 0.0f;
}

std::string ATKChorusModule::GetParameterText (int index) const
{
    char text[48];
    if (index == 0)
        std::snprintf (text, sizeof text, "%f ms", 19.0 * depth.load() + 1.0);
    else if (index == 1)
        std::snprintf (text, sizeof text, "%f Hz", 2.4 * rate.load() + 0.1);
    else
        return std::to_string (index == 2 ? (int) std::lround (dryWet.load() * 100.0f) : 0) + "%";
    return text;
}

// Rounds to whole units, so rate 0.2 (0.58 Hz) reads "1 Hz". Dry/wet gives an empty string, which
// DrawKnob turns into a null value text.
std::string ATKChorusModule::KnobText (int index) const
{
    if (index == 0)
        return std::to_string ((int) std::lround (19.0f * depth.load() + 1.0f)) + "ms";
    if (index == 1)
        return std::to_string ((int) std::lround (2.4f * rate.load() + 0.1f)) + " Hz";
    return {};
}

void ATKChorusModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    DrawEffectKnobs (panel, mouse, chorus_detail::kKnobs, 3);
}

void ATKChorusModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index > 7)
        DedoridModule::DrawKnob (index, texture, hovered);
    else if (index >= 0 && index <= 2)
    {
        const std::string text = KnobText (index);
        DrawEffectKnob (texture, chorus_detail::kKnobs[index].label, index, hovered, text.empty() ? nullptr : text.c_str());
    }
}
