#pragma once

#include "livetracks/NoteSet.h"

#include <cstdint>

struct DedoridFrame;
struct PitchCandidateSearch;
class STFT;

// Per-note feature ring of the recognizers: for each of the 64 notes 28..91 a ring of 20 hop
// values with one shared write index. The newest value sits at the index.
struct NoteHistory
{
    static constexpr int kLength = 20;
    float values[64][kLength] = {};
    int index = 0;

    // [worker] Advances the index and writes the hop's 64 values (row[i] for note 28 + i).
    void Push(const float* row) noexcept
    {
        index = (index + 1) % kLength;
        for (int i = 0; i < 64; ++i)
            values[i][index] = row[i];
    }

    // [worker] Value of MIDI note n (28..91) k hops back (k = 0 newest).
    float Back(int note, int k) const noexcept { return values[note - 28][(index + kLength - k) % kLength]; }

    // [worker] 20 pushes of zeros: every value 0, the index back where it was.
    void PushZeros() noexcept
    {
        for (auto& ring : values)
            for (float& v : ring)
                v = 0.0f;
    }
};

// Result of RefineNotePitch: fractional MIDI pitch and the harmonic-sum strength of its slot.
struct RefinedPitch
{
    float pitch = 0.0f;
    float strength = 0.0f;
};

// [worker] The pitch of the harmonic-sum slot near note x (+ offset): slot round(x) when its
// fundamental lies within tolerance (relative) of the note's frequency, replaced by slot + 1
// or − 1 when they qualify with a strictly larger sum. (0, 0) when none qualifies.
RefinedPitch RefineNotePitch(const PitchCandidateSearch& search, float note, int offset, float tolerance) noexcept;

// [worker] 0..1: how much of the peak regions the set explains against the unexplained regions
// within six regions of them.
float NoteSetConfidence(const PitchCandidateSearch& search, NoteSet set) noexcept;

// [worker] Refines a period (samples) by the least squared difference of the frame's last 512
// samples against lags around k whole periods. Returns the period unchanged when the frame is
// too short for any lag or no lag qualifies.
float RefinePeriod(const STFT& stft, float period) noexcept;

// The temporal note tracking shared by both recognizers: turns each hop's final note set into
// the voices of the recognizer's output frame (start, continue, bend, end), refines their
// pitch, assigns strings and writes harmonics and pressure. Also holds the per-note histories
// and attack counters that the polyphonic recognizer keeps. Runs on the analysis thread; no
// allocation.
class TemporalTracking
{
public:
    TemporalTracking() = default;
    TemporalTracking(const TemporalTracking&) = delete;
    TemporalTracking& operator=(const TemporalTracking&) = delete;

    // [worker] One hop. ages: per MIDI note 0..91, hops the note has been in the chosen path.
    // harmonicAmps: per MIDI note 0..91, amplitudes of harmonics 1..11 of the final set's notes.
    // stft: the analysis frame used for period refinement of a single voice (may be null).
    void Update(DedoridFrame& frame, NoteSet finalSet, const std::uint8_t* ages, const float* amplitude,
                double binWidth, const void* unused, int singleVoiceMode, int pitchFollowingReattack,
                const PitchCandidateSearch& search, const float (*harmonicAmps)[12], int noteOffset, int sampleRate,
                const STFT* stft) noexcept;

    // [worker] Root sum rising over three hops ending a hops back (by 10 % overall, 1 % each
    // step) together with the compressed sum (1 % each step).
    bool SteadyRiseAt(int note, int hopsBack) const noexcept;
    // [worker] SteadyRiseAt for some a in 0..13.
    bool RecentSteadyRise(int note) const noexcept;
    // [worker] At least two of the last four steps rose by more than 5 %, in the root and in the
    // compressed sums.
    bool RisesInTwoOfFour(int note) const noexcept;

protected:
    // Per-note sums over the harmonic bins, kept by the polyphonic recognizer.
    NoteHistory compressedHistory;
    NoteHistory rootHistory;
    NoteHistory amplitudeHistory;
    NoteHistory salienceHistory;
};
