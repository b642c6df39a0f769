#pragma once

#include "livetracks/StringTuning.h"

#include <cstdint>
#include <map>
#include <vector>

// One way to play a chord on six strings: a fret per string, string 0 (the lowest) first.
// 255 marks a string that is not played, 0 the open string, 1..23 a fretted note.
struct Fingering
{
    static constexpr std::uint8_t kUnplayed = 255;
    static constexpr int kStrings = 6;

    std::uint8_t frets[kStrings] = {kUnplayed, kUnplayed, kUnplayed, kUnplayed, kUnplayed, kUnplayed};

    friend bool operator==(const Fingering& a, const Fingering& b) noexcept
    {
        for (int s = 0; s < kStrings; ++s)
            if (a.frets[s] != b.frets[s])
                return false;
        return true;
    }
};

// Fingerings keyed by a cost, cheapest first; keys are unique (see RankFingerings).
using FingeringCostMap = std::map<float, Fingering>;

// The fingering search. Notes are MIDI notes in a byte array; at most six are accepted, and
// they are placed from the end of the list to its start, one note per string, on strings 0..5
// of the tuning at frets 0..23. These functions run off the audio thread: the enumeration
// allocates its cost map (at most 720 entries) and the result list. All are [any].

// Appends to out, cheapest first, every fingering of the notes whose fretted strings span at
// most four frets. The cost is the sum of the played frets plus, when the played frets (open
// strings included) span six or more, that span. Nothing for more than six notes or a note
// that fits on no string.
void FindFingerings(const StringTuning& tuning, const std::uint8_t* notes, int count, std::vector<Fingering>& out);

// Inserts every fingering of the notes (no span filter) into the caller's map. With a target
// fret above 0.0001 the cost of a fingering with fretted strings is (target - their mean fret)²;
// otherwise the plain cost of FindFingerings. Each preferred position (string and fret) that a
// played string matches lowers the cost by 100. Equal costs are moved up by 0.01 until the key
// is free, so fingerings of one cost keep the order in which they were found.
void RankFingerings(const StringTuning& tuning, const std::uint8_t* notes, int count, FingeringCostMap& costs,
                    const StringPositionList* preferred, float targetFret);

// The fingering of FindFingerings closest to the reference by FingeringDistance (truncated to
// an integer; ties keep the cheaper one); all strings 255 when the notes have none.
Fingering NearestFingering(const StringTuning& tuning, const std::uint8_t* notes, int count,
                           const Fingering& reference);

// [any, no allocation] Sum over the six strings of the squared difference of the two values,
// where a string's value is its fret (open 0), or its fingering's mean played fret when it is
// not played (0 when nothing is played).
float FingeringDistance(const Fingering& a, const Fingering& b) noexcept;

// [any, no allocation] Puts the note on string s when that string is still free and the note
// lies 0..23 frets above its open note; false otherwise (fingering unchanged).
bool AssignNoteToString(const StringTuning& tuning, int string, int note, Fingering& fingering) noexcept;
