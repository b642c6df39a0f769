/*
 * Checks the frame of voices that is handed from step to step, along with the pitch conversion,
 * the note id counter and the harmonic measurements that feed a voice. A voice keeps its pitch,
 * pressure, brightness and explained values in rings of 20 entries, where index marks the newest
 * and Back (k) looks k steps into the past. Start fills sixteen entries as given, PushValues moves
 * on by one entry and clamps pitch and pressure, and the setters overwrite the newest entry. Most
 * expected numbers follow from these three rules. The harmonic tests work from small made-up
 * spectra whose results can be worked out by hand.
 */
#include "framework/DedoridFrame.h"
#include "framework/VoiceHarmonics.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace dedorid_frame_tests
{
using Voice = DedoridFrame::Voice;

// Appends a started voice with the given current pitch, pressure and age.
Voice& addVoice (DedoridFrame& f, int nid, float pitch, float pressure = 100.0f, int age = 1, int string = -1)
{
    // Takes the next slot without looking at the capacity, so a test must not add more than
    // kMaxVoices. It also goes round the checks in AddVoice, which lets tests set up voices that
    // AddVoice would refuse.
    auto& v = f.voices[f.voiceCount++];
    // The note is the pitch rounded to the nearest whole number, so 60.4 gives 60. Brightness 0.5
    // and legato 0 are fixed for voices made here.
    v.Start (nid, static_cast<int> (pitch + 0.5f), pitch, pressure, 0.5f, 0, string);
    // Has to come after Start, which sets the age to 1.
    v.age = age;
    return v;
}

// Partials are numbered from 1 as in music, so partial k lands in h[k - 1]. The block is wiped
// first, which also sets the frequencies back to their default, and both the current and the held
// amplitude receive the value.
void setAmplitudes (Harmonic* h, std::initializer_list<std::pair<int, float>> partials)
{
    for (int k = 0; k < DedoridFrame::kHarmonicCount; ++k)
        h[k] = Harmonic {};
    for (auto [k, a] : partials)
        h[k - 1].heldAmplitude = h[k - 1].amplitude = a;
}

TEST (PitchConversion, MidiToHzAndBack)
{
    EXPECT_NEAR (MidiToHz (69.0), 440.0, 1e-9);
    // Note -3 is 72 semitones, six octaves, below 69: 440 / 64 = 6.875 Hz. Negative notes are
    // therefore converted, not clamped, in this direction.
    EXPECT_NEAR (MidiToHz (-3.0), 6.875, 1e-12);
    EXPECT_NEAR (MidiToHz (81.0), 880.0, 1e-9);
    EXPECT_NEAR (HzToMidi (440.0f), 69.0f, 1e-5f);
    EXPECT_NEAR (HzToMidi (110.0f), 45.0f, 1e-5f);
    // The other direction stops at 0. By the formula 0.5 Hz would be about note -48, and 0 Hz
    // would mean the logarithm of zero.
    EXPECT_EQ (HzToMidi (0.5f), 0.0f);
    EXPECT_EQ (HzToMidi (0.0f), 0.0f);
    // Steps of 3.7 land mostly between whole notes, so a conversion that rounded to semitones
    // would fail.
    for (float note = 20.0f; note < 120.0f; note += 3.7f)
        EXPECT_NEAR (HzToMidi (static_cast<float> (MidiToHz (note))), note, 1e-4f);
}

// A cleared frame is not all zeros: programChange and the voices' string use -1 for none, and the
// reserved gains rest at 1. Clear has to restore these values too.
TEST (DedoridFrame, ClearedStateAndClearKeepsListStorage)
{
    DedoridFrame f;
    EXPECT_EQ (f.voiceCount, 0);
    EXPECT_EQ (f.programChange, -1);
    EXPECT_EQ (f.blockMs, 0.0f);
    EXPECT_EQ (f.playHead, nullptr);
    EXPECT_EQ (f.reservedGain, 1.0f);
    for (const auto& v : f.voices)
    {
        EXPECT_EQ (v.string, -1);
        EXPECT_EQ (v.nid, 0);
        EXPECT_EQ (v.pitch.index, 0);
    }

    addVoice (f, 5, 60.0f);
    f.programChange = 7;
    f.controlChanges.push_back ({ 7, 100 });
    f.reservedGains[3] = 0.0f;
    // Noted before Clear, because the list must be emptied without giving back its memory. A frame
    // that is reused in each step would otherwise allocate again.
    const auto capacity = f.controlChanges.capacity();
    f.Clear();
    EXPECT_EQ (f.voiceCount, 0);
    EXPECT_EQ (f.programChange, -1);
    EXPECT_TRUE (f.controlChanges.empty());
    EXPECT_EQ (f.controlChanges.capacity(), capacity);
    EXPECT_EQ (f.reservedGains[3], 1.0f);
    EXPECT_EQ (f.voices[0].string, -1);
}

// Makes sure that the constructor sets the fields itself. On fresh memory a forgotten field could
// be zero by luck, so the frame is built on top of bytes that held a full one.
TEST (DedoridFrame, ConstructedOnUsedStorageIsEmpty)
{
    using dedorid_frame_tests::addVoice;
    // Storage that held a full frame: sixteen started voices on strings, with harmonics.
    DedoridFrame full;
    for (int i = 0; i < DedoridFrame::kMaxVoices; ++i)
    {
        auto& v = addVoice (full, 2000 + i, 40.0f + i, 300.0f, 7 + i, i % 6);
        v.harmonics[0] = Harmonic { 110.0, 0.5f, 0.5f };
        v.explained.Push (1.0f);
    }
    // Raw bytes need the frame's alignment spelled out, or placing an object there would be
    // undefined.
    alignas (DedoridFrame) unsigned char storage[sizeof (DedoridFrame)];
    std::memcpy (storage, &full, sizeof (DedoridFrame));
    std::int32_t heldCount = 0;
    // Copies the count out of the bytes instead of reading it through a frame pointer, since no
    // frame lives there yet. The check that follows confirms that the storage really is dirty.
    std::memcpy (&heldCount, storage + offsetof (DedoridFrame, voiceCount), sizeof heldCount);
    ASSERT_EQ (heldCount, DedoridFrame::kMaxVoices);

    // The copied bytes include the source's list pointers; construction must not read or free them.
    auto* frame = new (storage) DedoridFrame;
    EXPECT_EQ (frame->voiceCount, 0);
    for (const auto& v : frame->voices)
    {
        EXPECT_EQ (v.age, 0);
        EXPECT_EQ (v.string, -1);
        EXPECT_EQ (v.nid, 0);
        EXPECT_EQ (v.note, 0);
        EXPECT_EQ (v.strike, 0.0f);
        EXPECT_EQ (v.pitch.index, 0);
        // Slot 1 is the telling one: Start leaves slot 0 at zero and fills from slot 1 on, so this
        // place held an old pitch.
        EXPECT_EQ (v.pitch.values[1], 0.0f);
        EXPECT_EQ (v.explained.index, 0);
        EXPECT_EQ (v.harmonics[0].frequency, 0.0);
    }
    // An object made by placement new is not destroyed on its own. The call releases what the new
    // frame owns, while the source frame frees its own list at the end of the test.
    frame->~DedoridFrame();
}

// One row for AddVoice: the request, the number of voices already present and whether it should be
// taken. The name becomes the suffix of the test's name, so it has to be unique and made of
// letters and digits.
struct AddVoiceCase
{
    const char* name;
    int string, note;
    float pressure;
    int existingVoices;
    bool accepted;
};

class AddVoiceTest : public ::testing::TestWithParam<AddVoiceCase> {};

// Runs one row of the table. A refused voice must leave no trace, and an accepted one must be
// appended behind the existing voices with the requested values.
TEST_P (AddVoiceTest, AcceptsOrRefuses)
{
    const auto& c = GetParam();
    DedoridFrame f;
    for (int i = 0; i < c.existingVoices; ++i)
        addVoice (f, 100 + i, 50.0f + i);
    const DedoridFrame before = f;

    EXPECT_EQ (f.AddVoice (4242, c.string, c.note, c.pressure, 1), c.accepted);
    if (! c.accepted)
    {
        EXPECT_EQ (f.voiceCount, before.voiceCount);
        // Looks at the slot just past the last voice, where a half-finished add would have left
        // its id even though the count had not changed.
        EXPECT_EQ (f.voices[f.voiceCount].nid, before.voices[f.voiceCount].nid);
        return;
    }
    ASSERT_EQ (f.voiceCount, c.existingVoices + 1);
    const auto& v = f.voices[c.existingVoices];
    EXPECT_EQ (v.nid, 4242);
    // A voice from AddVoice begins at age 0, whereas Start alone leaves it at 1.
    EXPECT_EQ (v.age, 0);
    EXPECT_EQ (v.note, c.note);
    EXPECT_EQ (v.string, c.string);
    EXPECT_EQ (v.legato, 1);
    EXPECT_EQ (v.pitch.Current(), static_cast<float> (c.note));
    EXPECT_EQ (v.brightness.Current(), 0.5f);
    EXPECT_EQ (v.strike, c.pressure);
    EXPECT_EQ (v.pressure.Current(), c.pressure); // unclamped at start
    EXPECT_EQ (v.inputPitch, 0.0f);
}

// The rows sit on both sides of each limit: strings -1 to 5, notes 2 to 127, pressures above 0 and
// up to 10000, and at most seven voices before the add. NaN is listed because it fails any
// comparison, so a check written as "refuse if too small or too large" would let it through.
INSTANTIATE_TEST_SUITE_P (DedoridFrame, AddVoiceTest,
    ::testing::Values (
        AddVoiceCase { "plain", 2, 60, 100.0f, 0, true },
        AddVoiceCase { "pressureAtLimitNoString", -1, 60, 10000.0f, 0, true },
        AddVoiceCase { "lowestNote", 0, 2, 1.0f, 0, true },
        AddVoiceCase { "highestNoteHighestString", 5, 127, 1.0f, 0, true },
        AddVoiceCase { "seventhVoiceMakesEight", 0, 60, 1.0f, 7, true },
        AddVoiceCase { "eightVoicesFull", 0, 60, 1.0f, 8, false },
        AddVoiceCase { "string6", 6, 60, 100.0f, 0, false },
        AddVoiceCase { "stringMinus2", -2, 60, 100.0f, 0, false },
        AddVoiceCase { "note1", 0, 1, 100.0f, 0, false },
        AddVoiceCase { "note128", 0, 128, 100.0f, 0, false },
        AddVoiceCase { "pressure0", 0, 60, 0.0f, 0, false },
        AddVoiceCase { "pressureNegative", 0, 60, -1.0f, 0, false },
        AddVoiceCase { "pressureAboveLimit", 0, 60, 10000.5f, 0, false },
        AddVoiceCase { "pressureNaN", 0, 60, std::numeric_limits<float>::quiet_NaN(), 0, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// After Start the ring holds the given value in slots 1 to 16, index points at 16, and slots 0 and
// 17 to 19 are zero. Pressure 5000 is kept here although PushValues would cut it to 1000.
TEST (DedoridFrameVoice, StartFillsSixteenUnclampedEntries)
{
    Voice v;
    // Leftovers from an earlier note are planted in three places. Start has to wipe them, since
    // voices are reused.
    v.explained.values[3] = 9.0f;
    v.harmonics[2].amplitude = 3.0f;
    v.inputPitch = 12.0f;
    v.Start (1234, 60, 60.4f, 5000.0f, 0.7f, 1, 3);

    EXPECT_EQ (v.age, 1);
    EXPECT_EQ (v.nid, 1234);
    EXPECT_EQ (v.note, 60);
    EXPECT_EQ (v.legato, 1);
    EXPECT_EQ (v.string, 3);
    EXPECT_EQ (v.strike, 5000.0f);
    EXPECT_EQ (v.inputPitch, 0.0f);
    EXPECT_EQ (v.harmonics[2].amplitude, 0.0f);
    for (const auto* h : { &v.pitch, &v.pressure, &v.brightness, &v.explained })
    {
        EXPECT_EQ (h->index, 16);
        EXPECT_EQ (h->values[0], 0.0f);
        for (int i = 17; i < 20; ++i)
            EXPECT_EQ (h->values[i], 0.0f);
    }
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_EQ (v.pitch.Back (k), 60.4f) << k;
        EXPECT_EQ (v.pressure.Back (k), 5000.0f) << k;
        EXPECT_EQ (v.brightness.Back (k), 0.7f) << k;
        EXPECT_EQ (v.explained.Back (k), 0.0f) << k;
    }
    // Going back 16 steps from index 16 reaches slot 0, and 17 to 19 steps wrap round to slots 19
    // to 17. None of these were filled, so they read as 0.
    for (int k = 16; k < 20; ++k)
        EXPECT_EQ (v.pitch.Back (k), 0.0f) << k;
}

TEST (DedoridFrameVoice, LookBackAfterPushes)
{
    // After p pushes, k < p steps back reads the pushes newest first, p .. p + 15 the start
    // value and anything older 0, for every p across a wrap of the ring.
    for (int pushes = 0; pushes <= 19; ++pushes)
    {
        Voice v;
        v.Start (1, 60, 60.0f, 100.0f, 0.5f, 0, -1);
        for (int i = 1; i <= pushes; ++i)
            v.PushValues (0.0f, 60.0f + i, 100.0f + i, 0.5f);
        EXPECT_EQ (v.age, 1 + pushes);
        // The index starts at 16 and wraps at 20: three pushes give 19, the fourth gives 0, and
        // nineteen give 15.
        EXPECT_EQ (v.pitch.index, (16 + pushes) % 20);
        for (int k = 0; k < 20; ++k)
        {
            // With 3 pushes, k = 0 to 2 are the pushes, 3 to 18 the start value and 19 is still 0.
            // From 4 pushes on no zero is left. After 19, the start value survives at k = 19
            // alone.
            float expected = 0.0f;
            if (k < pushes)
                expected = 60.0f + (pushes - k);
            else if (k < pushes + 16)
                expected = 60.0f;
            EXPECT_EQ (v.pitch.Back (k), expected) << "pushes " << pushes << " back " << k;
        }
    }
}

// Pitch is held between 1 and 127 and pressure between 0 and 1000. The last two rows show that
// values on or just inside the limits pass unchanged.
TEST (DedoridFrameVoice, PushValuesClampsPitchAndPressure)
{
    struct Case
    {
        float pitch, pressure, storedPitch, storedPressure;
    };
    const Case cases[] = {
        { 60.4f, 5000.0f, 60.4f, 1000.0f },
        { 0.3f, -2.0f, 1.0f, 0.0f },
        { 130.0f, 1000.0f, 127.0f, 1000.0f },
        { 1.0f, 0.0f, 1.0f, 0.0f },
        { 127.0f, 999.5f, 127.0f, 999.5f },
    };
    for (const auto& c : cases)
    {
        Voice v;
        v.Start (1, 60, 60.4f, 5000.0f, 0.5f, 0, -1);
        v.PushValues (61.0f, c.pitch, c.pressure, 0.25f);
        EXPECT_EQ (v.pitch.Current(), c.storedPitch) << c.pitch;
        EXPECT_EQ (v.pressure.Current(), c.storedPressure) << c.pressure;
        EXPECT_EQ (v.brightness.Current(), 0.25f);
        // The first argument is stored as inputPitch and kept apart from the pitch that goes into
        // the ring, so the two may differ.
        EXPECT_EQ (v.inputPitch, 61.0f);
        EXPECT_EQ (v.age, 2);
    }
}

// The setters correct the present step, so the index stays where it is and the entry before it
// keeps its value. They do not clamp either: 200 and -5 are stored as they are.
TEST (DedoridFrameVoice, SettersOverwriteTheNewestEntry)
{
    Voice v;
    v.Start (1, 60, 60.0f, 100.0f, 0.5f, 0, -1);
    v.SetPitch (200.0f);
    v.SetPressure (-5.0f);
    v.SetBrightness (2.0f);
    EXPECT_EQ (v.pitch.Current(), 200.0f);
    EXPECT_EQ (v.pressure.Current(), -5.0f);
    EXPECT_EQ (v.brightness.Current(), 2.0f);
    EXPECT_EQ (v.pitch.index, 16);
    EXPECT_EQ (v.pitch.Back (1), 60.0f);
}

// A retrigger turns a sounding voice into a new note without moving it: it gets a new id, age 1
// and a new strike, but keeps its string. Pitch and pressure histories are rewritten, while the
// brightness history runs on.
TEST (DedoridFrameVoice, RetriggerRestartsInPlace)
{
    Voice v;
    v.Start (1001, 60, 60.0f, 100.0f, 0.9f, 1, 2);
    // Five different brightness values make the old history recognisable, so that the check below
    // can tell a shifted ring from a refilled one.
    for (int i = 0; i < 5; ++i)
        v.PushValues (0.0f, 60.0f, 100.0f, 0.1f * i);
    const Voice before = v;

    Harmonic h[DedoridFrame::kHarmonicCount];
    setAmplitudes (h, { { 11, 1.0f } }); // brightness 3.5
    v.Retrigger (62.5f, 2000.0f, h);

    // The new id is the old one plus 10000, here 1001 + 10000.
    EXPECT_EQ (v.nid, 11001);
    EXPECT_EQ (v.age, 1);
    EXPECT_EQ (v.note, 63); // halves away from zero
    EXPECT_EQ (v.strike, 2000.0f);
    EXPECT_EQ (v.legato, 0);
    EXPECT_EQ (v.string, 2);
    EXPECT_EQ (v.inputPitch, 62.5f);
    EXPECT_EQ (v.harmonics[10].amplitude, 1.0f);
    // Sixteen unclamped pushes, then one regular (clamped) step.
    EXPECT_EQ (v.pressure.Current(), 1000.0f);
    // The newest entry went through the clamp, so it reads 1000. The sixteen before it were pushed
    // as given and still show 2000, so a reader sees a drop that was not played.
    EXPECT_EQ (v.pressure.Back (1), 2000.0f);
    EXPECT_EQ (v.pressure.Back (16), 2000.0f);
    EXPECT_EQ (v.pitch.Current(), 62.5f);
    EXPECT_EQ (v.explained.Back (0), 0.0f);
    // Brightness: one push of the harmonics' brightness; older values stay.
    EXPECT_EQ (v.brightness.Current(), 3.5f);
    // One step on from the index before the call, wrapping at 20. This is what distinguishes
    // brightness from the rings that took seventeen pushes.
    EXPECT_EQ (v.brightness.index, (before.brightness.index + 1) % 20);
    for (int k = 1; k < 20; ++k)
        EXPECT_EQ (v.brightness.Back (k), before.brightness.Back (k - 1)) << k;

    // Without harmonics the old ones stay.
    Voice w = before;
    w.harmonics[0].amplitude = 1.0f;
    w.Retrigger (-0.5f, 10.0f, nullptr);
    // -0.5 rounds away from zero to -1. The note is not clamped, whereas the pitch checked below
    // has gone through PushValues and reads 1.
    EXPECT_EQ (w.note, -1);
    EXPECT_EQ (w.harmonics[0].amplitude, 1.0f);
    // A lone fundamental has brightness 0. The value is worked out from the harmonics the voice
    // kept, even when no new block is passed.
    EXPECT_EQ (w.brightness.Current(), 0.0f);
    EXPECT_EQ (w.pitch.Current(), 1.0f);
}

// The lookups settle ties by position in the list, and they can return null for a frame that does
// have voices. Callers therefore cannot take a voice count above 0 as proof of a result.
TEST (DedoridFrame, LookupsKeepTheirTieRulesAndLimits)
{
    DedoridFrame f;
    addVoice (f, 1, 40.0f, 0.5f, 5, 0);
    addVoice (f, 2, 80.0f, 1.0f, 2, 3);
    addVoice (f, 3, 80.0f, 0.8f, 5, 3);

    EXPECT_EQ (f.FindNearestVoice (60.0f), &f.voices[0]);     // both 20 away: the first
    EXPECT_EQ (f.FindLoudestVoice(), &f.voices[0]);           // all count as 1: the first
    EXPECT_EQ (f.FindHighestVoice(), &f.voices[1]);           // 80 twice: the earlier
    EXPECT_EQ (f.FindLowestVoice(), &f.voices[0]);
    EXPECT_EQ (f.FindOldestVoice(), &f.voices[0]);            // ages 5, 2, 5: the first
    EXPECT_EQ (f.FindVoiceOnString (3), &f.voices[1]);
    EXPECT_EQ (f.FindVoiceOnString (5), nullptr);
    EXPECT_EQ (f.FindVoice (3), &f.voices[2]);
    EXPECT_EQ (f.FindVoice (9), nullptr);
    EXPECT_TRUE (f.ContainsNote (80));
    EXPECT_FALSE (f.ContainsNote (81));
    // The lower bound is inclusive: a pitch of exactly 40 lies in the range from 40 to 41.
    EXPECT_TRUE (f.HasVoiceInPitchRange (40.0f, 41.0f));
    EXPECT_FALSE (f.HasVoiceInPitchRange (39.0f, 40.0f)); // high is exclusive

    f.voices[0].age = 3;
    f.voices[1].age = 1;
    f.voices[2].age = 1;
    EXPECT_EQ (f.FindNewestVoice(), &f.voices[2]); // ages 3, 1, 1: the last

    // Pressures below 1 count as 1, which is why 0.5, 1.0 and 0.8 tied before. A pressure of 2
    // rises above that floor and wins.
    f.voices[2].SetPressure (2.0f);
    EXPECT_EQ (f.FindLoudestVoice(), &f.voices[2]);

    DedoridFrame far;
    addVoice (far, 1, 110.0f);
    // The reach is limited: a voice 50 semitones away is not found, one 47.5 away is.
    EXPECT_EQ (far.FindNearestVoice (60.0f), nullptr); // 50 away
    EXPECT_NE (far.FindNearestVoice (62.5f), nullptr); // 47.5 away

    DedoridFrame limits;
    auto& a = addVoice (limits, 1, 60.0f);
    // Each value sits at or past the edge of what a search accepts: an age of 1000000 is no
    // candidate for the newest, pitch 0 none for the highest, pitch 128 none for the lowest and
    // age -1 none for the oldest.
    a.age = 1000000;
    a.SetPitch (0.0f);
    EXPECT_EQ (limits.FindNewestVoice(), nullptr);
    EXPECT_EQ (limits.FindHighestVoice(), nullptr);
    a.SetPitch (128.0f);
    EXPECT_EQ (limits.FindLowestVoice(), nullptr);
    a.age = -1;
    EXPECT_EQ (limits.FindOldestVoice(), nullptr);

    DedoridFrame empty;
    EXPECT_EQ (empty.FindLoudestVoice(), nullptr);
    EXPECT_EQ (empty.FindNearestVoice (60.0f), nullptr);
    EXPECT_FALSE (empty.ContainsNote (0));
}

TEST (DedoridFrame, RemoveVoicesNotInKeepsOrder)
{
    DedoridFrame f;
    addVoice (f, 10, 50.0f);
    addVoice (f, 11, 51.0f);
    addVoice (f, 12, 52.0f);
    addVoice (f, 13, 53.0f);

    // The ids to keep are in another order than the voices, and 99 does not exist. The survivors
    // stay in the frame's order, 10 before 13, and the unknown id has no effect.
    const std::vector<int> keep { 13, 10, 99 };
    f.RemoveVoicesNotIn (keep);
    ASSERT_EQ (f.voiceCount, 2);
    EXPECT_EQ (f.voices[0].nid, 10);
    EXPECT_EQ (f.voices[1].nid, 13);
    EXPECT_EQ (f.voices[1].pitch.Current(), 53.0f);

    // An empty list means that nothing is kept, not that there is nothing to do.
    f.RemoveVoicesNotIn (std::vector<int> {});
    EXPECT_EQ (f.voiceCount, 0);

    f.AgeVoices(); // nothing to age, nothing breaks
    addVoice (f, 20, 60.0f, 100.0f, 4);
    f.AgeVoices();
    EXPECT_EQ (f.voices[0].age, 5);
}

TEST (DedoridFrame, CopyAndCopyEvents)
{
    DedoridFrame a;
    addVoice (a, 7, 64.0f);
    a.controlChanges.push_back ({ 1, 64 });
    a.controlChanges.push_back ({ 74, 10 });
    a.programChange = 5;
    a.blockMs = 2.9f;
    // An invented address that is compared but never dereferenced. The frame just carries the
    // pointer along and copies it as it is.
    auto* playHead = reinterpret_cast<juce::AudioPlayHead*> (0x1000);
    a.playHead = playHead;

    DedoridFrame b = a;
    EXPECT_EQ (b.voiceCount, 1);
    EXPECT_EQ (b.voices[0].nid, 7);
    ASSERT_EQ (b.controlChanges.size(), 2u);
    EXPECT_NE (b.controlChanges.data(), a.controlChanges.data()); // deep copy
    EXPECT_EQ (b.controlChanges[1].controller, 74u);

    DedoridFrame c;
    c.blockMs = 1.0f;
    // The target comes first, the source second. Control changes and play head are taken over,
    // while voices, program change and block length stay as the target had them.
    DedoridFrame::CopyEvents (c, a);
    EXPECT_EQ (c.playHead, playHead);
    EXPECT_EQ (c.controlChanges.size(), 2u);
    EXPECT_EQ (c.voiceCount, 0);
    EXPECT_EQ (c.programChange, -1);
    EXPECT_EQ (c.blockMs, 1.0f);

    // Copying a frame onto itself must keep the list. A version that emptied the target before
    // reading the source would lose both entries.
    DedoridFrame::CopyEvents (a, a);
    EXPECT_EQ (a.controlChanges.size(), 2u);
    EXPECT_EQ (a.controlChanges[0].value, 64);
}

// Repeats one step's work ten times with allocations counted and expects none: assignment, pushes,
// lookups, event copy, removal and clearing.
TEST (DedoridFrame, SteadyStateOperationsDoNotAllocate)
{
    DedoridFrame source;
    for (int i = 0; i < 8; ++i)
        addVoice (source, 100 + i, 40.0f + i * 3);
    for (int i = 0; i < 4; ++i)
        source.controlChanges.push_back ({ static_cast<std::uint32_t> (i), i });
    DedoridFrame member; // kept as a module member, assigned every step

    // Counting starts before the first assignment, so the member must already have room for the
    // four control changes when it is constructed. The source was filled earlier and does not
    // count.
    tonvexa::test::AllocationCounter counter;
    for (int step = 0; step < 10; ++step)
    {
        member = source;
        for (int i = 0; i < member.voiceCount; ++i)
            member.voices[i].PushValues (0.0f, 50.0f, 10.0f, 0.5f);
        (void) member.FindNearestVoice (55.0f);
        (void) member.FindLoudestVoice();
        (void) member.FindNewestVoice();
        DedoridFrame::CopyEvents (member, source);
        const int keep[] { 101, 104 };
        member.RemoveVoicesNotIn (keep, 2);
        // Clearing at the end of the step puts the next assignment to the test: had the list's
        // memory been released here, it would have to be allocated again.
        member.Clear();
    }
    EXPECT_EQ (counter.count(), 0u);
}

// Four threads draw 5000 ids each at the same time. A counter that is not atomic would hand out
// some ids twice, and the set would end up with fewer than 20000.
TEST (NoteIdCounter, IdsTakenFromSeveralThreadsAreDistinct)
{
    constexpr int threads = 4, perThread = 5000;
    std::vector<std::vector<int>> taken (threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&taken, t] {
            taken[t].reserve (perThread);
            for (int i = 0; i < perThread; ++i)
                taken[t].push_back (TakeNoteId());
        });
    for (auto& w : workers)
        w.join();

    std::set<int> all;
    for (const auto& list : taken)
    {
        // Within one thread the ids can only rise, even though other threads take some of the
        // numbers in between.
        EXPECT_TRUE (std::is_sorted (list.begin(), list.end()));
        all.insert (list.begin(), list.end());
    }
    EXPECT_EQ (all.size(), static_cast<std::size_t> (threads * perThread));
    // Ids begin above 1000, so the smallest one drawn cannot be below 1001, whatever other tests
    // took before.
    EXPECT_GE (*all.begin(), 1001);
}

TEST (DedoridFrameVoice, ScaledCountAndTiltWeight)
{
    Voice v;
    v.age = 7;
    // The age times the factor: 7 × 2.9 = 20.3. That exceeds a limit of 20 but not one of 21.
    EXPECT_FLOAT_EQ (ScaledCount (v, 2.9f), 20.3f);
    EXPECT_TRUE (ScaledCountExceeds (v, 20, 2.9f));
    EXPECT_FALSE (ScaledCountExceeds (v, 21, 2.9f));

    EXPECT_FLOAT_EQ (TiltWeight (5, 0, 10, 0.5f), 1.0f);   // no tilt
    // Here d is how far the value lies between the two bounds: (5 - 0) / 10 = 0.5. The tilt
    // argument is mapped from 0..1 to x = -1..1, so 0.5 means x = 0 and a weight of 1.
    EXPECT_FLOAT_EQ (TiltWeight (5, 0, 10, 1.0f), 0.5f);   // x = 1: d
    EXPECT_FLOAT_EQ (TiltWeight (20, 0, 10, 1.0f), 1.0f);  // d capped at 1
    EXPECT_FLOAT_EQ (TiltWeight (5, 0, 10, 0.0f), 0.5f);   // x = −1: 1 − d
    EXPECT_FLOAT_EQ (TiltWeight (0, 0, 10, 0.0f), 1.0f);

    v.harmonics[3].frequency = 440.0;
    EXPECT_TRUE (v.HasHarmonicNear (441.0, 1.5));
    // The harmonic is exactly 1 Hz away and a tolerance of 1.0 does not accept it, so the distance
    // has to be strictly smaller.
    EXPECT_FALSE (v.HasHarmonicNear (441.0, 1.0));
}

// --- Harmonics and brightness -------------------------------------------------------------------

TEST (VoiceHarmonics, BrightnessOfHarmonicBlocks)
{
    struct Case
    {
        const char* name;
        std::initializer_list<std::pair<int, float>> partials;
        float brightness;
    };
    const Case cases[] = {
        { "silent", {}, 0.0f },
        { "fundamentalOnly", { { 1, 0.8f } }, 0.0f },
        { "eleventhOnly", { { 11, 0.3f } }, 3.5f },
        { "sixthOnly", { { 6, 1.0f } }, 1.0f },
        { "allEqual", { { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 }, { 6, 1 }, { 7, 1 }, { 8, 1 }, { 9, 1 }, { 10, 1 }, { 11, 1 } }, 1.0f },
        { "centredBelowFourth", { { 2, 1.0f }, { 4, 1.0f } }, 0.0f },
    };
    for (const auto& c : cases)
    {
        Voice v;
        setAmplitudes (v.harmonics, c.partials);
        EXPECT_NEAR (v.Brightness(), c.brightness, 1e-6f) << c.name;
        EXPECT_NEAR (HarmonicBrightness (v.harmonics), c.brightness, 1e-6f) << c.name;
        // EstimateBrightness counts partials from 1, so its array has twelve places and slot 0 is
        // spare. The 1000 put there would pull the centre far down if it were read.
        float amplitudes[12] {};
        for (int k = 1; k <= 11; ++k)
            amplitudes[k] = v.harmonics[k - 1].amplitude;
        amplitudes[0] = 1000.0f; // not used
        EXPECT_NEAR (EstimateBrightness (amplitudes), c.brightness, 1e-6f) << c.name;
    }
}

TEST (VoiceHarmonics, HarmonicEnergyOfHeldAmplitudes)
{
    Voice v;
    for (int k = 0; k < 4; ++k)
        v.harmonics[k].heldAmplitude = 0.25f;
    // The square root of the sum, times 200: four times 0.25 is 1, which gives 200. The current
    // amplitudes are still 0, so the result can come only from the held ones.
    EXPECT_FLOAT_EQ (v.HarmonicEnergy(), 200.0f);
}

TEST (VoiceHarmonics, MeasureInterpolatesBinsAndStopsAt20kHz)
{
    // Bins per hertz 0.1 (FFT of 4410 samples at 44100 Hz): partial k of 2000 Hz sits exactly
    // on bin 200·k, so each partial takes that bin alone.
    std::vector<float> spectrum (2300, 0.0f);
    // Partial k gets the value k, so a bin taken from the wrong place shows up as a wrong
    // amplitude.
    for (int k = 1; k <= 11; ++k)
        spectrum[static_cast<std::size_t> (200 * k)] = static_cast<float> (k);
    Harmonic block[11];
    const float energy = MeasureHarmonics (2000.0f, spectrum.data(), 0.1, 2.0, block);
    double sum = 0.0;
    // The loop ends at partial 9, at 18000 Hz. Partial 10 falls on 20000 Hz exactly and is already
    // left out, so the limit is exclusive.
    for (int k = 1; k <= 9; ++k)
    {
        EXPECT_FLOAT_EQ (block[k - 1].amplitude, 2.0f * k) << k;
        EXPECT_EQ (block[k - 1].heldAmplitude, block[k - 1].amplitude);
        EXPECT_DOUBLE_EQ (block[k - 1].frequency, 2000.0 * k);
        sum += 2.0 * k;
    }
    EXPECT_EQ (block[9].amplitude, 0.0f);  // 20000 Hz
    EXPECT_EQ (block[10].amplitude, 0.0f); // 22000 Hz
    // The gain of 2 is part of the sum: 2 × (1 + ... + 9) = 90, and the square root of 90 times
    // 200 is about 1897.
    EXPECT_FLOAT_EQ (energy, static_cast<float> (std::sqrt (sum) * 200.0));

    // A quarter of the way from bin 10 to bin 11: weights 0.75 and 0.25.
    std::vector<float> ramp (300, 0.0f);
    ramp[10] = 4.0f;
    ramp[11] = 8.0f;
    Harmonic one[11];
    // 102.5 Hz × 0.1 is bin 10.25, so the result is 4 × 0.75 + 8 × 0.25 = 5.
    MeasureHarmonics (102.5f, ramp.data(), 0.1, 1.0, one);
    EXPECT_NEAR (one[0].amplitude, 5.0f, 1e-4f);

    // The larger of two spectra, before the gain.
    Voice v;
    v.Start (1, 45, HzToMidi (110.0f), 10.0f, 0.5f, 0, -1);
    std::vector<float> first (3000, 1.0f), second (3000, 3.0f), quiet (3000, 0.5f);
    Harmonic both[11];
    MeasureVoiceHarmonics (v, first.data(), second.data(), 0.2, 0.5, both);
    // The larger spectrum has 3 and the gain is 0.5, giving 1.5. In the next call the first
    // spectrum is the larger one, and 1 × 0.5 = 0.5.
    EXPECT_NEAR (both[0].amplitude, 1.5f, 1e-5f);
    MeasureVoiceHarmonics (v, first.data(), quiet.data(), 0.2, 0.5, both);
    EXPECT_NEAR (both[0].amplitude, 0.5f, 1e-5f);
    // Both the second spectrum and the output block may be null; the energy is returned
    // regardless. Eleven partials of 1 give the square root of 11 times 200, about 663.
    EXPECT_NEAR (MeasureVoiceHarmonics (v, first.data(), nullptr, 0.2, 1.0, nullptr), std::sqrt (11.0) * 200.0, 1e-3);
    // The call above had no block to write to, so this frequency still comes from the measurement
    // before it.
    EXPECT_NEAR (both[0].frequency, 110.0, 1e-3);
}

// A young voice takes over the whole measurement. Later the held amplitudes can fall but not rise,
// so a louder measurement does not make an old note swell.
TEST (VoiceHarmonics, UpdateCopiesYoungNotesThenOnlyLetsValuesFall)
{
    Voice v;
    v.Start (1, 60, 60.0f, 100.0f, 0.5f, 0, -1);
    Harmonic measured[11];
    setAmplitudes (measured, { { 1, 1.0f }, { 2, 0.5f } });
    // Held and current amplitude are made different, so that a whole copy can be told from one
    // that derives the held value from the current one.
    measured[0].heldAmplitude = 2.0f;
    v.UpdateHarmonics (60.2f, 90.0f, measured, 0.9f);
    EXPECT_EQ (v.age, 2);
    EXPECT_EQ (v.harmonics[0].heldAmplitude, 2.0f); // whole copy while young
    EXPECT_EQ (v.brightness.Current(), v.Brightness());
    EXPECT_EQ (v.pitch.Current(), 60.2f);
    EXPECT_EQ (v.inputPitch, 60.2f);

    // These updates run at ages 2 to 9 and are still whole copies. Had one of them applied the
    // decay, the held value would be below 2.0 here and the check for 2.0 × 0.9 would fail.
    while (v.age < 10)
        v.UpdateHarmonics (60.0f, 90.0f, measured, 0.9f);
    ASSERT_EQ (v.age, 10);
    const float oldBrightness = v.brightness.Current();

    // A louder and brighter measurement at age 10: held amplitude follows the decay only,
    // brightness repeats the old value.
    Harmonic louder[11];
    setAmplitudes (louder, { { 1, 1.0f }, { 11, 5.0f } });
    louder[0].heldAmplitude = 10.0f;
    v.UpdateHarmonics (60.0f, 90.0f, louder, 0.9f);
    EXPECT_FLOAT_EQ (v.harmonics[0].heldAmplitude, 2.0f * 0.9f);
    // The current amplitude follows the measurement at this age too; the limit applies to the held
    // one.
    EXPECT_EQ (v.harmonics[0].amplitude, 1.0f);
    EXPECT_EQ (v.harmonics[10].amplitude, 5.0f);
    EXPECT_EQ (v.harmonics[10].heldAmplitude, 0.0f); // min(5, 0 × 0.9)
    EXPECT_EQ (v.brightness.Current(), oldBrightness);
    // The measured block carries no frequencies, so the update must work them out from the pitch:
    // 3 × 261.63 Hz for the third partial of note 60.
    EXPECT_NEAR (v.harmonics[2].frequency, 3.0 * MidiToHz (60.0), 1e-3);

    // A quieter measurement takes over.
    Harmonic quieter[11];
    setAmplitudes (quieter, { { 1, 0.1f } });
    v.UpdateHarmonics (60.0f, 90.0f, quieter, 0.9f);
    // The smaller of the measurement and the decayed value is kept: 0.1 against 1.8 × 0.9 = 1.62.
    EXPECT_EQ (v.harmonics[0].heldAmplitude, 0.1f);
    EXPECT_EQ (v.brightness.Current(), 0.0f);
}

// Follows the whole path from a spectrum through the measurement into the voice. The energy that
// was measured becomes the pressure, replacing the 100 from Start as the newest entry.
TEST (VoiceHarmonics, AnalysePushesTheMeasuredEnergyAsPressure)
{
    std::vector<float> spectrum (5000, 0.0f);
    const float f0 = static_cast<float> (MidiToHz (57.0)); // 220 Hz
    const double binsPerHertz = 8192.0 / 44100.0;
    for (int k = 1; k <= 11; ++k)
    {
        const float p = f0 * static_cast<float> (binsPerHertz) * static_cast<float> (k);
        // Partials rarely fall on a whole bin: 220 Hz lies at about 40.87. Giving both
        // neighbouring bins the same 0.04 makes the interpolated value 0.04 whatever the fraction
        // is.
        spectrum[static_cast<std::size_t> (p)] = 0.04f;
        spectrum[static_cast<std::size_t> (p) + 1] = 0.04f;
    }
    Voice v;
    v.Start (1, 57, 57.0f, 100.0f, 0.5f, 0, -1);
    AnalyseVoiceHarmonics (v, 57.0f, spectrum.data(), static_cast<float> (binsPerHertz), 1.0f, 0.95f);
    // Eleven times 0.04 is 0.44, and its square root times 200 is about 132.7. That is below 1000,
    // so the clamp on pressure does not affect it.
    EXPECT_NEAR (v.pressure.Current(), std::sqrt (11 * 0.04) * 200.0, 0.01);
    EXPECT_NEAR (v.harmonics[0].amplitude, 0.04f, 1e-6f);
    EXPECT_NEAR (v.brightness.Current(), 1.0f, 1e-5f);
    EXPECT_EQ (v.age, 2);
}
} // namespace dedorid_frame_tests
