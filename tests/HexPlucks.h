#pragma once

// Hexaphonic test audio: plucked strings (tests/PluckedString.h) one string per channel, string
// s on channel 7 − s as the host's default channel map expects, each channel also carrying its
// neighbouring strings at −30 dB as a real pickup's crosstalk does.

#include "tests/PluckedString.h"

#include <vector>

namespace tonvexa::test
{
struct HexNote
{
    int string = 0;   // 0 (low E) .. 5
    PluckedNote note;
};

// The six open strings one by one (from 0.2 s, 0.4 s each, 0.1 s apart), then all six together
// from HexChordOnset() for one second.
std::vector<HexNote> HexOpenStringsThenChord();
double HexChordOnset();
// The two halves of that score: the open strings one by one, and all six together.
std::vector<HexNote> HexOpenStringsOneByOne();
std::vector<HexNote> HexOpenStringsTogether();
// E3 (MIDI 52) on string 1 (A2, fret 7), then on string 2 (D3, fret 2).
std::vector<HexNote> HexE3OnStrings1And2();
// Eight channels of the notes, each 0.6 s longer than the last note's end.
std::vector<std::vector<float>> RenderHexChannels (const std::vector<HexNote>& notes, double rate);
// Eight channels of six strings' signals (of one length): string s on channel 7 - s with its
// neighbours at -30 dB, channels 0 and 1 silent.
std::vector<std::vector<float>> MixHexChannels (const std::vector<std::vector<float>>& strings);
} // namespace tonvexa::test
