#pragma once

#include "livetracks/NoteSet.h"
#include "livetracks/StringTuning.h"
#include "recognition/NonRealTimeFilter.h"
#include "recognition/RecognitionProcessor.h"
#include "recognition/TemporalTracking.h"

#include <memory>

class GuitarSpectrumProcessor;
struct PitchCandidateSearch;

// The polyphonic recognizer of the guitar tracker: once per 256-sample hop it finds the
// sounding notes (MIDI 28..91, at most six) through the candidate search, attack detection and
// the hypothesis search of its NonRealTimeFilter, holds back doubtful new notes, and keeps the
// caller's frame up to date with one voice per note on a string.
//
// Threads: built (and its rate set up) off the analysis thread; Process runs on the tracker's
// analysis thread and allocates nothing (all tables are members or live on the stack, the
// candidate-search record is reused). The spectrum processor is shared; a copy is held for
// the length of each Process call.
class GuitarRecognitionProcessor7 : public RecognitionProcessor, public TemporalTracking
{
public:
    // [message] / [worker] Copies the tuning, puts one empty hypothesis into the filter and sets
    // up the rate (an unsupported rate never produces a hop).
    GuitarRecognitionProcessor7(const StringTuning& tuning, int sampleRate);
    ~GuitarRecognitionProcessor7() override;

    // [message] / [worker] Rate set-up: clears the counters and histories and builds a new
    // spectrum processor (STFT frame 2048·f, or its 48 kHz equivalent); an unsupported rate
    // releases the spectrum processor. Allocates.
    void SetSampleRate(int rate);

    // [worker] One block in; true when a hop was analysed and frame and info were written.
    bool Process(const float* samples, int count, int unused, DedoridFrame& frame,
                 RecognitionInfo& info) noexcept override;

    float NoteValue(int note) const noexcept override { return 0.5f; }
    float GlobalValue() const noexcept override { return 0.5f; }

    // [worker] Attack weight per MIDI note 0..91 from the rising and peak counters of the
    // notes among the hop's candidates.
    void DetectAttacks(const PitchCandidateSearch& search, float* weights) noexcept;

    int GetBaseRate() const noexcept { return baseRate; }
    int GetHoldOff(int note) const noexcept { return holdOff[note]; }
    float GetLevel() const noexcept { return level; }
    float GetHopDuration() const noexcept { return hopDuration; }
    const NonRealTimeFilter& GetFilter() const noexcept { return filter; }
    const GuitarSpectrumProcessor* GetSpectrumProcessor() const noexcept { return spectrumProcessor.get(); }
    // [worker] The candidate-search record of the last analysed hop.
    const PitchCandidateSearch& GetLastSearch() const noexcept { return *search; }

private:
    // The newest novelty value k hops back.
    float NoveltyBack(int k) const noexcept { return novelty[(noveltyIndex + 50 - k) % 50]; }
    NoteSet OutputBack(int k) const noexcept
    {
        return outputHistory[(outputIndex + kOutputHistoryHops - k) % kOutputHistoryHops];
    }
    void UpdateNovelty(const float* rootSpectrum) noexcept;
    // Harmonic ghosts: the notes of F and of `sounding` (the hop's set and its candidates) new to
    // the output (not in lastOut) that lie on the 2nd to note_rules::kHighestHarmonic-th harmonic
    // of a sounding note m and
    //  - does not stand out of m's harmonics while m's fundamental stands
    //    (note_rules::UpperHarmonicOf on the hop's amplitude spectrum, at m's fundamental as the
    //    candidate search found it), at any age of m: a bright string's upper harmonics reach the
    //    candidates at its onset, often before its fundamental; or
    //  - once m has been reported for note_rules::kSoundingHops hops, did not rise on its own
    //    since m's onset frames (its rising flag set since, or its level
    //    note_rules::kHarmonicGhostRise times above the least it held since): a harmonic that
    //    stands out of a bright comb (strong even or every third harmonics) fades with its note.
    // They leave the hop's final set and are reported in RecognitionInfo::harmonics: without it
    // the refinement takes such a harmonic as a note (from this recognizer or as the monophonic
    // recognizer's single note) and keeps it as long as the note rings.
    NoteSet HarmonicGhosts(NoteSet F, NoteSet lastOut, NoteSet sounding, const PitchCandidateSearch& s,
                           const float* amplitude) const noexcept;
    // Rings of the output history and the bins of the hop's spectrum.
    static constexpr int kOutputHistoryHops = 20;
    static constexpr int kSpectrumBins = 1024;

    struct Attack
    {
        float rise;
        int note;
    };

    // Hops a rising or peak flag stays set (the hop that sets it and the nine after).
    static constexpr int kAttackFlagHops = 10;
    int risingCounter[92] = {};
    int peakCounter[92] = {};
    Attack attackList[64] = {};
    int attackCount = 0;
    NonRealTimeFilter filter;
    float novelty[50] = {};
    int noveltyIndex = 0;
    NoteSet previousSet = 0;
    NoteSet outputHistory[kOutputHistoryHops] = {};
    int outputIndex = 0;
    int holdOff[92] = {};
    float previousEnvelope[1024] = {};
    int sampleRate = 0;
    int baseRate = 0;
    std::shared_ptr<GuitarSpectrumProcessor> spectrumProcessor;
    int maximumNotes = 6;
    float level = 0.0f;
    float hopDuration = 5.8f; // ms
    StringTuning tuning;
    std::unique_ptr<PitchCandidateSearch> search; // reused every hop
};
