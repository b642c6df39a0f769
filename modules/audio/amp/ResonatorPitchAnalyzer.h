#pragma once

// Pitch analysis over the band magnitudes of a 384-band resonator bank whose centres run
// logarithmically from 80 Hz to 6000 Hz. This part holds the band layout, the interpolated
// band lookup, the per-lobe region tables, the note salience with its neighbour suppression
// and the peak totals of a block.
//
// Threads: one owner (the tracking thread). Every table has a fixed size, so nothing here
// allocates once constructed.

#include <vector>

struct DedoridFrame;

namespace resonator_tracker
{
constexpr int kBands = 384;
constexpr int kRegions = 100;
constexpr int kNotes = 128;
constexpr int kPeakCacheCapacity = 41; // the 40 strongest peaks and the reference entry
constexpr int kMaxTracked = 32; // carried pitches: at most 12 accepted plus 6 new per block
// ln 75 as a single-precision value: the band axis spans 80 Hz .. 80 * 75 Hz.
constexpr float kLogSpan = 4.3174882f;

// [any] Centre frequency of band i (0..384): 80 * 75^(i / 383) in double, rounded to float.
float BandCentre (int band) noexcept;
// [any] Width value of band i for a rate: min(scale * rate / (f_(i+1) - f_i), limit). The
// threaded tracker uses scale 1 and limit 2000, the unthreaded one 0.25 and 1000.
double BandWidthValue (int band, double sampleRate, double scale, double limit) noexcept;
// [any] Nearest band of a frequency: floor(383 * ln(f / 80) / ln 75 + 0.5).
int NearestBand (float hz) noexcept;

struct FrequencyLevel
{
    float frequency = 0.0f;
    float level = 0.0f;
};

// P and Q of a block: the sum of the peak magnitudes and the sum of their square roots.
struct PeakSums
{
    float sum = 0.0f;
    float rootSum = 0.0f;
};

class ResonatorPitchAnalyzer
{
public:
    // [any] Reserves the lobe lists for every band, so later blocks allocate nothing.
    ResonatorPitchAnalyzer();

    // [owner] Starts a block: empties the peak cache, stores the scale and the 384 magnitudes,
    // clears the harmonic and note tables, and assigns every band to its spectral lobe (the
    // bands from the one after a valley up to the next lobe's start; bands below the first
    // lobe belong to lobe 0).
    void PrepareBlock (double scale, const float* bandMagnitudes) noexcept;

    // [owner] M(f): the magnitudes interpolated at the band position of f / frequencyScale;
    // 0 below 1 Hz, at or below band 0 and beyond band 382.
    float Magnitude (float hz) const noexcept;
    // [owner] table[lobe of the nearest band of f] = max(itself, M(f)) for lobes 0..99.
    void RegionComb (float* table, float hz) const noexcept;
    // [owner] The best sub-step of each note 40..91 by salience, then the 4 % neighbour rule.
    void ScoreNotes() noexcept;
    // [owner] Of notes n and n + 1 (n = 40..91) whose best frequencies lie less than 4 % apart,
    // clears the less salient (n + 1 on ties); all decisions read the table as it was.
    void SuppressNeighbours() noexcept;
    // [owner] (sum, sum of square roots) of the strict local maxima among bands 1..254.
    PeakSums PeakTotals() const noexcept;
    // [owner] One block's pitch selection over the magnitudes, lobes and peak cache of the
    // block: salience, carry-over of tracked pitches, new candidates by harmonic fits, and the
    // explained-energy selection; writes sqrt(strength) at each tracked pitch's band into the
    // 256-value display.
    void FindPitches (float* display) noexcept;
    // [owner] Continues the frame's voices from the tracked pitches, ends the others, and
    // starts at most one new voice: the best-scoring new candidate when it adds explained
    // energy. Keeps at most six voices.
    void UpdateFrame (DedoridFrame& frame, int sampleRate) noexcept;
    // [owner] The product of the subharmonic ratios over five stages of region tables; 0 when
    // no stage shows the candidate stronger than its subharmonics.
    double CandidateScore (float hz) const noexcept;
    // [owner] Fits a harmonic chain for the fundamental f0 over the peak cache (sorted by
    // frequency, reference entry (0 Hz, 100) first) and refines its pitch; fills
    // harmonicTable. Returns (pitch, strength), (0, 0) without a usable chain.
    FrequencyLevel FitHarmonics (float f0) noexcept;
    // [any] Removes the weakest voice (smallest pressure, below 1 counting as 1, first on ties)
    // while the frame holds more than limit voices.
    static void RemoveWeakestAbove (DedoridFrame& frame, int limit) noexcept;

    FrequencyLevel harmonicTable[kNotes] {}; // per harmonic number 1..127; entry 0 stays empty
    FrequencyLevel peakCache[kPeakCacheCapacity] {};
    int peakCacheCount = 0;
    FrequencyLevel trackedPitches[kMaxTracked] {}; // level holds the strength
    int trackedCount = 0;

    float magnitudes[kBands] {};
    double frequencyScale = 1.0;
    FrequencyLevel bestPerNote[kNotes] {}; // level holds the salience
    int regionOfBand[kBands];

private:
    // The 40 strongest band peaks by level, then the reference entry (0 Hz, 100), sorted by
    // frequency.
    void BuildPeakCache() noexcept;

    std::vector<int> lobeStarts;
    std::vector<int> lobePeaks;
};
} // namespace resonator_tracker
