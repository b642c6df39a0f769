#pragma once

// Reading of Scala tuning files and the key table built from them: a scale (".scl": the
// intervals of one period, in cents or as ratios) and a keyboard mapping (".kbm": which scale
// degree sits on which key, and the reference pitch), combined into the frequency of every
// MIDI key −256 … 255 as a multiple of the frequency of MIDI note 0.
//
// Failures are answered by result values; nothing here throws. Counts read from text are
// limited to 0 … 1024, so no text can ask for a giant allocation.
//
// Threads: any; nothing here is shared.

#include <array>
#include <string>
#include <vector>

namespace scala
{
constexpr int kMaxCount = 1024;
constexpr int kTableSize = 512;              // keys −256 … 255 at index key + 256
constexpr double kNoteZeroHz = 8.17579891564371;

struct Tone
{
    double cents = 0.0;
    double value = 1.0; // 1 + cents / 1200, the form the saved text is restored from
};

struct Scale
{
    std::string description;
    std::vector<Tone> tones; // the last tone is the period
};

struct KeyboardMapping
{
    int count = 0;                 // map size; 0 maps every key linearly
    int firstKey = 0;
    int lastKey = 127;
    int middleKey = 60;            // the key of scale degree 0
    int tuningConstantKey = 60;    // the key whose frequency is given
    double tuningFrequency = 261.62556530059874;
    int octaveDegrees = 0;         // scale degrees per repetition of the map; 0 the scale's size
    std::vector<int> keys;         // degree per map position, −1 unmapped
};

using Table = std::array<double, kTableSize>;

// [any] Twelve equal tones per octave (100 … 1200 cents).
Scale EqualTemperament12();
// [any] Size 0, keys 0 … 127, middle key 60, key 60 at 261.6256 Hz, octave degrees 0.
KeyboardMapping DefaultMapping();

// [any] Parses ".scl" text: "!" lines are comments; the first other line is the description,
// the next the tone count (0 … 1024), then one tone per line: a number with a "." is cents,
// else a ratio "a/b" or a whole number. False (out unchanged, error set) on malformed text.
bool ParseScale (const std::string& text, Scale& out, std::string& error);
// [any] Parses ".kbm" text: size (0 … 1024), first, last, middle and reference key (0 … 127),
// reference frequency (above 0), octave degree, then up to size entries of a degree or "x"
// (unmapped); missing entries are unmapped. False (out unchanged, error set) when malformed.
bool ParseMapping (const std::string& text, KeyboardMapping& out, std::string& error);

// [any] Reads a whole text file of at most 1 MB; false when it cannot be read.
bool ReadTextFile (const std::string& path, std::string& text);

// [any] The frequency table of a scale under a mapping. False (table unchanged, error set)
// when there are no tones, a mapped degree lies beyond the scale, the reference key is unmapped,
// or a key's frequency would not be a finite positive number. Unmapped keys repeat the nearest mapped key below
// (above for the lowest ones).
bool BuildTable (const Scale& scale, const KeyboardMapping& mapping, Table& table, std::string& error);
} // namespace scala
