#pragma once

// Small note-deciding rules shared by the trackers. Each one guards against a wrong note that a
// tracker's own pitch and level measures would otherwise give; each is the same at every sample
// rate and block size. Header only, no state beyond what the caller keeps, nothing allocates.

#include <cmath>

namespace note_rules
{
// --- harmonics of a sounding note ------------------------------------------------------------

// The intervals in semitones, rounded, of harmonics 2, 3 and 4 above a note. A candidate this far
// above a note whose own fundamental sounds is that note's harmonic, not a note of its own.
constexpr int kHarmonicIntervals[] = { 12, 19, 24 };

// Whether the fundamental at f stands as a peak: louder than the spectrum half-way to its second
// harmonic. A note made only of the even (or every third) harmonics of f has nothing at f but the
// skirt of its own fundamental at 2f (or 3f) at 1.5 f, so its sub-octave fails this test.
template <typename Spectrum>
bool FundamentalStands (Spectrum&& spectrumAt, float f) noexcept
{
    return f > 0.0f && spectrumAt (f) > spectrumAt (1.5f * f);
}

// --- onsets ----------------------------------------------------------------------------------

// A new note's pitch, in semitones, must agree with the block before within this much before a
// voice starts. The first blocks of a pluck are read by analysis frames that still hold mostly
// the time before it, and their pitch lies up to a semitone off; a voice started there sounds a
// short wrong note before the right one.
constexpr float kSettledPitchSemitones = 0.2f;

// Whether a pitch (MIDI, fractional) has held since the previous block.
inline bool PitchSettled (float previous, float current) noexcept
{
    return previous > 0.0f && current > 0.0f && std::fabs (current - previous) < kSettledPitchSemitones;
}

} // namespace note_rules
