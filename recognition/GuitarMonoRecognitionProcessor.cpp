/*
 * Turns incoming guitar samples into a set of sounding notes, one decision per spectrum hop.
 * Samples collect until a hop is full; the spectrum then feeds a candidate search, whose harmonic
 * bins give per-note sums for MIDI notes 28 to 91. Histories of these sums supply rise and onset
 * evidence to a filter that picks the best note set. Newly appeared notes that look doubtful are
 * masked, an empty result may sustain the previous notes, and the outcome goes into the frame and
 * the info record. Each hop relies on the sets, ages and hold-offs stored at the end of the one
 * before, so the order of steps matters.
 */
#include "recognition/GuitarMonoRecognitionProcessor.h"

#include "framework/DedoridFrame.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/HarmonicTests.h"
#include "recognition/NoteHypothesis.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/STFT.h"
#include "recognition/SpectrumFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

GuitarMonoRecognitionProcessor::GuitarMonoRecognitionProcessor (int mode, int rate)
    : search (std::make_unique<PitchCandidateSearch>())
{
    SetSampleRate (rate);
}

GuitarMonoRecognitionProcessor::~GuitarMonoRecognitionProcessor() = default;

void GuitarMonoRecognitionProcessor::SetSampleRate (int rate)
{
    sampleRate = rate;
    // Hold-off counters and the amplitude, compressed and work histories start from zero
    // (the onset-evidence history is kept).
    std::fill (std::begin (holdOff), std::end (holdOff), 0);
    amplitudeSums.PushZeros();
    compressedSums.PushZeros();
    workSums.PushZeros();
    samplesSinceSpectrum = 0;

    int family = 0, factor = 0;
    if (! GuitarSpectrumProcessor::FindRateFamily (rate, family, factor))
    {
        // Keeping the old processor would analyse at the old rate while the bin width follows
        // the new one (wrong pitch): release it so no spectrum comes at all.
        spectrumProcessor.reset();
        return;
    }
    baseRate = family;
    const int frameLength = GuitarSpectrumProcessor::FrameLengthFor (family, factor, 1152);
    // Both figures scale with the rate factor: a factor of 2 gives 512 and 16384.
    spectrumProcessor = std::make_shared<GuitarSpectrumProcessor> (frameLength, 256 * factor, 8192 * factor);
}

bool GuitarMonoRecognitionProcessor::ComputeSpectrum (const float* samples, int count, float* amplitudeOut,
                                                      float* secondOut, double& binWidthOut,
                                                      double& secondBinWidthOut) noexcept
{
    // A copy for the length of the call: the instance outlives a replacement of the pointer.
    const std::shared_ptr<GuitarSpectrumProcessor> processor = spectrumProcessor;
    // Leaves before any counter or output is touched.
    if (processor == nullptr || count < 0)
        return false;

    // Written even when the call then returns false for want of samples.
    binWidthOut = double (sampleRate) / double (processor->fftSize);
    samplesSinceSpectrum += count;
    processor->stft->Push (samples, std::uint32_t (count), 2.0f * inputGain);
    processor->samplesSinceTransform += count;
    // Short blocks add up over several calls; a call gives at most one spectrum, however many
    // samples it brings.
    if (processor->samplesSinceTransform < processor->hop)
        return false;

    processor->stft->TransformWindowed (amplitudeOut, kBins);
    for (int k = 0; k < kBins; ++k)
        processor->rootSpectrum[k] = std::sqrt (amplitudeOut[k]);
    // Restarts at zero, so samples beyond the hop are not credited to the next one.
    processor->samplesSinceTransform = 0;

    // The second spectrum is a plain copy of the first, with the same bin width.
    secondBinWidthOut = binWidthOut;
    std::memcpy (secondOut, amplitudeOut, sizeof (float) * kBins);
    stftLevel = processor->stft->FrameRms();
    // Milliseconds of input since the last spectrum, excess included: 512 samples at 48000 Hz give
    // 10.67.
    hopDuration = float (samplesSinceSpectrum) / (float (sampleRate) / 1000.0f);
    samplesSinceSpectrum = 0;
    return true;
}

// --- Per-hop analysis ------------------------------------------------------------------------

namespace guitar_mono_detail
{
// workSpectrum at bin b, 0 outside the 1024 bins (a harmonic can sit at bin 1023).
inline float Work (const PitchCandidateSearch& s, int b) noexcept
{
    return (b < 0 || b >= PitchCandidateSearch::kBins) ? 0.0f : s.workSpectrum[b];
}
} // namespace guitar_mono_detail

void GuitarMonoRecognitionProcessor::OpenStringNotes (int lowestNote, std::vector<int>& notes) const
{
    notes.clear();
    // Replaces the caller's list. Only the lowest string follows the argument; 40 gives standard
    // tuning, 38 drop D.
    notes.insert (notes.end(), { lowestNote, 45, 50, 55, 59, 64 });
}

void GuitarMonoRecognitionProcessor::CollectOnsetEvidence (float* E) noexcept
{
    for (int n = 0; n < 92; ++n)
        E[n] = 0.0f;

    // Notes whose compressed sum rose in each of the last three hops, strongest rise first.
    int onsetCount = 0;
    // Needs the current hop's sums already pushed, since Back (n, 0) is taken as the newest.
    for (int n = 28; n <= 91; ++n)
    {
        const float d1 = compressedSums.Back (n, 0) - compressedSums.Back (n, 1);
        const float d2 = compressedSums.Back (n, 1) - compressedSums.Back (n, 2);
        const float d3 = compressedSums.Back (n, 2) - compressedSums.Back (n, 3);
        // Each rise is tested on its own, because two falls would also multiply to a positive
        // strength.
        if (d1 > 0.0f && d2 > 0.0f && d3 > 0.0f)
            onsets[onsetCount++] = { n, d1 * d2 * d3 };
    }
    std::sort (onsets, onsets + onsetCount,
               [] (const OnsetCandidate& a, const OnsetCandidate& b) { return a.strength > b.strength; });

    for (int n = 28; n <= 91; ++n)
    {
        const float w0 = workSums.Back (n, 0), w1 = workSums.Back (n, 1);
        const float w2 = workSums.Back (n, 2), w3 = workSums.Back (n, 3);
        // Sums of 10, 11, 12, 13 pass with 1.3 overall; 10, 10.5, 11, 11.5 rise steadily too but
        // reach just 1.15. With zeros in both older slots, 0/0 is not a number and the test fails.
        if (w0 / w3 > 1.2f && w2 / w3 > 1.0f && w1 / w2 > 1.0f && w0 / w1 > 1.0f)
            E[n] += 0.5f;
        // The three strongest onsets get a little more, so a note's evidence in one hop is 0, 0.1,
        // 0.5 or 0.6.
        for (int i = 0; i < onsetCount && i < 3; ++i)
            if (onsets[i].note == n)
                E[n] += 0.1f;
    }
}

void GuitarMonoRecognitionProcessor::MarkDoubtfulNotes (const PitchCandidateSearch& s, NoteSet best) noexcept
{
    int fresh[6];
    // Only notes missing from the previous best set are examined; those already in it pass
    // unchecked.
    const int freshCount = NoteSetList (best & ~previousBest, fresh, 6);
    if (freshCount == 0)
        return;
    // A count of 1 hides the note for the current hop, as Process masks with it and then lowers
    // it. By the next hop the note is in previousBest, so if it persists it is let through one hop
    // late.
    auto hold = [this] (int n) { holdOff[n] = std::max (holdOff[n], 1); };

    // This test concerns the whole set, so a poor share holds back all its new notes.
    if (ExplainedShare (s, best) < 0.75f)
        for (int i = 0; i < freshCount; ++i)
            hold (fresh[i]);

    for (int i = 0; i < freshCount; ++i)
    {
        const int n = fresh[i];
        if (HarmonicDipRatio (s, n, best) < 1.75f)
            hold (n);

        // Slope share: each harmonic should sit on a local top of the work spectrum.
        int hits = 0, misses = 0;
        for (int k = 1; k <= 11; ++k)
        {
            const int b = s.harmonicBin[n][k];
            if (b == 0)
                break;
            using guitar_mono_detail::Work;
            const float w0 = Work (s, b);
            // Passes when the values fall across b, or fall over the two steps leading to it or
            // away from it: 2, 5, 9, 6, 4 around b passes, a steady climb 1, 3, 5, 7, 9 does not.
            const bool top = (w0 >= Work (s, b + 1) && (Work (s, b - 1) >= w0 || Work (s, b + 1) >= Work (s, b + 2)))
                          || (Work (s, b - 1) >= w0 && Work (s, b - 2) >= Work (s, b - 1));
            if (s.maskedBin[b] == 0.0f && top)
                ++hits;
            else
                ++misses;
        }
        // Half is enough: 5 of 10 passes, 5 of 11 is held. With no harmonic at all the quotient is
        // not a number and the note is not held here.
        if (float (hits) / float (hits + misses) < 0.499f)
            hold (n);
    }
}

bool GuitarMonoRecognitionProcessor::Process (const float* samples, int count, int unused, DedoridFrame& frame,
                                              RecognitionInfo& info) noexcept
{
    SpectrumFrame spectrum;
    float second[kBins];
    double secondBinWidth = 0.0;
    // Until a hop is complete, frame and info stay untouched.
    if (! ComputeSpectrum (samples, count, spectrum.amplitude, second, spectrum.binWidth, secondBinWidth))
        return false;
    spectrum.Derive();
    const std::shared_ptr<GuitarSpectrumProcessor> processor = spectrumProcessor;

    PitchCandidateSearch& s = *search;
    s.Reset();
    const float threshold = 10.0f * GetSensitivity();
    FindPitchCandidates (s, spectrum.amplitude, baseRate, 18, threshold);
    // Divided by the same 10 that scales the threshold, so the level compares directly with the
    // sensitivity: a score of 25 shows as 2.5 and fails a sensitivity of 3.
    detectionLevel.store (s.ranking.empty() ? 0.0f : s.ranking[0].score / 10.0f, std::memory_order_relaxed);

    // Per-note sums over the present harmonics.
    float A[64] = {}, W[64] = {}, C[64] = {};
    // A missing harmonic is skipped and higher ones still count. Notes 28..91 map to slots 0..63.
    for (int n = 28; n <= 91; ++n)
        for (int k = 1; k <= 11; ++k)
        {
            const int b = s.harmonicBin[n][k];
            if (b == 0)
                continue;
            A[n - 28] += spectrum.amplitude[b];
            W[n - 28] += s.workSpectrum[b];
            C[n - 28] += spectrum.compressed[b];
        }
    amplitudeSums.Push (A);
    compressedSums.Push (C);
    workSums.Push (W);

    float R[92] = {};
    for (int n = 28; n <= 91; ++n)
        R[n] = amplitudeSums.Back (n, 0) / amplitudeSums.Back (n, 11);

    float E[92];
    CollectOnsetEvidence (E);
    // The raw evidence is stored before the maximum is taken, so an onset counts for ten more hops
    // and then lapses; storing the maximum would renew it endlessly.
    evidenceSums.Push (E + 28);
    for (int n = 28; n <= 91; ++n)
        for (int h = 1; h <= 10; ++h)
            E[n] = std::max (E[n], evidenceSums.Back (n, h));
    std::copy (E, E + 92, s.noteEvidence);

    // The empty test comes first and guards the access to ranking[0].
    const bool belowThreshold = s.ranking.empty() || threshold > s.ranking[0].score;
    filter.Step (s, R, belowThreshold);
    std::uint8_t ages[92] = {};
    const NoteSet B = filter.TakeBest (ages);

    MarkDoubtfulNotes (s, B);
    NoteSet D = B;
    for (int n = 28; n <= 91; ++n)
        if (holdOff[n] > 0)
            D &= ~NoteSetBit (n);
    // Compared before the sustain rule, so a hop that merely sustains the previous notes also
    // reports a change.
    const bool changed = D != previousFinal;

    // Sustain rule: an empty hop keeps the previous notes while the leading note is one of them.
    NoteSet F = D;
    if (D == 0)
    {
        if (s.leadingNote >= 28 && NoteSetHas (previousFinal, s.leadingNote))
        {
            // The sustained notes carry the ages they had in the last hop (the best hypothesis
            // of this hop is empty and knows none); taking its 0 + 1 would let the tracking
            // take every sustained hop for a re-strike and restart the note each time.
            F = previousFinal;
            for (int n = 28; n <= 91; ++n)
                if (NoteSetHas (F, n))
                    ages[n] = previousAges[n];
            // F holds at least the leading note here, so a lowest note exists. Only that note
            // ages, for example from 7 to 8, and the cap keeps the byte from wrapping to 0.
            const int lowest = NoteSetLowestNote (F);
            ages[lowest] = std::uint8_t (std::min (ages[lowest] + 1, 255));
        }
        else
            F = 0;
    }

    int bins[92][12];
    float amplitudes[92][12];
    // Uses F rather than D, so sustained notes get amplitudes from the current spectrum too.
    EstimateSetAmplitudes (s, F, bins, amplitudes);

    Update (frame, F, ages, spectrum.amplitude, spectrum.binWidth, nullptr, singleVoiceMode, pitchFollowingReattack,
            s, amplitudes, 0, sampleRate, processor->stft.get());

    info.notes = F;
    info.reserved0 = 0;
    info.level = stftLevel;
    info.reserved1 = 0;
    info.hopMs = hopDuration;
    info.changed = changed;
    // Notes without a candidate read 0; if a note occurs twice, the later candidate's score
    // stands.
    std::fill (std::begin (info.candidateScore), std::end (info.candidateScore), 0.0f);
    for (const auto& c : s.candidates)
        if (c.note >= 0 && c.note < 128)
            info.candidateScore[c.note] = c.score;
    info.novelty = 0.0f;
    info.confidence = 0.0f;

    previousFinal = F;
    // The unmasked set is stored, so a note held back in this hop no longer counts as new in the
    // next.
    previousBest = B;
    std::copy (std::begin (ages), std::end (ages), std::begin (previousAges));
    // Lowered only after the mask was applied; earlier, a hold of 1 would have no effect.
    for (int n = 28; n <= 91; ++n)
        holdOff[n] = std::max (holdOff[n] - 1, 0);
    return true;
}
