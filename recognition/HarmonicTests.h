#pragma once

#include "livetracks/NoteSet.h"

struct PitchCandidateSearch;

// The harmonic tests of one hop's candidate search: each reads the hop's PitchCandidateSearch
// and answers a plain number (a ratio, a share, 1 or 0) or a bool that callers compare with
// thresholds. A note n is a MIDI note 28..91; the fundamental of n is EstimateF0Bin(n) in
// bins; the bin of a position x is floor(x + 0.5) in single precision. A test outside its
// note range answers a fixed value (10, or 1); a median of no ratios is 0. Zero denominators
// give infinite or undefined (NaN) ratios on purpose: checks that fail below a threshold let
// them pass, checks that need a value above a threshold fail them.
//
// Note sets are NoteSet masks; an operation that lists a set takes its six lowest notes (twelve
// for owner maps) and ignores the rest. A peak map holds 200 floats indexed by peak region; an
// owner map holds 1024 ints indexed by bin (0 free, a note, or −1 where harmonics met).
//
// Threads: all run on the recognizer's analysis thread [worker], allocate nothing and keep no
// state; only ConfirmNote writes the record (its testMemo).

inline constexpr int kPeakMapSize = 200;
inline constexpr int kOwnerMapSize = 1024;

// Fundamental of n in bins from its highest present harmonic (harmonicBin / k); 0 when none.
float EstimateF0Bin (const PitchCandidateSearch& s, int note) noexcept;

// Median ratios of rootSpectrum at n's harmonics against the positions of a ghost interval.
float SemitoneBelowRatio (const PitchCandidateSearch& s, int note) noexcept;
float SemitoneAboveRatio (const PitchCandidateSearch& s, int note) noexcept;
float FifthBelowRatio (const PitchCandidateSearch& s, int note) noexcept;
float OctaveBelowRatio (const PitchCandidateSearch& s, int note) noexcept;
float TwelfthBelowRatio (const PitchCandidateSearch& s, int note) noexcept;

// Half- and third-fundamental comb prominence over the bins the owner map gives to n; 10 below
// note 52.
float SubharmonicProminence (const PitchCandidateSearch& s, int note, const int* ownerMap) noexcept;

// Harmonic sums from harmonic b (1..5) against the octave-below (third-below) comb; at most 10;
// 10 below note 52 (59).
float OctaveCombRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept;
float TwelfthCombRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept;

// 1 when the low harmonics look like a real note, 0 when the odd ones are missing or sit in dips.
float LowHarmonicShape (const PitchCandidateSearch& s, int note) noexcept;

// n's own harmonic energy over that of the notes an octave and a twelfth above; 1 above note 72.
float OctaveShadowRatio (const PitchCandidateSearch& s, int note) noexcept;

// Share of n's harmonics whose limited amplitude stands above factor × the noise floor
// (0 unless some harmonic reaches 1.2 × the floor).
float AboveFloorShare (const PitchCandidateSearch& s, int note, float factor) noexcept;

// Raises map entries to the peak amplitudes of the set's unmasked harmonics (six lowest notes).
void ExplainedPeakMap (const PitchCandidateSearch& s, NoteSet set, float* map) noexcept;

// Relative gain in explained peaks when n joins the note d semitones below it; 1 when that
// note explains nothing.
float ExplainedGainOverLower (const PitchCandidateSearch& s, int note, int interval) noexcept;

// How fully the set accounts for the unmasked peaks it touches.
float ExplainedShare (const PitchCandidateSearch& s, NoteSet set) noexcept;

// Least distance in bins from bin to a present harmonic of note; 1024 when none.
int NearestHarmonicDistance (const PitchCandidateSearch& s, int note, int bin) noexcept;

// Regular harmonics of n over twice the dips no other note of the set explains.
float HarmonicDipRatio (const PitchCandidateSearch& s, int note, NoteSet set) noexcept;

// The expensive shape test of one note for its context class.
bool CheckHarmonicShape (const PitchCandidateSearch& s, int note, bool isTopNote, bool isInsideInterval) noexcept;

// Fills ownerMap (1024 ints) with the peak-region runs around the harmonics of the listed notes.
void BuildOwnerMap (const PitchCandidateSearch& s, const int* notes, int count, int* ownerMap) noexcept;

// Sum of n's harmonic amplitudes on bins the map leaves free (every harmonic without a map);
// 0 when harmonic 1 is absent.
float UnclaimedHarmonicSum (const PitchCandidateSearch& s, int note, const int* ownerMap) noexcept;

// n is a candidate and keeps more unclaimed harmonic energy than its candidate neighbours.
bool BeatsNeighbourNotes (const PitchCandidateSearch& s, int note, NoteSet set) noexcept;

// What remains of n's strongest harmonic after the set's explanation, relative to the set's
// strongest explained peak; 1 for an empty set.
float ResidualOverSet (const PitchCandidateSearch& s, NoteSet set, int note) noexcept;

// Whether n sounds in addition to the context set (n not a member). Memoises
// CheckHarmonicShape per note and context class in s.testMemo for the rest of the hop.
bool ConfirmNote (PitchCandidateSearch& s, int note, NoteSet context, bool unconditional) noexcept;

// Further members of the family (no recognizer calls them).
bool HarmonicDip (const PitchCandidateSearch& s, int note, int harmonic, float factor) noexcept;
float ExplainedGainOverSet (const PitchCandidateSearch& s, int note, NoteSet set) noexcept;
float NeighbourNoteShare (const PitchCandidateSearch& s, int note, NoteSet set, const int* ownerMap) noexcept;
float EvenHarmonicBalance (const PitchCandidateSearch& s, int note) noexcept;
float OctaveValleyRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept;
float TwelfthValleyRatio (const PitchCandidateSearch& s, int note, int firstHarmonic) noexcept;
float PeakNeighbourWins (const PitchCandidateSearch& s, int note) noexcept;
float FundamentalShare (const PitchCandidateSearch& s, int note) noexcept;
float ScoreOverNeighbours (const PitchCandidateSearch& s, int note) noexcept;
float PeakTopShare (const PitchCandidateSearch& s, int note) noexcept;

// Median of up to 22 ratios with undefined values (NaN) ordered above every number; 0 for none;
// an even count gives the upper of the two middle values.
float MedianOfRatios (float* values, int count) noexcept;
