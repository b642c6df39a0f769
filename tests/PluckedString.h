#pragma once

#include <cstdint>
#include <vector>

namespace tonvexa::test
{
// One plucked note of a test signal.
struct PluckedNote
{
    double onsetSeconds = 0.0;
    double midiNote = 40.0;        // fractional notes allowed; 69 = 440 Hz
    double durationSeconds = 1.0;  // the string is damped from here on
    float level = 0.5f;            // peak level of the excitation
};

// Test audio of plucked strings by an extended Karplus-Strong model: a delay line closed by a
// two-point loss filter (exactly half a sample of delay) and a first-order allpass that tunes
// the loop to the exact period (pitch within 1 cent), excited by a burst of seeded noise that
// a pick-position comb shapes. At the end of its duration a note is damped within about 50 ms.
// The same notes, rate and seed always give the same samples.
std::vector<float> RenderPluckedStrings (const std::vector<PluckedNote>& notes, double sampleRate,
                                         double totalSeconds, std::uint32_t seed = 1);

// The frequency of a signal by autocorrelation around an expected frequency, refined by a
// parabola through the autocorrelation peak; for checking generated pitches.
double MeasureFrequency (const float* samples, int count, double sampleRate, double expectedHz);
} // namespace tonvexa::test
