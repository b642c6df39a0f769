#pragma once

#include "tests/PluckedString.h"

#include <cstdint>
#include <vector>

namespace tonvexa::test
{
// Test audio of bowed strings (cello, viola, violin), from the same note lists as the plucked
// strings: a harmonic series with partial k near 1/k (each partial of each note varied by up
// to ±3 dB, seeded), up to 10 kHz and the Nyquist limit, shaped by four fixed body resonances
// (280, 460, 1100 and 2600 Hz, +6 dB each); a 60 ms raised-cosine attack with bow noise (seeded
// noise band-limited to 500 Hz .. 8 kHz, 12 dB under the tone at the start of the bow, falling
// to 40 dB under it by the end of the attack and staying there while the bow moves); a vibrato
// of 5.5 Hz, ±20 cents, from 200 ms after each note's onset; after the note's duration the
// string rings down by 1/e per dampingSeconds. A note whose onset falls within 1 ms of the end
// of the note before it is slurred: the pitch and level move there within 10 ms with a
// continuous phase, so the tone never stops (its vibrato starts again 200 ms later). Notes that
// overlap otherwise (a double stop) sound each on its own string. A note's level is the peak of
// its tone. The same notes, rate and seed always give the same samples.
std::vector<float> RenderBowedStrings (const std::vector<PluckedNote>& notes, double sampleRate, double totalSeconds,
                                       std::uint32_t seed = 1);

// The bowed-string tracker's cases, each from 0.2 s, level 0.4 unless told:
// - sustained single notes C2 G2 D3 A3 E4 G5, 0.8 s each, 0.3 s apart;
// - one slurred line of semitones up and down, then fifths down and up (G3 G#3 A3 A#3 A3, D3 A3
//   E4 A3), 0.35 s each;
// - A3 bowed twice, 0.6 s each, 80 ms of silence between;
// - the double stop G3 + D4 for 1.5 s, D4 the quieter (level 0.25).
std::vector<PluckedNote> BowedSingles();
std::vector<PluckedNote> BowedLegato();
std::vector<PluckedNote> BowedRepeated();
std::vector<PluckedNote> BowedDoubleStop();
// All four one after another, each starting 0.8 s after the end of the one before.
std::vector<PluckedNote> BowedCases();
} // namespace tonvexa::test
