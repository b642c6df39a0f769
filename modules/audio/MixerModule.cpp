#include "modules/audio/MixerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "framework/ParameterCable.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace mixer_module_detail
{
constexpr float kHalfPi = 1.5707963267948966f;
constexpr int kMaxLinkDepth = 100;

struct ParameterSpec
{
    const char* name;
    float initial;
};
constexpr ParameterSpec kParameters[] = {
    { "Chain 1 volume", 0.0f },      { "Chain 2 volume", 0.0f },      { "Chain 3 volume", 0.0f },
    { "Master chain volume", 0.7f }, { "Chain 1 stereo pan", 0.5f }, { "Chain 2 stereo pan", 0.5f },
    { "Chain 3 stereo pan", 0.5f },
};

// Mean of the squares of the first n samples, at least 1e-5.
inline float MeanSquare (const float* x, int n) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += x[i] * x[i];
    return std::max (n > 0 ? sum / (float) n : 0.0f, 1e-5f);
}

int OwnSlot (ModuleAPI& api) noexcept
{
    int slot = 0;
    api.GetSlotIndex (&slot);
    return slot;
}
} // namespace mixer_module_detail

namespace Mixer
{
MixerModule::MixerModule (ModuleAPI& api, int slot, const LoadData& data) : DedoridModule (api, 2), ownSlot (slot)
{
    using namespace mixer_module_detail;
    for (int i = 0; i < (int) std::size (kParameters); ++i)
    {
        api.SetParameterName (0, i, kParameters[i].name);
        api.SetParameterValue (0, i, kParameters[i].initial);
    }
    for (int i = 0; i < 20; ++i)
        api.SetSlotSetting (0, i, 4);
    for (int i = 4; i <= 6; ++i)
        api.SetSlotSetting (0, i, 3);
    // The remembered values are the defaults: chain 2 records 0, and only then rises to unity.
    api.RememberParameters (0);
    api.SetParameterValue (0, 1, 0.7f);

    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

MixerModule::MixerModule (ModuleAPI& api, const LoadData& data) : MixerModule (api, mixer_module_detail::OwnSlot (api), data)
{
}

MixerModule::~MixerModule() = default;

float MixerModule::VolumeGain (float volume) noexcept
{
    const float r = volume / kUnityVolume;
    return r * r;
}

void MixerModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
}

void MixerModule::UpdateShareWeights (const DedoridAudioBlock& block) noexcept
{
    using namespace mixer_module_detail;
    if (liveParameters == nullptr || block.eightChannel == nullptr)
        return;
    const auto& data = *block.eightChannel;
    const int n = std::clamp ((int) block.sampleCount, 0, 256);
    float ms[3] {};
    int linked[3] {};
    bool anyLinked[3] {};
    for (int m = 0; m < 3; ++m)
    {
        const ModulationNode& node = (*liveParameters)[m];
        if (node.type != ModulationNode::Link || node.linkSlot != ownSlot)
            continue;
        // Follow the chain of links to its last link; it too must be hosted by this module.
        const ModulationNode* last = &node;
        for (int depth = 0; depth < kMaxLinkDepth && last->linkTarget != nullptr
                            && last->linkTarget->type == ModulationNode::Link;
             ++depth)
            last = last->linkTarget;
        const int t = node.linkParameter;
        // A source outside the three chain volumes has no share: the link is ignored.
        if (last->linkSlot != ownSlot || t < 0 || t > 2)
            continue;
        anyLinked[m] = true;
        linked[m] = t;
        ms[m] = MeanSquare (data.pairs[m].first, n);
        ms[t] = MeanSquare (data.pairs[t].first, n);
    }
    const float total = ms[0] + ms[1] + ms[2];
    if (total > 1e-5f)
    {
        for (int m = 0; m < 3; ++m)
            if (anyLinked[m])
            {
                shareWeights[m] = 0.9f * shareWeights[m] + 0.1f * ms[m] / total;
                shareWeights[linked[m]] = 0.9f * shareWeights[linked[m]] + 0.1f * ms[linked[m]] / total;
            }
    }
    else
        shareWeights[0] = shareWeights[1] = shareWeights[2] = 1.0f;
}

DedoridFrame* MixerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    using namespace mixer_module_detail;
    if (block == nullptr || block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
        return frame;
    EightChannelBuffer& data = *block->eightChannel;
    const int count = std::clamp ((int) block->sampleCount, 0, 256);

    UpdateShareWeights (*block);

    for (int i = 0; i < 3; ++i)
    {
        const float volume = shareWeights[i] != 1.0f ? shareWeights[i] : GetParameterValue (i, true);
        const float pan = GetParameterValue (i + 4, true);
        const float g = VolumeGain (volume);
        currentLeft[i] = g * std::sin ((1.0f - pan) * kHalfPi);
        currentRight[i] = g * std::sin (pan * kHalfPi);
    }
    currentLeft[3] = currentRight[3] = VolumeGain (GetParameterValue (3, true));

    for (int p = 0; p < 3; ++p)
    {
        ChannelPair& pair = data.pairs[p];
        const int n = std::clamp ((int) pair.sampleCount, 0, 256);
        const float stepL = n > 0 ? (currentLeft[p] - previousLeft[p]) / (float) n : 0.0f;
        const float stepR = n > 0 ? (currentRight[p] - previousRight[p]) / (float) n : 0.0f;
        for (int k = 0; k < n; ++k)
        {
            pair.first[k] *= previousLeft[p] + (float) k * stepL;
            pair.second[k] *= previousRight[p] + (float) k * stepR;
        }
    }

    const float stepL = count > 0 ? (currentLeft[3] - previousLeft[3]) / (float) count : 0.0f;
    const float stepR = count > 0 ? (currentRight[3] - previousRight[3]) / (float) count : 0.0f;
    for (int k = 0; k < count; ++k)
    {
        float left = 0.0f, right = 0.0f;
        for (const auto& pair : data.pairs)
        {
            left += pair.first[k];
            right += pair.second[k];
        }
        mixLeft[k] = left * (previousLeft[3] + (float) k * stepL);
        mixRight[k] = right * (previousRight[3] + (float) k * stepR);
    }

    if (block->stereo == nullptr)
    {
        block->stereo = new (std::nothrow) StereoBuffer();
        if (block->stereo == nullptr)
            return frame;
        block->stereo->sampleCount = block->sampleCount;
    }
    StereoBuffer& stereo = *block->stereo;
    block->format = DedoridAudioBlock::Stereo;
    std::fill (std::begin (stereo.left), std::end (stereo.left), 0.0f);
    std::fill (std::begin (stereo.right), std::end (stereo.right), 0.0f);
    std::copy_n (mixLeft, count, stereo.left);
    std::copy_n (mixRight, count, stereo.right);

    float highest = 0.0f;
    for (int k = 0; k < count; ++k)
        highest = std::max ({ highest, stereo.left[k], stereo.right[k] });
    // Relaxed: the meter reads one float, nothing else is published with it.
    peak.store (highest, std::memory_order_relaxed);

    std::copy (std::begin (currentLeft), std::end (currentLeft), previousLeft);
    std::copy (std::begin (currentRight), std::end (currentRight), previousRight);
    return frame;
}

bool MixerModule::Save (ByteBuffer& out)
{
    struct Block
    {
        const char* name;
        int gain;
        int pan;
    };
    constexpr Block blocks[] = { { "chainA :\n", 0, 4 }, { "chainB :\n", 1, 5 }, { "chainC :\n", 2, 6 }, { "output :\n", 3, -1 } };
    for (const auto& b : blocks)
    {
        out.AppendString (b.name);
        out.AppendString ("{\n");
        SaveParameterCable (out, "gain", b.gain);
        if (b.pan >= 0)
            SaveParameterCable (out, "pan", b.pan);
        out.AppendString ("}\n");
    }
    return true;
}

bool MixerModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return true;
    ModulationNode defaultNode;
    defaultNode.Init (ModulationNode::Scalar);
    for (const auto& child : data.settings->children)
    {
        int gain = -1, pan = -1;
        if (child->name == "chainA")
            gain = 0, pan = 4;
        else if (child->name == "chainB")
            gain = 1, pan = 5;
        else if (child->name == "chainC")
            gain = 2, pan = 6;
        else if (child->name == "output")
            gain = 3;
        else
            continue;
        if (const PatchNode* node = child->FindChild ("gain"))
            LoadParameterCable (*this, *node, gain, defaultNode);
        if (pan >= 0)
            if (const PatchNode* node = child->FindChild ("pan"))
                LoadParameterCable (*this, *node, pan, defaultNode);
    }
    return true;
}
} // namespace Mixer
