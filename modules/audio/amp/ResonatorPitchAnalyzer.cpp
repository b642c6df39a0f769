#include "modules/audio/amp/ResonatorPitchAnalyzer.h"

#include "framework/DedoridFrame.h"
#include "framework/MusicHelpers.h"

#include <algorithm>
#include <cmath>

namespace resonator_tracker
{
float BandCentre (int band) noexcept { return (float) (80.0 * std::pow (75.0, band / 383.0)); }

double BandWidthValue (int band, double sampleRate, double scale, double limit) noexcept
{
    const double spacing = (double) BandCentre (band + 1) - (double) BandCentre (band);
    return std::min (scale * sampleRate / spacing, limit);
}

int NearestBand (float hz) noexcept
{
    return (int) std::floor (383.0f * std::log (hz / 80.0f) / kLogSpan + 0.5f);
}

ResonatorPitchAnalyzer::ResonatorPitchAnalyzer() noexcept { std::fill (regionOfBand, regionOfBand + kBands, -1); }

float ResonatorPitchAnalyzer::Magnitude (float hz) const noexcept
{
    if (! (hz >= 1.0f))
        return 0.0f;
    const float x = 383.0f * std::log (hz / (80.0f * (float) frequencyScale)) / kLogSpan;
    if (! (x > 0.0f))
        return 0.0f;
    const float whole = std::trunc (x);
    if (whole > 382.0f)
        return 0.0f;
    const int k = (int) whole;
    const float t = x - whole;
    return (1.0f - t) * magnitudes[k] + t * magnitudes[k + 1];
}

void ResonatorPitchAnalyzer::RegionComb (float* table, float hz) const noexcept
{
    const int band = NearestBand (hz);
    if (band < 0 || band >= kBands)
        return;
    const int region = regionOfBand[band];
    if (region >= 0 && region < kRegions)
        table[region] = std::max (table[region], Magnitude (hz));
}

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
        if (ratio < 1.04f)
            clear[low.level < high.level ? n : n + 1] = true;
    }
    for (int n = 0; n < kNotes; ++n)
        if (clear[n])
            bestPerNote[n] = {};
}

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
} // namespace resonator_tracker
