#pragma once

// The final note-decision stage of the bowed-string tracker. It never sees samples: once per
// 256-sample block, after its owner's multi-resolution spectrum, it reads the long, medium and
// short magnitude spectra and
//   1. builds region tables and peak lists, traces a harmonic chain of peaks for candidate
//      pitches a third of a semitone apart over the owner's note range, keeps the winning chain
//      per MIDI note, and picks the two strongest notes with their most independent partners
//      (FinalTracker3Spectra.cpp);
//   2. scores note-set hypotheses (nothing, one note, two notes) by the spectrum energy their
//      harmonics explain, linked to the best-fitting hypothesis of the block before, so scores
//      add up along a path over blocks (FinalTracker3Hypotheses.cpp);
//   3. turns the best set into at most two analysis voices and confirms them into the frame
//      the owner receives: a lone voice at once, the second of two only from its second block
//      and only once its own harmonics stand out (FinalTracker3Voices.cpp).
//
// Threads: Prepare and ProcessAudio on the owner's analysis thread (its worker, or the
// dedicated input device's thread), one block at a time, allocating nothing; SetupPanel and
// Render on the GL thread; GetLevel and SetGate from any thread. The analysis state has no
// reader but the analysis thread, so no lock is taken: the level and the gate are relaxed
// atomics (each a lone value), and Render draws nothing.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "recognition/CandidateSet.h"
#include "recognition/FinalTracker.h"
#include "recognition/NoteRules.h"
#include "recognition/SpectralHelpers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DFTModule;
struct DFTSpectra;

class FinalTracker3Module : public DedoridModule, public FinalTracker
{
public:
    static constexpr int kNotes = 128;
    static constexpr int kBins = 2048;            // valid bins of each spectrum
    static constexpr int kMaxChain = 20;          // peaks of a chain (a peak list holds 20 and the root)
    static constexpr int kChainTable = 51;        // entries of a chain trace's table
    static constexpr int kMaxSetNotes = 6;        // ExplainedEnergy of a larger set is 0
    static constexpr int kRegionSlots = 400;      // regions a note set's harmonics can fall in
    static constexpr int kMaxPicked = 1024;       // peaks of bins 3..2046 (every other bin at most)
    static constexpr int kLongAndMediumPeaks = 20;
    static constexpr int kShortPeaks = 10;
    static constexpr float kRootAmplitude = 100.0f;

    // Note sets with a score, ordered by the sum of their notes, equal sums by the sorted notes
    // (only equal sets are one key). Hypotheses and the score cache hold at most two notes.
    using HypothesisMap = CandidateSet;

    // A peak list: the root {0 Hz, 100} first, then peaks by ascending frequency.
    struct PeakList
    {
        SpectralPeak peaks[kMaxChain + 1];
        std::int32_t count = 0;
    };

    // A harmonic chain: its peaks from the highest frequency down.
    struct Chain
    {
        SpectralPeak peaks[kMaxChain];
        std::int32_t count = 0;
    };

    struct ChainTrace
    {
        Chain chain;
        float score = 0.0f;       // chain score
        float fundamental = 0.0f; // Hz; 0 when none was found
        float strength = 0.0f;    // √fundamental × score above 20 Hz, else 0
    };

    struct NoteChoice
    {
        float frequency = 0.0f; // Hz, 0 when there is no such note
        float strength = 0.0f;
    };

    struct Partner
    {
        float frequency = 0.0f;
        float value = 0.0f; // independence from the reference note, 0 when none
    };

    // What the spectral stage hands to the hypotheses: the strongest note A, the second note B,
    // the partners P1, P2 of A and Q1, Q2 of B.
    struct Candidates
    {
        NoteChoice a, b;
        Partner p1, p2, q1, q2;
    };

    // Kept from block to block (the per-note tables are rebuilt every block).
    struct AnalysisState
    {
        float noteScore[kNotes] {};    // chain score of the note's winning candidate
        float noteStrength[kNotes] {}; // its strength
        float noteF0[kNotes] {};       // its fundamental, Hz
        HypothesisMap previous2;       // hypotheses of the block before last
        HypothesisMap previous1;       // of the last block
        HypothesisMap current;         // carried into the next block
        std::atomic<float> level { 0.0f }; // half the largest note score of the last block
        float chainPersistence[kNotes] {}; // peaks of the note's chain plus half the old value
        Chain noteChain[kNotes];       // the note's winning chain
    };

    // The spectra of one block and what is derived from them (the block's temporaries).
    struct BlockSpectra
    {
        const float* longSpectrum = nullptr;
        const float* mediumSpectrum = nullptr;
        const float* shortSpectrum = nullptr;
        int shortRegions[kBins] {};
        int mediumRegions[kBins] {};
        PeakList longPeaks, mediumPeaks, shortPeaks;
        Candidates candidates;
        std::int32_t traced = 0; // candidate pitches traced
    };

    // [message or loader] The host API, the owner's spectrum module and the addresses of its
    // lowest and highest note (read anew every block); the panel texture. Uses no parameters.
    FinalTracker3Module (ModuleAPI& api, DFTModule& spectrum, const std::atomic<std::int32_t>* lowestNote,
                         const std::atomic<std::int32_t>* highestNote);
    ~FinalTracker3Module() override;

    // [message or loader] The maker a base tracker is given to build this stage.
    static FinalTrackerMaker Maker();

    // [analysis, before the first block] Stores the sample rate; allocates nothing.
    void Prepare (std::uint8_t channels, int sampleRate, int blockSize) override;
    // [analysis] One block of the spectrum module's current spectra; the arguments are not
    // read. Returns the result frame (flags 512). Without a rate or spectra it analyses nothing.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [any] The frame unchanged.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [gl] The default panel, then grey 0.8 over the whole panel texture.
    void SetupPanel (const std::string& caption) override;
    // [gl] Draws nothing.
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    using DedoridModule::Render;
    // [any] Half the largest note score of the last block, 0 before any block.
    float GetLevel() const noexcept override { return state.level.load (std::memory_order_relaxed); }
    // [any] Stores the gate. No analysis step reads it: the owner shows GetLevel against it.
    void SetGate (float value) noexcept override { gate.store (value, std::memory_order_relaxed); }
    float Gate() const noexcept { return gate.load (std::memory_order_relaxed); }

    // --- One block, step by step [analysis] (public for tests that script the spectra) ----

    // The whole analysis of a block into the analysis frame: block length and flags, the
    // spectral stage, the hypotheses, the voices.
    void Analyse (const DFTSpectra& record, AnalysisState& state, DedoridFrame& analysis) noexcept;
    // The result frame follows the analysis frame (see the class note).
    void ConfirmVoices (const DedoridFrame& analysis, DedoridFrame& result, const float* medium) noexcept;

    // Spectral stage: region tables, peak lists, candidate search, strongest notes, partners.
    void AnalyseSpectra (BlockSpectra& block, AnalysisState& state) noexcept;
    // Up to `capacity` peaks of bins 3..2046 at or above the threshold (the vertex of the
    // parabola through the peak bin and its neighbours), by descending amplitude; their count.
    static int PickPeaksAbove (const float* spectrum, float hzPerBin, float threshold, SpectralPeak* out,
                               int capacity) noexcept;
    // The `keep` loudest peaks above 10 dB over the noise floor plus the root, by frequency.
    void MakePeakList (const float* spectrum, int keep, PeakList& list) noexcept;
    // The chain of peaks 1 to 4 harmonic steps apart that best explains the trial fundamental
    // f (Hz), its fundamental and strength.
    void TraceHarmonicChain (const PeakList& peaks, const float* spectrum, float f, ChainTrace& out) const noexcept;
    // Whether a chain with fundamental c has its first harmonic, or two of the 3rd, 5th, 7th.
    static bool PassesOddHarmonicTest (const Chain& chain, float c) noexcept;
    // How much of the spectrum the harmonics of the notes explain, each region counted once;
    // 0 for the empty set and for more than six notes.
    float ExplainedEnergy (const float* notes, int count, const float* spectrum, const int* regions) const noexcept;
    // The part of note f's harmonic energy (Hz) that no harmonic of the other note shares.
    float UnsharedHarmonicEnergy (float f, float other, const float* spectrum) const noexcept;

    // Hypothesis stage: the score cache, the new map, the best set (written to bestNotes, its
    // count returned), the level, and the shift of the three maps.
    int ScoreHypotheses (const BlockSpectra& block, AnalysisState& state, float* bestNotes) noexcept;
    // The cache of this block's candidate sets with their explained energy.
    void FillScoreCache (const BlockSpectra& block, const AnalysisState& state, HypothesisMap& cache) const noexcept;
    // Each cache entry linked to its best hypothesis of `state.current` into next.
    void LinkHypotheses (const BlockSpectra& block, const AnalysisState& state, const HypothesisMap& cache,
                         HypothesisMap& next) const noexcept;
    // Whether the note's harmonics look like another note's (see FinalTracker3Hypotheses.cpp).
    bool IsWeakNote (float note, const BlockSpectra& block) const noexcept;
    // Whether every note of the set lies within 0.5 of a note of some key of the map.
    static bool AllNotesKnown (const HypothesisMap& map, const float* notes, int count) noexcept;

    // Voice stage: the notes of the best set continue, retrigger or start analysis voices;
    // untouched voices go, and at most two remain (the quietest go first). Prunes `current`.
    void UpdateVoices (const float* notes, int count, const BlockSpectra& block, DedoridFrame& analysis,
                       HypothesisMap& current) noexcept;

    // Whether a note (MIDI) lies on the 2nd, 3rd or 4th harmonic of one of `count` lower notes
    // (MIDI, 0 for none) whose fundamental stands on the medium spectrum. [tracking]
    bool OnSoundingHarmonic (float note, const float* lower, int count, const BlockSpectra& b) const noexcept;

    // [any] The spectrum read at a frequency by linear interpolation between bins.
    float SpectrumAt (const float* spectrum, double hz) const noexcept;

    // Notes whose voice ended on a falling level, with the softest level (dB of the summed
    // harmonic amplitudes on the medium spectrum) read at them since; kept while the best set
    // still holds the note (see UpdateVoices).
    note_rules::EndedNotes<4> faded;
    // The best set's notes of the previous kSettledBlocks blocks ([0] the last), for the
    // settled start of a voice.
    static constexpr int kSettledBlocks = 2;
    float notesBefore[kSettledBlocks][DedoridFrame::kMaxVoices] {};
    int notesBeforeCount[kSettledBlocks] {};
    // A note starts a voice only when its chain persistence (the peaks of its winning chain
    // plus half the value of the block before) has reached this: a chain of three peaks held
    // over the settled blocks (3 + 1.5 + 0.75 = 5.25). A bow's noise at its start, or the last of a
    // faded note, holds a note in the best set on a chain of one or two peaks; a bowed string's
    // own note has a chain of many harmonics.
    static constexpr float kStartChainPersistence = 5.0f;

    const std::atomic<std::int32_t>* lowestNote;
    const std::atomic<std::int32_t>* highestNote;
    DFTModule* dft;
    AnalysisState state;
    double sampleRate = 0.0;
    double binsPerHz = 0.0;
    DedoridFrame resultFrame;
    DedoridFrame analysisFrame;
    Texture* panelTexture = nullptr;

private:
    std::atomic<float> gate { 0.0f };
    std::unique_ptr<BlockSpectra> block; // made at construction, reused every block
    SpectralPeak picked[kMaxPicked];     // PickPeaksAbove's list of a block
};
