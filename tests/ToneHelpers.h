#pragma once

#include "tests/PluckedString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Pieces the sustained-tone generators (blown and bowed) share.
namespace tonvexa::test::tone
{
constexpr double kPi = 3.14159265358979323846;

// The frequency of a MIDI note (69 = 440 Hz; fractions allowed).
double NoteHz (double note);

// Raised-cosine rise from 0 to 1 over x = 0 .. 1.
double Rise (double x);

// Seeded white noise (xorshift32, uniform in −1 .. 1) band-limited by a one-pole high-pass at
// lowHz and a one-pole low-pass at highHz, then scaled to an RMS of 1.
std::vector<float> BandNoise (std::size_t count, double rate, std::uint32_t seed, double lowHz, double highHz);

// Notes played in one breath or one bow: a note whose onset lies within legatoGap seconds of
// the end of the last note of the phrase before it joins that phrase. Phrases in onset order.
using Phrase = std::vector<PluckedNote>;
std::vector<Phrase> Phrases (std::vector<PluckedNote> notes, double legatoGap);
} // namespace tonvexa::test::tone
