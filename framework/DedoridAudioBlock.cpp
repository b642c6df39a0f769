/*
 * Moves one block's audio between mono, stereo, eight-channel and deep form as callers ask for
 * them. `format` alone says which of the four buffers holds the current audio; the others stay
 * allocated and may still hold old samples. A conversion therefore reads its source while `format`
 * still names it, and changes `format` only once the target buffer exists. SumToMono is the common
 * read path: GetDeepBuffer fills the deep buffer through it, and CopyTo uses it for blocks that
 * are neither stereo nor eight-channel. Shift requests change no samples here; they only add up in
 * the eight-channel or deep buffer.
 */
#include "framework/DedoridAudioBlock.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace dedorid_audio_block_detail
{
constexpr int kDeepSampleCount = 128; // a deep buffer holds one engine step
// Up to 16 modules can register in a block without an allocation on the audio thread; clear()
// keeps the capacity, so this holds after each Reset too.
constexpr std::size_t kReservedModelModules = 16;
} // namespace dedorid_audio_block_detail

// --- Deep buffer ------------------------------------------------------------------------------

AbstractDeepBuffer::~AbstractDeepBuffer() = default;

void AbstractDeepBuffer::Reserved() noexcept {}

// Goes through Reset so that a new buffer and a reused one start from the same values. The reserve
// can throw; GetDeepBuffer catches that.
DeepBuffer::DeepBuffer()
{
    modelModules.reserve (dedorid_audio_block_detail::kReservedModelModules);
    Reset();
}

DeepBuffer::~DeepBuffer() = default;

// Has to cover every field: the object is reused from step to step, so a field added to the class
// but left out here would carry its last value into the next block.
void DeepBuffer::Reset() noexcept
{
    reserved = 13;
    audio.sampleCount = dedorid_audio_block_detail::kDeepSampleCount;
    std::fill (std::begin (audio.samples), std::end (audio.samples), 0.0f);
    shiftActive = 0;
    transpose = 0.0f;
    std::fill (std::begin (stringShift), std::end (stringShift), 0.0f);
    std::fill (std::begin (stringGain), std::end (stringGain), 1.0f);
    shapingParameter = 0.5f;
    swell = 0.0f;
    unusedParameter = 0.1f;
    variantParameter = 0.1f;
    // Drops the pointers only; the modules belong to someone else.
    modelModules.clear();
    reserved2 = 0;
    defaultDetune = 0.12f;
    unisonDetune = 0.0f;
    unisonMix = 0.5f;
    std::fill (std::begin (harmonicGain), std::end (harmonicGain), 1.0f);
    deepMask = 255;
    // Each node is replaced by a default one before Init, so nothing from the last use survives in
    // fields that Init might not touch.
    nodes[0] = ModulationNode {};
    nodes[0].Init (1);
    nodes[1] = ModulationNode {};
    nodes[1].Init (2);
    resynthesisState0 = 0;
    resynthesisState1 = 0;
    resynthesisLevel = 0.5;
    resynthesisState2 = 0;
    resynthesisState3 = 0;
    resynthesisValue = 0.0f;
    std::fill (std::begin (reservedFlags), std::end (reservedFlags), std::uint8_t { 0 });
    chromaticActive = 0;
}

// --- Block ------------------------------------------------------------------------------------

DedoridAudioBlock::DedoridAudioBlock (int sampleCount_) noexcept
    : sampleCount (sampleCount_)
{
}

// Buffers that were never made are null, and deleting null does nothing, so no tests are needed.
DedoridAudioBlock::~DedoridAudioBlock()
{
    format = None;
    delete eightChannel;
    delete stereo;
    delete mono;
    delete deep; // virtual destructor
}

// Requests add up: +12 from one module and -5 from another leave a transpose of 7. Outside the
// eight-channel format this can turn the block into a deep one as a side effect, and the request
// is dropped when GetDeepBuffer answers null.
void DedoridAudioBlock::RequestWholeBlockShift (float semitones, const void* context) noexcept
{
    // Needs its own branch because GetDeepBuffer refuses eight-channel blocks; context and sample
    // count play no part here.
    if (format == EightChannel)
    {
        if (eightChannel != nullptr)
        {
            eightChannel->transpose += semitones;
            eightChannel->shiftActive = 1;
        }
    }
    else if (DeepBuffer* buffer = GetDeepBuffer (context))
    {
        buffer->shiftActive = 1;
        buffer->transpose += semitones;
    }
}

DeepBuffer* DedoridAudioBlock::GetDeepBuffer (const void* context) noexcept
{
    // The count must be exactly 128 because the copy below reads 128 samples of `mix`, which
    // starts uninitialised and is filled only up to sampleCount.
    if (context == nullptr || format == None || format == EightChannel
        || sampleCount != dedorid_audio_block_detail::kDeepSampleCount)
        return nullptr;

    if (format == Deep && deep != nullptr)
        return deep; // every module of the block shares one deep buffer

    // Mix before touching anything, so a failed allocation leaves the block as it was.
    float mix[MonoBuffer::kCapacity];
    SumToMono (mix);

    if (deep != nullptr)
    {
        // Held from an earlier step of a block kept across steps: start it afresh.
        deep->Reset();
    }
    else
    {
        // Both the object and the reserve in its constructor can throw, and an exception leaving
        // this noexcept method would end the program.
        try
        {
            deep = new DeepBuffer();
        }
        catch (...)
        {
            return nullptr;
        }
    }

    std::copy (mix, mix + dedorid_audio_block_detail::kDeepSampleCount, deep->audio.samples);
    // Set only after the mix is taken: for a deep block SumToMono writes zeros. The former mono or
    // stereo buffer stays allocated but is no longer the current audio.
    format = Deep;
    sampleCount = dedorid_audio_block_detail::kDeepSampleCount;
    return deep;
}

// The output needs room for the block's count, up to 256 samples; nothing past the count is
// written, so a caller that reads further must zero its array first, as CopyTo does. Channels are
// added without scaling: 0.5 left and 0.5 right give 1.0. A format whose buffer is missing falls
// through to the zeros at the end.
void DedoridAudioBlock::SumToMono (float* output) const noexcept
{
    const int n = std::clamp (sampleCount, 0, MonoBuffer::kCapacity);
    switch (format)
    {
        case Mono:
            if (mono != nullptr)
            {
                std::copy (mono->samples, mono->samples + n, output);
                return;
            }
            break;
        case Stereo:
            if (stereo != nullptr)
            {
                for (int i = 0; i < n; ++i)
                    output[i] = stereo->left[i] + stereo->right[i];
                return;
            }
            break;
        case EightChannel:
            if (eightChannel != nullptr)
            {
                // Pair 0 first, then pairs 1..3 added in turn, all over the block's count.
                const auto& p = eightChannel->pairs;
                for (int i = 0; i < n; ++i)
                    output[i] = p[0].first[i] + p[0].second[i];
                for (int k = 1; k < 4; ++k)
                    for (int i = 0; i < n; ++i)
                        output[i] += p[k].first[i] + p[k].second[i];
                return;
            }
            break;
        default:
            break;
    }
    std::fill (output, output + n, 0.0f);
}

// Changes the samples themselves and leaves commonGain and stringGain alone, so those gains still
// apply on top. The clamp keeps the loop inside the arrays: a count of 300 scales 256 samples, a
// negative one none.
void ScaleEightChannelAudio (EightChannelBuffer& buffer, float gain) noexcept
{
    for (auto& pair : buffer.pairs)
    {
        const int n = std::clamp (pair.sampleCount, 0, MonoBuffer::kCapacity);
        for (int i = 0; i < n; ++i)
        {
            pair.first[i] *= gain;
            pair.second[i] *= gain;
        }
    }
}

// --- Format conversions -----------------------------------------------------------------------

StereoBuffer* DedoridAudioBlock::MakeStereo() noexcept
{
    // A failed allocation returns before `format` changes, so the block keeps its audio and stays
    // usable.
    if (stereo == nullptr)
    {
        stereo = new (std::nothrow) StereoBuffer();
        if (stereo == nullptr)
            return nullptr;
        stereo->sampleCount = sampleCount;
    }

    const int count = std::clamp ((int) sampleCount, 0, MonoBuffer::kCapacity);
    switch (format)
    {
        case Deep:
            std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
            std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
            break;
        case EightChannel:
            // The loops below add into left, so it has to start at zero.
            std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
            std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
            if (eightChannel != nullptr)
            {
                for (const auto& pair : eightChannel->pairs)
                    for (int i = 0; i < count; ++i)
                    {
                        // Both channels of a pair go to the left, since they are two strings and
                        // not two sides: eight channels at 0.1 give 0.8, which is then copied to
                        // the right.
                        stereo->left[i] += pair.first[i];
                        stereo->left[i] += pair.second[i];
                    }
            }
            std::copy_n (stereo->left, std::clamp ((int) stereo->sampleCount, 0, MonoBuffer::kCapacity), stereo->right);
            break;
        case Mono:
            if (mono != nullptr)
            {
                std::copy_n (mono->samples, count, stereo->left);
                std::copy_n (mono->samples, count, stereo->right);
            }
            break;
        default:
            break;
    }
    format = Stereo;
    return stereo;
}

EightChannelBuffer* DedoridAudioBlock::MakeEightChannel() noexcept
{
    // Unlike MakeStereo, this carries no audio over: a mono or stereo block comes out silent, so a
    // caller that still needs the sound must take it first, for example with SumToMono.
    if (eightChannel == nullptr)
    {
        eightChannel = new (std::nothrow) EightChannelBuffer();
        if (eightChannel == nullptr)
            return nullptr;
        for (auto& pair : eightChannel->pairs)
            pair.sampleCount = sampleCount;
        eightChannel->mixLength = std::min ((int) sampleCount, MonoBuffer::kCapacity);
        eightChannel->shiftActive = 0;
        eightChannel->synthesized = 0;
        ClearEightChannel (*eightChannel);
    }
    // Lets several modules call this in turn without wiping what earlier ones wrote.
    if (format == EightChannel)
        return eightChannel;

    format = EightChannel;
    // A buffer kept from earlier use still holds its old samples, pitches, gains and shifts.
    ClearEightChannel (*eightChannel);
    return eightChannel;
}

// Clears the full 256 samples whatever the pair counts say, and leaves those counts as they are.
// Gains return to 1 and shifts to 0, the values that change nothing.
void DedoridAudioBlock::ClearEightChannel (EightChannelBuffer& data) noexcept
{
    for (auto& pair : data.pairs)
    {
        std::fill (std::begin (pair.first), std::end (pair.first), 0.0f);
        std::fill (std::begin (pair.second), std::end (pair.second), 0.0f);
    }
    std::fill (std::begin (data.stringPitch), std::end (data.stringPitch), 0.0f);
    data.commonGain = 1.0f;
    data.transpose = 0.0f;
    std::fill (std::begin (data.stringGain), std::end (data.stringGain), 1.0f);
    std::fill (std::begin (data.stringShift), std::end (data.stringShift), 0.0f);
}

// --- Clearing, fading in and copying ------------------------------------------------------------

void DedoridAudioBlock::Clear() noexcept
{
    // The format stays as it is, so later modules find a silent block of the same kind and not an
    // empty one.
    switch (format)
    {
        case Mono:
            if (mono != nullptr)
                std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
            break;
        case Stereo:
            if (stereo != nullptr)
            {
                std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
                std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
            }
            break;
        case EightChannel:
            if (eightChannel != nullptr)
                ClearEightChannel (*eightChannel);
            break;
        default:
            break;
    }
}

namespace dedorid_audio_block_detail
{
// Gain from 0.0001 rising by 10000^(1/count) per sample, in double; count is clamped to the
// buffer's capacity.
inline void FadeInChannels (float* first, float* second, int count) noexcept
{
    count = std::clamp (count, 0, MonoBuffer::kCapacity);
    // Also keeps the division below from dividing by zero.
    if (count == 0)
        return;
    // Sample i gets 0.0001 * 10000^(i / count): with a count of 128, sample 0 gets 0.0001 and
    // sample 64 gets 0.01. Full gain would fall on the sample after the last, so the next block
    // can follow on unscaled.
    const double ratio = std::pow (10000.0, 1.0 / count);
    double gain = 0.0001;
    for (int i = 0; i < count; ++i)
    {
        first[i] = static_cast<float> (first[i] * gain);
        if (second != nullptr)
            second[i] = static_cast<float> (second[i] * gain);
        gain *= ratio;
    }
}
} // namespace dedorid_audio_block_detail

// Works in place and starts the ramp anew on each call, so a second call on the same audio fades
// it twice, and calls on successive blocks do not join into one longer fade.
void DedoridAudioBlock::FadeIn() noexcept
{
    using dedorid_audio_block_detail::FadeInChannels;
    switch (format)
    {
        case Mono:
            if (mono != nullptr)
                FadeInChannels (mono->samples, nullptr, mono->sampleCount);
            break;
        case Stereo:
            if (stereo != nullptr)
                FadeInChannels (stereo->left, stereo->right, stereo->sampleCount);
            break;
        case EightChannel:
            if (eightChannel != nullptr)
                for (auto& pair : eightChannel->pairs)
                    FadeInChannels (pair.first, pair.second, pair.sampleCount);
            break;
        default:
            break;
    }
}

void DedoridAudioBlock::CopyTo (DedoridAudioBlock& destination) const noexcept
{
    // Copying a stereo block onto itself would zero the samples before reading them. From a deep
    // block the destination keeps both its audio and its format.
    if (&destination == this || format == Deep)
        return;

    if (format == EightChannel)
    {
        // A destination in another format is cleared by this call, so its gains and shifts go back
        // to their defaults; one that is already eight-channel keeps them.
        EightChannelBuffer* target = destination.MakeEightChannel();
        if (target == nullptr || eightChannel == nullptr)
            return;
        for (int p = 0; p < 4; ++p)
        {
            std::copy (std::begin (eightChannel->pairs[p].first), std::end (eightChannel->pairs[p].first),
                       target->pairs[p].first);
            std::copy (std::begin (eightChannel->pairs[p].second), std::end (eightChannel->pairs[p].second),
                       target->pairs[p].second);
        }
        std::copy (std::begin (eightChannel->stringPitch), std::end (eightChannel->stringPitch), target->stringPitch);
        return;
    }

    // Bounded by the capacity that source and target arrays share, so a destination longer than
    // the source still reads inside the source array.
    const int count = std::clamp ((int) destination.sampleCount, 0, MonoBuffer::kCapacity);
    if (format == Stereo)
    {
        StereoBuffer* target = destination.MakeStereo();
        if (target == nullptr)
            return;
        // Removes what MakeStereo has just converted from the destination's former audio, and
        // leaves silence if the source has no stereo buffer.
        std::fill (std::begin (target->left), std::end (target->left), 0.0f);
        std::fill (std::begin (target->right), std::end (target->right), 0.0f);
        if (stereo != nullptr)
        {
            std::copy_n (stereo->left, count, target->left);
            std::copy_n (stereo->right, count, target->right);
        }
        return;
    }

    // Mono or no audio: the mono mix over this block's count, zeros beyond it.
    float mix[MonoBuffer::kCapacity] {};
    SumToMono (mix);
    if (destination.mono == nullptr)
    {
        destination.mono = new (std::nothrow) MonoBuffer();
        if (destination.mono == nullptr)
            return;
        destination.mono->sampleCount = count;
    }
    // A source without audio thus leaves the destination as silent mono, not as an empty block.
    destination.format = Mono;
    std::fill (std::begin (destination.mono->samples), std::end (destination.mono->samples), 0.0f);
    // With 64 samples here and 128 in the destination, samples 64 to 127 come out as zeros.
    std::copy_n (mix, count, destination.mono->samples);
}
