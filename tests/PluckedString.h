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
    // at the pick position), nothing rolled off and a 3 s decay whatever the pitch, so the upper
    // harmonics start about as strong as the fundamental and ring nearly as long.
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
    // Where the pick strikes, as a fraction of the sounding length from the bridge: 0.13 on an
    // open string. A fretted string sounds shorter while the pick stays where it is, so the same
    // pick lies further along it (PickPositionAtFret): near the middle at the 24th fret, where
    // the even harmonics vanish and the note is almost its fundamental alone.
    double pickPosition = 0.13;
    // The time to fall 60 dB while the string rings; 0: the tone's own (see PluckTone). A real
    // string rings far longer (E4 at the 24th fret of a low E string: 60 dB in about 10 s).
    double decaySeconds = 0.0;
};

// The pick position on a string fretted at `fret` when it strikes 0.13 of the open string's
// length from the bridge.
double PickPositionAtFret (int fret);

// What a pickup and its cable add under the strings: mains hum (a fundamental and its odd
// harmonics, as a transformer's field and a ground loop give) and a broadband noise floor.
// The default levels are those measured on a recorded low E string (dBFS: hum at 60 Hz about -64,
// its odd harmonics up to 1140 Hz -80 to -87, noise about -75 rms, about -118 dB per Hz).
struct PickupFloor
{
    double humHz = 60.0;
    float humDb = -64.0f;          // the hum's fundamental, peak level in dBFS
    float humHarmonicsDb = -82.0f; // each odd harmonic 3 .. 19 of it
    float noiseDb = -75.0f;        // white noise, rms in dBFS
};

// The same notes with every string made bright (PluckTone::Bright).
std::vector<PluckedNote> Bright (std::vector<PluckedNote> notes);

// A line of a truth list: onset and end in seconds, the note in MIDI notes.
struct TruthNote
{
    double onset = 0.0, end = 0.0, note = 0.0;
};

// Test audio of plucked strings by an extended Karplus-Strong model: a delay line closed by a
// two-point loss filter (exactly half a sample of delay) and a first-order allpass that tunes the
// loop to the exact period (pitch within 1 cent), started as the note's tone says (PluckTone), at
// the note's pick position. At the end of its duration a note is damped (its amplitude falls by 1/e per damping
// time constant). The same notes, rate and seed always give the same samples.
std::vector<float> RenderPluckedStrings (const std::vector<PluckedNote>& notes, double sampleRate,
                                         double totalSeconds, std::uint32_t seed = 1);

// Adds the pickup's floor to a signal (seeded: the same floor, rate and seed give the same
// samples).
void AddPickupFloor (std::vector<float>& signal, double sampleRate, const PickupFloor& floor, std::uint32_t seed = 1);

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
