/*
 * Converts between strings, frets and MIDI notes for a tuning held as seven open-note bytes, a
 * string count and a transpose. The setters and builders write the stored notes; OpenNote and
 * NoteAt add the transpose modulo 256, and the range, string and fret queries build on OpenNote.
 * ToNoteSet, StringWithNote and ToString read the stored notes directly, so the transpose does not
 * affect them. Slots beyond the count still hold notes, and some functions read them.
 */
#include "livetracks/StringTuning.h"

#include "livetracks/PitchClassNames.h"
#include "livetracks/StringPosition.h"

#include <juce_core/juce_core.h>

#include <type_traits>

// One count byte, seven notes, transpose and MIDI shift add up to 10; a new member stops the build
// here.
static_assert(sizeof(StringTuning) == 10, "StringTuning is a 10-byte record");
static_assert(std::is_trivially_copyable_v<StringTuning>, "StringTuning is copied whole");

namespace string_tuning_detail
{
constexpr std::uint8_t kStandard[7] = {40, 45, 50, 55, 59, 64, 69};

// Masking wraps negative sums too: 3 - 5 becomes 254.
inline std::uint8_t Byte(int value) noexcept
{
    return static_cast<std::uint8_t>(value & 0xff);
}
} // namespace string_tuning_detail

void StringTuning::SetStandardGuitar() noexcept
{
    stringCount = 6;
    for (int i = 0; i < kMaxStrings; ++i)
        openNotes[i] = string_tuning_detail::kStandard[i];
    transpose = 0;
    midiShift = 0;
}

// The slots past the count matter because AddPositionsOfNote reads six strings even here. With d =
// 55 they become 59, 64 and 69, as on the standard guitar.
void StringTuning::SetFourStrings(int a, int b, int c, int d) noexcept
{
    using string_tuning_detail::Byte;
    stringCount = 4;
    openNotes[0] = Byte(a);
    openNotes[1] = Byte(b);
    openNotes[2] = Byte(c);
    openNotes[3] = Byte(d);
    openNotes[4] = Byte(d + 4);
    openNotes[5] = Byte(d + 9);
    openNotes[6] = Byte(d + 14);
    transpose = 0;
    midiShift = 0;
}

void StringTuning::SetSixStrings(const int notes[6]) noexcept
{
    using string_tuning_detail::Byte;
    stringCount = 6;
    for (int i = 0; i < 6; ++i)
        openNotes[i] = Byte(notes[i]);
    openNotes[6] = Byte(notes[5] + 5);
    transpose = 0;
    midiShift = 0;
}

void StringTuning::SetSevenStrings(const int notes[7]) noexcept
{
    stringCount = 7;
    for (int i = 0; i < 7; ++i)
        openNotes[i] = string_tuning_detail::Byte(notes[i]);
    transpose = 0;
    midiShift = 0;
}

StringTuning StringTuning::FromList(std::vector<int> notes)
{
    using string_tuning_detail::Byte;
    StringTuning t;
    if (notes.empty())
        return t;
    // A list longer than the seven slots would write past them: only the first seven count.
    const int count = notes.size() > kMaxStrings ? kMaxStrings : static_cast<int>(notes.size());
    t.stringCount = static_cast<std::uint8_t>(count);
    for (int i = 0; i < count; ++i)
        t.openNotes[i] = Byte(notes[static_cast<std::size_t>(i)]);
    // The early return for an empty list guarantees that slot i - 1 exists. A list holding just 30
    // gives 30, 35, 40, 45, 50, 55, 60 with one string counted.
    for (int i = count; i < kMaxStrings; ++i)
        t.openNotes[i] = Byte(t.openNotes[i - 1] + 5);
    return t;
}

StringTuning StringTuning::FromBytes(int count, const std::uint8_t* bytes) noexcept
{
    // t starts as the standard guitar, so slots from n on keep its notes: four bytes leave 59, 64
    // and 69 behind them.
    StringTuning t;
    const int n = count < 0 ? 0 : (count > kMaxStrings ? kMaxStrings : count);
    t.stringCount = static_cast<std::uint8_t>(n);
    for (int i = 0; i < n; ++i)
        t.openNotes[i] = bytes[i];
    return t;
}

StringTuning StringTuning::FromNoteSet(NoteSet set) noexcept
{
    // As in FromBytes, unused slots keep the standard notes. An empty set gives a tuning without
    // strings.
    StringTuning t;
    int notes[kMaxStrings];
    const int count = NoteSetList(set, notes, kMaxStrings);
    t.stringCount = static_cast<std::uint8_t>(count);
    for (int i = 0; i < count; ++i)
        t.openNotes[i] = static_cast<std::uint8_t>(notes[i]);
    return t;
}

StringTuning StringTuning::ShiftedCopy(const StringTuning& other, int semitones) noexcept
{
    StringTuning t = other;
    for (int i = 0; i < kMaxStrings; ++i)
        t.openNotes[i] = string_tuning_detail::Byte(other.openNotes[i] + semitones);
    return t;
}

// Slots beyond the count are not compared, so tunings that differ only there are equal.
bool StringTuning::Equals(const StringTuning& other) const noexcept
{
    if (stringCount != other.stringCount || transpose != other.transpose || midiShift != other.midiShift)
        return false;
    for (int i = 0; i < stringCount && i < kMaxStrings; ++i)
        if (openNotes[i] != other.openNotes[i])
            return false;
    return true;
}

// The index is not checked; string must be 0..6. A stored 40 with transpose -2 sounds as 38.
int StringTuning::OpenNote(int string) const noexcept
{
    return string_tuning_detail::Byte(openNotes[string] + transpose);
}

int StringTuning::NoteAt(int string, int fret) const noexcept
{
    return string_tuning_detail::Byte(openNotes[string] + fret + transpose);
}

int StringTuning::NoteOfPosition(const StringPosition& position) const noexcept
{
    return NoteAt(position.string, position.fret);
}

int StringTuning::FretOf(int string, int note) const noexcept
{
    return note - OpenNote(string);
}

// Each counted string is examined, because nothing forces the open notes to ascend.
int StringTuning::LowestNote() const noexcept
{
    int lowest = 255;
    for (int i = 0; i < stringCount && i < kMaxStrings; ++i)
        if (OpenNote(i) < lowest)
            lowest = OpenNote(i);
    return lowest;
}

int StringTuning::HighestNote() const noexcept
{
    int highest = 0;
    for (int i = 0; i < stringCount && i < kMaxStrings; ++i)
        if (OpenNote(i) > highest)
            highest = OpenNote(i);
    return highest;
}

// A standard guitar gives 64 - 40 = 24; without strings, 0 - 255 wraps to 1.
int StringTuning::Range() const noexcept
{
    return string_tuning_detail::Byte(HighestNote() - LowestNote());
}

// Searches from the top string down, so note 60 on a standard guitar gives string 4. A note below
// all strings also gives 0; callers that must tell compare with LowestNote first, as PlaceNearest
// does.
int StringTuning::HighestStringFor(int note) const noexcept
{
    if (note < LowestNote())
        return 0;
    for (int s = (stringCount > kMaxStrings ? kMaxStrings : stringCount) - 1; s >= 0; --s)
        if (OpenNote(s) <= note)
            return s;
    return 0;
}

// Must search exactly as HighestStringFor does, since callers pair the two results. No upper fret
// limit applies: note 100 on a standard guitar gives string 5, fret 36.
int StringTuning::FretOnHighestString(int note) const noexcept
{
    if (note < LowestNote())
        return 0;
    for (int s = (stringCount > kMaxStrings ? kMaxStrings : stringCount) - 1; s >= 0; --s)
        if (OpenNote(s) <= note)
            return string_tuning_detail::Byte(note - OpenNote(s));
    return 0;
}

// Adds offset to the stored notes without transpose or wrapping. A result of 0 means either string
// 0 or no match.
int StringTuning::StringWithNote(int offset, int note) const noexcept
{
    for (int s = 0; s < stringCount && s < kMaxStrings; ++s)
        if (openNotes[s] + offset == note)
            return s;
    return 0;
}

void StringTuning::SetNotesFromList(const std::vector<int>& notes) noexcept
{
    // Entries beyond the seventh slot are ignored rather than written past it.
    const std::size_t count = notes.size() > kMaxStrings ? kMaxStrings : notes.size();
    for (std::size_t i = 0; i < count; ++i)
        openNotes[i] = string_tuning_detail::Byte(notes[i]);
}

// Unlike plain assignment, this leaves the transpose and MIDI shift of this tuning as they are.
void StringTuning::CopyNotes(const StringTuning& other) noexcept
{
    stringCount = other.stringCount;
    for (int i = 0; i < kMaxStrings; ++i)
        openNotes[i] = other.openNotes[i];
}

// Raises only the counted strings, while ShiftedCopy raises all seven slots.
StringTuning StringTuning::Shifted(int semitones) const noexcept
{
    StringTuning t = *this;
    for (int i = 0; i < stringCount && i < kMaxStrings; ++i)
        t.openNotes[i] = string_tuning_detail::Byte(openNotes[i] + semitones);
    return t;
}

StringTuning StringTuning::WithStringShifted(int string, int semitones) const noexcept
{
    StringTuning t = *this;
    t.openNotes[string] = string_tuning_detail::Byte(openNotes[string] + semitones);
    return t;
}

NoteSet StringTuning::ToNoteSet() const noexcept
{
    NoteSet set = 0;
    // The mask keeps the shift count in 0..63, where a 64-bit shift is defined. Stored note 40
    // sets bit 12, and strings with equal notes share one bit.
    for (int i = 0; i < stringCount && i < kMaxStrings; ++i)
        set |= NoteSet{1} << ((openNotes[i] - kNoteSetLowest) & 63);
    return set;
}

// Judges by bounds and total span, without assigning notes to strings. The bounds compare
// ascending notes with the first three slots, so they presume the low strings ascend too.
bool StringTuning::CanPlayNotes(NoteSet set) const noexcept
{
    if (set == 0)
        return true;
    if (NoteSetCount(set) > kMaxStrings)
        return false;
    int notes[kMaxStrings];
    const int count = NoteSetList(set, notes, kMaxStrings);

    // The lowest notes must reach down no further than the lowest strings allow (stored notes).
    if (notes[0] < openNotes[0])
        return false;
    // Two notes below open string 1 would both need string 0: 41 and 43 against 45 fail.
    if (count >= 2 && notes[0] < openNotes[1] && notes[1] < openNotes[1])
        return false;
    // Three notes below open string 2 would have to share strings 0 and 1: 41, 46 and 48 against
    // 45 and 50 fail.
    if (count >= 3 && notes[0] < openNotes[1] && notes[1] < openNotes[2] && notes[2] < openNotes[2])
        return false;

    // Open strings need no finger: only the fretted notes count for the hand span.
    int fretted[kMaxStrings];
    int frettedCount = 0;
    for (int i = 0; i < count; ++i)
    {
        bool open = false;
        for (int s = 0; s < stringCount && s < kMaxStrings; ++s)
            if (openNotes[s] == notes[i])
                open = true;
        if (!open)
            fretted[frettedCount++] = notes[i];
    }
    if (frettedCount > 6)
        return false;
    // notes ascends, so fretted does too, and its ends are the lowest and highest fretted notes.
    const int span = frettedCount == 0 ? 0 : fretted[frettedCount - 1] - fretted[0];
    // On a standard guitar the limit is 24 + 4 = 28 semitones: fretted notes 41 and 69 pass, 41
    // and 70 do not.
    return span <= Range() + 4;
}

std::string StringTuning::ToString() const
{
    std::string text;
    for (int i = 0; i < stringCount && i < kMaxStrings; ++i)
    {
        if (i > 0)
            text += ' ';
        // The names carry no octave, so 40 and 64 both read E.
        text += kSharpPitchClassNames[openNotes[i] % 12];
    }
    return text;
}

void StringTuning::AddPositionsOfNote(int note, StringPositionList& list) const
{
    // Always six strings, whatever the count says: positions from the lowest string up.
    for (int s = 0; s < 6; ++s)
    {
        // Note 64 on a standard guitar gives frets 24, 19, 14, 9, 5 and 0; fret 24 is too high, so
        // five positions are added, owned by the list.
        const int fret = note - OpenNote(s);
        if (fret >= 0 && fret <= 22)
            list.add(new StringPosition(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(fret)));
    }
}

// Uses the fixed standard notes and no transpose: string 5, fret 3 gives 67.
int StandardGuitarNote(int string, int fret) noexcept
{
    if (fret == 255 || string > 5 || string < 0)
        return 0;
    return fret + string_tuning_detail::kStandard[string];
}
