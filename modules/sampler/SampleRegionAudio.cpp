// SampleRegion::LoadAudio: a region's frames read from an audio reader, its loop settled.

#include "modules/sampler/SampleGroupLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sample_region_audio_detail
{
void Release (std::vector<float>& channel)
{
    std::vector<float>().swap (channel);
}

bool HoldsOutOfRange (const std::vector<float>& channel, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (std::abs (channel[(size_t) i]) > 1.0f)
            return true;
    return false;
}

// The first index in [from, to) whose summed magnitude of both channels is the smallest and
// below 100; 0 when there is none.
int32_t QuietestIndex (const SampleRegion& region, int64_t from, int64_t to)
{
    int32_t found = 0;
    float best = 100.0f;
    for (int64_t i = std::max<int64_t> (from, 0); i < to; ++i)
    {
        const float s = std::abs (region.left[(size_t) i]) + std::abs (region.right[(size_t) i]);
        if (s < best)
        {
            best = s;
            found = (int32_t) i;
        }
    }
    return found;
}
} // namespace sample_region_audio_detail

bool SampleRegion::LoadAudio (juce::AudioFormatReader& reader)
{
    using namespace sample_region_audio_detail;
    if (end == 0)
        end = (int32_t) std::min<juce::int64> (reader.lengthInSamples, INT32_MAX);
    const int64_t count = (int64_t) std::max (loop_end, end) - (int64_t) offset;
    if (count > kMaxRegionFrames)
        return false;

    const int channels = (int) std::min<unsigned int> (reader.numChannels, 2u);
    bool loaded = false;
    if (count >= kMinReadFrames && count <= kMaxReadFrames && channels >= 1)
    {
        left.assign ((size_t) count + kRegionTailFrames, 0.0f);
        if (channels >= 2)
            right.assign ((size_t) count + kRegionTailFrames, 0.0f);
        else
            Release (right);
        float* destinations[2] = { left.data(), channels >= 2 ? right.data() : nullptr };
        loaded = reader.read (destinations, channels, offset, (int) count);
        if (loaded)
        {
            sampleRate = (float) reader.sampleRate;
            // The buffers were made zero, so the 300 frames after the data are zero already.
            if (HoldsOutOfRange (left, count))
                Release (left);
            if (! right.empty() && HoldsOutOfRange (right, count))
                Release (right);
        }
    }
    if (! loaded)
    {
        sampleRate = 0.0f;
        Release (left);
        Release (right);
    }

    // Loop points become relative to the region's first frame.
    if (loop_start != 0 || loop_end != 0)
    {
        if (offset <= loop_start && loop_start < loop_end)
        {
            loop_start -= offset;
            loop_end -= offset;
        }
        else
        {
            loop_start = 0;
            if (loop_end > offset)
                loop_end -= offset;
        }
        if (loop_end >= kLoopEndLimit)
        {
            loop_start = 0;
            loop_end = 48000;
        }
    }
    end -= offset;
    offset = 0;
    if ((int64_t) loop_start + kRegionTailFrames >= count)
        loop_start = 0;
    if (loop_end > count)
        loop_end = (int32_t) count;

    // A stereo region without loop loops between its quietest frames of the middle and late
    // part (the quietest are the least audible joins).
    if (loop_start == 0 && loop_end == 0 && ! left.empty() && ! right.empty())
    {
        loop_start = QuietestIndex (*this, count / 2, 2 * count / 3);
        const int64_t from = std::max<int64_t> (loop_start + (int64_t) sampleRate / 2, 2 * count / 3);
        const int64_t to = 4 * count / 5;
        if (from < to)
            loop_end = QuietestIndex (*this, from, to);
    }
    return true;
}
