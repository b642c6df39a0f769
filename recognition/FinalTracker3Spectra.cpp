// The spectral stage of the final tracker's block: region tables of the short and medium
// spectra, the three peak lists, a harmonic chain for every candidate pitch a third of a semitone
// apart, the winning chain per MIDI note, the strongest two notes with their most independent
// partners, and the explained-energy measures the later stages score with. Analysis thread;
// allocation-free (every list is a fixed array of the module).

#include "recognition/FinalTracker3Module.h"

#include "framework/MusicHelpers.h"
#include "recognition/DFTModule.h"

#include <algorithm>
#include <cmath>

namespace final_tracker3_spectra_detail
{
// Measured in fundamentals and not scaled by the step count, so a step of four harmonics gets no
// more room than a step of one.
constexpr float kStepTolerance = 0.03f;  // of a harmonic step, in fundamentals
constexpr float kStepSlackHz = 1.0f;
constexpr float kPartnerDistanceHz = 20.0f;
constexpr float kLowestFundamental = 20.0f;
constexpr int kLowestStoredNote = 28;
constexpr int kLastLongSpectrumNote = 40; // candidates up to here read the long spectrum

// floor(v + 0.5)
inline int roundNote (double v) noexcept
{
    return static_cast<int> (std::floor (v + 0.5));
}

// At least 1 for positive arguments in either order, so a single upper limit tests closeness from
// both sides. Callers pass positive values only, as a zero would be a divisor.
inline float ratio (float a, float b) noexcept
{
    return std::max (a, b) / std::min (a, b);
}

// The two largest values above 0 with their frequencies; a later equal value does not displace
// an earlier one.
void keepTwoLargest (float value, float frequency, FinalTracker3Module::Partner& first,
                     FinalTracker3Module::Partner& second) noexcept
{
    if (value > first.value)
    {
        second = first;
        first = { frequency, value };
    }
    else if (value > second.value)
        second = { frequency, value };
}

// The partners of the note whose chain is the reference: for each note of the range with a
// chain, (√f × the chain's √-amplitudes 20 Hz or more from every reference peak) × (√f × all
// its √-amplitudes), the two largest.
void findPartners (const FinalTracker3Module::AnalysisState& s, const FinalTracker3Module::Chain& reference,
                   int lowest, int highest, FinalTracker3Module::Partner& first,
                   FinalTracker3Module::Partner& second) noexcept
{
    // Cleared first, so a note without partners reports value 0, which the pair step of the
    // hypotheses takes as none.
    first = second = {};
    // The range comes from the owner's live selectors, so it is clamped to the table before it is
    // used as an index.
    for (int n = std::max (lowest, 0); n <= std::min (highest, FinalTracker3Module::kNotes - 1); ++n)
    {
        const auto& chain = s.noteChain[n];
        if (! (s.noteF0[n] > kLowestFundamental) || chain.count == 0)
            continue;
        float all = 0.0f, alone = 0.0f;
        for (int i = 0; i < chain.count; ++i)
        {
            const float root = std::sqrt (chain.peaks[i].amplitude);
            all += root;
            bool apart = true;
            // The reference note meets its own peaks at distance 0, so its separate share is 0 and
            // keepTwoLargest, which needs a value above 0, never makes it its own partner.
            for (int r = 0; r < reference.count && apart; ++r)
                apart = std::abs (chain.peaks[i].frequency - reference.peaks[r].frequency) >= kPartnerDistanceHz;
            if (apart)
                alone += root;
        }
        const float scale = std::sqrt (s.noteF0[n]);
        // Both sums carry the √f factor, so the value is f × alone × all. With f = 100 Hz and
        // amplitudes 100 and 25, of which only the second stands apart, it is (5 × 10) × (15 × 10)
        // = 7500.
        const float value = static_cast<float> (alone * scale) * static_cast<float> (all * scale);
        keepTwoLargest (value, s.noteF0[n], first, second);
    }
}
} // namespace final_tracker3_spectra_detail

int FinalTracker3Module::PickPeaksAbove (const float* spectrum, float hzPerBin, float threshold, SpectralPeak* out,
                                         int capacity) noexcept
{
    int count = 0;
    // The upper end leaves bin 2047, the last valid one, as the right neighbour of bin 2046.
    for (int j = 3; j <= 2046 && count < capacity; ++j)
    {
        // The negated comparison also skips a bin that is not a number.
        if (! (spectrum[j] >= threshold) || ! IsPeak (spectrum, j))
            continue;
        float x = 0.0f, y = 0.0f;
        ParabolaVertex (j - 1.0, spectrum[j - 1], j, spectrum[j], j + 1.0, spectrum[j + 1], x, y);
        out[count++] = { x * hzPerBin, y };
    }
    // Sorting follows the scan, so a full list would lose the highest bins and not the quietest
    // peaks. Peaks take every other bin at most, 1022 here, so a capacity of kMaxPicked is enough.
    std::sort (out, out + count, PeakByAmplitudeDescending);
    return count;
}

void FinalTracker3Module::MakePeakList (const float* spectrum, int keep, PeakList& list) noexcept
{
    const float threshold = static_cast<float> (dft->GainFromDecibels (10.0));
    const int found = PickPeaksAbove (spectrum, static_cast<float> (sampleRate / 4096.0), threshold, picked, kMaxPicked);
    const int kept = std::min ({ found, keep, kMaxChain });
    // The root at 0 Hz sorts to index 0, where TraceHarmonicChain expects the start of every
    // chain. The list has one entry more than kMaxChain to hold it.
    list.peaks[0] = { 0.0f, kRootAmplitude };
    // The picked list is loudest first, so its head holds the peaks to keep. The sort below then
    // puts them in ascending frequency, because the trace looks for predecessors only at lower
    // indices.
    std::copy_n (picked, kept, list.peaks + 1);
    list.count = kept + 1;
    std::sort (list.peaks, list.peaks + list.count,
               [] (const SpectralPeak& a, const SpectralPeak& b) { return a.frequency < b.frequency; });
}

void FinalTracker3Module::TraceHarmonicChain (const PeakList& list, const float* spectrum, float f,
                                              ChainTrace& out) const noexcept
{
    namespace d = final_tracker3_spectra_detail;
    const SpectralPeak* p = list.peaks;
    const int n = std::min<int> (list.count, kChainTable);
    int predecessor[kChainTable];
    float score[kChainTable];
    std::fill_n (predecessor, kChainTable, -1);
    // A score of 0 marks a peak that no chain has reached. Such peaks are passed over as
    // predecessors, so each chain leads back to the root.
    std::fill_n (score, kChainTable, 0.0f);
    score[0] = kRootAmplitude;

    // Each peak continues the best-scoring earlier peak one to four fundamentals below it
    // (±3 % and 1 Hz); the spectrum half-way between them counts against it.
    for (int i = 1; i < n; ++i)
    {
        int best = -1;
        for (int j = 0; j < i; ++j)
        {
            if (! (score[j] > 0.0f))
                continue;
            const float gap = p[i].frequency - p[j].frequency;
            bool fits = false;
            // With f = 100 Hz and k = 2, gaps between 196 and 204 Hz fit: 3 Hz from the tolerance
            // and 1 Hz of slack on either side.
            for (int k = 1; k <= 4 && ! fits; ++k)
                fits = gap + d::kStepSlackHz > (k - d::kStepTolerance) * f
                       && gap - d::kStepSlackHz < (k + d::kStepTolerance) * f;
            // Of equal scores the earlier peak, lower in frequency, stays the predecessor.
            if (fits && (best < 0 || score[j] > score[best]))
                best = j;
        }
        if (best < 0)
            continue;
        predecessor[i] = best;
        const double between = SpectrumAt (spectrum, (p[i].frequency + p[best].frequency) / 2.0f);
        // A peak 30 above the floor, reached from the root across a midpoint 5 above it, scores
        // 100 + 30 - 5 = 125. A midpoint as high as the peak adds nothing, and a score that drops
        // to 0 or less ends the path there.
        score[i] = static_cast<float> (dft->LevelAboveFloor (p[i].amplitude) + score[best]
                                       - dft->LevelAboveFloor (between));
    }

    int end = -1;
    // Only a chain that gained on the root's starting score counts. Entries past n are still 0, so
    // scanning the whole table finds nothing extra.
    for (int i = 0; i < kChainTable; ++i)
        if (score[i] > kRootAmplitude && (end < 0 || score[i] > score[end]))
            end = i;
    out.score = end >= 0 ? score[end] - kRootAmplitude : 0.0f;
    // The caller reuses the trace for each candidate, so the old chain has to be dropped even when
    // no end was found.
    out.chain.count = 0;
    // Following predecessors from the best end gives the peaks from high to low frequency;
    // stopping at index 0 keeps the root out of the chain.
    for (int i = end; i > 0 && out.chain.count < kMaxChain; i = predecessor[i])
        out.chain.peaks[out.chain.count++] = p[i];

    // The fundamental: the level-weighted mean pitch of the peaks as harmonics of f, then once
    // more over the peaks within 2 % of a harmonic of that estimate.
    auto weightedFundamental = [&] (float reference, bool closeOnly) {
        // The mean is taken over MIDI pitch, so deviations count as intervals and not as hertz.
        double sum = 0.0, weights = 0.0;
        for (int i = 0; i < out.chain.count; ++i)
        {
            const SpectralPeak& peak = out.chain.peaks[i];
            // The nearest harmonic number: with a reference of 100 Hz a peak at 303 Hz is the
            // third and votes for 101 Hz. One at 309 Hz votes for 103 Hz, which the close pass
            // leaves out.
            const int k = static_cast<int> (std::floor (peak.frequency / reference + 0.5f));
            if (k < 1)
                continue;
            const float harmonicBase = peak.frequency / static_cast<float> (k);
            if (closeOnly && ! (d::ratio (harmonicBase, reference) < 1.02f))
                continue;
            const double w = dft->LevelAboveFloor (peak.amplitude);
            sum += w * HzToMidi (harmonicBase);
            weights += w;
        }
        // A negative result means no peak had usable weight. The first pass then yields 0, while a
        // failed second pass leaves the first estimate standing.
        return weights > 0.0 ? static_cast<float> (MidiToHz (sum / weights)) : -1.0f;
    };
    float c = weightedFundamental (f, false);
    if (c < 0.0f)
        c = 0.0f;
    if (c > d::kLowestFundamental)
    {
        const float second = weightedFundamental (c, true);
        if (second >= 0.0f)
            c = second;
    }
    out.fundamental = c;
    // Of two equal scores the higher fundamental is stronger: a score of 60 gives 600 at 100 Hz
    // and 1200 at 400 Hz.
    out.strength = c > d::kLowestFundamental ? std::sqrt (c) * out.score : 0.0f;
}

bool FinalTracker3Module::PassesOddHarmonicTest (const Chain& chain, float c) noexcept
{
    if (! (c > 0.0f))
        return false;
    int odd = 0;
    // Chains are stored from the highest frequency down, so the backward walk meets harmonic
    // numbers in rising order and may stop at the eighth.
    for (int i = chain.count - 1; i >= 0; --i) // lowest frequency first
    {
        const float k = std::floor (chain.peaks[i].frequency / c + 0.5f);
        if (k == 1.0f)
            return true;
        // Rejects a fundamental placed an octave too low: peaks at 200, 400 and 600 Hz under c =
        // 100 Hz are harmonics 2, 4 and 6, and none of them counts.
        if (k == 3.0f || k == 5.0f || k == 7.0f)
            ++odd;
        else if (k >= 8.0f)
            break;
    }
    return odd >= 2;
}

void FinalTracker3Module::AnalyseSpectra (BlockSpectra& b, AnalysisState& s) noexcept
{
    namespace d = final_tracker3_spectra_detail;
    // Scratch shared by both calls; only the region table of each spectrum is kept.
    int starts[kMaxPeakRegions], peaks[kMaxPeakRegions];
    BuildPeakRegionTable (b.shortSpectrum, starts, peaks, b.shortRegions);
    BuildPeakRegionTable (b.mediumSpectrum, starts, peaks, b.mediumRegions);
    MakePeakList (b.mediumSpectrum, kLongAndMediumPeaks, b.mediumPeaks);
    MakePeakList (b.longSpectrum, kLongAndMediumPeaks, b.longPeaks);
    MakePeakList (b.shortSpectrum, kShortPeaks, b.shortPeaks);

    // The per-note winners are compared within one block only, so they start from zero. The chain
    // persistence is left alone because its old value enters the update below.
    std::fill_n (s.noteScore, kNotes, 0.0f);
    std::fill_n (s.noteStrength, kNotes, 0.0f);
    std::fill_n (s.noteF0, kNotes, 0.0f);
    for (auto& chain : s.noteChain)
        chain.count = 0;

    // Candidates from the lowest note in thirds of a semitone, kept as float and advanced in
    // double precision; the highest note is read anew every round.
    ChainTrace medium, other;
    b.traced = 0;
    float x = static_cast<float> (lowestNote->load (std::memory_order_relaxed));
    // The limit of kNotes - 1 holds even when the owner's highest note is set above the table.
    while (x <= static_cast<float> (std::min (highestNote->load (std::memory_order_relaxed), kNotes - 1)))
    {
        const float f = static_cast<float> (MidiToHz (x));
        ++b.traced;
        TraceHarmonicChain (b.mediumPeaks, b.mediumSpectrum, f, medium);
        const ChainTrace* best = nullptr;
        if (PassesOddHarmonicTest (medium.chain, medium.fundamental) && medium.score > 0.0f)
            best = &medium;
        if (x <= static_cast<float> (d::kLastLongSpectrumNote))
            TraceHarmonicChain (b.longPeaks, b.longSpectrum, f, other);
        else
            TraceHarmonicChain (b.shortPeaks, b.shortSpectrum, f, other);
        // The second trace must score strictly higher, so a tie goes to the medium spectrum, which
        // is compared first.
        if (PassesOddHarmonicTest (other.chain, other.fundamental)
            && other.score > (best != nullptr ? best->score : 0.0f))
            best = &other;

        if (best != nullptr)
        {
            // The trace is filed under the note of the fundamental it found, not under the trial
            // pitch. Several trials can therefore compete for one note, and the strongest keeps
            // it.
            const int m = d::roundNote (HzToMidi (best->fundamental));
            // The range test comes before the table is read, so a fundamental outside it is
            // dropped without being used as an index.
            if (m >= d::kLowestStoredNote && m < kNotes && best->strength > s.noteStrength[m])
            {
                s.noteScore[m] = best->score;
                s.noteChain[m] = best->chain;
                s.noteStrength[m] = best->strength;
                s.noteF0[m] = best->fundamental;
            }
        }
        x = static_cast<float> (static_cast<double> (x) + 0.3333333333333333);
    }

    // A chain of four peaks that then vanishes leaves 4, 2, 1 and 0.5. The hypothesis stage
    // truncates this to a whole number, so the note keeps its support for two blocks after its
    // last chain.
    for (int n = 0; n < kNotes; ++n)
        s.chainPersistence[n] = static_cast<float> (s.noteChain[n].count) + 0.5f * s.chainPersistence[n];

    // The strongest and the second-strongest note.
    float strongest[3] {};
    int notes[3] { -1, -1, -1 };
    for (int n = 0; n < kNotes; ++n)
    {
        const float v = s.noteStrength[n];
        // Strict comparisons leave equal strengths to the lower note, and keep notes of strength 0
        // out, so an index stays -1 when too few notes sound.
        if (v > strongest[0])
        {
            strongest[2] = strongest[1], notes[2] = notes[1];
            strongest[1] = strongest[0], notes[1] = notes[0];
            strongest[0] = v, notes[0] = n;
        }
        else if (v > strongest[1])
        {
            strongest[2] = strongest[1], notes[2] = notes[1];
            strongest[1] = v, notes[1] = n;
        }
        else if (v > strongest[2])
            strongest[2] = v, notes[2] = n;
    }
    Candidates& c = b.candidates;
    // The scratch block is reused, so the last block's choices must not survive when fewer notes
    // are found.
    c = {};
    if (notes[0] >= 0)
        c.a = { s.noteF0[notes[0]], strongest[0] };
    if (notes[1] >= 0)
        c.b = { s.noteF0[notes[1]], strongest[1] };

    const int lowest = lowestNote->load (std::memory_order_relaxed);
    const int highest = highestNote->load (std::memory_order_relaxed);
    auto chainOf = [&s] (float hz) -> const Chain* {
        // Finds the table entry again from the frequency: winners were stored under this same
        // rounding, so it leads back to the note's own chain.
        const int m = d::roundNote (HzToMidi (hz));
        return m >= 0 && m < kNotes ? &s.noteChain[m] : nullptr;
    };
    if (c.a.frequency > 0.0f)
        if (const Chain* reference = chainOf (c.a.frequency))
        {
            const Chain copy = *reference;
            d::findPartners (s, copy, lowest, highest, c.p1, c.p2);
        }
    if (c.b.frequency > 0.0f)
        if (const Chain* reference = chainOf (c.b.frequency))
        {
            const Chain copy = *reference;
            d::findPartners (s, copy, lowest, highest, c.q1, c.q2);
        }
}

float FinalTracker3Module::ExplainedEnergy (const float* notes, int count, const float* spectrum,
                                            const int* regions) const noexcept
{
    if (count <= 0 || count > kMaxSetNotes)
        return 0.0f;
    // One slot per region holding the largest amplitude, not a sum. Two notes whose harmonics fall
    // into one region with 9 and 16 add √16 = 4 to the result, not 3 + 4 = 7.
    float regionMax[kRegionSlots] {};
    for (int i = 0; i < count; ++i)
    {
        const float f = static_cast<float> (MidiToHz (notes[i]));
        // A pitch without a usable frequency adds nothing, while the other notes of the set still
        // count.
        if (! (f > 0.0f) || ! std::isfinite (f))
            continue;
        // The harmonics up to 10 kHz, eleven at most: 440 Hz has 11, 2000 Hz has 5, and a
        // fundamental above 10 kHz has none.
        const int harmonics = std::min (static_cast<int> (10000.0f / f), 11);
        // a[k] for k = 1..12: the twelfth smooths the eleventh when it lies below 10 kHz.
        float a[13] {};
        for (int k = 1; k <= std::min (harmonics + 1, 12); ++k)
            a[k] = SpectrumAt (spectrum, static_cast<double> (k) * f);
        for (int k = 1; k <= harmonics; ++k)
        {
            // The nearest bin. Later harmonics lie higher still, so the first one beyond the table
            // ends the loop.
            const double bin = std::floor (static_cast<double> (k) * f * binsPerHz + 0.5);
            if (! (bin >= 0.0 && bin < kBins))
                break;
            const int r = regions[static_cast<int> (bin)];
            // The slot array ends here; the check keeps the write below inside it.
            if (r > kRegionSlots - 1)
                break;
            float v = a[k];
            if (k >= 2 && static_cast<float> (k + 1) * f < 10000.0f)
            {
                // A harmonic may reach at most twice the median of itself and its neighbours: with
                // 4, 30 and 6 the median is 6, so the 30 counts as 12. The fundamental has no
                // lower neighbour and is taken as measured.
                v = std::min (a[k], 2.0f * MedianClamp (a[k - 1], a[k], a[k + 1]));
                // The window reaches three harmonics down, so it needs k of at least 4 to stay
                // clear of the unused a[0].
                if (k >= 4)
                    v = std::min (v, 2.0f * MedianOfFive (a[k - 3], a[k - 2], a[k - 1], a[k], a[k + 1]));
            }
            regionMax[r] = std::max (regionMax[r], v);
        }
    }
    float sum = 0.0f;
    for (float m : regionMax)
        sum += std::sqrt (m);
    return sum;
}

float FinalTracker3Module::UnsharedHarmonicEnergy (float f, float other, const float* spectrum) const noexcept
{
    namespace d = final_tracker3_spectra_detail;
    if (! (f > 0.0f) || ! std::isfinite (f))
        return 0.0f;
    const int harmonics = std::min (static_cast<int> (10000.0f / f), 11);
    float a[13] {};
    for (int k = 1; k <= std::min (harmonics + 1, 12); ++k)
        a[k] = SpectrumAt (spectrum, static_cast<double> (k) * f);

    // Each amplitude limited by the medians of its neighbourhood (when its upper neighbour
    // lies below 10 kHz), so a stray peak of another note does not count in full.
    float smoothed[12] {};
    // Only the first seven are summed below; harmonics past the measured ones stay 0 and add
    // nothing.
    for (int k = 1; k <= std::min (harmonics, 7); ++k)
    {
        float s = a[k];
        const bool upperMeasured = static_cast<float> (k + 1) * f < 10000.0f;
        if (k >= 2 && upperMeasured)
        {
            // Stricter than in ExplainedEnergy: the limit is the median itself, so 30 between 4
            // and 6 counts as 6, not 12.
            s = std::min (a[k], MedianClamp (a[k - 1], a[k], a[k + 1]));
            if (k >= 4)
                s = std::min (s, MedianOfFive (a[k - 3], a[k - 2], a[k - 1], a[k], a[k + 1]));
        }
        smoothed[k] = s;
    }

    float sum = 0.0f;
    for (int i = 1; i <= 7; ++i)
    {
        const float hz = static_cast<float> (i) * f;
        if (hz > 10000.0f)
            break;
        bool shared = false;
        // With f = 330 Hz and other = 220 Hz, harmonics 2, 4 and 6 meet the other note's 3, 6 and
        // 9 and are left out; 1, 3, 5 and 7 count. An other of 0 shares nothing, so the note's
        // whole energy is returned.
        for (int j = 1; j <= 11 && ! shared && other > 0.0f; ++j)
            shared = d::ratio (hz, static_cast<float> (j) * other) < 1.03f;
        if (! shared)
            sum += std::sqrt (smoothed[i]);
    }
    return sum;
}
