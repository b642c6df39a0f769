// The 3.1 core's record, its set-up for a rate and the reads over its spectra and band levels.
// The per-block analysis is in Tonvexa31CoreAnalysis.cpp and Tonvexa31CoreTracking.cpp.

#include "recognition/Tonvexa31Core.h"

#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ResonatorBank.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/STFT.h"

#include <algorithm>
#include <cmath>

namespace tonvexa31_core_detail
{
constexpr int kWindowHamming = 2;
// The transform's magnitudes (2|X|) are divided by this times the frame length: 0.535 = 1.07 x
// 0.5, the Hamming window's coherent gain with a little headroom.
constexpr double kSpectrumScale = 1.07 * 0.5;
// The longest resonator half-length as a share of the filter periods.
constexpr double kHalfLengthShare = 0.882;
// Applies only where the band spacing limits a length. A half-length that already fits the spacing
// is used as it is, even below 10.
constexpr double kShortestLength = 10.0;

// A bank over the band list with the given per-band lengths, configured for the rate.
std::unique_ptr<ResonatorBank256> MakeBank (const double* frequencies, const double* lengths, int rate)
{
    auto bank = std::make_unique<ResonatorBank256>();
    // Set before Configure, so the per-band lengths are in place when the bank is set up.
    bank->bandwidthTable = lengths;
    bank->Configure (frequencies, Tonvexa31Core::kBands, 3, (float) rate);
    return bank;
}
} // namespace tonvexa31_core_detail

// `lowest` must be above zero, because SetSampleRate divides by it. The transform and both banks
// do not exist until SetSampleRate has run. The gate threshold is read from the host once here.
Tonvexa31Core::Tonvexa31Core (ModuleAPI& api, float lowest) : lowestFrequency (lowest)
{
    monoFrame.Clear();
    outputFrame.Clear();
    gateThreshold.exchange (api.GetInputGate());
}

// Defined here, where STFT and ResonatorBank256 are complete types, as deleting them through the
// owning pointers requires.
Tonvexa31Core::~Tonvexa31Core() = default;

// Sizes everything in periods of the lowest frequency: 48000 Hz with a lowest note of 80 Hz gives
// 600 samples per period. It allocates a new transform and new banks, so it does not belong in the
// per-block path, and the history in the old ones is lost. A rate of zero or less keeps the
// previous set-up.
void Tonvexa31Core::SetSampleRate (int rate)
{
    using namespace tonvexa31_core_detail;
    if (rate <= 0)
        return;
    const float periods = (float) ((double) rate / lowestFrequency);
    const float frameLength = std::floor ((float) framePeriods * periods + 0.5f);
    stft = std::make_unique<STFT> ((std::uint32_t) frameLength, (std::uint32_t) kFftSize, kWindowHamming, true);
    sampleRate = rate;

    const double halfLength = (double) (float) ((float) filterPeriods * periods) * kHalfLengthShare;
    for (int i = 0; i < kBands; ++i)
    {
        bandFrequencies[i] = BandFrequency (i);
        // Samples in one period of the gap to the next band. Gaps widen with the index, so the
        // spacing shrinks: between bands 0 and 1 the gap is 11 / 25.5 = 0.43 Hz, about 111000
        // samples at 48000 Hz.
        const float spacing = (float) rate / (BandFrequency (i + 1) - BandFrequency (i));
        // The spacing caps both lengths. With a half-length of 4000 and a spacing of 6000, the
        // long length is 6000 (8000 does not fit) and the short one 3000. With a spacing of 16
        // they become 16 and 10, the short one raised from 8 by the floor.
        longLengths[i] = 2.0 * halfLength < spacing ? 2.0 * halfLength : std::max (kShortestLength, (double) spacing);
        shortLengths[i] = halfLength < spacing / 2.0f ? halfLength : std::max (kShortestLength, (double) (spacing / 2.0f));
    }
    bandFrequencies[kBands] = 0.0;
    longBank = MakeBank (bandFrequencies, longLengths, rate);
    shortBank = MakeBank (bandFrequencies, shortLengths, rate);
}

// --- Band scale --------------------------------------------------------------------------------

float Tonvexa31Core::BandFrequency (int band) noexcept
{
    // Quadratic scale, with bands close together at the bottom and wider apart above: band 0 lies
    // at 25 / 25.5 = 0.98 Hz, band 1 at 36 / 25.5 = 1.41 Hz. BandPosition is the inverse, so the 5
    // and the 25.5 must change in both.
    const double k = band + 5.0;
    return (float) (k * k / 25.5);
}

float Tonvexa31Core::BandPosition (float frequency) noexcept
{
    // Written as a negation so that NaN also lands here. The result, -5, is what the formula gives
    // at 0 Hz, and BandRead turns it into 0.
    if (! (frequency > 0.0f))
        return -5.0f;
    return std::sqrt (25.5f * frequency) - 5.0f;
}

// The result is not limited to the band range: 0 Hz gives -5 and high frequencies can pass kBands
// - 1, so check it before using it as an index.
int Tonvexa31Core::NearestBand (float frequency) noexcept
{
    return (int) std::floor (BandPosition (frequency) + 0.5f);
}

float Tonvexa31Core::BandRead (const float* bands, float x) noexcept
{
    // Below band 0 there is nothing to read: every negative position gives 0 (the
    // interpolation would otherwise reach before the array).
    if (! (x >= 0.0f) || x >= (float) (kBands - 1))
        return 0.0f;
    // Linear interpolation: x = 10.25 gives k = 10 and w = 0.75, so three quarters of band 10 plus
    // a quarter of band 11. The upper test above keeps k + 1 inside the array, which is why
    // position kBands - 1 itself reads 0.
    const int k = (int) x;
    const float w = (float) k - x + 1.0f;
    return bands[k] * w + (1.0f - w) * bands[k + 1];
}

// --- Spectrum reads ------------------------------------------------------------------------------

void Tonvexa31Core::UpdateSpectrum (const float* samples, int count) noexcept
{
    if (stft == nullptr)
    {
        std::fill (std::begin (spectrum), std::end (spectrum), 0.0f);
        return;
    }
    // At most 256 samples are taken per call; any beyond that are dropped.
    stft->Push (samples, (std::uint32_t) std::clamp (count, 0, 256), 1.0f);
    stft->TransformWindowed (spectrum, kSpectrumBins);
    // A windowed sum grows with the frame length, so dividing by it keeps levels comparable
    // between rates and lowest notes. A frame of 2400 samples gives 0.535 x 2400 = 1284.
    const float scale = (float) (tonvexa31_core_detail::kSpectrumScale * stft->GetFrameLength());
    for (auto& v : spectrum)
        v /= scale;
}

float Tonvexa31Core::SpectrumAt (float frequency) const noexcept
{
    // No rate has been set yet, and the bin position below would divide by zero.
    if (! (sampleRate > 0.0))
        return 0.0f;
    const float x = (float) (kFftSize / sampleRate) * frequency;
    if (! (x >= 0.0f) || x >= (float) (kSpectrumBins - 1))
        return 0.0f;
    const int k = (int) x;
    const float w = (float) k - x + 1.0f;
    return spectrum[k] * w + (1.0f - w) * spectrum[k + 1];
}

// The sum of roots favours energy spread over many harmonics: four at 0.01 and a single one at
// 0.04 both sum to 0.04, but their roots sum to 0.4 and 0.2. Harmonics beyond the spectrum read 0
// and add nothing.
HarmonicSums Tonvexa31Core::HarmonicSum (float frequency) const noexcept
{
    HarmonicSums sums;
    for (int h = 1; h <= kHarmonics; ++h)
    {
        const float v = SpectrumAt ((float) h * frequency);
        sums.sum += v;
        sums.sumOfRoots += std::sqrt (v);
    }
    return sums;
}

float Tonvexa31Core::HarmonicBrightnessAt (float frequency) const noexcept
{
    // Every entry is filled, harmonics beyond the spectrum with level 0, and both level fields
    // receive the same reading.
    Harmonic block[kHarmonics];
    for (int h = 1; h <= kHarmonics; ++h)
    {
        const float level = SpectrumAt ((float) h * frequency);
        block[h - 1] = { (double) ((float) h * frequency), level, level };
    }
    return HarmonicBrightness (block);
}

// --- Band reads ------------------------------------------------------------------------------------

float Tonvexa31Core::LongBandAt (float position) const noexcept
{
    return BandRead (longBandLevels, position);
}

float Tonvexa31Core::ShortBandAt (float position) const noexcept
{
    return BandRead (shortBandLevels, position);
}

// Limits how much one strong band can contribute: a level of 0.8 with a limit of 0.5 reads 0.5.
float Tonvexa31Core::LongBandAtMost (float position, float limit) const noexcept
{
    return std::min (BandRead (longBandLevels, position), limit);
}

float Tonvexa31Core::ShortBandAtMost (float position, float limit) const noexcept
{
    return std::min (BandRead (shortBandLevels, position), limit);
}

HarmonicSums Tonvexa31Core::HarmonicBandEnergy (float f0) const noexcept
{
    HarmonicSums sums;
    for (int h = 1; h <= kHarmonics; ++h)
    {
        const float c = BandPosition ((float) h * f0);
        // Skips harmonics off the band scale; the upper test matches BandRead's own limit.
        if (c > 0.0f && c + 1.0f < (float) kBands)
        {
            const float v = BandRead (longBandLevels, c);
            sums.sum += v;
            sums.sumOfRoots += std::sqrt (v);
        }
    }
    return sums;
}

// Compares short and long levels at the first five harmonics, always larger over smaller, so a
// rise and a fall count alike: 0.2 against 0.6 gives 3 either way round. Taking the smallest of
// the three measures means a high ratio at the fundamental alone is not enough.
float Tonvexa31Core::OnsetRatio (float f0) const noexcept
{
    float r[6] {};
    for (int h = 5; h >= 1; --h)
    {
        const float x = BandPosition ((float) h * f0);
        // The floor keeps a silent long band from becoming a zero divisor.
        const float a = std::max (BandRead (longBandLevels, x), 0.00001f);
        const float b = BandRead (shortBandLevels, x);
        r[h] = a < b ? b / a : a / b;
    }
    return std::min ({ MedianOfFive (r[1], r[2], r[3], r[4], r[5]), MedianClamp (r[1], r[2], r[3]), r[1] });
}

// The order of the arguments matters. A higher f1 passes at once unless `strict` is set; a lower
// f1 must hold its own against f2 whatever `strict` says; equal frequencies pass.
bool Tonvexa31Core::NotesCompatible (float f1, float f2, bool strict) const noexcept
{
    if (f1 > f2)
    {
        if (! strict)
            return true;
        // The lower note's harmonic roots may be at most twice the higher one's.
        const float x1 = BandPosition (f1), x2 = BandPosition (f2);
        float lower = 0.0f, upper = 0.0f;
        for (int h = 1; h <= kHarmonics; ++h)
        {
            lower += std::sqrt (BandRead (longBandLevels, (float) h * x2));
            upper += std::sqrt (BandRead (longBandLevels, (float) h * x1));
        }
        return lower <= 2.0f * upper;
    }
    if (f1 < f2)
    {
        // The lower note must be at least as strong as the higher one over its first three
        // harmonics, read between bands and at the nearest bands.
        auto median = [this] (float f, bool nearest) {
            float v[3];
            for (int k = 1; k <= 3; ++k)
            {
                const float x = BandPosition ((float) k * f);
                // Off the scale the two reads differ: the nearest read is clamped to the edge
                // band, while BandRead gives 0.
                v[k - 1] = nearest ? shortBandLevels[std::clamp ((int) std::floor (x + 0.5f), 0, kBands - 1)]
                                   : BandRead (shortBandLevels, x);
            }
            return MedianClamp (v[0], v[1], v[2]);
        };
        // Both readings must agree, and a tie passes because only a strictly weaker lower note is
        // refused.
        return ! (median (f1, false) < median (f2, false)) && ! (median (f1, true) < median (f2, true));
    }
    return true;
}

bool Tonvexa31Core::NotesCompatibleWithFrame (float frequency, const PeakCandidate* list, int count,
                                              const DedoridFrame& frame, bool strict) const noexcept
{
    // Stops at the candidate's own entry, so only those listed before it are tested: for 330 in
    // the list 110, 220, 330 these are 110 and 220. The match is exact, so pass the list's own
    // value; a frequency not in the list is tested against all of it.
    for (int i = 0; i < count && list[i].frequency != frequency; ++i)
        if (! NotesCompatible (frequency, list[i].frequency, strict))
            return false;
    const int voices = std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int v = 0; v < voices; ++v)
        if (! NotesCompatible (frequency, (float) MidiToHz (frame.voices[v].pitch.Current()), strict))
            return false;
    return true;
}

// monoFrame persists between calls, which lets a voice carry on from block to block. The returned
// reference is to that member, so the next call changes what it shows.
DedoridFrame& Tonvexa31Core::ReduceToMonophonic (const DedoridFrame& input) noexcept
{
    // The loudest input voice (pressure floored at 1, the first of equal ones).
    const int inputCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    const DedoridFrame::Voice* loudest = nullptr;
    // Because of the floor, pressures up to 1 count as equal: 0.3 then 0.9 keeps the first, 0.9
    // then 1.4 takes the second.
    for (int i = 0; i < inputCount; ++i)
        if (loudest == nullptr
            || std::max (input.voices[i].pressure.Current(), 1.0f) > std::max (loudest->pressure.Current(), 1.0f))
            loudest = &input.voices[i];

    monoFrame.blockMs = input.blockMs;
    if (loudest != nullptr)
    {
        const float pitch = loudest->pitch.Current();
        const DedoridFrame::Voice* near = monoFrame.FindNearestVoice (pitch);
        // A voice already within a semitone is continued instead of started again. When the
        // loudest voice jumps from 45 to 52, a voice is added at 52, and the one at 45 stays as
        // long as an input voice remains near it, so the frame can briefly hold more than one.
        if (near == nullptr || std::fabs (near->pitch.Current() - pitch) > 1.0f)
            monoFrame.AddVoice (loudest->nid, loudest->string, loudest->note, loudest->pressure.Current(), loudest->legato);
    }

    // Each monophonic voice follows the input voice nearest in pitch within a semitone; the
    // others end.
    for (int m = 0; m < monoFrame.voiceCount;)
    {
        auto& voice = monoFrame.voices[m];
        const float pitch = voice.pitch.Current();
        const DedoridFrame::Voice* source = nullptr;
        for (int i = 0; i < inputCount; ++i)
        {
            const float d = std::fabs (input.voices[i].pitch.Current() - pitch);
            if (d <= 1.0f && (source == nullptr || d < std::fabs (source->pitch.Current() - pitch)))
                source = &input.voices[i];
        }
        if (source == nullptr)
        {
            // m does not advance, since another voice may now occupy this index, and `voice` must
            // not be used after the removal.
            monoFrame.RemoveVoiceAt (m);
            continue;
        }
        voice.PushValues (source->inputPitch, source->pitch.Current(), source->pressure.Current(),
                          source->brightness.Current());
        ++m;
    }
    return monoFrame;
}
