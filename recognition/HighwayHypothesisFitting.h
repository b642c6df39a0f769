#pragma once

// Scoring of note-set hypotheses for the highway tracker: a hypothesis is a note frame of at
// most 8 voices with pitch and harmonics as of the previous block. The routines fit its
// voices onto the peaks of one of three spectra (short, middle, long), score how much of the
// spectrum's peak structure they explain, and update the voices of a winning hypothesis.
// All run on the tracker's analysis thread inside one block; no allocation, no locks.

#include "framework/DedoridFrame.h"
#include "recognition/SpectralHelpers.h"

#include <cstdint>

class DFTModule;

// One cached match of a voice's harmonics 1..5 to the nearest peaks of one spectrum.
struct VoicePeakMatch
{
    std::int32_t noteId = 0;
    float distance[12] { 99999.0f, 99999.0f, 99999.0f, 99999.0f, 99999.0f, 99999.0f,
                         99999.0f, 99999.0f, 99999.0f, 99999.0f, 99999.0f, 99999.0f };
    SpectralPeak peak[12] {};
};

// Match records of one spectrum for the current block, one per distinct voice id. Sized for a
// block's bound: 8 sounding notes, one hint note, 8 young notes and 8 replacements per note.
struct VoicePeakMatchCache
{
    static constexpr int kCapacity = 96;
    VoicePeakMatch records[kCapacity];
    int count = 0;

    void Clear() noexcept { count = 0; }
    const VoicePeakMatch* Find (int noteId) const noexcept;
};

// Result of one FitVoicesOnSpectrum call, slots in the frame's voice order.
struct SpectrumFit
{
    float newFundamental[8] {};     // Hz, 0 while unset
    SpectralPeak voicePeaks[8][12] {}; // entry h (1..11): the peak given to harmonic h, or zeros
};

// One spectrum with everything the fitting reads of it in the current block.
struct HighwaySpectrumView
{
    const float* spectrum = nullptr;    // magnitudes, at least 2048 valid bins (more read as 0)
    const int* regionMap = nullptr;     // 2048 region numbers
    const SpectralPeak* peaks = nullptr; // sorted by amplitude, largest first
    int peakCount = 0;
    const HarmonicFit* fits = nullptr;  // one per peak
    VoicePeakMatchCache* cache = nullptr;
};

// The inputs every scoring of one block shares. Spectra indexed by resolution: 0 short,
// 1 middle, 2 long.
struct HighwayBlockInputs
{
    double rate = 44100.0;
    double binRate = 4096.0 / 44100.0; // bins per Hz
    double hopMs = 256.0 / 44.1;
    HighwaySpectrumView spectra[3];
    int preferredResolution = 0;
    float stability = 0.0f;
};

struct HypothesisScore
{
    float score = 0.0f;
    float resolution = 0.0f; // 0 short, 1 middle, 2 long
};

// [worker] Chooses the spectra to fit hypothesis on, scores it and, when the score is above 0,
// moves its voices onto the fitted peaks (pitch, pressure, harmonics, brightness, age + 1).
HypothesisScore ScoreHypothesis (const HighwayBlockInputs& in, DedoridFrame& hypothesis) noexcept;

// [worker] Fits the voices of frame on one spectrum; fills fit and returns the score, 0 when
// the fit fails. kind: 3 short, 2 middle, 1 long.
float FitVoicesOnSpectrum (const DedoridFrame& frame, const HighwaySpectrumView& view, double binRate,
                           SpectrumFit& fit, int kind) noexcept;

// [worker] Extends base by each candidate frequency (Hz) in turn, scores each extension and
// writes the best one into best; work is scratch. Takes a note id for every candidate that
// passes the range, strength and distance checks. Returns the best score and resolution, or
// (0, 0); base is not changed.
HypothesisScore TryCandidateNotes (const HighwayBlockInputs& in, const DedoridFrame& base, const float* candidates,
                                   int candidateCount, DedoridFrame& best, DedoridFrame& work) noexcept;

// [worker] Whether a candidate frequency's harmonics on the short spectrum stand above the
// noise floor and above what the note level memory remembers for its note.
bool CandidateIsAudible (double rate, float frequency, const float* shortSpectrum, const float* noteLevelMemory,
                         const DFTModule& dft) noexcept;

// [any] Whether the pitches of a frame adding a note fit the three lowest strings.
bool HypothesisIsPlayable (const DedoridFrame& frame) noexcept;

// [any] Copies the voice count and the 16 voice records (not the events or tail).
void CopyVoices (DedoridFrame& destination, const DedoridFrame& source) noexcept;
