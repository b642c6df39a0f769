/*
 * Checks the tuning value type, which keeps seven note slots beside a string count, a transpose
 * and a MIDI shift, and the string positions derived from it. Slots past the string count hold
 * filler notes, and much of the testing is about which operations see them. The tests build
 * tunings in several ways, query them with and without transpose, decide whether note sets are
 * playable, list the positions of a note, and copy positions that own a set of marks.
 */
#include "livetracks/NoteSet.h"
#include "livetracks/StringPosition.h"
#include "livetracks/StringTuning.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <initializer_list>
#include <vector>

namespace string_tuning_tests
{
// Notes are combined as bits, so order and duplicates make no difference.
NoteSet Set(std::initializer_list<int> notes)
{
    NoteSet s = 0;
    for (int n : notes)
        s |= NoteSetBit(n);
    return s;
}

// Reads all seven slots whatever the string count, so that the filler can be checked too.
std::vector<int> Slots(const StringTuning& t)
{
    std::vector<int> v;
    for (int i = 0; i < 7; ++i)
        v.push_back(t.RawNote(i));
    return v;
}
} // namespace string_tuning_tests

TEST(StringTuning, DefaultIsStandardGuitar)
{
    const StringTuning t;
    EXPECT_EQ(t.StringCount(), 6);
    EXPECT_EQ(string_tuning_tests::Slots(t), (std::vector<int>{40, 45, 50, 55, 59, 64, 69}));
    EXPECT_EQ(t.GetTranspose(), 0);
    EXPECT_EQ(t.GetMidiShift(), 0);
    EXPECT_EQ(t.ToString(), "E A D G B E");
    EXPECT_EQ(t.LowestNote(), 40);
    EXPECT_EQ(t.HighestNote(), 64);
    // 64 - 40: the filler note 69 in slot 6 counts neither here nor in HighestNote.
    EXPECT_EQ(t.Range(), 24);
    // A note below the open string gives a negative fret: 38 - 40 = -2.
    EXPECT_EQ(t.FretOf(0, 38), -2);
    EXPECT_EQ(t.NoteAt(2, 3), 53);
    EXPECT_EQ(t.ToNoteSet(), string_tuning_tests::Set({40, 45, 50, 55, 59, 64}));
}

TEST(StringTuning, Constructions)
{
    using string_tuning_tests::Slots;
    StringTuning four;
    // Set beforehand to show that SetFourStrings puts the transpose back to 0.
    four.SetTranspose(3);
    four.SetFourStrings(28, 33, 38, 43);
    EXPECT_EQ(four.StringCount(), 4);
    // The three slots after the fourth string are refilled with 47, 52 and 57; nothing of the
    // default tuning remains.
    EXPECT_EQ(Slots(four), (std::vector<int>{28, 33, 38, 43, 47, 52, 57}));
    EXPECT_EQ(four.GetTranspose(), 0);

    const int six[6] = {38, 45, 50, 55, 59, 64};
    StringTuning dropD;
    dropD.SetSixStrings(six);
    EXPECT_EQ(Slots(dropD), (std::vector<int>{38, 45, 50, 55, 59, 64, 69}));

    const int seven[7] = {35, 40, 45, 50, 55, 59, 64};
    StringTuning s7;
    s7.SetSevenStrings(seven);
    EXPECT_EQ(s7.StringCount(), 7);
    EXPECT_EQ(s7.ToString(), "B E A D G B E");

    // An empty list gives the default tuning, whereas the empty note set further down gives a
    // tuning with no strings.
    EXPECT_TRUE(StringTuning::FromList({}).Equals(StringTuning()));
    const StringTuning one = StringTuning::FromList({43});
    EXPECT_EQ(one.StringCount(), 1);
    // The filler climbs in steps of 5 from the last given note: 43, 48, 53 and so on to 73.
    EXPECT_EQ(Slots(one), (std::vector<int>{43, 48, 53, 58, 63, 68, 73}));
    // Low byte of each entry.
    EXPECT_EQ(StringTuning::FromList({256 + 40, 45}).RawNote(0), 40);

    const std::uint8_t bytes[3] = {30, 35, 40};
    const StringTuning fromBytes = StringTuning::FromBytes(3, bytes);
    EXPECT_EQ(fromBytes.StringCount(), 3);
    EXPECT_EQ(fromBytes.RawNote(2), 40);

    // Nine notes are offered and the seven lowest are kept, so 44 and 46 are dropped.
    const StringTuning fromSet = StringTuning::FromNoteSet(
        string_tuning_tests::Set({30, 32, 34, 36, 38, 40, 42, 44, 46}));
    EXPECT_EQ(fromSet.StringCount(), 7);
    EXPECT_EQ(fromSet.RawNote(0), 30);
    EXPECT_EQ(fromSet.RawNote(6), 42);
    EXPECT_EQ(StringTuning::FromNoteSet(0).StringCount(), 0);

    StringTuning shifted = StringTuning();
    shifted.SetMidiShift(-12);
    // ShiftedCopy moves all seven slots, filler included (69 becomes 71), and carries the MIDI
    // shift over unchanged.
    const StringTuning up = StringTuning::ShiftedCopy(shifted, 2);
    EXPECT_EQ(Slots(up), (std::vector<int>{42, 47, 52, 57, 61, 66, 71}));
    EXPECT_EQ(up.GetMidiShift(), -12);
    // Only the strings in use move with Shifted; the filler slot stays.
    EXPECT_EQ(Slots(StringTuning().Shifted(-2)), (std::vector<int>{38, 43, 48, 53, 57, 62, 69}));
    EXPECT_EQ(StringTuning().WithStringShifted(0, -2).RawNote(0), 38);
    EXPECT_EQ(StringTuning().WithStringShifted(0, -2).RawNote(1), 45);
    // Sums wrap modulo 256.
    EXPECT_EQ(StringTuning::ShiftedCopy(StringTuning(), 250).RawNote(0), (40 + 250) % 256);
}

// Lists and byte counts beyond the seven slots must not write past them.
TEST(StringTuning, OverlongListsAreCappedAtSevenStrings)
{
    const std::vector<int> nine = {30, 31, 32, 33, 34, 35, 36, 37, 38};
    const StringTuning fromList = StringTuning::FromList(nine);
    EXPECT_EQ(fromList.StringCount(), 7);
    // Slot 6 holds the seventh entry; 37 and 38 are dropped.
    EXPECT_EQ(fromList.RawNote(6), 36);

    const std::uint8_t bytes[9] = {30, 31, 32, 33, 34, 35, 36, 37, 38};
    const StringTuning fromBytes = StringTuning::FromBytes(9, bytes);
    EXPECT_EQ(fromBytes.StringCount(), 7);
    EXPECT_EQ(fromBytes.RawNote(6), 36);

    // Guard bytes around the value show any write past the record.
    struct Guarded
    {
        std::uint8_t before[8];
        StringTuning t;
        std::uint8_t after[8];
    } g{};
    for (auto& b : g.before)
        b = 0xAA;
    // A write past the end of the tuning would land here and change the pattern.
    for (auto& b : g.after)
        b = 0xAA;
    g.t.SetNotesFromList(nine);
    // SetNotesFromList replaces the notes only: all seven slots are filled, yet the string count
    // stays at 6.
    EXPECT_EQ(g.t.StringCount(), 6);
    EXPECT_EQ(g.t.RawNote(6), 36);
    // The transpose and the MIDI shift must not pick up the surplus entries 37 and 38.
    EXPECT_EQ(g.t.GetTranspose(), 0);
    EXPECT_EQ(g.t.GetMidiShift(), 0);
    for (auto b : g.after)
        EXPECT_EQ(b, 0xAA);
}

TEST(StringTuning, QueriesWithTransposeAndEmptyTuning)
{
    StringTuning t;
    t.SetTranspose(-2);
    // OpenNote adds the transpose to the stored note: 40 - 2 = 38.
    EXPECT_EQ(t.OpenNote(0), 38);
    EXPECT_EQ(t.LowestNote(), 38);
    EXPECT_EQ(t.HighestStringFor(50), 2);   // open 48 on string 2, 53 on string 3
    EXPECT_EQ(t.FretOnHighestString(50), 2);
    EXPECT_EQ(t.HighestStringFor(30), 0);   // below the lowest string
    // Below the lowest string the answer is string 0 and fret 0, so a 0 here does not prove that
    // the note can be played.
    EXPECT_EQ(t.FretOnHighestString(30), 0);
    // This search uses the stored notes and ignores the transpose of -2, unlike HighestStringFor
    // above.
    EXPECT_EQ(t.StringWithNote(5, 55), 2);  // stored 50 + 5
    // Returns 0 when no string matches, which looks the same as a match on string 0.
    EXPECT_EQ(t.StringWithNote(0, 41), 0);  // none
    t.SetTranspose(-41);
    EXPECT_EQ(t.OpenNote(0), 255);          // 40 - 41 modulo 256

    const StringTuning empty = StringTuning::FromBytes(0, nullptr);
    // With no strings, lowest and highest stay at the opposite ends of a byte, 255 and 0. Range is
    // then 0 - 255 modulo 256, which is 1.
    EXPECT_EQ(empty.LowestNote(), 255);
    EXPECT_EQ(empty.HighestNote(), 0);
    EXPECT_EQ(empty.Range(), 1);
    EXPECT_EQ(empty.ToString(), "");

    StringTuning a, b;
    b.SetNote(6, 70); // filler slot
    // Equals skips the filler slots, but the MIDI shift does count.
    EXPECT_TRUE(a.Equals(b));
    b.SetMidiShift(1);
    EXPECT_FALSE(a.Equals(b));
    StringTuning c;
    c.SetTranspose(5);
    // CopyNotes takes over the string count and the notes, and leaves the target's own transpose
    // alone.
    c.CopyNotes(StringTuning::FromList({30, 35}));
    EXPECT_EQ(c.StringCount(), 2);
    EXPECT_EQ(c.GetTranspose(), 5);
    // Slot 2 is filler copied along with the notes: 35 + 5.
    EXPECT_EQ(c.RawNote(2), 40);

    EXPECT_EQ(StandardGuitarNote(0, 0), 40);
    EXPECT_EQ(StandardGuitarNote(4, 3), 62);
    // String 6 is past the last of the six strings and gives 0.
    EXPECT_EQ(StandardGuitarNote(6, 0), 0);
    // A fret of 255 also gives 0, not the wrapped sum 50 + 255 - 256 = 49.
    EXPECT_EQ(StandardGuitarNote(2, 255), 0);
}

struct PlayableCase
{
    const char* name;
    std::vector<int> notes;
    int transpose;
    bool playable;
};

class CanPlayNotesTest : public testing::TestWithParam<PlayableCase>
{
};

TEST_P(CanPlayNotesTest, OnStandardTuning)
{
    const PlayableCase& c = GetParam();
    NoteSet set = 0;
    for (int n : c.notes)
        set |= NoteSetBit(n);
    StringTuning t;
    t.SetTranspose(c.transpose);
    EXPECT_EQ(t.CanPlayNotes(set), c.playable) << c.name;
}

// Counted from the lowest, each note must reach the open string of the same index: {41, 42} fails
// because 42 is below 45. Two fretted notes may be 28 semitones apart (41 to 69) but not 29. In
// "seven_fretted" the first six notes each reach their string and the seventh has none left.
INSTANTIATE_TEST_SUITE_P(
    StringTuning, CanPlayNotesTest,
    testing::Values(
        PlayableCase{"empty", {}, 0, true},
        PlayableCase{"all_open", {40, 45, 50, 55, 59, 64}, 0, true},
        PlayableCase{"open_plus_frets", {40, 47, 52, 56, 59, 64}, 0, true},
        PlayableCase{"below_string_0", {39}, 0, false},
        PlayableCase{"two_below_string_1", {41, 42}, 0, false},
        PlayableCase{"second_reaches_string_1", {41, 45}, 0, true},
        PlayableCase{"three_below_string_2", {41, 46, 47}, 0, false},
        PlayableCase{"third_reaches_string_2", {41, 46, 50}, 0, true},
        PlayableCase{"eight_notes", {45, 47, 49, 51, 53, 55, 57, 59}, 0, false},
        PlayableCase{"seven_fretted", {41, 46, 51, 56, 60, 65, 66}, 0, false},
        PlayableCase{"span_28", {41, 69}, 0, true},
        PlayableCase{"span_29", {41, 70}, 0, false},
        // Transpose moves the open strings for the span only: 40 stays an open string.
        PlayableCase{"transposed_open", {40, 72}, 2, true},
        PlayableCase{"transposed_span", {41, 72}, 2, false}),
    [](const testing::TestParamInfo<PlayableCase>& info) { return std::string(info.param.name); });

TEST(StringTuning, AddPositionsOfNote)
{
    juce::OwnedArray<StringPosition> list;
    StringTuning().AddPositionsOfNote(64, list);
    // Five and not six: on string 0 the note would need fret 24, and that position is not listed.
    ASSERT_EQ(list.size(), 5);
    const int strings[5] = {1, 2, 3, 4, 5};
    // Each fret is 64 less the open note: 64 - 45 = 19, down to 0 on the open top string.
    const int frets[5] = {19, 14, 9, 5, 0};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(list[i]->string, strings[i]);
        EXPECT_EQ(list[i]->fret, frets[i]);
        EXPECT_EQ(list[i]->velocity, 0);
        EXPECT_EQ(list[i]->marks, nullptr);
    }
    // The array owns its positions, so clearing deletes them, and the next count covers the second
    // call alone.
    list.clear();
    StringTuning().AddPositionsOfNote(39, list);
    EXPECT_EQ(list.size(), 0);
}

TEST(StringPosition, CopiesMarksDeeply)
{
    StringPosition a(2, 5);
    a.velocity = 90;
    a.origin = 4;
    a.finger = 3;
    a.flags = 0x80;
    a.marks = std::make_unique<PositionMarks>(PositionMarks{7, 11});

    StringPosition b(a);
    ASSERT_NE(b.marks, nullptr);
    // The copy needs marks of its own: equal contents, different object.
    EXPECT_NE(b.marks.get(), a.marks.get());
    EXPECT_EQ(*b.marks, *a.marks);
    EXPECT_EQ(b.string, 2);
    EXPECT_EQ(b.fret, 5);
    EXPECT_EQ(b.velocity, 90);
    EXPECT_EQ(b.origin, 4);
    EXPECT_EQ(b.finger, 3);
    EXPECT_EQ(b.flags, 0x80);

    // Changing the original after the copy must leave the copy with its two marks.
    a.marks->insert(13);
    EXPECT_EQ(b.marks->size(), 2u);

    StringPosition c;
    // Marks are given first so that assigning a position without any has something to remove.
    c.marks = std::make_unique<PositionMarks>(PositionMarks{1});
    c = StringPosition(1, 1);
    EXPECT_EQ(c.marks, nullptr);
    c = a;
    // The three marks are 7, 11 and the 13 inserted above, so assignment copies the current
    // contents.
    EXPECT_EQ(c.marks->size(), 3u);
}
