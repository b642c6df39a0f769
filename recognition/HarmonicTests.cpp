/*
 * Measures how a note's harmonics stand against the places where a rival note, a dip or the noise
 * floor would show. Many tests take the fundamental from EstimateF0Bin, round its multiples to
 * bins and compare root spectrum values there; the others read the search's harmonic bins, peaks
 * or scores directly. The ratio tests collect their values and hand them to MedianOfRatios, while
 * the comb tests compare sums. The search is only read, so its spectra and harmonic bins must be
 * filled first, after which the tests can run in any order.
 */
#include "recognition/HarmonicTests.h"

#include "recognition/PitchCandidateSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace harmonic_tests_detail
{
constexpr int kTopBin = PitchCandidateSearch::kBins - 1;

// The bin of a position in bins, in single precision.
inline int BinOf (float x) noexcept
{
    return int (std::floor (x + 0.5f));
}

// rootSpectrum at a position, or 0 when its bin lies above the spectrum.
inline float RootAt (const PitchCandidateSearch& s, float x) noexcept
{
    const int b = BinOf (x);
    return (b >= 0 && b <= kTopBin) ? s.rootSpectrum[b] : 0.0f;
}

// NaN sorts above every number, so the ordering stays a strict weak one.
inline bool RatioLess (float a, float b) noexcept
{
    if (std::isnan (a))
        return false;
    return std::isnan (b) || a < b;
}

// Shared body of the three comb ratios: c = 1..11, a harmonic h with 1 ≤ h ≤ 1023 compared with
// the partner bins at (centre − 1)·g and (centre + 1)·g, where centre = multiple·c.
inline float CombRatio (const PitchCandidateSearch& s, int note, float g, float multiple) noexcept
{
    // Callers choose g and multiple so that multiple·g equals f, which puts the centre on harmonic
    // c and the partners one step of g to either side.
    const float f = EstimateF0Bin (s, note);
    // Eleven harmonics with two partners each give at most 22 ratios.
    float ratios[22];
    int count = 0;
    for (int c = 1; c <= 11; ++c)
    {
        const int h = BinOf (float (c) * f);
        if (h < 1 || h > kTopBin)
            continue;
        const float v = s.rootSpectrum[h];
        const float centre = multiple * float (c);
        const int lower = BinOf ((centre - 1.0f) * g);
        const int upper = BinOf ((centre + 1.0f) * g);
        // The lower partner cannot lie above the harmonic nor the upper one below it, so one bound
        // check each is enough.
        if (lower > 0)
            ratios[count++] = v / s.rootSpectrum[lower];
        if (upper <= kTopBin)
            ratios[count++] = v / s.rootSpectrum[upper];
    }
    return MedianOfRatios (ratios, count);
}
} // namespace harmonic_tests_detail

float MedianOfRatios (float* values, int count) noexcept
{
    // The limit of 98 leaves one place in the buffer for the padding value added to an even count.
    if (count < 1 || count > 98)
        return 0.0f;
    float buffer[99];
    std::copy (values, values + count, buffer);
    // The padding makes the count odd, so the middle index lands on the upper middle value: 1, 2,
    // 3, 4 becomes five values and index 2 gives 3.
    if (count % 2 == 0)
        buffer[count++] = std::numeric_limits<float>::max();
    std::sort (buffer, buffer + count, harmonic_tests_detail::RatioLess);
    return buffer[(count - 1) / 2];
}

float EstimateF0Bin (const PitchCandidateSearch& s, int note) noexcept
{
    // Higher harmonics overwrite lower ones because they fix the fundamental more finely: at k =
    // 11, bins 221 and 222 give 20.09 and 20.18, while one bin at k = 1 moves it by a whole bin.
    // With no harmonic present f stays 0, and the median tests then collect no ratios.
    float f = 0.0f;
    for (int k = 1; k <= 11; ++k)
        if (s.harmonicBin[note][k] > 0)
            f = float (s.harmonicBin[note][k]) / float (k);
    return f;
}

float SemitoneBelowRatio (const PitchCandidateSearch& s, int note) noexcept
{
    using namespace harmonic_tests_detail;
    const float f = EstimateF0Bin (s, note);
    float ratios[22];
    int count = 0;
    for (int j = 3; j <= 11; ++j)
    {
        const float x = float (j) * f;
        const int h = BinOf (x);
        // The divisor is the equal-tempered semitone, the twelfth root of 2. With f = 20 and j =
        // 3, harmonic bin 60 is compared with bin 57.
        const int l = int (std::floor (double (x) / 1.05946309436 + 0.5));
        if (h <= kTopBin && l > 0)
            ratios[count++] = s.rootSpectrum[h] / s.rootSpectrum[l];
    }
    return MedianOfRatios (ratios, count);
}

float SemitoneAboveRatio (const PitchCandidateSearch& s, int note) noexcept
{
    using namespace harmonic_tests_detail;
    const float f = EstimateF0Bin (s, note);
    float ratios[22];
    int count = 0;
    for (int j = 3; j <= 11; ++j)
    {
        const float x = float (j) * f;
        const int h = BinOf (x);
        const int u = int (std::floor (double (x) * 1.05946309436 + 0.5));
        // Here the partner lies above the harmonic, so the bounds swap sides: f = 20 and j = 3
        // compares bin 60 with bin 64. A fundamental of 0 is rejected by h > 0.
        if (h > 0 && u <= kTopBin)
            ratios[count++] = s.rootSpectrum[h] / s.rootSpectrum[u];
    }
    return MedianOfRatios (ratios, count);
}

float FifthBelowRatio (const PitchCandidateSearch& s, int note) noexcept
{
    const float f = EstimateF0Bin (s, note);
    // The fundamental a fifth below is 2f/3, so f sits at 1.5 of its steps. Harmonic 2 is compared
    // with 4f/3 and 8f/3.
    return harmonic_tests_detail::CombRatio (s, note, (f + f) / 3.0f, 1.5f);
}

float OctaveBelowRatio (const PitchCandidateSearch& s, int note) noexcept
{
    const float f = EstimateF0Bin (s, note);
    // Steps of f/2 put the partners halfway between harmonics: harmonic 3 is compared with 2.5f
    // and 3.5f.
    return harmonic_tests_detail::CombRatio (s, note, 0.5f * f, 2.0f);
}

float TwelfthBelowRatio (const PitchCandidateSearch& s, int note) noexcept
{
    const float f = EstimateF0Bin (s, note);
    // Steps of f/3 compare harmonic 1 with 2f/3 and 4f/3.
    return harmonic_tests_detail::CombRatio (s, note, f / 3.0f, 3.0f);
}

float SubharmonicProminence (const PitchCandidateSearch& s, int note, const int* ownerMap) noexcept
{
    using namespace harmonic_tests_detail;
    // The note an octave below 52 is 40, as is the note a twelfth below 59, so both combs start
    // where the lower note reaches 40.
    if (note < 52)
        return 10.0f;
    const float f = EstimateF0Bin (s, note);
    // One comb: multiples step, 2·step, … 11·step of g; a multiple counts when its middle bin
    // belongs to the note and both flanks lie in the spectrum.
    auto comb = [&] (float g, int step) noexcept {
        float v = 0.0f, a = 0.0f;
        bool used = false;
        for (int k = step; k <= 11 * step; k += step)
        {
            const int lower = BinOf (float (k - 1) * g);
            const int upper = BinOf (float (k + 1) * g);
            const int middle = BinOf (float (k) * g);
            // The flank checks come first because they also keep the middle bin inside the owner
            // map when it is read.
            if (lower > 0 && upper <= kTopBin && ownerMap[middle] == note)
            {
                v += s.rootSpectrum[middle];
                a += (s.rootSpectrum[lower] + s.rootSpectrum[upper]) * 0.5f;
                used = true;
            }
        }
        // The flag tells a comb with no counted multiple, which answers 10, from one whose sums
        // happen to be 0.
        return used ? v / a : 10.0f;
    };
    const float r1 = comb (0.5f * f, 2);
    const float r2 = note >= 59 ? comb (f / 3.0f, 3) : 10.0f;
    return std::min (r1, r2);
}

float OctaveCombRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept
{
    using namespace harmonic_tests_detail;
    if (note < 52)
        return 10.0f;
    const float f = EstimateF0Bin (s, note);
    float top = 0.0f, all = 0.0f;
    for (int i = firstHarmonic; i <= 11; ++i)
        top += RootAt (s, float (i) * f);
    // The comb starts half a step below the first harmonic and has exactly twice as many positions
    // as the harmonic sum: 22 against 11 from harmonic 1, 18 against 9 from harmonic 3. Halving
    // its sum therefore gives a flat spectrum a ratio of 1, as long as the positions stay inside
    // the spectrum.
    for (int l = 2 * firstHarmonic - 1; l <= 22; ++l)
        all += RootAt (s, float (l) * (0.5f * f));
    const float ratio = top / (0.5f * all);
    return std::fmin (10.0f, ratio); // an undefined ratio reads as the cap
}

float TwelfthCombRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept
{
    using namespace harmonic_tests_detail;
    if (note < 59)
        return 10.0f;
    const float f = EstimateF0Bin (s, note);
    float top = 0.0f, all = 0.0f;
    for (int i = firstHarmonic; i <= 11; ++i)
        top += RootAt (s, float (i) * f);
    // Running from 3b − 1 to 34 takes in both neighbours of the first and last harmonic and gives
    // three positions per harmonic, 33 against 11 from harmonic 1, hence the division by 3.
    for (int m = 3 * firstHarmonic - 1; m <= 34; ++m)
        all += RootAt (s, float (m) * (f / 3.0f));
    const float ratio = top / (all / 3.0f);
    return std::fmin (10.0f, ratio);
}

float LowHarmonicShape (const PitchCandidateSearch& s, int note) noexcept
{
    const int* b = s.harmonicBin[note];
    const float* w = s.workSpectrum;
    const float* r = s.rootSpectrum;
    // Rejects a note whose harmonic 2 or 3 outweighs the odd ones: a value of 10 there fails the
    // note when harmonics 1, 5 and 7 add up to less than 5.
    if (0.5f * std::max (w[b[2]], w[b[3]]) > w[b[1]] + w[b[5]] + w[b[7]])
        return 0.0f;
    // Taking the smaller neighbour means both sides must rise above the odd harmonic. All three
    // dips, at 1, 7 and 9, are needed to reject the note.
    if (std::min (r[b[2]], r[b[3]]) > 2.0f * r[b[1]] && std::min (r[b[6]], r[b[8]]) > 1.2f * r[b[7]]
        && std::min (r[b[8]], r[b[10]]) > 1.2f * r[b[9]])
        return 0.0f;
    return 1.0f;
}

float OctaveShadowRatio (const PitchCandidateSearch& s, int note) noexcept
{
    // Note 72 is the last whose twelfth above, 91, is still inside the note range that indexes
    // harmonicBin.
    if (note > 72)
        return 1.0f;
    const float* r = s.rootSpectrum;
    float own = 0.0f, shadow = 0.0f;
    for (int k = 1; k <= 11; ++k)
        own += r[s.harmonicBin[note][k]];
    for (int k = 1; k <= 8; ++k)
        shadow += r[s.harmonicBin[note + 12][k]];
    // Only odd harmonics of the twelfth are added, at 3f, 9f and 15f. Its even ones, such as 6f,
    // already came in with the octave's harmonics at 2f to 16f.
    for (int k : { 1, 3, 5 })
        shadow += r[s.harmonicBin[note + 19][k]];
    return own / shadow;
}

float AboveFloorShare (const PitchCandidateSearch& s, int note, float factor) noexcept
{
    int above = 0, below = 0;
    float peak = 0.0f;
    for (int k = 1; k <= 11; ++k)
    {
        const int bin = s.harmonicBin[note][k];
        if (bin == 0)
            break;
        const float v = s.limitedAmp[note][k];
        const float e = s.noiseFloor[bin];
        // Over a zero floor a positive amplitude counts as above, but it cannot raise the peak, so
        // such harmonics alone still give 0.
        if (e > 0.0f)
        {
            const float r = v / e;
            peak = std::max (peak, r);
            if (r > factor)
                ++above;
            else
                ++below;
        }
        else if (v > 0.0f)
            ++above;
        else
            ++below;
        // Stops early once the lead is clear, leaving higher harmonics unread. The halving is an
        // integer division, so 2 or 3 above allow none below, and 4 above allow one, which gives
        // 2·4/5 = 1.6.
        if (peak > 1.2f && above >= 2 && below < above / 2)
            return 2.0f * float (above) / float (above + below);
    }
    return peak > 1.2f ? 2.0f * float (above) / float (above + below) : 0.0f;
}

// --- Further members ---------------------------------------------------------------------------

float EvenHarmonicBalance (const PitchCandidateSearch& s, int note) noexcept
{
    using namespace harmonic_tests_detail;
    if (note < 47)
        return 10.0f;
    const float f = EstimateF0Bin (s, note);
    float evenSum = 0.0f, combSum = 0.0f;
    int evenCount = 0, combCount = 0;
    for (int k = 2; k <= 10; k += 2)
    {
        const int b = BinOf (float (k) * f);
        if (b >= 1 && b <= kTopBin)
        {
            evenSum += s.rootSpectrum[b];
            ++evenCount;
        }
    }
    // Steps of 2f/3 belong to the note a fifth below. Every third step falls on an even harmonic
    // (j = 3 is 2f), so the comb contains the even harmonics too, and means are compared because
    // the counts differ.
    const float g = 2.0f * f / 3.0f;
    for (int j = 1; j <= 17; ++j)
    {
        const int b = BinOf (float (j) * g);
        if (b >= 1 && b <= kTopBin)
        {
            combSum += s.rootSpectrum[b];
            ++combCount;
        }
    }
    if (combCount == 0)
        return 10.0f;
    const float evenMean = evenCount > 0 ? evenSum / float (evenCount) : 0.0f;
    return evenMean / (combSum / float (combCount));
}

namespace harmonic_tests_detail
{
// Largest ratio of a harmonic m·f (m = b..5) over the larger of its neighbours at (m ∓ d)·f.
inline float ValleyRatio (const PitchCandidateSearch& s, int note, int firstHarmonic, float d) noexcept
{
    if (firstHarmonic > 5)
        return 0.0f;
    const float f = EstimateF0Bin (s, note);
    float best = 0.0f;
    for (int m = std::max (firstHarmonic, 1); m <= 5; ++m)
    {
        const int lower = BinOf ((float (m) - d) * f);
        const int upper = BinOf ((float (m) + d) * f);
        // Skipping here also keeps the two direct spectrum reads below within bounds.
        if (lower <= 0 || upper > kTopBin)
            continue;
        const float ratio = RootAt (s, float (m) * f) / std::max (s.rootSpectrum[lower], s.rootSpectrum[upper]);
        // An undefined ratio fails this comparison and is passed over, while an infinite one wins.
        if (ratio > best)
            best = ratio;
    }
    return best;
}
} // namespace harmonic_tests_detail

float OctaveValleyRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept
{
    if (note < 52)
        return 10.0f;
    // Half a harmonic to either side lie the odd harmonics of the note an octave below: 1.5f is
    // three times f/2.
    return harmonic_tests_detail::ValleyRatio (s, note, firstHarmonic, 0.5f);
}

float TwelfthValleyRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept
{
    if (note < 59)
        return 10.0f;
    return harmonic_tests_detail::ValleyRatio (s, note, firstHarmonic, 1.0f / 3.0f);
}

float PeakNeighbourWins (const PitchCandidateSearch& s, int note) noexcept
{
    int wins = 0, losses = 0;
    const int peakCount = int (s.peaks.size());
    for (int k = 1; k <= 11; ++k)
    {
        const int bin = s.harmonicBin[note][k];
        if (bin == 0)
            break;
        const int p = s.peakOfBin[bin];
        const float v = s.rootSpectrum[bin];
        // The conditional selects the counter itself, so the increment raises one of the two. A
        // tie counts as a loss.
        if (p + 1 < peakCount)
            (v > s.rootSpectrum[s.peaks[std::size_t (p + 1)]] ? wins : losses)++;
        // The second check covers a region index past the last peak: at p = peakCount only the
        // lower neighbour is compared.
        if (p > 0 && p - 1 < peakCount)
            (v > s.rootSpectrum[s.peaks[std::size_t (p - 1)]] ? wins : losses)++;
    }
    return 2.0f * float (wins) / float (wins + losses);
}

float FundamentalShare (const PitchCandidateSearch& s, int note) noexcept
{
    const float* w = s.workSpectrum;
    float sum = 0.0f;
    int leading = 0;
    bool stillLeading = true;
    for (int k = 1; k <= 11; ++k)
    {
        const int bin = s.harmonicBin[note][k];
        sum += w[bin];
        if (bin == 0)
            stillLeading = false;
        else if (stillLeading)
            ++leading;
    }
    // The sum covers all eleven entries, but the divisor counts only the unbroken run of harmonics
    // from the first. With all present, 1 means the fundamental equals the average.
    return w[s.harmonicBin[note][1]] / (sum / float (leading));
}

float ScoreOverNeighbours (const PitchCandidateSearch& s, int note) noexcept
{
    // At the ends of the range, 28 and 91, the missing neighbour counts as 0, so the other one
    // decides.
    const float lower = note - 1 >= 28 ? s.noteScore[note - 1] : 0.0f;
    const float upper = note + 1 <= 91 ? s.noteScore[note + 1] : 0.0f;
    return s.noteScore[note] / std::max (lower, upper);
}

float PeakTopShare (const PitchCandidateSearch& s, int note) noexcept
{
    // Bins outside the spectrum read as 0 (harmonics reach bin 1023).
    auto a = [&s] (int b) noexcept {
        return (b >= 0 && b < PitchCandidateSearch::kBins) ? s.workSpectrum[b] : 0.0f;
    };
    int hits = 0, present = 0;
    for (int k = 1; k <= 11; ++k)
    {
        const int b = s.harmonicBin[note][k];
        if (b == 0)
            break;
        ++present;
        // A masked harmonic stays in the present count, so it lowers the share.
        if (s.maskedBin[b] > 0.0f)
            continue;
        // A hit needs two successive steps without a rise, ending at, passing through or starting
        // from b. Values 1, 3, 5, 4, 2 around b hit through 5, 4, 2; a steady climb does not.
        if ((a (b) >= a (b + 1) && (a (b - 1) >= a (b) || a (b + 1) >= a (b + 2)))
            || (a (b - 1) >= a (b) && a (b - 2) >= a (b - 1)))
            ++hits;
    }
    return float (hits) / float (present);
}
