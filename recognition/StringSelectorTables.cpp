/*
 * Stateless label and index helpers for selector items; the two item-text functions answer an
 * index outside their table with a placeholder instead of failing.
 */
#include "recognition/StringSelectorTables.h"

#include <algorithm>

namespace string_selector_tables
{
std::string NoteWithOctave (int note)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The second modulo brings negative notes into 0..11: −1 gives 11, and the octave becomes −12
    // / 12 − 1 = −2.
    const int pitchClass = ((note % 12) + 12) % 12;
    const int octave = (note - pitchClass) / 12 - 1;
    return std::string (names[pitchClass]) + std::to_string (octave);
}

std::string TuningItemText (int index)
{
    if (index < 0 || index >= kTuningItems)
        return "-";
    return NoteWithOctave (index + kTuningFirstNote);
}

int TuningItemOf (int note) noexcept { return std::clamp (note - kTuningFirstNote, 0, kTuningItems - 1); }

std::string ChannelItemText (int index)
{
    return index >= 0 && index < kChannelItems ? "CH " + std::to_string (index + 1) : "?";
}
} // namespace string_selector_tables
