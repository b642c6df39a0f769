#pragma once

#include "livetracks/NoteSet.h"

#include <cstdint>
#include <string>
#include <vector>

struct StringPosition;

namespace juce
{
class DummyCriticalSection;
template <class ObjectClass, class TypeOfCriticalSectionToUse>
class OwnedArray;
} // namespace juce

// Owned list of positions, as the note groups keep them.
using StringPositionList = juce::OwnedArray<StringPosition, juce::DummyCriticalSection>;

// Open-string tuning of the played instrument: up to seven stored open notes, a transpose
// added (modulo 256) whenever a sounding note is asked for, and a MIDI shift that only the
// track code applies. A 10-byte trivially copyable value, copied whole between threads.
// Every function is [any] and allocation-free unless its comment says otherwise.
class StringTuning
{
public:
    static constexpr int kMaxStrings = 7;

    // The standard six-string guitar: 40 45 50 55 59 64, seventh slot 69.
    StringTuning() noexcept { SetStandardGuitar(); }

    // Constructions in place; each sets transpose and MIDI shift to 0.
    void SetStandardGuitar() noexcept;
    void SetFourStrings(int a, int b, int c, int d) noexcept;          // slots 5..7: d + 4, + 9, + 14
    void SetSixStrings(const int notes[6]) noexcept;                   // seventh slot: sixth + 5
    void SetSevenStrings(const int notes[7]) noexcept;

    // [any, allocates] Empty list: standard guitar. Otherwise one string per entry (at most
    // seven are taken, the rest ignored), low bytes in order, later slots previous + 5.
    static StringTuning FromList(std::vector<int> notes);
    // n strings from n bytes; n is capped at 7 and bytes beyond the seventh are not read.
    static StringTuning FromBytes(int count, const std::uint8_t* bytes) noexcept;
    // The lowest (at most seven) notes of the set, ascending.
    static StringTuning FromNoteSet(NoteSet set) noexcept;
    // All seven slots of other raised by d (modulo 256); count and trailing fields copied.
    static StringTuning ShiftedCopy(const StringTuning& other, int semitones) noexcept;

    bool Equals(const StringTuning& other) const noexcept;
    int StringCount() const noexcept { return stringCount; }
    int RawNote(int string) const noexcept { return openNotes[string]; }
    int OpenNote(int string) const noexcept;             // (stored + transpose) mod 256
    int NoteAt(int string, int fret) const noexcept;     // (stored + fret + transpose) mod 256
    int NoteOfPosition(const StringPosition& position) const noexcept;
    int FretOf(int string, int note) const noexcept;     // negative below the open string
    int LowestNote() const noexcept;                     // 255 without strings
    int HighestNote() const noexcept;                    // 0 without strings
    int Range() const noexcept;                          // (highest - lowest) mod 256
    int HighestStringFor(int note) const noexcept;
    int FretOnHighestString(int note) const noexcept;
    int StringWithNote(int offset, int note) const noexcept;

    void SetNote(int string, int note) noexcept { openNotes[string] = static_cast<std::uint8_t>(note); }
    // Slot i takes the low byte of entry i (at most seven entries); the count is unchanged.
    void SetNotesFromList(const std::vector<int>& notes) noexcept;
    void CopyNotes(const StringTuning& other) noexcept;
    StringTuning Shifted(int semitones) const noexcept;
    StringTuning WithStringShifted(int string, int semitones) const noexcept;

    int GetTranspose() const noexcept { return transpose; }
    void SetTranspose(int value) noexcept { transpose = static_cast<std::int8_t>(value); }
    int GetMidiShift() const noexcept { return midiShift; }
    void SetMidiShift(int value) noexcept { midiShift = static_cast<std::int8_t>(value); }

    NoteSet ToNoteSet() const noexcept;
    // Whether the notes can sound at once, one per string (used on the analysis thread).
    bool CanPlayNotes(NoteSet set) const noexcept;
    // [any, allocates] Pitch-class names of the stored notes joined by blanks ("E A D G B E").
    std::string ToString() const;
    // [any, allocates] Appends one new position per string 0..5 on which the note lies at fret 0..22.
    void AddPositionsOfNote(int note, StringPositionList& list) const;

private:
    std::uint8_t stringCount = 0;
    std::uint8_t openNotes[kMaxStrings] = {};
    std::int8_t transpose = 0; // stored two's complement; sums are taken modulo 256
    std::int8_t midiShift = 0; // applied by the track code only
};

// [any] Note of a position on the standard guitar: 0 when fret is 255 (not played) or string > 5.
int StandardGuitarNote(int string, int fret) noexcept;
