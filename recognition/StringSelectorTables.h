#pragma once

// The item tables of the string selectors that the hexaphonic trackers share (the open note
// and the input channel of one string) and the note-with-octave labels that the wind tracker's
// lowest-note selector uses too. Pure functions [any].

#include <string>

namespace string_selector_tables
{
inline constexpr int kTuningItems = 49;     // "B0" (MIDI 23) .. "B4" (71)
inline constexpr int kTuningFirstNote = 23;
inline constexpr int kChannelItems = 8;     // "CH 1" .. "CH 8"

// "C" .. "B" with '#' for sharps, then the octave (note / 12 − 1): 23 "B0", 28 "E1", 40 "E2".
std::string NoteWithOctave (int note);
// Item i of the tuning selector: the name of note i + 23; "-" outside 0..48.
std::string TuningItemText (int index);
// The tuning item that shows an open note: note − 23 clamped to 0..48.
int TuningItemOf (int note) noexcept;
// Item i of the channel selector: "CH 1" .. "CH 8"; "?" outside 0..7.
std::string ChannelItemText (int index);
} // namespace string_selector_tables
