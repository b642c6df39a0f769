// The spectral helpers of the bass's final stage: peak picking, the harmonic-chain search,
// the chord and region energies, and the measures of note sets that the block does not use.

#include "recognition/FinalTrackerModule.h"

#include "recognition/DFTModule.h"

#include <algorithm>
#include <cmath>

namespace final_tracker_spectra_detail
{
// The spectrum read at fractional bin x by linear interpolation between bins i and i + 1
// (i = x truncated); 0 outside the spectrum's 4096 entries.
float ReadAt (const float* spectrum, double x) noexcept
{
    // The cast cuts toward zero, so an x between -1 and 0 gives i = 0 and the sign test has to
    // reject it. The highest usable i is 4094, because i + 1 is read too.
    const int i = (int) x;
    if (x < 0.0 || i + 1 >= 4096)
        return 0.0f;
    // w is the share of the lower bin: x = 10.25 takes 0.75 of bin 10 and 0.25 of bin 11.
    const double w = i - x + 1.0;
    return (float) (spectrum[i] * w + spectrum[i + 1] * (1.0 - w));
}

bool ByFrequency (const SpectralPeak& a, const SpectralPeak& b) noexcept { return a.frequency < b.frequency; }
// Descending level; equal levels by ascending frequency (a sort that needs no buffer).
bool ByLevel (const SpectralPeak& a, const SpectralPeak& b) noexcept
{
    return a.amplitude > b.amplitude || (a.amplitude == b.amplitude && a.frequency < b.frequency);
}
} // namespace final_tracker_spectra_detail

void FinalTrackerModule::FinalTrackerState::ClearNotes() noexcept
{
    std::fill (std::begin (noteScore), std::end (noteScore), 0.0f);
    std::fill (std::begin (noteStrength), std::end (noteStrength), 0.0f);
    std::fill (std::begin (noteF0), std::end (noteF0), 0.0f);
    // Emptying a group resets just its count; old peaks stay in the array, so readers must stop at
    // count.
    for (auto& g : noteGroup)
        g.count = 0;
}

void FinalTrackerModule::PickSpectralPeaks (const float* s, float binWidth, PeakList& out) noexcept
{
    out.count = 0;
    // Two neighbouring bins cannot both qualify, so these 2044 bins give at most 1022 peaks and
    // fit the list. The last pass reads s[2047].
    for (int j = 3; j <= 2046 && out.count < kMaxPicked; ++j)
    {
        // Both comparisons are strict, so a flat top of two equal bins yields no peak.
        if (! (s[j] > s[j - 1] && s[j] > s[j + 1]))
            continue;
        // Three consecutive bins: the parabola's denominator is -2, never the degenerate case.
        float position = 0.0f, height = 0.0f;
        // The vertex is a fractional bin: levels 2, 4, 3 around bin 10 put it near 10.17 with
        // height 4.04, and a bin width of 2 Hz makes that 20.33 Hz.
        ParabolaVertex (j - 1.0, s[j - 1], (double) j, s[j], j + 1.0, s[j + 1], position, height);
        out.peaks[out.count++] = SpectralPeak { position * binWidth, height };
    }
    std::sort (out.peaks, out.peaks + out.count, final_tracker_spectra_detail::ByLevel);
}

FinalTrackerModule::Chain FinalTrackerModule::FindHarmonicChain (const PeakGroup& list, const float* valley,
                                                                 PeakGroup& group, float f, float t) const noexcept
{
    using namespace final_tracker_spectra_detail;
    struct Entry
    {
        int predecessor = -1;
        float score = 0.0f;
    } table[kChainTable];
    // Entry 0 is the root at 0 Hz, where each chain starts. The other entries stay at score 0
    // until a link reaches them.
    table[0].score = kRootLevel;

    // Allowed distances between linked peaks, for one, two and three harmonics. With f = 100 and t
    // = 0.97 they are 97..103, 197..203 and 297..303 Hz, and the test below widens each by 1 Hz at
    // both ends.
    const float windows[3][2] = { { t * f, 2.0f * f - t * f },
                                  { (1.0f + t) * f, 3.0f * f - t * f },
                                  { (2.0f + t) * f, 4.0f * f - t * f } };
    const int count = std::min ((int) list.count, kChainTable);
    for (int l = 1; l < count; ++l)
    {
        int p = -1;
        float best = 0.0f;
        // Predecessors are sought at lower indices, whose scores are final by now; this needs the
        // list in ascending frequency.
        for (int m = 0; m < l; ++m)
        {
            const float d = list.peaks[l].frequency - list.peaks[m].frequency;
            bool fits = false;
            for (const auto& w : windows)
                fits = fits || (d + 1.0f > w[0] && d - 1.0f < w[1]);
            // A score of 0 cannot win, so a peak that no chain from the root reaches cannot start
            // one of its own. On equal scores the lower peak is kept.
            if (fits && table[m].score > best)
            {
                best = table[m].score;
                p = m;
            }
        }
        if (p < 0)
            continue;
        // The valley between the two peaks, at this module's bin spacing.
        const double x = ((list.peaks[l].frequency - list.peaks[p].frequency) * 0.5 + list.peaks[p].frequency) * binsPerHz;
        const float v = ReadAt (valley, x);
        table[l].predecessor = p;
        // A link gains the peak's level and pays for the valley's: from 100, levels of 30 and 10
        // give 120. A valley as high as its peak adds nothing.
        table[l].score = (float) (dft->LevelAboveFloor (list.peaks[l].amplitude) + table[p].score - dft->LevelAboveFloor (v));
    }

    int end = -1;
    float best = kRootLevel;
    // The chain may end at any peak, so weak links at the top are left off. If no entry beats the
    // root's 100, end stays -1 and the group, score, fundamental and strength all come out empty
    // or 0.
    for (int i = 0; i < kChainTable; ++i)
        if (table[i].score > best)
        {
            best = table[i].score;
            end = i;
        }
    Chain chain;
    chain.score = best - kRootLevel;

    group.count = 0;
    // Walks back from the end peak; the root at index 0 stops the loop and is not put in the
    // group.
    for (int i = end; i > 0 && group.count < kMaxList; i = table[i].predecessor)
        group.peaks[group.count++] = list.peaks[i];
    std::sort (group.peaks, group.peaks + group.count, ByFrequency);

    // Each peak is divided by its nearest harmonic number and the results are averaged as MIDI
    // pitches, weighted by level. With reference 100, peaks at 101 and 198 Hz give 101 and 99,
    // about 100 Hz at equal weights.
    auto estimate = [&] (float reference, int limit, bool narrow, float& e) {
        double sum = 0.0, weights = 0.0;
        for (int i = 0; i < std::min ((int) group.count, limit); ++i)
        {
            const auto& peak = group.peaks[i];
            const int h = (int) std::floor (peak.frequency / reference + 0.5f);
            // A peak below half the reference rounds to harmonic 0, which would divide by zero.
            if (h <= 0)
                continue;
            const float q = peak.frequency / (float) h;
            if (narrow && ! (std::max (q, reference) / std::min (q, reference) < 1.02f))
                continue;
            const float w = (float) dft->LevelAboveFloor (peak.amplitude);
            sum += (double) HzToMidi (q) * w;
            weights += w;
        }
        if (weights > 0.0)
            e = (float) MidiToHz (sum / weights);
        else if (! narrow)
            e = 0.0f;
    };
    float e = 0.0f;
    estimate (f, 107, false, e);
    // The second pass refines around the first result and drops peaks 2% or more off it. The
    // reference is passed by value, so writing e is harmless; if no weight is left, e keeps the
    // first result.
    if (e > 20.0f && group.count > 0)
        estimate (e, 105, true, e);
    if (e > 20.0f)
    {
        // Amplitudes 4 and 9 at 100 Hz give (2 + 3) * 10 = 50. An estimate of 20 Hz or less is
        // still returned as the fundamental, but with strength 0.
        double roots = 0.0;
        for (int i = 0; i < group.count; ++i)
            roots += std::sqrt ((double) group.peaks[i].amplitude);
        chain.strength = (float) (roots * std::sqrt ((double) e));
    }
    chain.fundamental = e;
    std::sort (group.peaks, group.peaks + group.count, ByLevel);
    return chain;
}

double FinalTrackerModule::ChordEnergy (const float* notes, int count, const float* spectrum, const int* regions,
                                        const FinalTrackerState& tracked) const noexcept
{
    using namespace final_tracker_spectra_detail;
    if (count > 6 || sampleRate <= 0.0)
        return 0.0;
    float buffer[kRegionSlots] {};
    for (int n = 0; n < count; ++n)
    {
        const int note = (int) std::floor (notes[n] + 0.5f);
        if (spectrum != nullptr)
        {
            const float f = (float) MidiToHz (note);
            // Harmonics up to about 3000 Hz, at most 11: note 69 (440 Hz) gets 7, note 45 (110 Hz)
            // gets 11.
            const int harmonics = std::min ((int) std::floor (3000.0f / f + 0.5f), 11);
            for (int k = 1; k <= harmonics; ++k)
            {
                const double x = (double) (k * f) * 4096.0 / sampleRate;
                const int bin = (int) std::floor (x + 0.5);
                // Later harmonics lie higher still, so the note is finished here.
                if (bin < 0 || bin >= kBins)
                    break;
                const int r = regions[bin];
                if (r > kRegionSlots - 1)
                    break;
                // The maximum makes a region shared by harmonics of several notes count once; a
                // negative region is skipped.
                if (r >= 0)
                    buffer[r] = std::max (buffer[r], ReadAt (spectrum, x));
            }
        }
        else if (note >= 0 && note < kNotes)
        {
            // In this mode the buffer is indexed by spectral bin, not by region.
            const auto& group = tracked.noteGroup[note];
            for (int i = 0; i < group.count; ++i)
            {
                const auto& peak = group.peaks[i];
                if (peak.amplitude > 5000.0f)
                    continue;
                const int b = (int) std::floor (peak.frequency * 4096.0 / sampleRate + 0.5);
                // Leaves room for the two bins read and cleared on either side.
                if (b < 2 || b > kRegionSlots - 3)
                    continue;
                bool above = true;
                // The strict comparison also drops an equal peak already entered by another note,
                // so a shared peak counts once. A higher peak replaces whatever lies within two
                // bins.
                for (int k = b - 2; k <= b + 2; ++k)
                    above = above && peak.amplitude > buffer[k];
                if (! above)
                    continue;
                for (int k = b - 2; k <= b + 2; ++k)
                    buffer[k] = 0.0f;
                buffer[b] = peak.amplitude;
            }
        }
    }
    double sum = 0.0;
    for (float v : buffer)
        sum += std::sqrt ((double) v);
    return sum;
}

double FinalTrackerModule::RegionEnergy (const float* spectrum, const int* regions, float* display) noexcept
{
    std::fill (display, display + kRegionSlots, 0.0f);
    for (int bin = 0; bin < 256; ++bin)
        if (const int r = regions[bin]; r >= 0 && r < kRegionSlots)
            display[r] = std::max (display[r], spectrum[bin]);
    int runStart = 0;
    for (int bin = 1; bin < 256; ++bin)
        if (regions[bin] != regions[bin - 1])
        {
            const int r = regions[bin - 1];
            // A run is judged when the next one begins: bins 10..14 make 5 and are cleared, 10..15
            // make 6 and stay.
            if (r >= 0 && r < kRegionSlots && bin - runStart < 6)
                display[r] = 0.0f;
            runStart = bin;
        }
    double sum = 0.0;
    for (int r = 0; r < kRegionSlots; ++r)
        sum += std::sqrt ((double) display[r]);
    return std::max (1e-5, sum);
}

double FinalTrackerModule::DistinctHarmonicEnergy (float fa, float fb, const float* spectrum) const noexcept
{
    double sum = 0.0;
    // For 100 and 105 Hz the harmonics differ by 5, 10, 15, 20 and 25 Hz, so just the fourth and
    // fifth count. Equal fundamentals give 0.
    for (int k = 1; k <= 5; ++k)
        if (k * fa <= 5000.0f && std::fabs (k * fb - k * fa) >= 20.0f)
            sum += std::sqrt ((double) std::max (0.0f, final_tracker_spectra_detail::ReadAt (spectrum, k * fa * binsPerHz)));
    return sum;
}

double FinalTrackerModule::AddOneNoteCandidate (CandidateMap& map, const float* spectrum, const int* regions, float f1) const
{
    if (! (f1 > 0.0f))
        return f1;
    return AddThreeNoteCandidate (map, spectrum, regions, f1, 0.0f, 0.0f);
}

double FinalTrackerModule::AddTwoNoteCandidate (CandidateMap& map, const float* spectrum, const int* regions, float f1,
                                                float f2) const
{
    return AddThreeNoteCandidate (map, spectrum, regions, f1, f2, 0.0f);
}

double FinalTrackerModule::AddThreeNoteCandidate (CandidateMap& map, const float* spectrum, const int* regions,
                                                  float f1, float f2, float f3) const
{
    if (! (f1 > 0.0f))
        return 0.0;
    std::vector<float> notes { (float) NearestMidiNote (f1) };
    // f3 is looked at only when f2 is present.
    if (f2 > 0.0f)
    {
        notes.push_back ((float) NearestMidiNote (f2));
        if (f3 > 0.0f)
            notes.push_back ((float) NearestMidiNote (f3));
    }
    const double energy = ChordEnergy (notes.data(), (int) notes.size(), spectrum, regions, *state);
    // The key keeps the argument order, so {45, 52} and {52, 45} are separate entries; the same
    // sequence again overwrites its energy.
    map[notes] = (float) energy;
    return energy;
}

std::vector<float> FinalTrackerModule::MakeNoteTriple (float a, float b, float c)
{
    return { a, b, c };
}
