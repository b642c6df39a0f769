#include "modules/sampler/SampleGroupLoader.h"

#include "framework/DedoridFrame.h"
#include "modules/sampler/MediaModule.h"
#include "modules/sampler/SampleBankFiles.h"
#include "modules/sampler/SfzBank.h"
#include "modules/sampler/StandInSamples.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

namespace sample_group_loader_detail
{
constexpr int kFrameValues = 48;
constexpr int kFrameBytes = kFrameValues * 2;
constexpr int kAmplitudeBins = 1024;

// Values are signed 16-bit, low byte first, 48 to a frame of 96 bytes: value 3 of frame 2 starts
// at byte 2 * 96 + 6 = 198. Nothing is range-checked here, so callers keep the frame below size /
// 96 and j below 48.
int16_t ValueAt (const uint8_t* bytes, size_t frame, int j) noexcept
{
    const size_t at = frame * kFrameBytes + (size_t) j * 2;
    return (int16_t) (uint16_t) (bytes[at] | (bytes[at + 1] << 8));
}

// The frame whose values frame f uses (see DecodeSpectralEntry).
size_t ResolveReference (const uint8_t* bytes, size_t frames, size_t f) noexcept
{
    size_t current = f;
    // Value 0 of a frame is a link to another frame; zero, a negative number, the frame itself or
    // a number past the last frame ends the chain. If frame 5 holds 3 and frame 3 holds 0, frame 5
    // uses frame 3. The step limit ends chains that run in a circle.
    for (size_t step = 0; step < frames; ++step)
    {
        const int reference = ValueAt (bytes, current, 0);
        if (reference <= 0 || (size_t) reference >= frames || (size_t) reference == current)
            break;
        current = (size_t) reference;
    }
    return current;
}

// Target is overwritten before source is read, so the two must be different vectors.
void ResampleChannel (const std::vector<float>& source, std::vector<float>& target, float step, int64_t kept,
                      int dropped)
{
    target.assign ((size_t) kept, 0.0f);
    if (source.empty())
        return;
    // The interpolator's output lags its input, so `dropped` extra samples are produced and cut
    // from the front. This keeps the audio aligned with the scaled loop points.
    std::vector<float> produced ((size_t) (kept + dropped));
    juce::LagrangeInterpolator interpolator;
    // Input past the buffer's end is read as silence.
    interpolator.process ((double) step, source.data(), produced.data(), (int) produced.size(), (int) source.size(), 0);
    std::copy (produced.begin() + dropped, produced.end(), target.begin());
}

// Second-order Butterworth low-pass (bilinear transform) over the first `count` samples, cut
// at `cutoff` of the sample rate, from zero history; tiny outputs are flushed to 0.
void LowPass (std::vector<float>& channel, int64_t count, double cutoff)
{
    // Cutoffs of 0.001 and below, zero included, are treated as 0.001, which keeps the tangent
    // away from zero and k finite.
    const double omega = cutoff > 0.001 ? juce::MathConstants<double>::pi * cutoff : 0.0031415926535897933;
    const double k = 1.0 / std::tan (omega);
    const double root2 = std::sqrt (2.0);
    // The coefficients give a gain of 1 at zero frequency, as 1 + b1 + b2 equals 4 * a0. For a
    // cutoff of 0.25, k is 1, a0 about 0.293, b1 is 0 and b2 about 0.172.
    const double a0 = 1.0 / (1.0 + root2 * k + k * k);
    const double b1 = 2.0 * a0 * (1.0 - k * k);
    const double b2 = a0 * (1.0 - root2 * k + k * k);
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    count = std::min<int64_t> (count, (int64_t) channel.size());
    for (int64_t n = 0; n < count; ++n)
    {
        const double x = channel[(size_t) n];
        double y = a0 * x + 2.0 * a0 * x1 + a0 * x2 - b1 * y1 - b2 * y2;
        if (std::abs (y) <= 1e-8)
            y = 0.0;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        channel[(size_t) n] = (float) y;
    }
}

int32_t Scaled (int32_t value, float step)
{
    return (int32_t) std::floor ((double) value / (double) step + 0.5);
}
} // namespace sample_group_loader_detail

// Maps a stored value's index to its harmonic, with spacing that widens from 1 to 2, 4, 8 and 16:
// index 11 is harmonic 11, 12 is 13, 17 is 25, 22 is 49 and 27 is 97. The last index, 47, gives
// 417, inside the amplitude table.
int SpectralEntryBin (int j) noexcept
{
    if (j <= 11)
        return j;
    if (j <= 16)
        return 13 + 2 * (j - 12);
    if (j <= 21)
        return 25 + 4 * (j - 17);
    if (j <= 26)
        return 49 + 8 * (j - 22);
    return 97 + 16 * (j - 27);
}

int64_t SpectralEntryLength (const SampleRegion& region, size_t size) noexcept
{
    using namespace sample_group_loader_detail;
    const size_t frames = size / kFrameBytes;
    // One frame becomes one period of the key, rounded to whole samples: 44100 Hz and a 440 Hz key
    // give 100, so 10 frames make 1000 samples. The negated comparison also catches NaN, and a
    // rate of 0 gives 0.5 and is refused. The product is tested as a double before the integer
    // cast.
    const double period = (double) region.sampleRate / MidiToHz (region.pitch_keycenter) + 0.5;
    if (frames == 0 || ! (period >= 1.0) || ! std::isfinite (period)
        || (double) frames * std::floor (period) > (double) kMaxResampledFrames)
        return 0;
    return (int64_t) frames * (int64_t) std::floor (period);
}

void DecodeSpectralEntry (SampleRegion& region, const uint8_t* bytes, size_t size)
{
    using namespace sample_group_loader_detail;
    const size_t frames = size / kFrameBytes;
    const int64_t length = SpectralEntryLength (region, size);
    if (length == 0)
        return;
    // Divides exactly, because the length was built as frames times the whole period.
    const int p = (int) (length / (int64_t) frames);
    const auto total = (int32_t) length;
    region.left.assign ((size_t) total, 0.0f);
    region.end = total;
    region.loop_end = total;

    // sin(2π·m/P) for m = 0 .. P−1: sample n of harmonic i is table[(i·n) mod P].
    std::vector<float> sine ((size_t) p);
    for (int m = 0; m < p; ++m)
        sine[(size_t) m] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * m / p);
    // Keeps harmonics below half the rate and below 256: a period of 100 gives 49, so harmonics 1
    // to 48 sound; a period of 600 gives 256, so 1 to 255 do.
    const int binLimit = std::min (p / 2, 257) - 1;

    std::array<float, kAmplitudeBins> amplitude {};
    for (size_t f = 0; f < frames; ++f)
    {
        const size_t source = ResolveReference (bytes, frames, f);
        amplitude.fill (0.0f);
        // Starts at 1 because value 0 is the link, not an amplitude. A stored 25000 becomes 0.5.
        for (int j = 1; j < kFrameValues; ++j)
            amplitude[(size_t) SpectralEntryBin (j)] = (float) ValueAt (bytes, source, j) / 50000.0f;
        // Bins between the stored ones take a neighbour's amplitude.
        if (amplitude[1] == 0.0f && amplitude[2] > 0.0f)
            amplitude[1] = amplitude[2];
        // Works upwards, so a filled bin can feed the next one. Between stored bins 21 and 25,
        // bins 22 and 23 take the amplitude of 21, while 24 takes that of 25, since the upper
        // neighbour is tried first.
        for (int i = 3; i <= 255; ++i)
            if (amplitude[(size_t) i - 1] == 0.0f)
            {
                if (amplitude[(size_t) i] > 0.0f)
                    amplitude[(size_t) i - 1] = amplitude[(size_t) i];
                else if (amplitude[(size_t) i - 2] > 0.0f)
                    amplitude[(size_t) i - 1] = amplitude[(size_t) i - 2];
            }

        float* out = region.left.data() + f * (size_t) p;
        for (int n = 0; n < p; ++n)
        {
            double sum = 0.0;
            size_t phase = 0; // i·n mod P, stepped by n
            for (int i = 1; i < binLimit; ++i)
            {
                // With a period of 100 and n = 30 the phase runs 30, 60, 90, 20, so no product i *
                // n is needed.
                phase += (size_t) n;
                if (phase >= (size_t) p)
                    phase %= (size_t) p;
                sum += (double) amplitude[(size_t) i] * sine[phase];
            }
            out[n] = (float) sum;
        }
        // Softens the step where two frames meet. A last sample of 1 and a first of 0 become 0.67
        // and 0.335; the second line relies on the already changed last sample.
        if (f > 0)
        {
            float& last = region.left[f * (size_t) p - 1];
            float& first = region.left[f * (size_t) p];
            last = 0.67f * last + 0.33f * first;
            first = 0.5f * (first + last);
        }
    }
}

bool LoadSampleGroup (SampleGroup& group, const juce::File& bankPath, juce::AudioFormatManager& formats,
                      std::vector<std::string>* refused)
{
    std::shared_ptr<FileTree> archive;
    if (bankPath.hasFileExtension (".specarchive") && isRegularBankFile (bankPath))
        archive = openFileTree (bankPath.getFullPathName().toStdString(), true, false);

    const auto folder = bankPath.getParentDirectory();
    // The built-in banks come without their recordings: a missing sample is made instead.
    const bool builtIn = IsBuiltInSfzBank (bankPath);
    // Consecutive regions of one file (a note series, an EXS bank's shared file) read through
    // one reader, so the file is read from disk once.
    juce::String openPath;
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (auto& region : group.regions)
    {
        const auto file = resolveBankPath (region.sample, folder);
        if (! file.existsAsFile())
        {
            if (builtIn && MakeStandInSample (region, file.getFileName()))
                continue;
            if (refused != nullptr)
                refused->push_back (file.getFullPathName().toStdString() + ": not found");
            return false;
        }
        if (file.hasFileExtension (".specarchive"))
        {
            // The archive is opened only when the bank itself is one, so a region of another bank
            // that names an archive stays silent.
            if (archive == nullptr)
                continue;
            ByteBuffer entry;
            // Entries are named by key number, so key 60 reads "60". The size test keeps a
            // negative count from becoming a huge unsigned size.
            if (archive->ReadFile (std::to_string (region.pitch_keycenter), entry).empty())
                DecodeSpectralEntry (region, entry.data, entry.used > 0 ? (size_t) entry.used : 0);
            continue;
        }
        const auto path = file.getFullPathName();
        if (path != openPath)
        {
            reader.reset();
            // A damaged or unreadable file leaves its regions silent; the caller is told once
            // for the file.
            std::string problem;
            reader = MediaModule::Player::ReadAudio (formats, path, kMaxSampleFileBytes, &problem);
            if (! problem.empty() && refused != nullptr)
                refused->push_back (std::move (problem));
            // Set even when no reader came back, so the following regions of the same damaged file
            // neither open nor report it again.
            openPath = path;
        }
        // The result is ignored on purpose: a region refused as too long does not fail its group.
        if (reader != nullptr)
            (void) region.LoadAudio (*reader);
    }
    return true;
}

void ResampleGroup (std::vector<SampleRegion>& regions, double rate)
{
    // Both rates are rounded to whole Hz before comparing, so 44100.2 and 44100 count as equal and
    // the audio is left untouched.
    const auto target = (int64_t) std::floor (rate + 0.5);
    for (auto& region : regions)
    {
        if (region.left.empty() || (int64_t) std::floor (region.sampleRate + 0.5) == target)
            continue;
        region = ResampleRegion (region, region.pitch_keycenter, rate);
    }
}

SampleRegion ResampleRegion (const SampleRegion& src, int key, double rate)
{
    using namespace sample_group_loader_detail;
    SampleRegion result = src;
    // Below 10000 Hz the copy comes back wholly unchanged, with its old key and rate.
    if (rate < 10000.0)
        return result;
    // Source frames consumed per output frame. With the key unchanged, going from 44100 to 48000
    // Hz gives 0.91875, and an end of 44100 becomes 48000.
    const auto step = (float) (MidiToHz (key) * (src.sampleRate / rate) / MidiToHz (src.pitch_keycenter));
    // Computed as a double so the limit is tested before Scaled casts to 32 bits; a zero step
    // gives infinity or NaN here, and the negated tests reject both.
    const double newEnd = std::floor ((double) src.end / (double) step + 0.5);
    if (! (step > 0.0f) || ! std::isfinite (step) || ! (std::abs (newEnd) <= (double) kMaxResampledFrames))
    {
        // Nothing sensible to resample (no rate, or a length beyond any region): the copy
        // moves to the key and rate without audio.
        result.pitch_keycenter = key;
        result.sampleRate = (float) rate;
        result.left.clear();
        result.right.clear();
        return result;
    }
    result.pitch_keycenter = key;
    result.offset = Scaled (src.offset, step);
    result.end = Scaled (src.end, step);
    result.loop_start = Scaled (src.loop_start, step);
    result.loop_end = Scaled (src.loop_end, step);
    result.sampleRate = (float) rate;
    const int64_t t = std::max<int32_t> (result.end, 0);
    // The interpolator lags by two input samples, which is 2 / step output samples: 4 at a step of
    // 0.5.
    const int dropped = (int) std::floor (2.0 / step + 0.5);

    ResampleChannel (src.left, result.left, step, t + 1, dropped);
    if (! src.right.empty())
        ResampleChannel (src.right, result.right, step, t + 1, dropped);
    else
        result.right.clear();
    // An empty source came back as zeros; clearing it keeps the rule that an empty left channel
    // means no audio.
    if (src.left.empty())
        result.left.clear();

    // A step below 1 yields more samples than it reads, and interpolation leaves images above the
    // source's own band. In the new rate that band ends at step / 2, so a step of 0.5 cuts at
    // 0.25.
    if (step < 0.9f)
    {
        LowPass (result.left, t, step / 2.0);
        LowPass (result.right, t, step / 2.0);
    }
    return result;
}

void FillMissingKeys (SampleGroup& group, double rate)
{
    std::set<int> keys;
    for (const auto& region : group.regions)
        if (region.pitch_keycenter >= 1 && region.pitch_keycenter <= 127)
            keys.insert (region.pitch_keycenter);
    if (keys.empty())
        return;
    const int lo = *keys.begin();
    const int hi = *keys.rbegin();
    // Fixed before regions are added, so generated regions never serve as sources for others.
    const size_t original = group.regions.size();
    for (int m = lo + 1; m < hi; ++m)
    {
        if (keys.count (m) != 0)
            continue;
        // Always found, because m stays below the highest key. With keys 60 and 64, notes 61 to 63
        // are all made from every region of 64, so its velocity layers carry over.
        const int above = *keys.upper_bound (m);
        for (size_t i = 0; i < original; ++i)
            if (group.regions[i].pitch_keycenter == above)
            {
                // Copied first: the push may move the vector the source lives in.
                const SampleRegion source = group.regions[i];
                group.regions.push_back (ResampleRegion (source, m, rate));
            }
    }
}

void MeasureRegionLevels (std::vector<SampleRegion>& regions)
{
    for (auto& region : regions)
    {
        if (region.left.empty())
            continue;
        // A window of 50 ms, 2205 frames at 44100 Hz, moved on by half its length each time; 2048
        // stands in when the rate gives no usable length.
        int64_t window = (int64_t) region.sampleRate / 20;
        if (window <= 0)
            window = 2048;
        const int64_t hop = window / 2;
        const auto available = (int64_t) region.left.size();
        int64_t start = 0;
        // At most 100 windows are measured, about the first 2.5 seconds. A region too short for
        // two windows is not measured and keeps its level, apart from the clamp.
        for (int measured = 0; measured < 100 && start + 2 * window < region.end && start + window <= available;
             ++measured, start += hop)
        {
            double sum = 0.0;
            for (int64_t i = start; i < start + window; ++i)
                sum += (double) region.left[(size_t) i] * region.left[(size_t) i];
            const double r = std::sqrt (sum / (double) window);
            // The loudest window of the left channel decides, and the level can only rise from its
            // present value: an RMS of 0.01 gives 2, and 0.5 gives the maximum of 100.
            if (r > 0.0)
                region.level = std::max (region.level, (float) (200.0 * r));
        }
        region.level = std::clamp (region.level, 0.1f, 100.0f);
    }
}

void ReleaseGroupAudio (SampleGroup& group)
{
    for (auto& region : group.regions)
    {
        // Swapping with an empty vector gives the memory back, whereas clear() would keep the
        // capacity. The region's other fields stay, so it can be loaded again.
        std::vector<float>().swap (region.left);
        std::vector<float>().swap (region.right);
    }
}

std::shared_ptr<SFZSamplerModule::Group> BuildLayerGroup (const SampleGroup& bankGroup, const juce::File& bankPath,
                                                          juce::AudioFormatManager& formats, double rate,
                                                          std::vector<std::string>* refused)
{
    // Works on a copy, so the caller's bank group stays as parsed and can build layers for other
    // rates.
    auto group = std::make_shared<SFZSamplerModule::Group> (bankGroup);
    if (! LoadSampleGroup (*group, bankPath, formats, refused))
        return nullptr;
    // Must come before measuring, whose window length follows from each region's final rate.
    ResampleGroup (group->regions, rate);
    MeasureRegionLevels (group->regions);
    return group;
}
