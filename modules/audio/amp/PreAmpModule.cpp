/*
 * Runs guitar audio through an input gain, one AmpSetup chain per channel and a compensating
 * output gain, and keeps the knob values in step with those chains. Settings and state blocks
 * enter through SetParameterValue, which clamps them. Drive is read from the parameter block at
 * each audio block, while the three tone values travel through atomics that ApplyTone compares
 * with what the chains last received. The constructor builds the chains for 48000, so Prepare has
 * to set the real rate before audio runs.
 */
#include "modules/audio/amp/PreAmpModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/RecordDefaultParameters.h"
#include "modules/audio/amp/AmpSetup.h"
#include "modules/audio/effects/SettingsLines.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pre_amp_detail
{
struct KnobPlace
{
    const char* label;
    float x, y, w, h;
};

constexpr KnobPlace kKnobs[4] = { { "DRIVE", 0.2f, 0.25f, 0.6f, 0.28f },
                                  { "BASS", 0.025f, 0.55f, 0.45f, 0.22f },
                                  { "MID", 0.275f, 0.77f, 0.45f, 0.22f },
                                  { "TREBLE", 0.525f, 0.55f, 0.45f, 0.22f } };

// Same index order as the parameter slots and kKnobs. Save and Load share these keys, so renaming
// one makes existing settings lose that knob.
constexpr const char* kKeys[4] = { "drive", "bass", "mid", "treble" };

// std::clamp lets NaN through, so non-finite input is caught first; infinity therefore gives 0,
// not 1.
float Unit (float v) noexcept
{
    return std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
}

// Multiplies n samples by g; a mono channel is left alone at exactly 1.
void Scale (DedoridAudioBlock& block, int n, float g) noexcept
{
    switch (block.format)
    {
        case DedoridAudioBlock::EightChannel:
            if (block.eightChannel != nullptr)
                ScaleEightChannelAudio (*block.eightChannel, g);
            break;
        case DedoridAudioBlock::Stereo:
            if (block.stereo != nullptr)
                for (int k = 0; k < n; ++k)
                {
                    block.stereo->left[k] *= g;
                    block.stereo->right[k] *= g;
                }
            break;
        case DedoridAudioBlock::Mono:
            if (block.mono != nullptr && g != 1.0f)
                for (int k = 0; k < n; ++k)
                    block.mono->samples[k] *= g;
            break;
        default:
            break;
    }
}
} // namespace pre_amp_detail

PreAmpModule::PreAmpModule (ModuleAPI& api, int m, const LoadData& data)
    : DedoridModule (api, 2),
      chain1 (std::make_unique<AmpSetup> (m, 48000, 2)),
      chain2 (std::make_unique<AmpSetup> (m, 48000, 2)),
      mode (m)
{
    for (int i = 0; i < 4; ++i)
        api.SetParameterValue (0, i, 0.5f);
    RecordDefaultParameters (api, 0);
    // Load answers true whenever settings exist, even if no key matches, so the state block is
    // read just when there are no settings.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

// Defined here because unique_ptr needs the complete AmpSetup to delete it, and the header only
// forward-declares it.
PreAmpModule::~PreAmpModule()
{
    chain2.reset();
    chain1.reset();
}

// Mode 1 follows a cubic curve: h = 0 gives 1, h = 0.5 gives (0.125 + 0.01) * 100 = 13.5 and h = 1
// gives 101. Mode 2 is linear, from 0.01 to 0.0725.
double PreAmpModule::PreGain (int m, float h) noexcept
{
    if (m == 1)
        return ((double) h * h * h + 0.01) * 100.0;
    if (m == 2)
        return 0.0625 * h + 0.01;
    return 1.0;
}

// Takes the result of PreGain, not the knob value. The output gain falls as drive rises and then
// levels off with tanh: in mode 1, g = 1 gives about 0.043 and g = 13.5 gives 1.7 / (400 * tanh
// (1.35)), about 0.0049. The lower bound in max keeps the divisor above zero.
double PreAmpModule::PostGain (int m, double g) noexcept
{
    if (m == 1)
        return 1.7 / (400.0 * (double) std::tanh ((float) std::max (g / 10.0, 0.1)));
    if (m == 2)
        return 16.0 * 1.7 / (double) std::tanh ((float) std::max (16.0 * g, 0.01));
    return 1.0;
}

float PreAmpModule::Evaluate (int index) noexcept
{
    // Live parameters win over stored ones; with neither, each knob reads as its default of 0.5.
    ParameterBlock* block = liveParameters != nullptr ? liveParameters : storedParameters;
    if (block == nullptr)
        return 0.5f;
    return pre_amp_detail::Unit ((*block)[index].Evaluate (hostApi->GetTime()));
}

void PreAmpModule::SetParameterValue (int index, float value)
{
    if (index < 0 || index > 3)
        return;
    const float c = pre_amp_detail::Unit (value);
    hostApi->SetParameterValue (0, index, c);
    // Drive has no atomic because ProcessAudio evaluates it per block. The tone slots are shifted
    // by one, so knob 1 is tone[0].
    if (index >= 1)
        tone[index - 1].store (c, std::memory_order_relaxed);
}

void PreAmpModule::ApplyTone() noexcept
{
    for (int i = 0; i < 3; ++i)
    {
        const float v = tone[i].load (std::memory_order_relaxed);
        // Unchanged values are skipped, so the chains' tone setters run only after a change. Both
        // chains get the same value, which keeps left and right alike.
        if (v == appliedTone[i])
            continue;
        appliedTone[i] = v;
        for (AmpSetup* chain : { chain1.get(), chain2.get() })
        {
            if (i == 0)
                chain->SetLow (v);
            else if (i == 1)
                chain->SetMiddle (v);
            else
                chain->SetHigh (v);
        }
    }
}

void PreAmpModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
    chain1->Reset (rate);
    chain2->Reset (rate);
    for (int i = 0; i < 3; ++i)
    {
        // -1 lies outside the clamped range and so differs from any stored tone, which forces
        // ApplyTone to send all three values to the freshly reset chains.
        appliedTone[i] = -1.0f;
        tone[i].store (Evaluate (i + 1), std::memory_order_relaxed);
    }
    ApplyTone();
}

DedoridFrame* PreAmpModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (frame != nullptr)
        frame->reserved |= 1u;
    if (block == nullptr)
        return frame;
    const int n = (int) block->sampleCount;
    // 256 is the length of scratch; a longer block is returned unprocessed rather than overrunning
    // it.
    if (n > 256 || n <= 0)
        return frame;
    ApplyTone();
    const double g = PreGain (mode, Evaluate (0));
    pre_amp_detail::Scale (*block, n, (float) g);
    if (block->format == DedoridAudioBlock::Stereo && block->stereo != nullptr)
    {
        // The chain reads the copy in scratch while it writes its result over the channel. One
        // scratch serves both sides because they run one after the other.
        std::memcpy (scratch, block->stereo->left, sizeof (float) * (size_t) n);
        chain1->Process (scratch, block->stereo->left, n);
        std::memcpy (scratch, block->stereo->right, sizeof (float) * (size_t) n);
        chain2->Process (scratch, block->stereo->right, n);
    }
    else if (block->format == DedoridAudioBlock::Mono && block->mono != nullptr)
    {
        std::memcpy (scratch, block->mono->samples, sizeof (float) * (size_t) n);
        chain1->Process (scratch, block->mono->samples, n);
    }
    pre_amp_detail::Scale (*block, n, (float) PostGain (mode, g));
    return frame;
}

bool PreAmpModule::Save (ByteBuffer& out)
{
    if (storedParameters == nullptr)
        return true;
    const float time = hostApi->GetTime();
    for (int i = 0; i < 4; ++i)
    {
        const std::string key = std::string (pre_amp_detail::kKeys[i]) + " : ";
        out.AppendKeyFloat (key.c_str(), (*storedParameters)[i].Evaluate (time), true);
    }
    return true;
}

bool PreAmpModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    // Keys absent from the settings keep their current value, and a repeated key leaves its last
    // value.
    for (const auto& child : data.settings->children)
        for (int i = 0; i < 4; ++i)
            if (child->name == pre_amp_detail::kKeys[i])
                SetParameterValue (i, ReadUnitSetting (*child));
    return true;
}

bool PreAmpModule::LoadState (const void* data, int size)
{
    if (data == nullptr || size != 16)
        return false;
    float values[4];
    std::memcpy (values, data, sizeof (values));
    for (int i = 0; i < 4; ++i)
        SetParameterValue (i, values[i]);
    return true;
}

void PreAmpModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    const float time = hostApi->GetTime();
    for (int i = 0; i < 4; ++i)
    {
        const auto& k = pre_amp_detail::kKnobs[i];
        // Tone changes made on the panel have to pass through SetParameterValue to reach the
        // atomics; drive needs no such step.
        if (DrawParameterSprite (panel, mouse, i, k.x, k.y, k.w, k.h, (*storedParameters)[i].Evaluate (time)) && i >= 1)
            SetParameterValue (i, (*storedParameters)[i].Evaluate (time));
    }
}

void PreAmpModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index > 7)
    {
        DedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const float time = hostApi->GetTime();
    if (index >= 0 && index <= 3)
        texture->Knob ((*storedParameters)[index].Evaluate (time), false, GetStyle(), pre_amp_detail::kKnobs[index].label, nullptr, 0);
    else if (index == 5)
        texture->Knob ((*storedParameters)[5].Evaluate (time), false, GetStyle(), "...", nullptr, 0);
    else if (index == 7)
        texture->SymbolButton ((char) 83, false, false, GetStyle());
    (void) hovered;
}
