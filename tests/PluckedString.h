#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace juce
{
class File;
}

namespace tonvexa::test
{
// How a string is excited and how long its harmonics ring.
enum class PluckTone
{
    // The picked shape (a triangle with its apex at the pick position, plus a little noise)
    // through the pickup's 3 kHz roll-off; 4 s decay for low notes, 2 s for high ones.
    Picked,
    // A new steel string: one period of white noise through the pick-position comb (its notch
    // at 0.13 of the string), nothing rolled off, a 3 s decay whatever the pitch, and a loss
    // filter that damps the upper harmonics no faster than the fundamental, so they stand as
    // strong and ring as long as the note itself.
    Bright
};

// One plucked note of a test signal.
struct PluckedNote
{
    double onsetSeconds = 0.0;
    double midiNote = 40.0;        // fractional notes allowed; 69 = 440 Hz
    double durationSeconds = 1.0;  // the string is damped from here on
    float level = 0.5f;            // peak level of the excitation
    // Time constant of the damping after the duration: the amplitude falls by 1/e in this time,
    // 60 dB in 6.9 times it (the default: 60 dB in 50 ms).
    double dampingSeconds = 0.05 / 6.907755;
    PluckTone tone = PluckTone::Picked;
};

// The same notes with every string made bright (PluckTone::Bright).
std::vector<PluckedNote> Bright (std::vector<PluckedNote> notes);

// A line of a truth list: onset and end in seconds, the note in MIDI notes.
struct TruthNote
{
    double onset = 0.0, end = 0.0, note = 0.0;
};

// Test audio of plucked strings by an extended Karplus-Strong model: a delay line closed by a
// symmetric loss filter (a whole number of half samples of delay) and a first-order allpass that
// tunes the loop to the exact period (pitch within 1 cent), started as the note's tone says
// (PluckTone). At the end of its duration a note is damped (its amplitude falls by 1/e per damping
// time constant). The same notes, rate and seed always give the same samples.
std::vector<float> RenderPluckedStrings (const std::vector<PluckedNote>& notes, double sampleRate,
                                         double totalSeconds, std::uint32_t seed = 1);

// The frequency of a signal by autocorrelation around an expected frequency, refined by a
// parabola through the autocorrelation peak; for checking generated pitches.
double MeasureFrequency (const float* samples, int count, double sampleRate, double expectedHz);

// The end-to-end scores. The six open strings E2 A2 D3 G3 B3 E4 one by one from 0.2 s, 0.4 s
// each, 0.1 s apart; the E major chord (E2 B2 E3 G#3 B3 E4) strummed down from 0.2 s, 15 ms
// per string, all strings damped together 1 s after the first.
std::vector<PluckedNote> OpenStringSingles (double dampingSeconds = 0.015);
std::vector<PluckedNote> StrummedEMajor (double dampingSeconds = 0.015);
// The latest end (onset + duration) of the notes, in seconds.
double EndOfScore (const std::vector<PluckedNote>& notes);

// Renders the notes (as RenderPluckedStrings) into a mono 24-bit WAV file and writes their truth
// list: one line "<onset> <end> <note>" per note, seconds and MIDI notes. An error text, empty
// on success.
std::string WritePluckedStrings (const juce::File& wav, const juce::File& truth, const std::vector<PluckedNote>& notes,
                                 double sampleRate, double totalSeconds, std::uint32_t seed = 1);
// Reads a truth list written by WritePluckedStrings; an error text, empty on success.
std::string ReadTruthList (const juce::File& truth, std::vector<TruthNote>& notes);
} // namespace tonvexa::test
