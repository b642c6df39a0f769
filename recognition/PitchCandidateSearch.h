#pragma once

#include <vector>

// One entry of the ranking and candidate lists of a candidate search.
struct PitchCandidate
{
    float score = 0.0f; // the note's noteScore
    int note = 0;       // MIDI note number
};

// The working record of one harmonic-sum candidate search: what FindPitchCandidates leaves for
// the harmonic tests, the hypotheses and the recognizers to read. Per-note arrays have 92
// entries indexed by MIDI note 0..91 (the search fills notes 28..91); per-bin arrays cover the
// 1024 bins of the hop's spectrum.
//
// Threads: a record belongs to the analysis thread of one recognizer. It is about 40 kB, so the
// recognizer builds one off the audio thread and calls Reset before each hop's search; the
// lists reserve their largest sizes at construction, so a search never allocates.
struct PitchCandidateSearch
{
    static constexpr int kNotes = 92;
    static constexpr int kBins = 1024;
    static constexpr int kHarmonics = 12;    // index k = 1..11, index 0 unused
    static constexpr int kPeakRegions = 200; // peak-map entries; at most 199 regions are kept
    static constexpr int kListRoom = 512;    // the most peaks 1024 bins can hold

    // [message] / [worker] A new record (allocates its lists).
    PitchCandidateSearch();

    PitchCandidateSearch (const PitchCandidateSearch&) = delete;
    PitchCandidateSearch& operator= (const PitchCandidateSearch&) = delete;

    // [worker] Back to the state of a new record: binHz 0, leadingNote 0, unmaskedPeakTotal 0,
    // zero rankedScore, harmonicTotal and noteEvidence, empty lists (keeping their room).
    void Reset() noexcept;

    float slotSum[kNotes];       // best grid sum per note; −10000 where no grid point falls
    float slotF0[kNotes];        // fundamental in bins that gave slotSum; 0 where none
    float binHz = 0.0f;          // 5.38330078125 (layout A) or 5.859375 (layout B)
    int harmonicBin[kNotes][kHarmonics];     // bin of harmonic k, 0 = absent
    float harmonicAmp[kNotes][kHarmonics];   // workSpectrum at each present harmonic
    float limitedAmp[kNotes][kHarmonics];    // amplitudes after the low-harmonic limit
    float peakAmp[kNotes][kHarmonics];       // limited amplitude attributed through the region
    float noteScore[kNotes];
    float workSpectrum[kBins];   // peak-normalised, sharpened spectrum
    float rootSpectrum[kBins];   // square root of the input spectrum
    int peakOfBin[kBins];        // peak region of each bin; 0 outside every region
    float maskedBin[kBins];      // 1 in masked regions, else 0
    float noiseFloor[kBins];     // smoothed level of rootSpectrum
    float rankedScore[kNotes] = {};
    float harmonicTotal[kNotes] = {};
    float noteEvidence[kNotes] = {}; // written by the recognizer after the search
    std::vector<PitchCandidate> ranking;    // notes with score ≥ 0, best first
    std::vector<PitchCandidate> candidates; // accepted notes in ranking order, at most 11
    std::vector<int> peaks;                 // peak bins of rootSpectrum, ascending, ≤ 199
    std::vector<int> peakStart;             // first bin of each peak's region
    std::vector<int> peakEnd;               // bin after each peak's region
    int leadingNote = 0;
    float unmaskedPeakTotal = 0.0f;
    int testMemo[3][kNotes] = {};            // 0 not computed, +1 passed, −1 failed
};

// [worker] Runs the candidate search of one hop into search (reset first) and returns
// its workSpectrum. spectrum holds 1024 non-negative amplitudes with bin 0 set to 0; baseRate
// is 44100 or 48000 (0 when unsupported) and picks the bin layout; exponent sharpens the work
// spectrum (18 mono, 8 polyphonic); threshold is the least normalised candidate score.
// Allocates nothing.
float* FindPitchCandidates (PitchCandidateSearch& search, const float* spectrum, int baseRate, int exponent,
                            float threshold) noexcept;

// [worker] The harmonic-sum grids of the two bin layouts (A: 44.1 kHz family, f0 from 12 to 252
// bins; B: 48 kHz family, f0 from 11 to 245.25 bins, quarter-bin steps): set slotSum and
// slotF0 of search from the 1024-float work spectrum. The grids are fixed when the program is
// built; no rounding, logarithm or division happens here.
void HarmonicSumKernelA (PitchCandidateSearch& search, const float* work) noexcept;
void HarmonicSumKernelB (PitchCandidateSearch& search, const float* work) noexcept;

// [worker] The acceptance test of one ranked note: its harmonics stand above the noise floor
// and its ghost-interval, low-harmonic and octave-shadow tests pass at the given tolerance.
bool CheckCandidate (const PitchCandidateSearch& search, int note, float tolerance) noexcept;
