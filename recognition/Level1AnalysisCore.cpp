/*
 * Feeds each audio block to two resonator banks, one reacting twice as fast as the other, and
 * judges pitches by their harmonics in the resulting spectra. Configure has to run first: it sets
 * the band frequencies and time constants both banks use. ProcessBlock then refreshes the slow and
 * fast magnitudes, and the const pitch tests read those, so they describe the latest block. The
 * static measures work on whichever spectrum they are given. Bands are spaced logarithmically, 42
 * to the octave, so a harmonic lies at a fixed band distance from its fundamental whatever the
 * pitch.
 */
#include "recognition/Level1AnalysisCore.h"

#include "framework/MusicHelpers.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace level1_core_detail
{
// Band offsets of harmonics 1..11 (42 · log2 h) and of the in-between positions 0.5 .. 10.5
// times the fundamental.
constexpr float kHarmonicOffset[11] = { 0.0f,     42.0f,    66.5684f, 84.0f,    97.521f, 108.568f,
                                        117.909f, 126.0f,   133.137f, 139.521f, 145.296f };
constexpr float kBetweenOffset[11] = { -42.0f,   24.5684f, 55.521f,  75.9089f, 91.1368f, 103.296f,
                                       113.418f, 122.089f, 129.673f, 136.413f, 142.477f };

float Median3 (float a, float b, float c) noexcept { return MedianClamp (a, b, c); }

// Compresses a magnitude so that strong bands do not swamp the sums: 2500 becomes 5 and 10000
// becomes 10. Zero, negative and NaN input give 0.
float RootLevel (double magnitude) noexcept
{
    return magnitude > 0.0 ? static_cast<float> (std::sqrt (magnitude) / 10.0) : 0.0f;
}
} // namespace level1_core_detail

using namespace level1_core_detail;

Level1AnalysisCore::Level1AnalysisCore()
    : slowBank (std::make_unique<ResonatorBank384>()), fastBank (std::make_unique<ResonatorBank384>())
{
    // The gain lists are the banks' only allocation: reserve them here so that Configure never
    // allocates on the tracking thread.
    slowBank->bandGains.reserve (kBands);
    fastBank->bandGains.reserve (kBands);
}

Level1AnalysisCore::~Level1AnalysisCore()
{
    fastBank.reset();
    slowBank.reset();
}

// --- Geometry ------------------------------------------------------------------------------------

float Level1AnalysisCore::BandCentre (int k) noexcept
{
    return static_cast<float> (kBaseFrequency * std::exp (k * kBandStep));
}

float Level1AnalysisCore::BandPosition (double frequency) noexcept
{
    // Inverse of BandCentre, as a fractional band number that rises with frequency.
    return static_cast<float> (std::log (kBaseFrequency / frequency) * kPositionScale);
}

int Level1AnalysisCore::RoundedBand (double frequency) noexcept
{
    const float x = BandPosition (frequency);
    // A frequency of zero gives an infinite position and a negative one NaN, and neither may be
    // cast to int. The values returned lie just outside the table, so the callers' range checks
    // turn them away.
    if (! std::isfinite (x))
        return x > 0.0f ? kBands : -1;
    return static_cast<int> (std::floor (x + 0.5f));
}

float Level1AnalysisCore::PositionFrequency (float position) noexcept
{
    return static_cast<float> (kBaseFrequency * std::exp (position * kBandStep));
}

// Interpolates between the two neighbouring magnitudes and then takes the root: at 10.25, band 10
// weighs 0.75 and band 11 weighs 0.25. Positions below the table read band 0, while those from the
// last band upwards read 0, since there is no next band to blend with.
float Level1AnalysisCore::LevelAt (const float* m, float x) noexcept
{
    double magnitude;
    if (x < 0.0f)
        magnitude = m[0];
    else
    {
        const int i = static_cast<int> (x);
        if (i >= kBands - 1)
            return 0.0f;
        const double w = (static_cast<double> (i) - x) + 1.0;
        magnitude = m[i] * w + (1.0 - w) * m[i + 1];
    }
    return RootLevel (magnitude);
}

float Level1AnalysisCore::RoundedLevel (const float* m, double frequency) noexcept
{
    // Takes the nearest band without blending and, unlike LevelAt, reads 0 on both sides of the
    // table.
    const int b = RoundedBand (frequency);
    if (b < 0 || b >= kBands)
        return 0.0f;
    return RootLevel (m[b]);
}

float Level1AnalysisCore::RawAt (const float* m, int band) noexcept
{
    return band >= 0 && band < kBands ? m[band] : 0.0f;
}

// Puts a parabola through three neighbouring bands; i - 1 and i + 1 must both be valid. Values 2,
// 6, 4 give an offset of 0.167 bands and a height of 6.083. When there is no peak, out is left as
// it was.
bool Level1AnalysisCore::FitParabolicPeak (const float* y, int i, Peak& out) noexcept
{
    const double a = y[i - 1], b = y[i], c = y[i + 1];
    // The strict comparison also keeps the denominator below negative, so it cannot be zero, and
    // holds the offset within half a band.
    if (! (b > a && b > c))
        return false;
    const double p = 0.5 * (a - c) / (a - 2.0 * b + c);
    out.position = static_cast<float> (i + p);
    out.height = static_cast<float> (b - 0.25 * (a - c) * p);
    return true;
}

// --- Set-up and block ----------------------------------------------------------------------------

void Level1AnalysisCore::Configure (bool /* flag: both paths are the same */, int lowestNote, double rate)
{
    const int capBand = RoundedBand (MidiToHz (lowestNote + 15));
    for (int k = 0; k < kBands; ++k)
    {
        bandFrequency[k] = BandCentre (k);
        const float delta = BandCentre (k + 1) - BandCentre (k);
        // Narrow spacing gives a long time constant. At 48000 Hz, bands 2 Hz apart give v = 8000,
        // so about 5333 for the slow bank and half of that for the fast one.
        const double v = rate / delta / 3.0;
        slowTimeConstant[k] = v / 1.5;
        fastTimeConstant[k] = 0.5 * v / 1.5;
    }
    // Low bands are no narrower than the band 15 semitones above the lowest note: that bounds
    // how long they take to speak.
    if (capBand > 0 && capBand < kBands)
        for (int k = 0; k < capBand; ++k)
        {
            // Needs the first loop finished, because it copies the value computed for capBand.
            slowTimeConstant[k] = slowTimeConstant[capBand];
            fastTimeConstant[k] = fastTimeConstant[capBand];
        }
    bandFrequency[kBands] = 0.0;

    // Both banks restart silent with the new widths (Configure zeroes every band's state).
    slowBank->bandwidthTable = slowTimeConstant;
    slowBank->Configure (bandFrequency, kBands, 3, static_cast<float> (rate));
    fastBank->bandwidthTable = fastTimeConstant;
    fastBank->Configure (bandFrequency, kBands, 3, static_cast<float> (rate));
}

void Level1AnalysisCore::ReadSpectrum (const ResonatorBank384& bank, float* magnitudes) noexcept
{
    std::complex<float> bands[kBands];
    bank.ReadBands (bands, kBands);
    for (int k = 0; k < kBands; ++k)
    {
        const float re = bands[k].real(), im = bands[k].imag();
        // Modulus of the complex band output, scaled: 3 + 4i gives 5 / 1.6 = 3.125.
        magnitudes[k] = std::sqrt (re * re + im * im) / 1.6f;
    }
}

void Level1AnalysisCore::ProcessBlock (const float* samples, int count, float& chainLevel, float& chainScore) noexcept
{
    // A block longer than the banks' history leaves them as they are; the spectra are read
    // again unchanged.
    if (count > 0 && count <= kMaxBlock)
    {
        slowBank->Update (samples, count);
        fastBank->Update (samples, count);
    }
    // Both spectra are read before anything is measured, so the pitch tests compare slow and fast
    // values of the same moment.
    ReadSpectrum (*slowBank, slowMagnitude);
    ReadSpectrum (*fastBank, fastMagnitude);

    PeakChain (fastMagnitude, chainLevel, chainScore);
}

void Level1AnalysisCore::PeakChain (const float* m, float& chainLevel, float& chainScore) noexcept
{
    // Peak chain over the fast spectrum: each peak links to the best-scoring earlier entry and
    // adds its prominence over the valley half-way back to it. Entry 0 is the root (score 100).
    constexpr int kEntries = 256;
    int previous[kEntries];
    float score[kEntries];
    for (int e = 0; e < kEntries; ++e)
    {
        previous[e] = -1;
        score[e] = 0.0f;
    }
    score[0] = 100.0f;
    int bestSoFar = 0; // the first entry with the largest score among 0..g−1
    // Stops at 254 because each step reads the next band and the table has 256 entries. Bands that
    // are not peaks keep score 0 and so cannot displace the root.
    for (int g = 1; g <= 254; ++g)
    {
        if (m[g] > m[g - 1] && m[g] > m[g + 1])
        {
            const int l = bestSoFar;
            const float peak = RootLevel (m[g]);
            // Example: a peak of level 5 at band 10 with level 1 at band 5 scores 100 + 5 - 1 =
            // 104. A peak of level 4 at band 20 links to it, takes its valley at band 15, and with
            // level 2 there reaches 106. The outputs are then level 9 and score 6.
            const int mid = static_cast<int> (std::floor (0.5 + l + 0.5 * (g - l)));
            const float valley = RootLevel (m[mid]);
            previous[g] = l;
            score[g] = peak + score[l] - valley;
        }
        if (score[g] > score[bestSoFar])
            bestSoFar = g;
    }
    // Stays -1 when no peak rises above the root; the walk below is then skipped and both outputs
    // are 0.
    int best = -1;
    float bestScore = 100.0f;
    for (int e = 0; e < kEntries; ++e)
        if (score[e] > 100.0f && (best < 0 || score[e] > bestScore))
        {
            best = e;
            bestScore = score[e];
        }
    float level = 0.0f;
    for (int e = best; e >= 1; e = previous[e])
        level += RootLevel (m[e]);
    chainLevel = level;
    chainScore = bestScore - 100.0f;
}

// --- Measures ------------------------------------------------------------------------------------

float Level1AnalysisCore::BandSalience (const float* m, int band) noexcept
{
    // Adds the levels at eleven harmonics and subtracts those half-way between them. A candidate
    // an octave too high has real partials at its in-between positions and loses by the
    // subtraction; one an octave too low finds its odd harmonics empty, which pulls the medians
    // down.
    float h[11], u[11];
    for (int i = 0; i < 11; ++i)
    {
        h[i] = LevelAt (m, static_cast<float> (band) + kHarmonicOffset[i]);
        u[i] = LevelAt (m, static_cast<float> (band) + kBetweenOffset[i]);
    }
    const float m3a = Median3 (h[0], h[1], h[2]);
    const float m3b = Median3 (h[0], h[4], h[6]);
    const float m5 = MedianOfFive (h[0], h[1], h[2], h[3], h[4]);
    // The caps stop a single strong partial from carrying the pitch; the fundamental itself is
    // never cut. With levels 2, 6, 3, 4, 1 and a seventh harmonic of 5, capLow is 3 and capHigh is
    // 2, so the second harmonic counts as 3 and the fourth as 2.
    const float capLow = std::max (m3a, h[0]);
    const float capHigh = std::min ({ m3a, m3b, m5 });
    float salience = 0.0f;
    for (int i = 0; i < 11; ++i)
        salience += std::min (h[i], i < 3 ? capLow : capHigh);
    for (int i = 0; i < 11; ++i)
        salience -= u[i];
    return salience;
}

// Same measure as BandSalience, but for a frequency in Hz that may fall between bands, so
// positions are computed instead of taken from the offset tables.
float Level1AnalysisCore::Salience (const float* m, float f0) noexcept
{
    float h[11];
    for (int i = 0; i < 11; ++i)
        h[i] = LevelAt (m, BandPosition (static_cast<float> (i + 1) * f0));
    const float m3a = Median3 (h[0], h[1], h[2]);
    const float m3b = Median3 (h[0], h[4], h[6]);
    const float m5 = MedianOfFive (h[0], h[1], h[2], h[3], h[4]);
    const float capLow = std::max (m3a, h[0]);
    const float capHigh = std::min ({ m3a, m3b, m5 });
    float salience = 0.0f;
    for (int i = 0; i < 11; ++i)
    {
        const float between = LevelAt (m, BandPosition ((i + 0.5) * static_cast<double> (f0)));
        salience += std::min (h[i], i < 3 ? capLow : capHigh) - between;
    }
    return salience;
}

float Level1AnalysisCore::HarmonicSum (const float* m, float f0) noexcept
{
    float sum = 0.0f;
    for (int h = 1; h <= kHarmonics; ++h)
        sum = static_cast<float> (static_cast<double> (sum) + RoundedLevel (m, static_cast<float> (h) * f0));
    return sum;
}

float Level1AnalysisCore::WeightedSum (const float* m, double p) noexcept
{
    float sum = 0.0f;
    for (int h = 1; h <= kHarmonics; ++h)
    {
        const int r = RoundedBand (h * p);
        if (r < 0 || r >= kBands)
            continue;
        // Dividing before the root weighs harmonic h by 1/√h, so the fourth counts half. A lower
        // pitch that explains the same peaks with higher harmonic numbers therefore scores less.
        const double q = m[r] / static_cast<double> (h);
        if (q > 0.0)
            sum += static_cast<float> (std::sqrt (q) / 10.0);
    }
    return sum;
}

bool Level1AnalysisCore::PeakAtNote (float f, const float* m) noexcept
{
    const int b = RoundedBand (f);
    if (b < 1 || b > 382)
        return false;
    Peak peak;
    // Tries the nearest band, then the one above, then the one below. The extra conditions keep
    // the three-point fit inside the table. The refined peak must still round to the note of f, as
    // a neighbouring band can belong to the next note.
    const bool found = FitParabolicPeak (m, b, peak) || (b < 382 && FitParabolicPeak (m, b + 1, peak))
                       || (b >= 2 && FitParabolicPeak (m, b - 1, peak));
    return found && NearestMidiNote (PositionFrequency (peak.position)) == NearestMidiNote (f);
}

bool Level1AnalysisCore::StablePeakAt (float f, const float* fast, const float* slow) noexcept
{
    const int b = RoundedBand (f);
    if (b < 1 || b > 382)
        return false;
    auto search = [b] (const float* m, Peak& peak) {
        return FitParabolicPeak (m, b, peak) || (b < 382 && FitParabolicPeak (m, b + 1, peak))
               || (b >= 2 && FitParabolicPeak (m, b - 1, peak));
    };
    Peak fastPeak, slowPeak;
    if (! search (fast, fastPeak) || fastPeak.position < 20.0f)
        return false;
    if (! search (slow, slowPeak))
        return false;
    const int note = NearestMidiNote (f);
    if (NearestMidiNote (PositionFrequency (fastPeak.position)) != note
        || NearestMidiNote (PositionFrequency (slowPeak.position)) != note)
        return false;
    // Both heights are above zero, since a peak exceeds its non-negative neighbours. They may
    // differ by less than 10 %: 50 and 54 pass, 50 and 56 do not.
    const float larger = std::max (fastPeak.height, slowPeak.height);
    const float smaller = std::min (fastPeak.height, slowPeak.height);
    return larger / smaller < 1.1f;
}

// Returns true when the pitch should be dropped. Two harmonics that are stable in both spectra
// accept it at once; otherwise the harmonic levels are tested against shifted pitches and then
// between the two spectra.
bool Level1AnalysisCore::RejectPitch (float f0) const noexcept
{
    int stable = 0;
    for (int h = 1; h <= 7; ++h)
        if (StablePeakAt (static_cast<float> (h) * f0, fastMagnitude, slowMagnitude))
            ++stable;
    if (stable >= 2)
        return false;

    float fast[11], slow[11];
    float sumFast = 0.0f, sumSlow = 0.0f, sumHigher = 0.0f, sumLower = 0.0f;
    for (int h = 1; h <= 11; ++h)
    {
        const float x = BandPosition (static_cast<float> (h) * f0);
        fast[h - 1] = LevelAt (fastMagnitude, x);
        slow[h - 1] = LevelAt (slowMagnitude, x);
        sumFast += fast[h - 1];
        sumSlow += slow[h - 1];
        sumHigher += LevelAt (slowMagnitude, BandPosition (static_cast<float> (h) * f0 * 1.06));
        sumLower += LevelAt (slowMagnitude, BandPosition (static_cast<float> (h) * f0 / 1.06));
    }
    const float top = std::max (sumFast, sumSlow);
    // A pitch 6 % higher or lower explains the slow spectrum better.
    if (top < sumHigher || top < sumLower)
        return true;

    // Sums for the cosine similarity of the two harmonic profiles, with the harmonic that differs
    // most noted for removal.
    double fs = 0.0, ff = 0.0, ss = 0.0;
    int worst = -1;
    float worstDifference = 0.0f;
    for (int i = 0; i < 11; ++i)
    {
        fs += static_cast<double> (fast[i]) * slow[i];
        ff += static_cast<double> (fast[i]) * fast[i];
        ss += static_cast<double> (slow[i]) * slow[i];
        const float d = std::abs (fast[i] - slow[i]);
        if (d > worstDifference)
        {
            worstDifference = d;
            worst = i;
        }
    }
    // Takes the worst harmonic out again, so one partial disturbed by another note does not decide
    // alone. Identical profiles leave worst at -1 and nothing is removed.
    if (worst >= 0)
    {
        fs -= static_cast<double> (fast[worst]) * slow[worst];
        ff -= static_cast<double> (fast[worst]) * fast[worst];
        ss -= static_cast<double> (slow[worst]) * slow[worst];
    }
    // Hardly any level left means there is nothing to compare, and the pitch is rejected before
    // the division. After that, a fast sum under 85 % of the slow one also rejects, such as 8
    // against 10.
    if (ff < 0.0001 || ss < 0.0001)
        return true;
    // A steady tone has the same harmonic profile in both spectra; an attack or a moving pitch
    // does not.
    return fs / (std::sqrt (ff) * std::sqrt (ss)) < 0.9 || sumFast < 0.85f * sumSlow;
}

bool Level1AnalysisCore::LowerPitchDominates (float f0, int lowestNote) const noexcept
{
    // The pitch's own sum is unweighted, while the lower pitches get WeightedSum, so a rival must
    // win despite its handicap.
    float own = 0.0f;
    for (int h = 1; h <= kHarmonics; ++h)
        own += RoundedLevel (fastMagnitude, static_cast<float> (h) * f0);
    // Rivals end a little over a semitone below f0, so the pitch does not compete with its own
    // flanks. For position 100.2, n is 95 and the last band tried is 94.
    const int n = static_cast<int> (std::floor (BandPosition (f0) - 5.0f + 0.5f));
    if (n < 1)
        return false;
    // Only the bands below n are compared, so only those of the table are formed.
    const int b0 = std::max (0, RoundedBand (MidiToHz (lowestNote - 5)));
    const int last = std::min ({ std::min (b0, 56) + 199, 255, n - 1 });
    for (int k = b0; k <= last; ++k)
        if (WeightedSum (fastMagnitude, static_cast<float> (bandFrequency[k])) > own)
            return true;
    return false;
}

bool Level1AnalysisCore::ConfirmNewPitch (float f0, int lowestNote) const noexcept
{
    if (NearestMidiNote (f0) < lowestNote)
        return false;
    int peaks = 0;
    // Wants peaks at two or more of the first seven harmonics, as a lone partial would show one at
    // its own frequency.
    for (int h = 1; h <= 7; ++h)
        if (PeakAtNote (static_cast<float> (h) * f0, fastMagnitude))
            ++peaks;
    if (peaks < 2)
        return false;
    return ! LowerPitchDominates (f0, lowestNote);
}

bool Level1AnalysisCore::PrefersOverThirdSubharmonic (float f0) const noexcept
{
    const float* m = fastMagnitude;
    // Harmonics 3, 6 and 9 of g are also those of f0, whereas 2, 4, 5, 7 and 8 belong to g alone.
    // For f0 = 330 Hz, partials at 440, 550 and 770 Hz speak for 110 Hz, and 330, 660 and 990 Hz
    // are held against them.
    const double g = f0 / 3.0f;
    auto rb = [] (double f) { return RoundedBand (f); };
    if (rb (7 * g) >= kBands)
        return false;
    float a = Median3 (RawAt (m, rb (4 * g)), RawAt (m, rb (5 * g)), RawAt (m, rb (7 * g)));
    // The five-value median can only raise a, which makes it harder for f0 to win.
    if (rb (2 * g) >= 0 && rb (8 * g) < kBands)
        a = std::max (a, MedianOfFive (RawAt (m, rb (2 * g)), RawAt (m, rb (4 * g)), RawAt (m, rb (5 * g)),
                                       RawAt (m, rb (7 * g)), RawAt (m, rb (8 * g))));
    if (rb (3.0 * f0) >= kBands)
        return false;
    const float b = Median3 (RawAt (m, rb (f0)), RawAt (m, rb (2.0 * f0)), RawAt (m, rb (3.0 * f0)));
    if (a > b)
        return false;
    return WeightedSum (m, g) <= WeightedSum (m, f0);
}

double Level1AnalysisCore::MeasurePartials (float f0, float& brightness, Harmonic* partials) const noexcept
{
    // A temporary voice, so that Brightness can be computed from the same partials. Clearing it
    // first matters because harmonics outside the bands get a frequency below but no amplitude.
    DedoridFrame::Voice voice;
    voice.Clear();
    double sum = 0.0;
    for (int h = 1; h <= kHarmonics; ++h)
    {
        auto& partial = voice.harmonics[h - 1];
        partial.frequency = h * static_cast<double> (f0);
        const int r = RoundedBand (partial.frequency);
        if (r >= 0 && r < kBands)
        {
            const float amplitude = fastMagnitude[r] / 100.0f;
            partial.heldAmplitude = amplitude;
            partial.amplitude = amplitude;
            sum += fastMagnitude[r] / 100.0;
        }
    }
    brightness = voice.Brightness();
    // The caller's array needs room for kHarmonics entries; null skips the copy.
    if (partials != nullptr)
        std::copy (voice.harmonics, voice.harmonics + kHarmonics, partials);
    // Magnitudes adding up to 400 make sum 4 and return 280.
    return 140.0 * std::sqrt (sum);
}
