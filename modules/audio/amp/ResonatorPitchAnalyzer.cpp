/*
 * Finds the pitches sounding in a block of 384 band magnitudes and turns them into voices.
 * PrepareBlock comes first: it stores the magnitudes and divides the bands into regions, one per
 * spectral lobe, which the later steps read. FindPitches scores notes, updates the tracked
 * pitches, which persist from block to block, and marks them in the display. UpdateFrame then
 * continues, ends or starts voices from that tracked list. FitHarmonics leaves its matches in the
 * shared harmonicTable, so a caller must read them before the next fit.
 */
#include "modules/audio/amp/ResonatorPitchAnalyzer.h"

#include "framework/DedoridFrame.h"
#include "framework/MusicHelpers.h"
#include "framework/SpectralPeaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace resonator_tracker
{
// Bands are spaced by equal ratios, about 1.13 % apart: band 0 lies at 80 Hz and band 383 at 80 *
// 75 = 6000 Hz.
float BandCentre (int band) noexcept { return (float) (80.0 * std::pow (75.0, band / 383.0)); }

// The spacing grows from about 0.9 Hz at band 0 to about 68 Hz at band 383, so with a positive
// scale the limit takes hold on the low bands first. The last band measures its spacing to a
// centre one step past the layout.
double BandWidthValue (int band, double sampleRate, double scale, double limit) noexcept
{
    const double spacing = (double) BandCentre (band + 1) - (double) BandCentre (band);
    return std::min (scale * sampleRate / spacing, limit);
}

// Needs hz above 0. The result is not clamped: 80 Hz gives 0 and lower frequencies can give
// negative bands, so callers check the range before indexing.
int NearestBand (float hz) noexcept
{
    return (int) std::floor (383.0f * std::log (hz / 80.0f) / kLogSpan + 0.5f);
}

ResonatorPitchAnalyzer::ResonatorPitchAnalyzer()
{
    // Region -1 makes RegionComb ignore each band until the first PrepareBlock.
    std::fill (regionOfBand, regionOfBand + kBands, -1);
    // At most one lobe per band: the valley walk never grows the lists past this.
    lobeStarts.reserve (kBands);
    lobePeaks.reserve (kBands);
}

void ResonatorPitchAnalyzer::PrepareBlock (double scale, const float* bandMagnitudes) noexcept
{
    // A count of zero tells FitHarmonics to rebuild the peak cache from the new magnitudes;
    // otherwise it would fit against the previous block's peaks.
    peakCacheCount = 0;
    frequencyScale = scale;
    std::copy (bandMagnitudes, bandMagnitudes + kBands, magnitudes);
    std::fill (harmonicTable, harmonicTable + kNotes, FrequencyLevel {});
    std::fill (bestPerNote, bestPerNote + kNotes, FrequencyLevel {});

    lobeStarts.clear();
    lobePeaks.clear();
    FindSpectralValleys (magnitudes, kBands, lobeStarts, lobePeaks);
    std::fill (regionOfBand, regionOfBand + kBands, 0);
    const int lobes = (int) lobeStarts.size();
    for (int k = 0; k < lobes; ++k)
    {
        // A lobe ends where the next one starts, and the last runs to the top band. Starts at 0,
        // 40 and 90 give region 0 to bands 0..39, region 1 to 40..89 and region 2 to the rest.
        const int end = k + 1 < lobes ? lobeStarts[(size_t) k + 1] : kBands;
        for (int b = std::max (lobeStarts[(size_t) k], 0); b < std::min (end, kBands); ++b)
            regionOfBand[b] = k;
    }
}

// Keeps the strongest spectral peaks and adds a reference entry at 0 Hz, then orders them by
// frequency. FitHarmonics relies on that order: it links a peak only to entries before it and
// expects the reference at index 0.
void ResonatorPitchAnalyzer::BuildPeakCache() noexcept
{
    FrequencyLevel found[kBands];
    int count = 0;
    for (int i = 1; i <= kBands - 2; ++i)
    {
        float position = 0.0f, level = 0.0f;
        if (magnitudes[i] > 0.0f && FindSpectralPeak (magnitudes, i, &position, &level))
            found[count++] = { (float) (80.0 * std::pow (75.0, position / 383.0)), level };
    }
    // Strongest first; equal levels keep the lower frequency, so the choice is repeatable.
    std::sort (found, found + count, [] (const FrequencyLevel& a, const FrequencyLevel& b) {
        return a.level != b.level ? a.level > b.level : a.frequency < b.frequency;
    });
    // One slot is held back for the reference entry.
    const int kept = std::min (count, kPeakCacheCapacity - 1);
    std::copy (found, found + kept, peakCache);
    peakCache[kept] = { 0.0f, 100.0f };
    peakCacheCount = kept + 1;
    std::sort (peakCache, peakCache + peakCacheCount, [] (const FrequencyLevel& a, const FrequencyLevel& b) {
        return a.frequency < b.frequency;
    });
}

// Interpolates linearly between the two bands around hz, after dividing out frequencyScale: a
// position of 10.25 gives 0.75 of band 10 plus 0.25 of band 11. The negated comparisons also send
// NaN to 0.
float ResonatorPitchAnalyzer::Magnitude (float hz) const noexcept
{
    if (! (hz >= 1.0f))
        return 0.0f;
    const float x = 383.0f * std::log (hz / (80.0f * (float) frequencyScale)) / kLogSpan;
    if (! (x > 0.0f))
        return 0.0f;
    const float whole = std::trunc (x);
    // Band 382 is the last with an upper neighbour to read, so positions from 383 up give 0.
    if (whole > 382.0f)
        return 0.0f;
    const int k = (int) whole;
    const float t = x - whole;
    return (1.0f - t) * magnitudes[k] + t * magnitudes[k + 1];
}

// Keeps the largest magnitude per region rather than adding, so several harmonics that land in the
// same lobe count once. Frequencies outside the band layout leave the table as it was.
void ResonatorPitchAnalyzer::RegionComb (float* table, float hz) const noexcept
{
    const int band = NearestBand (hz);
    if (band < 0 || band >= kBands)
        return;
    const int region = regionOfBand[band];
    if (region >= 0 && region < kRegions)
        table[region] = std::max (table[region], Magnitude (hz));
}

// Tries each note from 40 to 91 at nine tunings 0.11 semitone apart, up to 0.44 either side, and
// keeps the most salient tuning. On equal salience the lower tuning stays, because a later one has
// to be strictly greater.
void ResonatorPitchAnalyzer::ScoreNotes() noexcept
{
    std::fill (bestPerNote, bestPerNote + kNotes, FrequencyLevel {});
    for (int n = 40; n <= 91; ++n)
        for (int j = -4; j <= 4; ++j)
        {
            const float f = (float) MidiToHz (n + 0.11 * j);
            float s[5];
            for (int k = 0; k < 5; ++k)
                s[k] = Magnitude ((float) (k + 1) * f);
            const float med3 = MedianClamp (s[0], s[1], s[2]);
            const float med5 = MedianOfFive (s[0], s[1], s[2], s[3], s[4]);
            const float e = med3 + med5 + 0.5f * s[0];
            // Limits what overtones can add to a weak fundamental. With s[0] = 0.1, med3 = 0.8 and
            // e = 1.35, the inner minimum is 0.4 and so is the salience; with s[0] = 0 the
            // salience is 0.
            const float salience = std::min (e, std::max (s[0], std::min (4.0f * s[0], med3)));
            if (salience > 0.0f && salience > bestPerNote[n].level)
                bestPerNote[n] = { f, salience };
        }
    SuppressNeighbours();
}

void ResonatorPitchAnalyzer::SuppressNeighbours() noexcept
{
    // Of two neighbouring notes less than 4 % apart only the more salient stays (the lower one
    // on ties). Every decision reads the table as scored; the clearings are applied afterwards.
    bool clear[kNotes] {};
    for (int n = 40; n <= 91; ++n)
    {
        const FrequencyLevel& low = bestPerNote[n];
        const FrequencyLevel& high = bestPerNote[n + 1];
        if (low.frequency <= 0.0f || high.frequency <= 0.0f)
            continue;
        const float ratio = std::max (low.frequency, high.frequency) / std::min (low.frequency, high.frequency);
        // Three close notes with levels 5, 3 and 2 lose both the second and the third: the second
        // still beats the third, although it is itself cleared by the first.
        if (ratio < 1.04f)
            clear[low.level < high.level ? n : n + 1] = true;
    }
    for (int n = 0; n < kNotes; ++n)
        if (clear[n])
            bestPerNote[n] = {};
}

// Sums the strict local maxima among bands 1..254. FindPitches measures a new pitch's energy
// against these totals.
PeakSums ResonatorPitchAnalyzer::PeakTotals() const noexcept
{
    PeakSums totals;
    for (int b = 1; b <= 254; ++b)
        if (magnitudes[b] > magnitudes[b - 1] && magnitudes[b] > magnitudes[b + 1])
        {
            totals.sum += magnitudes[b];
            totals.rootSum += std::sqrt (magnitudes[b]);
        }
    return totals;
}
namespace
{
struct RegionSums
{
    double sum = 0.0;
    double rootSum = 0.0;
};

// The two sums answer different questions. One region at 4 and four regions at 1 both sum to 4,
// but their root sums are 2 and 4, so rootSum favours energy spread over many regions. Callers
// compare both.
RegionSums SumRegions (const float* table) noexcept
{
    RegionSums sums;
    for (int r = 0; r < kRegions; ++r)
    {
        sums.sum += table[r];
        sums.rootSum += std::sqrt (table[r]);
    }
    return sums;
}

int RoundNote (float midi) noexcept { return (int) std::floor (midi + 0.5f); }
} // namespace

// Tests whether hz is a real fundamental rather than an overtone of a lower one. Its comb of n
// harmonics is compared with denser combs at hz / 2, / 3, / 4, / 5 and / 7 that reach the same top
// frequency, each weighted by about one over its divisor. If the comb at hz / 2 collects nothing
// extra, its ratio is 1 / 0.5 = 2. The score is the product of the five ratios.
double ResonatorPitchAnalyzer::CandidateScore (float hz) const noexcept
{
    constexpr int kDivisors[5] = { 2, 3, 4, 5, 7 };
    constexpr double kWeights[5] = { 0.5, 0.33, 0.25, 0.2, 0.167 };
    double ratios[5] {};
    bool anyStage = false;
    for (int stage = 0; stage < 5; ++stage)
    {
        const int n = 5 + stage;
        float own[kRegions] {};
        for (int k = 1; k <= n; ++k)
            RegionComb (own, (float) k * hz);
        const RegionSums ownSums = SumRegions (own);
        bool success = true;
        for (int d = 0; d < 5; ++d)
        {
            float sub[kRegions] {};
            for (int k = 1; k <= kDivisors[d] * n; ++k)
            {
                const float value = (float) k * hz / (float) kDivisors[d];
                if (value > 40.0f)
                    RegionComb (sub, value);
            }
            const RegionSums subSums = SumRegions (sub);
            // Divisor 7 has no say in whether a stage passes, but its ratio still enters the
            // product.
            if (kDivisors[d] != 7)
                success = success && ownSums.rootSum >= 1.1 * kWeights[d] * subSums.rootSum
                          && ownSums.sum >= 1.1 * kWeights[d] * subSums.sum;
            const double ratio = subSums.sum == 0.0 ? std::numeric_limits<double>::infinity()
                                                    : ownSums.sum / (kWeights[d] * subSums.sum);
            // The best ratio is kept per divisor over the five comb lengths, including lengths
            // whose stage failed; one passing stage is enough for a score.
            ratios[d] = std::max (ratios[d], ratio);
        }
        anyStage = anyStage || success;
    }
    if (! anyStage)
        return 0.0;
    return ratios[0] * ratios[1] * ratios[2] * ratios[3] * ratios[4];
}

namespace
{
// Gives a value of 1 or more whichever argument is larger; both must be above 0.
float Ratio (float a, float b) noexcept { return std::max (a, b) / std::min (a, b); }

// Strongest first; equal levels keep their order. Insertion sort: the lists are short, and
// std::stable_sort would allocate its buffer on the tracking thread.
void SortByLevel (FrequencyLevel* list, int count) noexcept
{
    for (int i = 1; i < count; ++i)
    {
        const FrequencyLevel item = list[i];
        int j = i;
        for (; j > 0 && list[j - 1].level < item.level; --j)
            list[j] = list[j - 1];
        list[j] = item;
    }
}
} // namespace

// Works in three passes: carry the tracked pitches over to this block's scores, let the strongest
// notes update or join them, then keep those that explain energy the stronger ones do not.
void ResonatorPitchAnalyzer::FindPitches (float* display) noexcept
{
    ScoreNotes();

    // Carry-over: a tracked pitch follows the best sub-step of its note, or drops out.
    FrequencyLevel carried[kMaxTracked];
    int carriedCount = 0;
    for (int i = 0; i < trackedCount; ++i)
    {
        const int n = RoundNote (HzToMidi (trackedPitches[i].frequency));
        // ScoreNotes fills only notes 40 to 91, so a tracked pitch that rounds to a note outside
        // them drops out here.
        if (n >= 20 && n <= 127 && bestPerNote[n].level > 0.0f)
            carried[carriedCount++] = bestPerNote[n];
    }
    SortByLevel (carried, carriedCount);
    std::copy (carried, carried + carriedCount, trackedPitches);
    trackedCount = carriedCount;

    const PeakSums totals = PeakTotals();
    std::fill (display, display + 256, 0.0f);

    FrequencyLevel listB[12];
    int countB = 0;
    {
        FrequencyLevel all[kNotes];
        int allCount = 0;
        for (int n = 40; n <= 127; ++n)
            if (bestPerNote[n].level > 0.0f)
                all[allCount++] = bestPerNote[n];
        SortByLevel (all, allCount);
        countB = std::min (allCount, 12);
        std::copy (all, all + countB, listB);
    }
    // The six strongest notes may update or join the tracked list; being among the twelve is
    // enough for a carried pitch to survive the selection below.
    const int countA = std::min (countB, 6);

    auto salience = [this] (int note) { return note >= 0 && note < kNotes ? bestPerNote[note].level : 0.0f; };
    auto harmonicCount = [this] {
        int h = 0;
        for (int n = 1; n <= 55; ++n)
            h += harmonicTable[n].frequency > 0.0f ? 1 : 0;
        return h;
    };
    for (int a = 0; a < countA; ++a)
    {
        const FrequencyLevel c = listB[a];
        int match = -1;
        for (int i = 0; i < trackedCount; ++i)
        {
            const float ratio = Ratio (trackedPitches[i].frequency, c.frequency);
            // Of the tracked pitches within 3.5 %, about 0.6 semitone, the closest one is taken
            // over by this note.
            if (ratio < 1.035f && (match < 0 || ratio < Ratio (trackedPitches[match].frequency, c.frequency)))
                match = i;
        }
        const int note = RoundNote (HzToMidi (c.frequency));
        int h = 0;
        double energy = 0.0, rootEnergy = 0.0;
        // The count and energies are taken at once because the sub-pitch fits below overwrite
        // harmonicTable. If the fit fails, h stays 0 and the energies come from eleven harmonics
        // read straight from the bands.
        if (FitHarmonics (c.frequency).frequency > 20.0f)
        {
            h = harmonicCount();
            for (int n = 1; n <= 55; ++n)
                if (harmonicTable[n].frequency > 0.0f)
                {
                    energy += harmonicTable[n].level;
                    rootEnergy += std::sqrt (harmonicTable[n].level);
                }
        }
        else
            for (int k = 1; k <= 11; ++k)
            {
                const float m = Magnitude ((float) k * c.frequency);
                energy += m;
                rootEnergy += std::sqrt (m);
            }
        int subCounts[3] {};
        const int divisors[3] = { 2, 3, 5 };
        for (int d = 0; d < 3; ++d)
            if (c.frequency / (float) divisors[d] > 40.0f
                && FitHarmonics (c.frequency / (float) divisors[d]).frequency > 20.0f)
                subCounts[d] = harmonicCount();

        // A new pitch has to stand out from its neighbours and from the notes 12 and 19 semitones
        // below, whose second and third harmonics it could be. A fit at half the frequency
        // naturally finds up to twice as many harmonics, so its count is halved before the
        // comparison: 9 there asks for at least 4 here. Both energies must also exceed a tenth of
        // the block's peak totals.
        if (match >= 0)
            trackedPitches[match] = c;
        else if (trackedCount < kMaxTracked && salience (note) > 0.5f * salience (note - 1)
                 && salience (note) > 0.5f * salience (note + 1) && salience (note) > 0.25f * salience (note - 12)
                 && salience (note) > 0.25f * salience (note - 19) && h >= subCounts[0] / 2
                 && h >= subCounts[1] / 3 && h >= subCounts[2] / 5 && energy > 0.1 * totals.sum
                 && rootEnergy > 0.1 * totals.rootSum)
            trackedPitches[trackedCount++] = c;
    }
    SortByLevel (trackedPitches, trackedCount);

    // Explained-energy selection over the pitches that are among list B.
    FrequencyLevel accepted[kMaxTracked];
    int acceptedCount = 0;
    float explained[kRegions] {};
    for (int i = 0; i < trackedCount; ++i)
    {
        const FrequencyLevel& p = trackedPitches[i];
        bool inB = false;
        // Exact comparison works because both lists hold unchanged copies of bestPerNote entries.
        for (int b = 0; b < countB; ++b)
            inB = inB || listB[b].frequency == p.frequency;
        if (! inB)
            continue;
        float table[kRegions] {};
        bool free = false;
        for (int k = 1; k <= 7; ++k)
        {
            const float harmonic = (float) k * p.frequency;
            RegionComb (table, harmonic);
            bool taken = false;
            // A harmonic is taken when it lies within 5 % of two or three times an accepted pitch.
            // One harmonic that is not taken is enough to make the pitch free.
            for (int q = 0; q < acceptedCount; ++q)
                if (accepted[q].frequency != p.frequency
                    && (Ratio (2.0f * accepted[q].frequency, harmonic) < 1.05f
                        || Ratio (3.0f * accepted[q].frequency, harmonic) < 1.05f))
                    taken = true;
            free = free || ! taken;
        }
        float combined[kRegions];
        for (int r = 0; r < kRegions; ++r)
            combined[r] = std::max (explained[r], table[r]);
        const RegionSums before = SumRegions (explained);
        const RegionSums after = SumRegions (combined);
        // Pitches come strongest first, and each must raise both sums by more than 1 % over what
        // earlier ones explain. One that does so without being free still adds to explained but is
        // not kept.
        if (after.sum > 1.01 * before.sum && after.rootSum > 1.01 * before.rootSum)
        {
            std::copy (combined, combined + kRegions, explained);
            if (free)
                accepted[acceptedCount++] = p;
        }
    }
    // Copied back only after the loop, since p refers into trackedPitches while the selection
    // runs.
    std::copy (accepted, accepted + acceptedCount, trackedPitches);
    trackedCount = acceptedCount;

    for (int i = 0; i < trackedCount; ++i)
    {
        const int band = NearestBand (trackedPitches[i].frequency);
        // The display has 256 cells for the lower bands; a pitch above them stays tracked without
        // a mark.
        if (band >= 0 && band <= 255)
            display[band] = std::sqrt (trackedPitches[i].level);
    }
}

// Looks for the strongest chain of peaks spaced by f0, averages their implied fundamentals into a
// pitch, then refines it with the peaks that agree. Callers treat a frequency of 20 Hz or less as
// no fit. On success harmonicTable holds the strongest chained peak per harmonic number.
FrequencyLevel ResonatorPitchAnalyzer::FitHarmonics (float f0) noexcept
{
    std::fill (harmonicTable, harmonicTable + kNotes, FrequencyLevel {});
    if (peakCacheCount == 0)
        BuildPeakCache();

    // Chain: peaks one, two or three spacings of f0 apart (within 3 Hz) link to the best
    // earlier entry; the reference entry at 0 Hz starts with score 100.
    float score[kPeakCacheCapacity] {};
    int predecessor[kPeakCacheCapacity];
    std::fill (predecessor, predecessor + kPeakCacheCapacity, -1);
    const int count = std::min (peakCacheCount, kPeakCacheCapacity);
    if (count > 0)
        score[0] = 100.0f;
    for (int i = 1; i < count; ++i)
    {
        int bestJ = -1;
        for (int j = 0; j < i; ++j)
        {
            const float d = peakCache[i].frequency - peakCache[j].frequency;
            bool spaced = false;
            for (int k = 1; k <= 3; ++k)
                spaced = spaced || std::abs (d - (float) k * f0) < 3.0f;
            // A positive score means the entry is reachable from the reference. With f0 = 100 and
            // peaks at 100, 200 and 500 Hz of levels 2, 1 and 1, the scores are 102, 103 and 104;
            // the last link spans three spacings.
            if (spaced && score[j] > 0.0f && (bestJ < 0 || score[j] > score[bestJ]))
                bestJ = j;
        }
        if (bestJ >= 0)
        {
            predecessor[i] = bestJ;
            score[i] = score[bestJ] + peakCache[i].level;
        }
    }
    int end = -1;
    // A score above 100 means at least one peak joined the reference.
    for (int i = 0; i < count; ++i)
        if (score[i] > 100.0f && (end < 0 || score[i] > score[end]))
            end = i;
    int chain[kPeakCacheCapacity];
    int length = 0;
    // Walks back from the highest peak and stops before index 0, so the reference never enters the
    // averages.
    for (int i = end; i > 0; i = predecessor[i])
        chain[length++] = i;

    double weighted = 0.0, weight = 0.0;
    for (int c = 0; c < std::min (length, 107); ++c)
    {
        const FrequencyLevel& peak = peakCache[chain[c]];
        const int n = (int) std::floor (peak.frequency / f0 + 0.5f);
        if (n >= 1)
        {
            // Averages on the note scale, weighted by level. For f0 = 100, peaks at 202 and 303 Hz
            // count as harmonics 2 and 3 and both imply 101 Hz.
            weighted += peak.level * HzToMidi (peak.frequency / (float) n);
            weight += peak.level;
        }
    }
    if (! (weight > 0.0))
        return {};
    float pitch = (float) MidiToHz (weighted / weight);
    if (! (pitch > 20.0f))
        return { pitch, 0.0f };

    float strength = 0.0f;
    double refined = 0.0, refinedWeight = 0.0;
    for (int c = 0; c < std::min (length, 105); ++c)
    {
        const FrequencyLevel& peak = peakCache[chain[c]];
        // Numbered again from the averaged pitch, because a small shift matters high up: 5610 Hz
        // is harmonic 56 of 100 Hz but 55 of 102 Hz.
        const int n = (int) std::floor (peak.frequency / pitch + 0.5f);
        if (n < 1 || n > 127) // harmonic numbers above 127 are ignored
            continue;
        if (peak.level > harmonicTable[n].level)
        {
            harmonicTable[n] = peak;
            strength += peak.level;
        }
        const float sub = peak.frequency / (float) n;
        // Peaks more than 2 % off stay in the table and the strength but do not pull the pitch.
        if (std::max (sub, pitch) / std::min (sub, pitch) < 1.02f)
        {
            refined += peak.level * HzToMidi (sub);
            refinedWeight += peak.level;
        }
    }
    if (refinedWeight > 0.0)
        pitch = (float) MidiToHz (refined / refinedWeight);
    return { pitch, pitch > 20.0f ? strength : 0.0f };
}

// Pressures below 1 count as 1, and among equals the voice with the lowest index goes first.
void ResonatorPitchAnalyzer::RemoveWeakestAbove (DedoridFrame& frame, int limit) noexcept
{
    while (frame.voiceCount > limit)
    {
        int weakest = 0;
        for (int v = 1; v < frame.voiceCount; ++v)
            if (std::max (frame.voices[v].pressure.Current(), 1.0f)
                < std::max (frame.voices[weakest].pressure.Current(), 1.0f))
                weakest = v;
        frame.RemoveVoiceAt (weakest);
    }
}

// A voice continues while a tracked pitch rounds to the same note as the voice nearest to it;
// voices without one are removed. Of the unmatched pitches at most one becomes a new voice per
// call.
void ResonatorPitchAnalyzer::UpdateFrame (DedoridFrame& frame, int sampleRate) noexcept
{
    frame.blockMs = (float) (128.0 / sampleRate * 1000.0);

    int continued[kMaxTracked];
    int continuedCount = 0;
    FrequencyLevel candidates[kMaxTracked];
    int candidateCount = 0;
    for (int i = 0; i < trackedCount; ++i)
    {
        const FrequencyLevel& p = trackedPitches[i];
        const float midi = HzToMidi (p.frequency);
        // The square root compresses the level: 0.25 becomes 100. Unmatched pitches at 1 or less
        // are not considered for a new voice.
        const float level = 200.0f * std::sqrt (p.level);
        DedoridFrame::Voice* v = frame.FindNearestVoice (midi);
        if (v != nullptr && RoundNote (v->pitch.Current()) == RoundNote (midi))
        {
            v->PushValues (midi, (float) RoundNote (midi), level, 0.5f);
            continued[continuedCount++] = v->nid;
        }
        else if (level > 1.0f)
            candidates[candidateCount++] = p;
    }
    frame.RemoveVoicesNotIn (continued, continuedCount);

    // Doubles as the minimum: a candidate must score above 2 to be chosen, and the highest score
    // wins.
    double bestScore = 2.0;
    const FrequencyLevel* best = nullptr;
    for (int c = 0; c < candidateCount; ++c)
    {
        const double score = CandidateScore (candidates[c].frequency);
        if (score > bestScore)
        {
            bestScore = score;
            best = &candidates[c];
        }
    }

    if (best != nullptr)
    {
        // Collects what the remaining voices already explain through seven harmonics each. The
        // candidate is dropped unless it raises both sums by more than 10 %, which keeps overtones
        // of sounding notes from starting voices.
        float explained[kRegions] {};
        for (int v = 0; v < frame.voiceCount; ++v)
        {
            const float f0 = (float) MidiToHz (frame.voices[v].pitch.Current());
            for (int k = 1; k <= 7; ++k)
                RegionComb (explained, (float) k * f0);
        }
        float withBest[kRegions];
        std::copy (explained, explained + kRegions, withBest);
        for (int k = 1; k <= 7; ++k)
            RegionComb (withBest, (float) k * best->frequency);
        const RegionSums before = SumRegions (explained);
        const RegionSums after = SumRegions (withBest);
        if (! (after.sum > 1.1 * before.sum && after.rootSum > 1.1 * before.rootSum))
            best = nullptr;
    }

    if (best != nullptr)
    {
        // Trimmed to 7 to make room before the start, then to 6 at the end, so the new voice
        // competes on pressure with the older ones and may itself be removed.
        RemoveWeakestAbove (frame, 7);
        const int note = RoundNote (HzToMidi (best->frequency));
        const float level = 200.0f * std::sqrt (best->level);
        const int id = TakeNoteId(); // advances even when no voice starts
        if (note >= 2 && note <= 127 && level > 0.0f && level <= 10000.0f
            && frame.voiceCount < DedoridFrame::kMaxVoices)
        {
            DedoridFrame::Voice& voice = frame.voices[frame.voiceCount++];
            voice.Start (id, note, (float) note, level, 0.5f, 0, -1);
            voice.age -= 1;
            voice.PushValues (HzToMidi (best->frequency), (float) note, level, 0.5f);
        }
    }
    RemoveWeakestAbove (frame, 6);
}
} // namespace resonator_tracker
