#pragma once

#include "tests/PluckedString.h"

#include <cstdint>
#include <vector>

namespace tonvexa::test
{
// How a blown tone is made.
struct BlownToneStyle
{
    double breathDecibels = -30.0; // breath noise against the harmonic tone, RMS to RMS
    bool breathOnly = false;       // only the breath noise of the notes, no tone
};

// Test audio of a wind instrument, from the same note lists as the plucked strings: a harmonic
// series (partial k at 1/k, up to 20 partials below 10 kHz and the Nyquist limit) with breath
// noise (seeded white noise band-limited to 300 Hz .. 6 kHz) about 30 dB under it, a 5 Hz
// vibrato of ±15 cents around the note, a 40 ms raised-cosine attack and, after the note's
// duration, a decay by 1/e per dampingSeconds. A note whose onset falls within 1 ms of the end
// of the note before it is played legato: the pitch (and the level) glide there over 20 ms with
// a continuous phase, so the tone never stops. A note's level is the peak of its tone.
// The same notes, rate and seed always give the same samples.
std::vector<float> RenderBlownTones (const std::vector<PluckedNote>& notes, double sampleRate,
                                     double totalSeconds, std::uint32_t seed = 1,
                                     const BlownToneStyle& style = {});
} // namespace tonvexa::test
