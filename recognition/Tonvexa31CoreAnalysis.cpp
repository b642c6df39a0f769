// The first half of the 3.1 core's block: the banks and the transform advance, the band
// levels, the onset envelope and the two salience curves are formed, and the salience peaks
// become the block's pitch candidates. Also the spectral measures both halves use.
// Audio thread; nothing here allocates.

#include "recognition/Tonvexa31Core.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/MusicHelpers.h"
#include "framework/ResonatorBank.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tonvexa31_analysis_detail
{
// The onset candidates kept for display, and how far apart (frequency ratio) they must be.
constexpr int kOnsetCandidates = 3;
// A ratio of 1.1 is about 1.65 semitones, so two onset candidates a semitone apart count as one
// and two a whole tone apart stay separate.
constexpr float kOnsetSpacing = 1.1f;
constexpr float kLevelFloor = 0.00001f;

bool HigherScore (const PeakCandidate& a, const PeakCandidate& b) noexcept
{
    return a.score > b.score;
}

// Reads a 256-entry array at the nearest band of f: 0 from band 255 on (and below band 0).
float NearestRead (const float* bands, float frequency) noexcept
{
    const int n = Tonvexa31Core::NearestBand (frequency);
    return n >= 0 && n <= Tonvexa31Core::kBands - 2 ? bands[n] : 0.0f;
}

// The short bank's level at a whole band, 0 for band 255.
float WholeBandLevel (const float* shortLevels, int band) noexcept
{
    return band >= 0 && band < Tonvexa31Core::kBands - 1 ? shortLevels[band] : 0.0f;
}
} // namespace tonvexa31_analysis_detail

DedoridFrame& Tonvexa31Core::Process (const MonoBuffer& buffer) noexcept
{
    // sampleRate is 0 until it is set, so this return also keeps the division for blockMs from
    // running too early.
    if (longBank == nullptr || shortBank == nullptr || stft == nullptr)
        return outputFrame;
    const int count = std::clamp ((int) buffer.sampleCount, 0, MonoBuffer::kCapacity);
    // Taken once per block, so the candidate scores and the later Weight calls of the tracking
    // stage use the same tilt.
    tilt = pendingTilt.load (std::memory_order_relaxed);
    blockMs = (float) (count * 1000.0 / sampleRate);
    // The order matters: salience needs this block's levels, the candidates need both curves, and
    // TrackNotes takes a candidate's place in its sorted list as its rank.
    MeasureBlock (buffer.samples, count);
    FormSalience();
    FindCandidates();
    TrackNotes();
    PublishDisplayArrays();
    return outputFrame;
}

void Tonvexa31Core::MeasureBlock (const float* samples, int count) noexcept
{
    // The banks' per-sample recursion, four bands at a time; a count of 0 advances nothing.
    if (count > 0)
    {
        longBank->Update (samples, count);
        shortBank->Update (samples, count);
    }
    UpdateSpectrum (samples, count);

    std::complex<float> values[kBands];
    // Both banks share the values buffer, so the long magnitudes must be taken before the short
    // bank overwrites it.
    longBank->ReadBands (values, kBands);
    for (int i = 0; i < kBands; ++i)
        longBandLevels[i] = std::abs (values[i]);
    shortBank->ReadBands (values, kBands);
    for (int i = 0; i < kBands; ++i)
        shortBandLevels[i] = std::abs (values[i]);

    // How far the short bank runs ahead of the long one, held with a decay of one half a block.
    for (int i = 0; i < kBands; ++i)
    {
        previousOnsetEnvelope[i] = onsetEnvelope[i];
        // With short 0.5, long 0.2 and an earlier envelope of 0.1 this gives 0.3; if the lead then
        // vanishes, the next blocks hold 0.15 and 0.075. The envelope starts at 0 and so never
        // turns negative. The decay counts blocks, not time, and runs for an empty block too.
        onsetEnvelope[i] = std::max (shortBandLevels[i] - std::max (longBandLevels[i], tonvexa31_analysis_detail::kLevelFloor),
                                     0.5f * previousOnsetEnvelope[i]);
    }
}

void Tonvexa31Core::FormSalience() noexcept
{
    for (int i = 0; i < kSalienceBands; ++i)
    {
        const float f = BandFrequency (i);
        const HarmonicContrastResult contrast = HarmonicContrast (f, 1.0f);
        const HarmonicSums energy = HarmonicBandEnergy (f);
        // The energy comes from the long bank and the contrast from the short one, so a fresh note
        // can raise the curve before the long bank has filled. A sum of 0.5 against a contrast of
        // 1.0 gives 0.8. Negative contrasts are cut to 0, which keeps the curve from falling below
        // the energy.
        levelSalience[i] = std::max (energy.sum, 0.8f * std::max (contrast.contrast, 0.0f));
        rootSalience[i] = std::max (energy.sumOfRoots, 0.8f * std::max (contrast.rootContrast, 0.0f));
    }
    std::fill (levelSalience + kSalienceBands, levelSalience + kBands, 0.0f);
    std::fill (rootSalience + kSalienceBands, rootSalience + kBands, 0.0f);
}

void Tonvexa31Core::FindCandidates() noexcept
{
    levelCandidates.Clear();
    rootCandidates.Clear();
    const float lowest = BandPosition ((float) lowestFrequency);
    // The peak test reads both neighbours, so the search may not start below band 1.
    const int first = (int) lowest >= 2 ? (int) lowest : 1;
    // For 1250 Hz the position is 173.5, so end is 173 and the last band tested is 172. The limit
    // of 199 keeps the upper neighbour inside the formed part of the curves.
    const int end = std::min ((int) BandPosition (upperSearchFrequency), kSalienceBands - 1);
    // A tilt of 1 leaves the peak values unweighted; a tilt of 0 multiplies them by sqrt(f), so a
    // 400 Hz peak counts twice as much as an equal one at 100 Hz. Weight uses the same exponent
    // and must stay in step.
    const float exponent = (1.0f - tilt) / 2.0f;
    auto append = [&] (CandidateList& list, const float* salience, int i) {
        const RefinedPeak peak = RefinePeak (salience, i);
        // The first band is the lowest position rounded down, so a peak found there may still
        // refine to a pitch below the allowed range and is refused here.
        if (! peak.isPeak || ! (peak.position > lowest))
            return;
        // Inverts the band scale at the fractional position, which gives a pitch finer than the
        // band grid: position 100.5 becomes 105.5^2 / 25.5 = 436.5 Hz.
        const double k = peak.position + 5.0;
        const float frequency = (float) (k * k / 25.5);
        list.Append ({ frequency, peak.value * std::pow (frequency, exponent) });
    };
    for (int i = first; i < end; ++i)
    {
        append (levelCandidates, levelSalience, i);
        append (rootCandidates, rootSalience, i);
    }

    // Must come before the sort and the cut below, so that the onset list is chosen from all level
    // peaks and not just the best maxCandidates.
    FindOnsetCandidates();
    using tonvexa31_analysis_detail::HigherScore;
    std::sort (levelCandidates.entries, levelCandidates.entries + levelCandidates.count, HigherScore);
    std::sort (rootCandidates.entries, rootCandidates.entries + rootCandidates.count, HigherScore);
    // Only the level list is cut; the root list stays whole, because TestNewNote searches it for
    // the candidate's note. A negative maxCandidates counts as 0.
    levelCandidates.count = std::min (levelCandidates.count, std::max (maxCandidates, 0));
}

void Tonvexa31Core::FindOnsetCandidates() noexcept
{
    using namespace tonvexa31_analysis_detail;
    onsetCandidates.Clear();
    // The level candidates are still in band order here.
    for (int c = 0; c < levelCandidates.count; ++c)
    {
        const float f = levelCandidates.entries[c].frequency;
        float e[5], p[5];
        for (int k = 1; k <= 5; ++k)
        {
            e[k - 1] = NearestRead (onsetEnvelope, (float) k * f);
            p[k - 1] = NearestRead (previousOnsetEnvelope, (float) k * f);
        }
        const float now = std::fabs ((e[0] + e[1] + e[2] + e[3] + e[4]) * MedianClamp (e[0], e[1], e[2]));
        const float before = std::fabs ((p[0] + p[1] + p[2] + p[3] + p[4]) * MedianClamp (p[0], p[1], p[2]));
        // Taking the larger of the two blocks keeps an onset's score up for one block after its
        // envelope starts to fall.
        onsetCandidates.Append ({ f, std::sqrt (f) * std::sqrt (std::max (now, before)) });
    }
    std::sort (onsetCandidates.entries, onsetCandidates.entries + onsetCandidates.count, HigherScore);
    // Only the three strongest are looked at, so one dropped for closeness is not replaced by the
    // fourth. For 100, 108 and 115 Hz in that order, 108 is dropped, and 115 stays because it is
    // compared with the kept 100 only.
    const int strongest = std::min (onsetCandidates.count, kOnsetCandidates);
    int kept = 0;
    for (int c = 0; c < strongest; ++c)
    {
        const float f = onsetCandidates.entries[c].frequency;
        bool apart = true;
        for (int k = 0; k < kept; ++k)
        {
            const float g = onsetCandidates.entries[k].frequency;
            if (std::max (f, g) / std::min (f, g) < kOnsetSpacing)
                apart = false;
        }
        // Compacts in place: kept never exceeds c, so no entry is overwritten before it has been
        // read.
        if (apart)
            onsetCandidates.entries[kept++] = onsetCandidates.entries[c];
    }
    onsetCandidates.count = kept;
}

void Tonvexa31Core::PublishDisplayArrays() noexcept
{
    auto publish = [] (const CandidateList& list, PeakCandidate* snapshot) {
        std::copy (list.entries, list.entries + list.count, snapshot);
        // Clears the tail so that entries of an earlier, longer list do not linger in the display.
        std::fill (snapshot + list.count, snapshot + kListCapacity, PeakCandidate {});
    };
    publish (levelCandidates, candidateSnapshot);
    publish (onsetCandidates, onsetSnapshot);
    for (int i = 0; i < kBands; ++i)
    {
        shortBandRoots[i] = std::sqrt (shortBandLevels[i]);
        spectrumRoots[i] = std::sqrt (SpectrumAt (BandFrequency (i)));
    }
}

// --- Measures ------------------------------------------------------------------------------------

HarmonicContrastResult Tonvexa31Core::HarmonicContrast (float f0, float weight) const noexcept
{
    HarmonicContrastResult result;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const float kf = (float) k;
        const float c = BandPosition (kf * f0);
        const float h = BandPosition ((kf - 0.5f) * f0);
        // A harmonic counts only if the point half a harmonic below it lies above band 0 and its
        // own position is below 255. A skipped one adds neither level nor background.
        if (! (h > 0.0f && c + 1.0f < (float) kBands))
            continue;
        const float l = BandPosition ((kf - 0.33f) * f0);
        const float u = BandPosition ((kf + 0.33f) * f0);
        const float level = ShortBandAt (c);
        // The geometric mean is 0 when either side is silent, so a neighbour on one side alone
        // does not raise that term. With 0.2 at h, 0.09 at l and 0.16 at u the background is 0.1 +
        // 0.12 / 3 = 0.14, and a level of 0.5 adds 0.36 at weight 1.
        const float background = 0.5f * ShortBandAt (h) + std::sqrt (ShortBandAt (l) * ShortBandAt (u)) / 3.0f;
        result.contrast += level - weight * background;
        // Neither sum is clamped, so a harmonic weaker than its surroundings pulls the result down
        // and the total may be negative; callers that need a floor apply it themselves.
        result.rootContrast += std::sqrt (level) - weight * std::sqrt (background);
    }
    return result;
}

float Tonvexa31Core::ExplainedFraction (const TrackSlot* records, int count, float* out) const noexcept
{
    using tonvexa31_analysis_detail::WholeBandLevel;
    // Bands are assigned below, not added to, so a band shared by several harmonics or records
    // counts once and the fraction cannot pass 1.
    std::fill (out, out + kBands, 0.0f);
    auto s = [this] (int band) { return WholeBandLevel (shortBandLevels, band); };
    for (int r = 0; r < count; ++r)
        for (int k = 1; k <= kHarmonics; ++k)
        {
            const int b = NearestBand ((float) k * records[r].frequency);
            if (b < 0 || b > kBands - 1)
                continue;
            for (int x = b - 1; x <= b + 1; ++x)
                if (x >= 0 && x <= kBands - 1)
                    out[x] = std::sqrt (s (x));
            // The harmonic's flanks, as long as they keep falling away from it.
            if (b >= 2)
                for (int x = b - 1; s (x) > 1.05f * s (x - 1); --x)
                {
                    // Levels 1.0, 0.9, 0.88 going down from x cover the 0.9 band (1.0 > 0.945) and
                    // stop before 0.88 (0.9 < 0.924). The break at band 0 keeps the next step from
                    // writing in front of the array.
                    out[x - 1] = std::sqrt (s (x - 1));
                    if (x - 1 == 0)
                        break;
                }
            if (b + 2 <= kBands - 1)
                for (int x = b + 2; s (x - 1) > 1.05f * s (x); ++x)
                {
                    out[x] = std::sqrt (s (x));
                    if (x == kBands - 1)
                        break;
                }
        }
    float covered = 0.0f, total = 0.0f;
    for (int j = 0; j < kBands; ++j)
    {
        covered += out[j];
        total += std::sqrt (shortBandLevels[j]);
    }
    // The floor makes silence give 0 instead of 0 / 0.
    return covered / std::max (total, tonvexa31_analysis_detail::kLevelFloor);
}

float Tonvexa31Core::NoteExplainedFraction (float frequency) noexcept
{
    TrackSlot record;
    record.frequency = frequency;
    // Overwrites the member image as scratch, as RefreshMatureSlots does, so its content does not
    // outlast the next call.
    return ExplainedFraction (&record, 1, image);
}

float Tonvexa31Core::HarmonicAgreement (float frequency) const noexcept
{
    if (! (frequency > 0.0f))
        return 0.0f;
    const float top = (float) topBandFrequency / frequency;
    if (! (top >= 1.0f))
        return 0.0f;
    // At 440 Hz top is 6.02, so six harmonics are compared. Above half the top band's frequency
    // only one is left, and the result is then about 1 whenever both levels are above 0.
    const int m = (int) top;
    float product = 0.0f, bandEnergy = 0.0f, spectrumEnergy = 0.0f;
    for (int k = 1; k <= m; ++k)
    {
        const float d = ShortBandAt (BandPosition ((float) k * frequency));
        const float s = SpectrumAt ((float) k * frequency);
        product += d * s;
        bandEnergy += d * d;
        spectrumEnergy += s * s;
    }
    // Tracking tests the result for being above 0, which therefore means that at least one
    // harmonic shows in both the short bank and the spectrum.
    if (! (bandEnergy > 0.0f && spectrumEnergy > 0.0f))
        return 0.0f;
    return product / (std::sqrt (bandEnergy) * std::sqrt (spectrumEnergy));
}

RefinedPeak Tonvexa31Core::RefinePeak (const float* values, int i) noexcept
{
    RefinedPeak peak;
    if (! IsPeak (values, i))
        return peak;
    const double a = values[i - 1], b = values[i], c = values[i + 1];
    // At a strict peak this is negative, so the divisions below are defined and the vertex stays
    // within half a band of i. For 1, 3, 2 it is -3, the offset is +0.167 and the value 3.04.
    const double curvature = a - 2.0 * b + c;
    peak.isPeak = true;
    peak.position = (float) (i + (a - c) / (2.0 * curvature));
    peak.value = (float) (b - (c - a) * (c - a) / (8.0 * curvature));
    return peak;
}

HarmonicSums Tonvexa31Core::ShortHarmonicSum (float f0) const noexcept
{
    HarmonicSums sums;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const float c = BandPosition ((float) k * f0);
        // The same harmonics pass as in HarmonicContrast, so this sum equals that contrast at
        // weight 0.
        if (! (BandPosition (((float) k - 0.5f) * f0) > 0.0f && c + 1.0f < (float) kBands))
            continue;
        const float v = ShortBandAt (c);
        sums.sum += v;
        sums.sumOfRoots += std::sqrt (v);
    }
    return sums;
}

HarmonicContrastResult Tonvexa31Core::SpectrumContrast (float f0, float weight) const noexcept
{
    HarmonicContrastResult result;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const float kf = (float) k;
        if (! (BandPosition (kf * f0) + 1.0f < (float) kBands))
            continue;
        const float level = SpectrumAt (kf * f0);
        const float background = 0.5f * SpectrumAt ((kf - 0.5f) * f0)
                                 + std::sqrt (SpectrumAt ((kf - 0.33f) * f0) * SpectrumAt ((kf + 0.33f) * f0)) / 3.0f;
        result.contrast += level - weight * background;
        result.rootContrast += std::sqrt (level) - weight * std::sqrt (background);
    }
    return result;
}

int Tonvexa31Core::SubharmonicPeakCount (float frequency) const noexcept
{
    const float half = frequency / 2.0f, third = frequency / 3.0f;
    const float lowest = (float) lowestFrequency;
    // These are the multiples of f/2 and f/3 that do not fall on harmonics of f itself. For 330 Hz
    // they are 165, 495, 825 and 1155, then 110, 220, 440 and 550; peaks there speak for a lower
    // fundamental. The ones below f count only above the lowest tracked pitch.
    const struct
    {
        float frequency;
        bool counts;
    } tests[] = { { half, half > lowest },   { 3.0f * half, true },          { 5.0f * half, true },
                  { 7.0f * half, true },     { third, third > lowest },      { 2.0f * third, 2.0f * third > lowest },
                  { 4.0f * third, true },    { 5.0f * third, true } };
    int peaks = 0;
    for (const auto& t : tests)
        if (t.counts && IsPeak (shortBandLevels, std::clamp (NearestBand (t.frequency), 1, kBands - 2)))
            ++peaks;
    return peaks;
}
