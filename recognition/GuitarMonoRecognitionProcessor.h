#pragma once

#include "livetracks/NoteSet.h"
#include "recognition/MonophonicFilter.h"
#include "recognition/RecognitionProcessor.h"
#include "recognition/TemporalTracking.h"

#include <cstdint>
#include <memory>
#include <vector>

class GuitarSpectrumProcessor;
struct PitchCandidateSearch;

// The second-generation recognizer for a single line of notes. This file pair holds its
// sample-rate set-up and its spectrum slot: every 256-sample block goes into the spectrum
// processor's STFT, and once per hop (256·f samples) a new 1024-bin amplitude spectrum comes
// out. The per-hop analysis and the note histories build on these.
//
// Threads: constructed and set up on the message or worker thread (a rate set-up builds a new
// STFT and its FFT plan); ComputeSpectrum runs on the tracker module's analysis thread. The
// owner never runs two operations at the same time; nothing here locks.
class GuitarMonoRecognitionProcessor : public RecognitionProcessor, public TemporalTracking
{
public:
    static constexpr int kBins = 1024;

    // [message] / [worker] mode is not used; runs SetSampleRate(sampleRate).
    GuitarMonoRecognitionProcessor (int mode, int sampleRate);
    virtual ~GuitarMonoRecognitionProcessor();

    GuitarMonoRecognitionProcessor (const GuitarMonoRecognitionProcessor&) = delete;
    GuitarMonoRecognitionProcessor& operator= (const GuitarMonoRecognitionProcessor&) = delete;

    // [message] / [worker] Stores the rate and, for a rate within 200 Hz of 44100, 48000 or
    // twice or four times either, sets the base rate and builds a new spectrum processor
    // (hop 256·f, FFT 8192·f, frame 1152·f or its 48 kHz equivalent). Any other rate releases
    // the spectrum processor, so no further spectrum comes (the base rate stays as it was).
    void SetSampleRate (int rate);

    // [worker] Feeds count samples (times twice the input gain). Returns true when a new
    // spectrum of 1024 amplitudes was written to amplitudeOut (and copied to secondOut), false
    // otherwise and always without a spectrum processor. binWidthOut gets sample rate / FFT
    // size on every call with a processor, secondBinWidthOut with each spectrum. Allocates
    // nothing.
    virtual bool ComputeSpectrum (const float* samples, int count, float* amplitudeOut, float* secondOut,
                                  double& binWidthOut, double& secondBinWidthOut) noexcept;

    // Per-hop analysis. Process runs the spectrum slot and, once per hop, the candidate
    // search, the per-note feature histories and onset evidence, the hypothesis filter, the
    // hold-off of doubtful new notes, the sustain rule and the temporal tracking that writes
    // the frame. Nothing is allocated per hop: the search record is reused and every table is
    // a member or lives on the stack.

    // [worker] One block in; true when a hop was analysed and frame and info were written.
    bool Process (const float* samples, int count, int unused, DedoridFrame& frame,
                  RecognitionInfo& info) noexcept override;

    // [message, allocates] Clears the list and fills it with lowestNote, 45, 50, 55, 59, 64.
    void OpenStringNotes (int lowestNote, std::vector<int>& notes) const;
    // [any] Accepted; nothing in the recognition reads note weights.
    void SetNoteWeight (int note, float weight) noexcept {}
    // [message, before tracking] Samples enter the STFT multiplied by twice this gain.
    void SetInputGain (float gain) noexcept { inputGain = gain; }
    // [message, allocates] Runs the rate set-up again with the stored rate (the int is unused).
    void ResetAnalysis (int unused) { SetSampleRate (sampleRate); }

    // [worker] Raises to 1 the hold-off of each new note of best (not in the previous best
    // set, the six lowest) that the hop's spectrum does not clearly support: the set explains
    // too little, the note's harmonics sit in dips, or too few of them are local tops.
    void MarkDoubtfulNotes (const PitchCandidateSearch& search, NoteSet best) noexcept;

    // [worker] Hold-off counter of a MIDI note 0..91 (a positive value keeps it out of this hop).
    int GetHoldOff (int note) const noexcept { return holdOff[note]; }
    const MonophonicFilter& GetFilter() const noexcept { return filter; }
    // [worker] The candidate-search record of the last analysed hop.
    const PitchCandidateSearch& GetLastSearch() const noexcept { return *search; }

    int GetSampleRate() const noexcept { return sampleRate; }
    int GetBaseRate() const noexcept { return baseRate; }
    float GetInputGain() const noexcept { return inputGain; }
    // [worker] Root mean square of the STFT frame after the last spectrum.
    float GetStftLevel() const noexcept { return stftLevel; }
    // [worker] Milliseconds covered by the last spectrum.
    float GetHopDuration() const noexcept { return hopDuration; }
    // [worker] The current spectrum processor (empty for an unsupported rate).
    const std::shared_ptr<GuitarSpectrumProcessor>& GetSpectrumProcessor() const noexcept { return spectrumProcessor; }

protected:
    int sampleRate = 0;
    int baseRate = 0;
    int samplesSinceSpectrum = 0;
    float inputGain = 0.33f;
    float stftLevel = 0.0f;
    float hopDuration = 0.0f;
    std::shared_ptr<GuitarSpectrumProcessor> spectrumProcessor;

    // Per-hop analysis state.
    struct OnsetCandidate
    {
        int note;
        float strength;
    };

    // [worker] Onset evidence per MIDI note 0..91 from the compressed and work histories.
    void CollectOnsetEvidence (float* evidence) noexcept;

    NoteHistory amplitudeSums;   // per note, amplitude summed over its present harmonics
    NoteHistory compressedSums;  // the same over the compressed spectrum
    NoteHistory workSums;        // the same over the search's work spectrum
    NoteHistory evidenceSums;    // onset evidence before the peak hold
    MonophonicFilter filter;
    NoteSet previousBest = 0;
    NoteSet previousFinal = 0;
    int holdOff[92] = {};
    std::uint8_t previousAges[92] = {}; // ages handed to the tracking in the last hop
    OnsetCandidate onsets[64] = {};
    std::unique_ptr<PitchCandidateSearch> search; // reused every hop
};
