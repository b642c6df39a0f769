#pragma once

// The shared core of the small per-channel pitch trackers (one per guitar string in the
// hexaphonic tracker). Each block its subclass hands it the spectral peaks it found; the core
// then
//   1. follows up to 128 partials from block to block,
//   2. scores 148 candidate pitches, a sixth of a semitone apart over two octaves above the
//      lowest note, by chains of partials one, two or three harmonic steps apart,
//   3. prunes octave errors,
//   4. keeps the best single notes and pairs in a candidate memory whose scores decay, and
//   5. continues, ends or starts the voices of its own output frame.
// The spectrum belongs to the subclass, which answers SpectrumAt.
//
// Levels: lvl(x) = (max(20·log10 x, −100) − F) / (−F) over the level floor F (dB), with
// 20·log10 x read as −100 for x ≤ 0; "clamped" limits it to 0..1.
//
// Threads: Configure, the hold mode and TrackPeaks run on the owner's analysis thread, one
// block at a time; every per-block list is a fixed-capacity member, so a block allocates
// nothing. Panels read pitch 1, pitch 2 and the partial snapshot (relaxed atomics, each value
// alone) and may see values of two different blocks.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "recognition/CandidateSet.h"
#include "recognition/NoteRules.h"
#include "recognition/SpectralHelpers.h"

#include <atomic>
#include <cstdint>

// One followed partial: active while its amplitude is above 0. Its frequency stays after it
// falls silent, so a returning partial finds its slot again.
struct PartialSlot
{
    float frequency = 0.0f; // Hz
    float amplitude = 0.0f;
};

class MinimalTrackingModule : public DedoridModule
{
public:
    static constexpr int kPartialSlots = 128;
    static constexpr int kMaxPeaks = 50;          // peaks a block may carry (more are ignored)
    static constexpr int kNotes = 128;
    static constexpr int kCandidates = 148;       // lowest − 0.33 .. lowest + 24.33 in 1/6 steps
    static constexpr int kHarmonics = DedoridFrame::kHarmonicCount;
    static constexpr int kMaxStartVoices = 7;     // a new voice only while the frame holds at most 7
    static constexpr float kNewPartialLimit = 20000.0f;

    // [message or loader] The base as a tracker (kind 6); defaults of every setting; cleared
    // output frame; empty candidate memory. voiceLimit 1 scores single notes only, 2 or more
    // pairs too.
    MinimalTrackingModule (ModuleAPI& api, int lowestNote, int voiceLimit);
    ~MinimalTrackingModule() override;

    // [tracking] The subclass's spectrum magnitude at a frequency; 0 at or below 0 Hz and beyond
    // its spectrum.
    virtual float SpectrumAt (float hz) noexcept = 0;

    // [tracking] The owner's settings before a block. Strictness 0, 1 or 2 sets the harmonic-step
    // tolerance to 3, 4 or 5 Hz, the window factor to 0.97, 0.96 or 0.95 and the decay to 0.5
    // (any other index leaves them); the octave check also selects the pair score (wide pairs
    // is its negation); the rest are stored (the level floor as float).
    void Configure (int strictness, float value, bool octaveCheck, float ownerThreshold, float harmonicWeight,
                    double levelFloor) noexcept;

    // [tracking] One block: peaks (frequency Hz, amplitude) in the caller's order, at most
    // kMaxPeaks of them taken; the incoming frame gives the block length (null: unchanged).
    // Returns the output frame.
    DedoridFrame* TrackPeaks (const SpectralPeak* peaks, int count, const DedoridFrame* incoming) noexcept;

    // [tracking] 200·√(Σ W·SpectrumAt(k·f0)), k = 1..11; with a block (11 entries), entry k − 1
    // gets frequency k·f0 and amplitude W·SpectrumAt(k·f0) (held and latest alike).
    float HarmonicEnergy (float f0, Harmonic* block = nullptr) noexcept;

    // [tracking] Σ_k clamped lvl(SpectrumAt(k·f)) − w·Σ_k clamped lvl(SpectrumAt((k − 0.5)·f)),
    // k = 1..count.
    float HarmonicSalience (float f, int count, float weight) noexcept;

    // [tracking] How well two notes (Hz) explain the spectrum together: a walk over the merged
    // harmonic series of a and b for the given steps, adding the level of each harmonic taken
    // and subtracting weight × the level half-way between the latest multiples of each. With
    // the octave check on: 0 when either is 0 or they lie 0, 7, 12, 19 or 24 semitones apart
    // (rounded), else the walk with a as the lower series; off: 0 when either is 0 or their
    // ratio is below 1.05, else the walk from the lower one.
    float PairScore (float a, float b, int steps, float weight) noexcept;

    // [any] The candidate pitches (MIDI) above a lowest note: lowest − 0.33 + k/6, accumulated in
    // double precision and used in single, while at most lowest + 24.33; writes at most
    // kCandidates into out and returns how many.
    static int CandidatePitches (int lowestNote, float* out) noexcept;

    // [any] lvl(x) and lvl(x) limited to 0..1 over the current level floor.
    float Level (float x) const noexcept;
    float ClampedLevel (float x) const noexcept;

    // --- settings (the owner's, before a block) ---------------------------------------------
    int lowestNote;
    int voiceLimit;
    float levelFloor = -78.0f;     // F, dB
    int tolerance = 4;             // Hz added on both sides of the harmonic-step windows
    float windowFactor = 0.96f;    // c: windows are c·f0 .. (2 − c)·f0
    float decay = 0.5f;            // candidate scores are multiplied by this after each block
    float ownerThreshold = 0.03f;  // stored for the owner
    std::uint8_t octaveCheck = 1;
    float ownerValue = 0.5f;       // stored for the owner
    std::uint8_t widePairs = 0;    // always the negation of octaveCheck
    int holdMode = 0;              // non-zero: weak chains keep a voice at its own pitch
    float harmonicWeight = 1.0f;   // W of HarmonicEnergy

    // --- results of the last block ----------------------------------------------------------
    std::atomic<float> pitch1 { 0.0f }; // MIDI, 0 when absent
    std::atomic<float> pitch2 { 0.0f };
    float previousPitch1 = 0.0f;        // pitch 1 of the block before this one
    float topNote = 0.0f;               // this block's most salient note, MIDI (0: none)
    float previousTopNote = 0.0f;       // the same of the block before
    struct VoiceLevel
    {
        int nid = 0; // 0: free
        note_rules::LevelEnvelope envelope;
    };
    VoiceLevel voiceLevels[DedoridFrame::kMaxVoices] {}; // the level envelope of each voice
    std::atomic<float> snapshotFrequency[kPartialSlots] {};
    std::atomic<float> snapshotAmplitude[kPartialSlots] {};
    int chainSizes[kNotes] {};         // partials in each note's best chain of this block
    int previousChainSizes[kNotes] {}; // the same of the block before
    SpectralPeak firstPeak;            // the block's first input peak
    float totalAmplitude = 0.0f;       // Σ amplitudes of the block's input peaks
    CandidateSet candidateMemory;
    PartialSlot partials[kPartialSlots];
    DedoridFrame outputFrame;
    float blockMs = 0.0f;

protected:
    // [any] The samples a per-channel tracker analyses: a mono block's, or the left channel of a
    // stereo block; null for any other format (or no block).
    static const float* ChannelSamples (const DedoridAudioBlock* block) noexcept;

    // [tracking] The voice step of a block for the winner's pitches p1 and p2 (0 when absent):
    // each voice of the output frame continues (at its own pitch while the hold mode keeps a
    // weak chain, else at p1 or p2 when it is within 0.2 of it, or on its note while it is a
    // spectral peak or at most 9 blocks old) or ends; then, unless a voice continued on p1, a
    // new voice at p1 when p1 agrees with the block before's pitch 1 (previousPitch1) or its
    // most salient note (previousTopNote) without gliding away from its nearest note
    // (note_rules::PitchSettledOnKey), its energy is in (0, 10000] and the frame holds at
    // most 7 voices. A note id is taken whenever a new voice is tried.
    void UpdateVoices (float p1, float p2) noexcept;
    // [tracking] Follows each sounding voice's level (its harmonic magnitudes, in dB) and
    // re-attacks a voice in place (a new note id) whose level rose by
    // note_rules::kReattackRiseDb after falling as much: the string was plucked again at the
    // note it sounds.
    void ReattackPluckedAgain() noexcept;

private:
    struct ChainEntry
    {
        std::int32_t predecessor = -1;
        float score = 0.0f;
    };

    void MatchPartials (const SpectralPeak* peaks, int count) noexcept;
    // The weighted pitch (Hz) of candidate f0's best chain, 0 without one; its length.
    float ChainPitch (double f0, int& chainLength) noexcept;
    void CheckOctaves() noexcept;
    void ScoreCandidates() noexcept;
    // Pushes one block of a continuing voice at pitch q (inputPitch as given).
    void ContinueVoice (DedoridFrame::Voice& voice, float inputPitch, float q) noexcept;

    // Per-block working state (fixed capacity).
    bool used[kPartialSlots] {};
    SpectralPeak newPeaks[kMaxPeaks];
    SpectralPeak partialList[kMaxPeaks + 1]; // the origin, then the active partials by frequency
    float partialLevels[kMaxPeaks + 1] {};   // their clamped levels
    int partialCount = 0;
    ChainEntry chain[kMaxPeaks + 1];
    int chainPath[kMaxPeaks + 1] {};
    float bestSalience[kNotes] {};
    float bestFrequency[kNotes] {};
    CandidateSet candidates;
};

// [tracking] The owner's measure of a candidate pitch on a string tracker: the clamped levels of
// harmonics 1..count of f0, less `weight` times those half-way between them when weight is
// above 0 (an octave-high candidate pays for the true pitch's odd partials). 0 for count ≤ 0.
float HarmonicScore (MinimalTrackingModule& tracker, float f0, int count, float weight) noexcept;

// [tracking] Whether a pitch's loudest harmonic (1..11) comes near the block's first (loudest)
// peak: its clamped level above the peak's less the tolerance (the owner threshold). A
// tolerance above 0.49 lets every pitch pass.
bool PeakWithinTolerance (MinimalTrackingModule& tracker, float f) noexcept;

