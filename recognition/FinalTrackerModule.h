#pragma once

// The final note-decision stage for the bass: from the three spectra of its owner's spectrum
// module it searches every note of the owner's range for a harmonic chain of spectral peaks,
// takes the strongest note, confirms it against the spectral energy of the block and keeps a
// frame of at most one voice (two for the bass, instrument kind 20) that it starts, updates,
// restarts and ends block by block. A base tracker of kind 20 makes it as its final stage.
//
// The spectral helpers (peak regions and picking, the harmonic-chain search, the chord
// energy, and a few measures the block does not use) live in FinalTrackerSpectra.cpp.
//
// Threads: Prepare and ProcessAudio on the owner's analysis thread, one block at a time,
// allocating nothing (the per-note peak groups have fixed room); SetupPanel and Render on the
// GL thread, which reach no analysis state (Render draws nothing, so it takes no lock and
// never waits for a block); GetLevel and SetGate from any thread (relaxed atomics, each a lone
// value).

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "recognition/FinalTracker.h"
#include "recognition/SpectralHelpers.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DFTModule;
struct DFTSpectra;

class FinalTrackerModule : public DedoridModule, public FinalTracker
{
public:
    static constexpr int kNotes = 128;
    static constexpr int kBins = 2048;
    static constexpr int kRegionSlots = 400;
    static constexpr int kMaxPicked = 1024;   // peaks of bins 3..2046 (every other bin at most)
    static constexpr int kChainPeaks = 50;    // peaks of the medium and long chain inputs
    static constexpr int kShortChainPeaks = 30;
    static constexpr int kChainTable = 200;   // entries of a chain search's table
    static constexpr int kMaxList = kChainPeaks + 1; // a chain input: the root and its peaks
    static constexpr float kRootLevel = 100.0f;
    static constexpr float kTolerance = 0.97f;

    // Picked peaks by descending level.
    struct PeakList
    {
        SpectralPeak peaks[kMaxPicked];
        std::int32_t count = 0;
    };
    // A chain input ({0 Hz, 100} first, then by ascending frequency) or a chain's group.
    struct PeakGroup
    {
        SpectralPeak peaks[kMaxList];
        std::int32_t count = 0;
    };

    // The analysis state: per note the winning chain of the block (score, strength,
    // fundamental in Hz, its peaks by descending level) and the level of the chosen note.
    struct FinalTrackerState
    {
        float noteScore[kNotes] {};
        float noteStrength[kNotes] {};
        float noteF0[kNotes] {};
        PeakGroup noteGroup[kNotes];
        std::atomic<float> level { 0.0f };

        // [analysis] The per-note entries to zero and empty.
        void ClearNotes() noexcept;
    };

    // A chain search's result.
    struct Chain
    {
        float fundamental = 0.0f; // Hz, 0 when none
        float strength = 0.0f;
        float score = 0.0f;       // the best chain score above the root's 100
    };

    // Note sets of the candidate adders: ordered lexicographically.
    using CandidateMap = std::map<std::vector<float>, float>;

    // [message or loader] The host API, the owner's spectrum module and the addresses of its
    // lowest and highest note (read anew every block); the panel texture; the instrument kind
    // as the host holds it now (20 selects the bass behaviour).
    FinalTrackerModule (ModuleAPI& api, DFTModule& spectrum, const std::atomic<std::int32_t>* lowestNote,
                        const std::atomic<std::int32_t>* highestNote);
    ~FinalTrackerModule() override;

    // [message or loader] The maker a base tracker of kind 20 is given.
    static FinalTrackerMaker Maker();

    // [analysis, before the first block] Stores the sample rate.
    void Prepare (std::uint8_t channels, int sampleRate, int blockSize) override;
    // [analysis] One block of the spectrum module's current spectra (the arguments are not
    // read); the own frame. Before a rate or a first spectrum the own frame comes back
    // unchanged.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [any] The frame unchanged.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [gl] The default panel, then grey 0.8 over the whole panel texture.
    void SetupPanel (const std::string& caption) override;
    // [gl] Draws nothing.
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    using DedoridModule::Render;
    // [any] The chain score of the chosen note of the last block.
    float GetLevel() const noexcept override { return state->level.load (std::memory_order_relaxed); }
    // [any] The least chain score a note needs.
    void SetGate (float value) noexcept override { gate.store (value, std::memory_order_relaxed); }
    float Gate() const noexcept { return gate.load (std::memory_order_relaxed); }

    // --- Spectral helpers [any thread that owns the arguments] --------------------------------
    // Every bin 3..2046 above both neighbours, as the vertex of the parabola through it and
    // its neighbours (frequency in Hz from binWidth), whatever its level; by descending level.
    static void PickSpectralPeaks (const float* spectrum, float binWidth, PeakList& out) noexcept;
    // The harmonic chain of the list's peaks (steps of one to three harmonics of f, within the
    // tolerance t) ending at the highest score: its peaks into `group` (by descending level),
    // the score, the fundamental estimate and the strength. `valley` is read between linked
    // peaks at this module's bin spacing.
    Chain FindHarmonicChain (const PeakGroup& list, const float* valley, PeakGroup& group, float f,
                             float t) const noexcept;
    // The energy of a set of at most six notes: of the spectrum's regions their harmonics fall
    // in (with a spectrum), or of the peaks of their groups in `state` (without). 0 for more
    // than six notes.
    double ChordEnergy (const float* notes, int count, const float* spectrum, const int* regions,
                        const FinalTrackerState& state) const noexcept;
    // The region-energy sum of bins 0..255: each region's (0..399) largest value, regions
    // narrower than 6 bins cleared (the run reaching bin 255 excepted), summed as square roots,
    // at least 1e-5. `display` (400 floats) receives the regions' values.
    static double RegionEnergy (const float* spectrum, const int* regions, float* display) noexcept;
    // Σ over k = 1..5 of √spectrum at k·fa (k·fa ≤ 5000 Hz and |k·fb − k·fa| ≥ 20 Hz).
    double DistinctHarmonicEnergy (float fa, float fb, const float* spectrum) const noexcept;
    // The candidate adders: the notes of the present (> 0) fundamentals, in order, stored with
    // their chord energy in the map; the energy (AddOneNoteCandidate without f1: f1).
    double AddOneNoteCandidate (CandidateMap& map, const float* spectrum, const int* regions, float f1) const;
    double AddTwoNoteCandidate (CandidateMap& map, const float* spectrum, const int* regions, float f1, float f2) const;
    double AddThreeNoteCandidate (CandidateMap& map, const float* spectrum, const int* regions, float f1, float f2,
                                  float f3) const;
    static std::vector<float> MakeNoteTriple (float a, float b, float c);

    const std::atomic<std::int32_t>* lowestNote;
    const std::atomic<std::int32_t>* highestNote;
    DFTModule* dft;
    std::unique_ptr<FinalTrackerState> state;
    double sampleRate = 0.0;
    double binsPerHz = 0.0;
    DedoridFrame ownFrame;
    std::atomic<float> gate { 0.0f };
    Texture* panelTexture = nullptr;
    const std::int32_t instrumentKind;

    // The block's temporaries (made once).
    struct BlockScratch
    {
        int regions[kBins] {};
        int starts[kMaxPeakRegions] {};
        int peakBins[kMaxPeakRegions] {};
        float regionMaxima[kRegionSlots] {};
        PeakList p0, p1, p2;
        PeakGroup s0, s1, s2;
        PeakGroup chainA, chainB, chainC;
    };
    std::unique_ptr<BlockScratch> scratch;

private:
    // The chain input of a picked list: its peaks above the floor (and, with a check
    // spectrum, whose value there lies strictly between half and twice their level), at most
    // `limit`, then the root, by ascending frequency.
    void MakeChainInput (const PeakList& picked, const float* check, int limit, PeakGroup& out) const noexcept;
};
