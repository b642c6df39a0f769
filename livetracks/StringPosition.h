#pragma once

#include <cstdint>
#include <memory>
#include <set>

// Ordered marks a track can hang on a played position; only copied and destroyed here.
using PositionMarks = std::set<std::int64_t>;

// One played position on the fretboard: a string and a fret with its playing data. Copying
// copies every field and makes a new marks container with the same entries; assigning into a
// record first releases its own container.
struct StringPosition
{
    std::int32_t leading = 0;  // 0 in every record made by this subsystem; copied
    std::uint8_t string = 0;   // 0 = lowest string
    std::uint8_t fret = 0;     // 0 = open string
    std::uint8_t velocity = 0; // 0..127; 0 ends the note on MIDI export
    std::uint8_t origin = 0;   // who placed it: 8 grip fingering, 4 fingering search, 16 strum stroke
    std::uint8_t spare = 0;    // copied
    std::uint8_t finger = 0;   // 0 open or unknown, 1..4 index to little finger
    std::int32_t flags = 0;    // bit 7 on notes of 'X' and 'Y' strokes
    std::unique_ptr<PositionMarks> marks; // null when the position carries no marks

    StringPosition() = default;
    StringPosition(std::uint8_t stringIndex, std::uint8_t fretNumber) : string(stringIndex), fret(fretNumber) {}

    StringPosition(const StringPosition& other)
        : leading(other.leading), string(other.string), fret(other.fret), velocity(other.velocity),
          origin(other.origin), spare(other.spare), finger(other.finger), flags(other.flags),
          marks(other.marks ? std::make_unique<PositionMarks>(*other.marks) : nullptr)
    {
    }

    StringPosition& operator=(const StringPosition& other)
    {
        if (this == &other)
            return *this;
        marks.reset();
        leading = other.leading;
        string = other.string;
        fret = other.fret;
        velocity = other.velocity;
        origin = other.origin;
        spare = other.spare;
        finger = other.finger;
        flags = other.flags;
        if (other.marks)
            marks = std::make_unique<PositionMarks>(*other.marks);
        return *this;
    }

    StringPosition(StringPosition&&) noexcept = default;
    StringPosition& operator=(StringPosition&&) noexcept = default;
    ~StringPosition() = default;
};
