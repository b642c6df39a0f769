/*
 * Turns one block's 384 band levels into harmonic data for pitched notes. Update stores the
 * levels, marks the bands where the voices' harmonics fall and empties the peak list. The first
 * RefinePitch afterwards scans the levels for peaks and later calls reuse that list, so Update has
 * to come first in each block. RefinePitch hands the peaks to MatchHarmonicSeries, which links
 * them into a chain near the expected pitch and averages them into a fundamental.
 */
#include "engine/BandSpectrum.h"

#include "framework/DedoridFrame.h"

#include <algorithm>
#include <cmath>

namespace band_spectrum_detail
{
constexpr double kLowHz = 60.0;
constexpr double kSpan = 300.0;
constexpr int kLastBand = BandSpectrum::kBands - 1; // 383

// Keeps the lowest harmonic number per band, which needs the array filled with kNoHarmonic (1000)
// beforehand, above the highest k of 99.
void Mark (std::int32_t* numbers, int band, int k) noexcept
{
    // Every write stays inside bands 0..383, whatever the note.
    if (band >= 0 && band <= kLastBand)
        numbers[band] = std::min (numbers[band], (std::int32_t) k);
}
} // namespace band_spectrum_detail

// 60 Hz gives 0 and 18000 Hz (60 * 300) gives 383; lower frequencies come out negative.
float BandPosition (double hz) noexcept
{
    using namespace band_spectrum_detail;
    return (float) (kLastBand * std::log (hz / kLowHz) / std::log (kSpan));
}

double BandFrequency (double position) noexcept
{
    using namespace band_spectrum_detail;
    return kLowHz * std::pow (kSpan, position / kLastBand);
}

float InterpolateBands (const float* levels, float q) noexcept
{
    if (! (q >= 0.0f))
        return 0.0f;
    const int i = (int) q;
    if (i > 382)
        return 0.0f;
    // At q = 10.25 this is 0.75 of band 10 plus 0.25 of band 11.
    return levels[i] * ((float) i - q + 1.0f) + levels[i + 1] * (q - (float) i);
}

BandSpectrum::BandSpectrum()
{
    std::fill (std::begin (harmonicNumbers), std::end (harmonicNumbers), kNoHarmonic);
    peaks.reserve (kMaxPeaks + 8);
}

void BandSpectrum::Update (const DedoridFrame& frame, double newScale, const float* bandLevels) noexcept
{
    using namespace band_spectrum_detail;
    peaks.clear();
    scale = newScale;
    std::copy (bandLevels, bandLevels + kBands, levels);
    std::fill (std::begin (harmonicSlots), std::end (harmonicSlots), Peak {});
    std::fill (std::begin (harmonicNumbers), std::end (harmonicNumbers), kNoHarmonic);

    const int voices = std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int v = 0; v < voices; ++v)
    {
        const double f0 = MidiToHz (frame.voices[v].pitch.Current());
        for (int k = 1; k <= 99; ++k)
        {
            const double p = kLastBand * std::log (k * f0 / kLowHz) / std::log (kSpan);
            if (! std::isfinite (p))
                continue;
            // Away from the edges a harmonic marks its nearest band and the neighbour on the side
            // where p lies: p = 100.3 marks 100 and 101, p = 99.7 marks 100 and 99.
            const int c = (int) std::lround (p);
            if (c >= 1 && c <= kLastBand)
                Mark (harmonicNumbers, c, k);
            if (c >= 2 && c <= kLastBand + 1 && c > p)
                Mark (harmonicNumbers, c - 1, k);
            if (c <= kLastBand - 1 && p > c)
                Mark (harmonicNumbers, c + 1, k); // a low note's harmonics can lie below band 0
        }
    }
}

float HarmonicSalience (const float* levels, float x) noexcept
{
    const float f0 = (float) BandFrequency (x);
    // A 500 Hz fundamental uses 6 harmonics and a 100 Hz one stops at 11, so h reaches at most 12
    // and fits v.
    const int n = std::clamp ((int) (3000.0f / f0), 1, 11);
    float v[13] {};
    for (int h = 1; h <= n + 1; ++h)
        v[h] = InterpolateBands (levels, BandPosition ((double) h * f0));
    float s = v[1];
    // Twice the weaker neighbour caps a harmonic, so a lone peak adds little: levels 1, 5, 1 count
    // the middle one as 2.
    for (int h = 2; h <= n; ++h)
        s += std::min ({ v[h], 2.0f * v[h - 1], 2.0f * v[h + 1] });
    return s / (float) n * 11.0f;
}

void BandSpectrum::RefinePitch (float expected, float* out) noexcept
{
    std::fill (std::begin (harmonicSlots), std::end (harmonicSlots), Peak {});
    if (peaks.empty())
    {
        for (int i = 1; i <= 382; ++i)
        {
            float position = 0.0f, level = 0.0f;
            if (levels[i] > 0.0f && FindSpectralPeak (levels, i, &position, &level))
            {
                if (peaks.size() == peaks.capacity())
                {
                    // Keep the strongest peaks within the reserved room: replace the weakest.
                    auto weakest = std::min_element (peaks.begin(), peaks.end(),
                                                     [] (const Peak& p, const Peak& q) { return p.second < q.second; });
                    if (weakest->second < level)
                        *weakest = { (float) BandFrequency (position), level };
                    continue;
                }
                peaks.emplace_back ((float) BandFrequency (position), level);
            }
        }
        std::sort (peaks.begin(), peaks.end(), [] (const Peak& p, const Peak& q) { return p.second > q.second; });
        if (peaks.size() > (size_t) kMaxPeaks)
            peaks.resize (kMaxPeaks);
        // The 0 Hz sentinel sorts to index 0, where the chain search starts. It also keeps the
        // list non-empty when no peak was found, so the scan is not repeated.
        peaks.emplace_back (0.0f, 100.0f);
        std::sort (peaks.begin(), peaks.end(), [] (const Peak& p, const Peak& q) { return p.first < q.first; });
    }
    float result[2] {};
    const auto answer = MatchHarmonicSeries (peaks, expected, 0.97f, 3.0f, result, harmonicSlots);
    out[0] = answer.first;
    out[1] = result[1];
}

std::pair<float, float> MatchHarmonicSeries (const std::vector<BandSpectrum::Peak>& peaks, float a, float e,
                                             float t, float* out, BandSpectrum::Peak* slots) noexcept
{
    constexpr int kEntries = 51;
    int previous[kEntries];
    float score[kEntries];
    std::fill (std::begin (previous), std::end (previous), -1);
    std::fill (std::begin (score), std::end (score), 0.0f);
    score[0] = 100.0f;
    const int count = std::min ((int) peaks.size(), kEntries);

    // With a = 100, e = 0.97 and t = 3 the accepted gaps are 94 to 106, 194 to 206 and 294 to 306
    // Hz.
    const float windows[3][2] = { { e * a - t, (2.0f - e) * a + t },
                                  { (1.0f + e) * a - t, (3.0f - e) * a + t },
                                  { (2.0f + e) * a - t, (4.0f - e) * a + t } };
    for (int i = 1; i < count; ++i)
    {
        int best = -1;
        for (int j = 0; j < i; ++j)
        {
            const float d = peaks[(size_t) i].first - peaks[(size_t) j].first;
            bool inside = false;
            for (const auto& w : windows)
                inside = inside || (d > w[0] && d < w[1]);
            // A positive score means j is linked back to the sentinel; a peak without such a link
            // cannot extend a chain.
            if (inside && score[j] > 0.0f && (best < 0 || score[j] > score[best]))
                best = j;
        }
        if (best >= 0)
        {
            previous[i] = best;
            score[i] = peaks[(size_t) i].second + score[best];
        }
    }

    int g = -1;
    for (int i = 0; i < count; ++i)
        if (score[i] > 100.0f && (g < 0 || score[i] > score[g]))
            g = i;
    // Takes off the sentinel's 100: with a = 100, peaks of level 5, 4 and 3 at 100, 200 and 400 Hz
    // score 112 and give 12.
    out[0] = out[1] = g >= 0 ? std::max (100.0f, score[g]) - 100.0f : 0.0f;
    if (g < 0)
        return { 0.0f, 0.0f };

    int path[kEntries];
    int length = 0;
    for (int i = g; i > 0 && length < kEntries; i = previous[i])
        path[length++] = i;

    // A peak votes for its frequency divided by its harmonic number; the votes are averaged as
    // MIDI notes, weighted by level.
    double sum = 0.0, weight = 0.0;
    for (int n = 0; n < std::min (length, 107); ++n)
    {
        const auto& p = peaks[(size_t) path[n]];
        const long k = std::lround (p.first / a);
        if (k > 0)
        {
            sum += (double) HzToMidi (p.first / (float) k) * p.second;
            weight += p.second;
        }
    }
    if (weight <= 0.0)
        return { 0.0f, 0.0f };
    float r = (float) MidiToHz (sum / weight);
    float total = 0.0f;
    // The second pass numbers the peaks against the refined r, because an error in a grows with
    // the harmonic number.
    if (r > 20.0f)
    {
        double sum2 = 0.0, weight2 = 0.0;
        for (int n = 0; n < std::min (length, 105); ++n)
        {
            const auto& p = peaks[(size_t) path[n]];
            const long h = std::lround (p.first / r);
            if (h < 1 || h > 127)
                continue;
            // When peaks share a harmonic the slot keeps the strongest, so slots must arrive
            // empty.
            if (p.second > slots[h].second)
            {
                slots[h] = p;
                total += p.second;
            }
            // Peaks off by 2% or more can still fill a slot but do not move the fundamental: with
            // r = 100, 203 Hz counts and 206 Hz does not.
            const float ratio = (p.first / (float) h) / r;
            if (std::max (ratio, 1.0f / ratio) < 1.02f)
            {
                sum2 += (double) HzToMidi (p.first / (float) h) * p.second;
                weight2 += p.second;
            }
        }
        if (weight2 > 0.0)
            r = (float) MidiToHz (sum2 / weight2);
    }
    if (r <= 20.0f)
        total = 0.0f;
    return { r, total };
}
