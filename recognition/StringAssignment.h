#pragma once

struct DedoridFrame;

// Places the sounding notes on the six strings of a standard guitar (open notes 40 45 50 55
// 59 64, built in), preferring low frets. Runs on the tracking thread once per analysed hop.

// Working record of one placement search.
struct StringAssignment
{
    float bestCost = 3.4028235e38f; // reset at the start of every call
    int* result = nullptr;          // the caller's six entries, lowest string first
};

// [any] notes: distinct MIDI notes in ascending order (count of them). Fills result[0..5] with
// the note on each string or -1 and returns the cost of the best placement (also left in
// work.bestCost). Up to five notes every order-keeping placement is tried; from six notes on,
// the six lowest go on strings 0..5 and higher notes get no string. No allocation.
float AssignNotesToStrings(StringAssignment& work, const int* notes, int count, int (&result)[6]) noexcept;

// [any] Places the frame's distinct voice notes on the strings and sets each voice's string to
// the highest string holding its note; a voice whose note got no string keeps its string.
void AssignFrameStrings(DedoridFrame& frame) noexcept;
