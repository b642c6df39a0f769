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
} // namespace tonvexa::test
