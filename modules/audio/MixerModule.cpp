/*
 * Mixes three stereo chains into one stereo signal and draws the mixer's panel. ProcessAudio takes
 * its gains from the parameters, or from share weights while a chain volume is linked within this
 * module, ramps each pair to them, sums under the master gain and lets CaptureWaveform pick a
 * pitch-aligned window from the chain histories. ObserveFrame copies windows and levels to the set
 * that Render draws. SetupPanel has to find the chains and fill the static textures before Render
 * can show them. Parameters 0 to 2 are the chain volumes, 3 is the master and 4 to 6 are the pans,
 * in Save and Load too.
 */
#include "modules/audio/MixerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "framework/SlotRecord.h"
#include "modules/audio/PanelWidgets.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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
    // The floor lets the shares of linked chains be computed in silence: two silent chains count
    // as 1e-5 each and get half each, with no division by zero.
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += x[i] * x[i];
    return std::max (n > 0 ? sum / (float) n : 0.0f, 1e-5f);
}

// Meter-scale ticks and labels.
constexpr float kTickDecibels[] = { 6.0f, 3.0f, 0.0f, -3.0f, -6.0f, -12.0f, -24.0f, -120.0f };
struct ScaleLabel
{
    const char* text;
    float decibels;
};
constexpr ScaleLabel kScaleLabels[] = { { "+6", 6.0f },    { "+3", 3.0f },     { "+0", 0.0f }, { "-6", -6.0f },
                                        { "-12", -12.0f }, { "-24", -24.0f }, { "-90", -90.0f } };
constexpr Rect kMeterArea { 0.1f, 0.13f, 0.8f, 0.4f };
constexpr uint32_t kPeakRed = 0xFFFF3030u;

uint32_t ArgbOf (ColourRGBA c) noexcept
{
    return ((uint32_t) c.a << 24) | ((uint32_t) c.r << 16) | ((uint32_t) c.g << 8) | c.b;
}

uint32_t GreyArgb (float level) noexcept { return ArgbOf (GreyColour (level)); }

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
    meterBar = api.NewTexture (1);
    meterScale = api.NewTexture (1);
    frameTexture = api.NewTexture (1);

    // Stored values come last so that they win over the defaults above. Load returns true whenever
    // it is called here, so the state block is read only when there are no settings.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

MixerModule::MixerModule (ModuleAPI& api, const LoadData& data) : MixerModule (api, mixer_module_detail::OwnSlot (api), data)
{
}

MixerModule::~MixerModule() = default;

// Square law: kUnityVolume gives gain 1, half of it 0.25 (about -12 dB) and 0 silence. Render
// takes the root of this gain to place a fader, which undoes the square.
float MixerModule::VolumeGain (float volume) noexcept
{
    const float r = volume / kUnityVolume;
    return r * r;
}

// Takes the same 1 - 0.7 * sqrt(amplitude) curve as the meter bars in Render and squeezes it into
// 0.1 to 0.9 of the texture, with y growing downwards. 0 dB lands at 0.3 * 0.8 + 0.1 = 0.34, +6 dB
// near 0.11 and -120 dB near 0.9.
float MixerModule::ScaleHeight (float decibels) noexcept
{
    return (1.0f - 0.7f * std::sqrt (std::pow (10.0f, decibels / 20.0f))) * 0.8f + 0.1f;
}

void MixerModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
}

// Gives linked chain volumes a share by loudness: the mean square of a chain over the sum for the
// chains involved, smoothed from block to block. Levels come from the first channel of each pair.
// ProcessAudio and Render read a weight of exactly 1 as "no share" and use the parameter instead.
// Without live parameters the weights stay as they are.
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
        // The depth limit ends the walk when links form a circle.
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
    // With no accepted link the total is 0 and the weights go back to 1 at once. Two chains with
    // mean squares 0.03 and 0.01 have the shares 0.75 and 0.25.
    if (total > 1e-5f)
    {
        for (int m = 0; m < 3; ++m)
            if (anyLinked[m])
            {
                // Moves a tenth of the way per block: from 1 towards 0.75 the first step gives
                // 0.975, and about 22 blocks cover 90 percent.
                shareWeights[m] = 0.9f * shareWeights[m] + 0.1f * ms[m] / total;
                shareWeights[linked[m]] = 0.9f * shareWeights[linked[m]] + 0.1f * ms[linked[m]] / total;
            }
    }
    else
        shareWeights[0] = shareWeights[1] = shareWeights[2] = 1.0f;
}

// Scales the three pairs in place and switches the block to stereo. A block in another format
// passes through untouched.
DedoridFrame* MixerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    using namespace mixer_module_detail;
    if (block == nullptr || block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
        return frame;
    EightChannelBuffer& data = *block->eightChannel;
    const int count = std::clamp ((int) block->sampleCount, 0, 256);

    // Has to come before the gain loops: it measures the samples while they are unscaled and
    // yields the weights that the next loop reads.
    UpdateShareWeights (*block);

    for (int i = 0; i < 3; ++i)
    {
        const float volume = shareWeights[i] != 1.0f ? shareWeights[i] : GetParameterValue (i, true);
        const float pan = GetParameterValue (i + 4, true);
        const float g = VolumeGain (volume);
        // Constant-power pan: the squares of the two factors add up to g squared. Pan 0.5 gives
        // 0.707 g on each side, pan 0 is all left and pan 1 all right.
        currentLeft[i] = g * std::sin ((1.0f - pan) * kHalfPi);
        currentRight[i] = g * std::sin (pan * kHalfPi);
    }
    currentLeft[3] = currentRight[3] = VolumeGain (GetParameterValue (3, true));

    for (int p = 0; p < 3; ++p)
    {
        ChannelPair& pair = data.pairs[p];
        const int n = std::clamp ((int) pair.sampleCount, 0, 256);
        // The gain moves linearly across the block to avoid an audible jump. From 0 to 1 over 64
        // samples the step is 1/64: the first sample gets 0, the last 63/64, and the next block
        // begins at 1.
        const float stepL = n > 0 ? (currentLeft[p] - previousLeft[p]) / (float) n : 0.0f;
        const float stepR = n > 0 ? (currentRight[p] - previousRight[p]) / (float) n : 0.0f;
        for (int k = 0; k < n; ++k)
        {
            pair.first[k] *= previousLeft[p] + (float) k * stepL;
            pair.second[k] *= previousRight[p] + (float) k * stepR;
        }
        // The history keeps the newest samples last: shift by the pair's count and append.
        float* history = histories[p];
        // memmove, because source and destination overlap; kHistoryLength must be at least 256,
        // the largest n. What is appended is the mono sum after the chain gain but before the
        // master gain.
        std::memmove (history, history + n, (size_t) (kHistoryLength - n) * sizeof (float));
        for (int k = 0; k < n; ++k)
            history[kHistoryLength - n + k] = pair.first[k] + pair.second[k];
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
        // nothrow, because an exception leaving this noexcept method would end the program. If no
        // memory is found, the block keeps its eight-channel format.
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

    // The targets become the starting points of the next block's ramps, so this must follow both
    // ramp loops. CaptureWaveform in turn needs the histories filled above.
    std::copy (std::begin (currentLeft), std::end (currentLeft), previousLeft);
    std::copy (std::begin (currentRight), std::end (currentRight), previousRight);
    CaptureWaveform (frame, count);
    return frame;
}

// Keeps the traces standing still: the window start moves back with the shifted histories, then
// ahead by whole periods of the first voice until it is in range again. Position 10, a block of 64
// and a period of 100 give -54, then 46. Without a voice the position is not moved.
void MixerModule::CaptureWaveform (const DedoridFrame* frame, int count) noexcept
{
    if (frame != nullptr && frame->voiceCount > 0)
    {
        readPosition -= (float) count;
        const double f0 = MidiToHz ((double) frame->voices[0].pitch.Current());
        const float period = f0 > 0.0 ? (float) ((double) sampleRate / f0) : 0.0f;
        // Without a usable period (no rate yet, a pitch far out of range) the position would
        // never come back to 0: it restarts at the newest-but-1023 window instead.
        if (! (period > 0.0f) || ! std::isfinite (period))
            readPosition = 0.0f;
        else
            while (std::floor (readPosition + 0.5f) < 0.0f)
                readPosition += period;
    }
    const int s = std::max (0, (int) std::floor (readPosition + 0.5f));
    // A long period can push the start past kLastWindowStart; the previous windows and levels then
    // stay in place.
    if (s > kLastWindowStart)
        return;
    // The histories already contain the chain gains, so only the master is left to apply.
    const float master = VolumeGain (GetParameterValue (3, true));
    for (int j = 0; j < kWindowPoints; ++j)
    {
        float sum = 0.0f;
        for (int c = 0; c < 3; ++c)
        {
            windows[c][j] = histories[c][s + kWindowStride * j];
            sum += windows[c][j];
        }
        windows[3][j] = sum * master;
    }
    for (int c = 0; c < 4; ++c)
    {
        float squares = 0.0f;
        for (float x : windows[c])
            squares += x * x;
        windowRms[c] = std::sqrt (squares / (float) kWindowPoints);
    }
}

void MixerModule::ObserveFrame (const DedoridFrame*) noexcept
{
    std::memcpy (shownWindows, windows, sizeof shownWindows);
    std::memcpy (shownRms, windowRms, sizeof shownRms);
}

bool MixerModule::ChainSwitchedOn (int index) const noexcept
{
    if (index >= chainCount)
        return false;
    const ParameterBlock* block = hostApi->GetStoredParameters (chainSlots[index]);
    return block != nullptr && (*block)[0].Evaluate (hostApi->GetTime()) >= 0.5f;
}

// Grey 0.7 stands for no chain at that index, grey 0.1 for a chain that is off. The master column,
// index 3, is therefore light grey unless a fourth chain was found.
uint32_t MixerModule::ChainColour (int index) const noexcept
{
    using namespace mixer_module_detail;
    if (index >= chainCount)
        return GreyArgb (0.7f);
    if (! ChainSwitchedOn (index))
        return GreyArgb (0.1f);
    const SlotRecord* record = hostApi->GetSlotRecord (chainSlots[index]);
    return record != nullptr ? record->panelLayout.colourWord : GreyArgb (0.7f);
}

void MixerModule::DrawMeterScale() noexcept
{
    using namespace mixer_module_detail;
    if (meterScale == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    meterScale->Clear();
    DrawList& colour = meterScale->GetLayer (0);
    colour.FillRectColoured (0.0f, 0.05f, 1.0f, 0.94f, 0.0f, GreyColour (style.backgroundGrey));
    colour.SetColour (GreyColour (style.foregroundGrey * 0.5f));
    for (float db : kTickDecibels)
    {
        const float h = ScaleHeight (db);
        colour.Line (0.19f, h, 0.81f, h, 0.004f);
    }
    for (int j = 0; j < 4; ++j)
    {
        // Centre of column j, mapped to the 0.1 to 0.9 across which Render spreads its columns,
        // less half the slot's width: 0.2 - 0.0133 for j = 0. The slots thus lie behind the bars.
        const float x = ((float) j * 0.25f + 0.125f) * 0.8f + 0.1f - 0.013333334f;
        colour.FillRectColoured (x, 0.1f, 0.026666667f, 0.8f, 0.0f, GreyColour (0.0f));
        colour.FrameRectColoured (x, 0.1f, 0.026666667f, 0.8f, 0.0f, 0.004f,
                                  GreyColour (style.backgroundGrey - 0.15f));
    }
    colour.SetColour (GreyColour (style.foregroundGrey));
    for (const auto& label : kScaleLabels)
    {
        const float h = ScaleHeight (label.decibels);
        colour.Text (label.text, 0.02f, h - 0.05f, 0.1f, 0.1f, 1, 1);
        colour.Text (label.text, 0.88f, h - 0.05f, 0.1f, 0.1f, 1, 1);
    }
}

void MixerModule::SetupPanel (const std::string& caption)
{
    using namespace mixer_module_detail;
    DedoridModule::SetupPanel (caption);
    if (frameTexture != nullptr)
        DrawFramedOutline (*frameTexture);
    if (meterBar != nullptr)
        DrawBarFill (*meterBar);
    // Counted afresh at each call. Chains are packed in slot order: if only the second and third
    // chain slots hold one, they get index 0 and 1.
    chainCount = 0;
    for (int s = kFirstChainSlot; s <= kLastChainSlot; ++s)
        if (const SlotRecord* record = hostApi->GetSlotRecord (s))
            if (record->moduleId.load() != 0 && record->loadName == "Chain")
                chainSlots[chainCount++] = s;
    DrawMeterScale();
}

void MixerModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    using namespace mixer_module_detail;
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    const float time = hostApi->GetTime();
    const Sprite area = Sprite::At (panel, kMeterArea.x, kMeterArea.y, kMeterArea.w, kMeterArea.h);
    // Starts with the master because its turn draws the scale across the full panel width; drawn
    // later, it would cover the bars and faders of the other columns.
    for (int b = 3; b >= 0; --b)
    {
        uint32_t colour = ChainColour (b);
        if (b == 3)
        {
            if (meterScale != nullptr)
                hostApi->DrawSprite (Sprite::At (panel, 0.0f, kMeterArea.y - 0.1f * kMeterArea.h, 1.0f, 1.2f * kMeterArea.h),
                                     meterScale, 0.0f, 0.0f);
            if (GetPeak() > 0.5f)
                colour = kPeakRed;
        }
        const Sprite column = area.Column (b, 4);
        hostApi->SetColour (colour);
        const float top = 1.0f - 0.7f * std::sqrt (std::max (shownRms[b], 0.0f));
        if (meterBar != nullptr)
            hostApi->DrawSprite (Sprite::At (column, 0.44f, top, 0.12f, 1.0f - top), meterBar, 0.0f, 0.0f);

        // While a share is running the fader shows it in place of the parameter.
        const float volume = b <= 2 && shareWeights[b] != 1.0f ? shareWeights[b] : (*storedParameters)[b].Evaluate (time);
        // Same curve as the meter bar, less 0.2 for half the handle's height: at gain 1 the
        // handle's centre is at 0.3, where a bar of RMS 1 ends.
        const Sprite handle = Sprite::At (column, 0.0f, 1.0f - 0.7f * std::sqrt (VolumeGain (volume)) - 0.2f, 1.0f, 0.4f);
        DragParameterVertical (*hostApi, handle, b, (*storedParameters)[b], mouse);
        if (knobTextures[b] != nullptr)
            hostApi->DrawSprite (handle, knobTextures[b], 0.0f, 0.0f);
        hostApi->AddParameterSpot (0, b, handle);

        if (b <= 2)
        {
            // The pan control below the column: two tick strips shifted apart by the pan.
            const int parameter = b + 4;
            const float pan = (*storedParameters)[parameter].Evaluate (time);
            const Sprite control = Sprite::At (column, 0.05f, 1.03f, 0.9f, 0.12f);
            DragParameter (*hostApi, control, parameter, (*storedParameters)[parameter], mouse);
            // At pan 0.5 the two strips meet edge to edge; at 1 each has moved outwards by a
            // quarter of the control's width, and at 0 both start at 0.25, one over the other.
            if (knobTextures[parameter] != nullptr)
                hostApi->DrawSprite (Sprite::At (control, 0.5f * (0.5f - pan), 0.0f, 0.5f, 1.0f),
                                     knobTextures[parameter], 0.0f, 0.0f);
            if (knobTextures[parameter + 3] != nullptr)
                hostApi->DrawSprite (Sprite::At (control, 0.5f + 0.5f * (pan - 0.5f), 0.0f, 0.5f, 1.0f),
                                     knobTextures[parameter + 3], 0.0f, 0.0f);
            hostApi->AddParameterSpot (0, parameter, control);
        }
    }

    const Sprite frameArea = Sprite::At (panel, 0.025f, 0.78f, 0.95f, 0.23f);
    if (frameTexture != nullptr)
        hostApi->DrawSprite (frameArea, frameTexture, 0.0f, 0.0f);
    const Sprite inner = frameArea.ScaleCentred (0.95f);
    for (int c = 0; c < std::min (chainCount, 3); ++c)
    {
        if (! ChainSwitchedOn (c))
            continue;
        for (int i = 0; i < kWindowPoints; ++i)
        {
            const float x = shownWindows[c][i];
            // Sample 1 maps to the top (0), 0 to the middle and -1 to the bottom (1); values
            // beyond are held at the edge.
            lines[c][i] = x > 1.0f ? 0.0f : std::min (0.5f - 0.5f * x, 1.0f);
        }
        const float weight = shareWeights[c] != 1.0f ? shareWeights[c] : (*storedParameters)[c].Evaluate (time);
        hostApi->SetColour (ChainColour (c));
        hostApi->DrawLines (inner, lines[c], kWindowPoints, weight * 0.1f, 0.0f, 1.0f);
    }
}

void MixerModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    if (index >= 0 && index <= 3)
        DrawFaderBody (*texture, hovered, GetStyle());
    else if (index >= 4 && index <= 9)
    {
        const float v = (*storedParameters)[index].Evaluate (hostApi->GetTime());
        char text[16];
        std::snprintf (text, sizeof text, "%d", (int) std::floor (100.0f * v + 0.5f));
        DrawTickStrip (*texture, index <= 6 ? 1 : 0, GetStyle(), text);
    }
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}

// Writes the four blocks under the names that Load looks for; a name changed in only one of the
// two would be skipped on loading. A pan of -1 marks the output, which has none.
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

// Takes the blocks in any order and skips unknown names. A missing block or entry leaves its
// parameter as it was, for instance at the constructor's default.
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
