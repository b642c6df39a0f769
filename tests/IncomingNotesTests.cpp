/*
 * Plays hand-made MIDI blocks and voice records into the converters that fill a DedoridFrame, then
 * checks the voices, ids and ages that result. In the MIDI tests the messages queue up in one
 * block, and a run converts that block and empties it, so successive runs act as successive blocks
 * over the same frame, channel state and map. The merge tests build source voices directly and
 * pass a list of updated ids. The caller empties that list between steps and may then remove the
 * voices it does not name. Note ids come from a shared counter, so the MIDI tests compare them
 * with values read earlier, not with fixed numbers.
 */
#include "framework/IncomingNotes.h"
#include "tests/TestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace incoming_notes_tests
{
// A caller of ConvertMidiToFrame: the target frame, channel state and channel map are kept
// from block to block.
class ConvertMidiTest : public ::testing::Test
{
protected:
    DedoridFrame frame;
    MidiChannelState channels[kMidiChannelStates];
    NoteChannelMap channelMap;
    juce::MidiBuffer block;
    // Both ranges are in semitones to one side of the wheel's centre: with 12, a wheel at its top
    // raises the pitch by just under 12.
    int bendRange = 2, masterBendRange = 2;
    // Null means no string table, and the voices then carry string -1. A table set here must live
    // until the last run that uses it, since the pointer alone is kept.
    const int* stringChannels = nullptr;

    // The count of events so far serves as the sample position, so the first message lands at 0,
    // the second at 1, and they are read back in the order they were added.
    void add (const juce::MidiMessage& m) { block.addEvent (m, block.getNumEvents()); }

    void run (int format)
    {
        ConvertMidiToFrame (block, frame, channels, channelMap, bendRange, masterBendRange, stringChannels, format);
        // Without this the next run would play the same messages again, and the ages and ids
        // checked after it would be wrong.
        block.clear();
    }
};

TEST_F (ConvertMidiTest, Midi1KeepsSeveralNotesPerChannelAndMatchesNoteOffsByChannel)
{
    add (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    add (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));
    run (MidiFormatMidi1);
    ASSERT_EQ (frame.voiceCount, 2);
    EXPECT_EQ (frame.voices[0].note, 60);
    EXPECT_EQ (frame.voices[0].age, 1);
    // The strike is the note's own velocity, 100, while the pressure below already follows the
    // second note's 90.
    EXPECT_EQ (frame.voices[0].strike, 100.0f);
    EXPECT_EQ (frame.voices[0].legato, 0);
    EXPECT_EQ (frame.voices[0].string, -1);
    EXPECT_EQ (frame.voices[1].note, 64);
    // Both pushed with the channel's state: pressure = the last velocity on the channel.
    EXPECT_EQ (frame.voices[0].pressure.Current(), 90.0f);
    EXPECT_EQ (frame.voices[0].pitch.Current(), 60.0f);
    EXPECT_EQ (frame.voices[0].brightness.Current(), 0.5f);

    // Same note number on another channel: it must not end the note on channel 1, which just grows
    // one step older.
    add (juce::MidiMessage::noteOff (2, 60));
    run (MidiFormatMidi1);
    EXPECT_EQ (frame.voiceCount, 2);
    EXPECT_EQ (frame.voices[0].age, 2);

    add (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0)); // velocity 0 is a note-off
    run (MidiFormatMidi1);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].note, 64);
    EXPECT_EQ (channelMap.Size(), 1);

    // A repeated note-on of a sounding note replaces it on its channel, as legato.
    const int oldId = frame.voices[0].nid;
    add (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 50));
    run (MidiFormatMidi1);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_NE (frame.voices[0].nid, oldId);
    EXPECT_EQ (frame.voices[0].legato, 1);
}

TEST_F (ConvertMidiTest, MultiChannelReplacesTheChannelsNoteAsLegato)
{
    add (juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100));
    add (juce::MidiMessage::noteOn (4, 67, (juce::uint8) 100));
    run (MidiFormatMultiChannel);
    // Taken while the channel-3 note is still at index 0; after the next run that index belongs to
    // another note.
    const int firstId = frame.voices[0].nid;
    add (juce::MidiMessage::noteOn (3, 62, (juce::uint8) 80));
    run (MidiFormatMultiChannel);
    // The old channel-3 voice is taken out and the new one appended, so note 67 moves from index 1
    // to 0 and note 62 lands at 1.
    ASSERT_EQ (frame.voiceCount, 2);
    EXPECT_EQ (frame.voices[0].note, 67); // the channel-4 note keeps its place
    EXPECT_EQ (frame.voices[1].note, 62);
    EXPECT_EQ (frame.voices[1].legato, 1);
    EXPECT_NE (frame.voices[1].nid, firstId);
    EXPECT_EQ (channelMap.Find (firstId), nullptr);
}

TEST_F (ConvertMidiTest, BendPressureAndBrightnessFollowTheChannel)
{
    bendRange = 12;
    add (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100));
    add (juce::MidiMessage::noteOn (5, 70, (juce::uint8) 100));
    run (MidiFormatMultiChannel);

    add (juce::MidiMessage::pitchWheel (2, 16383));
    add (juce::MidiMessage::channelPressureChange (2, 33));
    add (juce::MidiMessage::controllerEvent (2, 74, 127));
    add (juce::MidiMessage::controllerEvent (2, 7, 5)); // ignored
    // Polyphonic aftertouch names its note, and here it ends up in the same pressure value that
    // channel pressure sets for the other voice.
    add (juce::MidiMessage::aftertouchChange (5, 70, 44));
    add (juce::MidiMessage::pitchWheel (5, 8192));
    run (MidiFormatMultiChannel);

    const auto& a = frame.voices[0];
    // 16383 / 8192 is 1.99988, times 12 is 23.9985, less 12 is 11.9985, so the pitch is about
    // 71.9985. The wheel has one step less above its centre than below, which is why it never
    // quite reaches 72.
    EXPECT_NEAR (a.pitch.Current(), 60.0f + 12.0f * 16383.0f / 8192.0f - 12.0f, 1e-4f); // just under 72
    EXPECT_LT (a.pitch.Current(), 72.0f);
    EXPECT_EQ (a.pressure.Current(), 33.0f);
    EXPECT_EQ (a.brightness.Current(), 1.0f);
    // Four messages for channel 2 came in this block, yet the voice aged by one: age counts
    // converted blocks, not messages.
    EXPECT_EQ (a.age, 2);
    const auto& b = frame.voices[1];
    EXPECT_EQ (b.pitch.Current(), 70.0f); // centre: no bend
    EXPECT_EQ (b.pressure.Current(), 44.0f);
    EXPECT_EQ (channels[5].bend, 0.0f);
}

TEST_F (ConvertMidiTest, MpeMasterBendMovesEveryNote)
{
    // The two ranges differ so that a mix-up shows: in MPE format channel 1 is the master and uses
    // this one, while the note channels use 48.
    masterBendRange = 2;
    bendRange = 48;
    add (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100));
    add (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100));
    // (8192 + 4096) / 8192 - 1 is 0.5, and half of 48 semitones is 24.
    add (juce::MidiMessage::pitchWheel (3, 8192 + 4096)); // +24 on channel 3
    add (juce::MidiMessage::pitchWheel (1, 16383));        // just under +2 on every note
    run (MidiFormatMpe);

    const float master = static_cast<float> (2.0 * (16383.0 / 8192.0 - 1.0));
    EXPECT_NEAR (master, 1.99976f, 1e-5f);
    EXPECT_NEAR (frame.voices[0].pitch.Current(), 60.0f + master, 1e-4f);
    EXPECT_NEAR (frame.voices[1].pitch.Current(), 64.0f + 24.0f + master, 1e-4f);

    // The same messages in multi-channel format leave channel 1's bend to channel 1.
    frame.Clear();
    // The channel states are not reset along with the frame and map, so the new note is converted
    // with the same state array that took part in the MPE run.
    channelMap.Clear();
    add (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100));
    run (MidiFormatMultiChannel);
    EXPECT_EQ (frame.voices[0].pitch.Current(), 60.0f);
}

TEST_F (ConvertMidiTest, RefusedNotesStillConsumeAnId)
{
    // The frame is empty here, so the note is not refused for want of room.
    add (juce::MidiMessage::noteOn (1, 1, (juce::uint8) 100));
    int before = NoteIdCounter.load();
    run (MidiFormatMidi1);
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), before + 1);

    // Notes 40 to 47 fill the frame on a single channel, which MIDI 1 format allows. Note 90 then
    // finds no place, and its id is used up all the same.
    for (int i = 0; i < 8; ++i)
        add (juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 100));
    run (MidiFormatMidi1);
    ASSERT_EQ (frame.voiceCount, 8);
    add (juce::MidiMessage::noteOn (1, 90, (juce::uint8) 100));
    before = NoteIdCounter.load();
    run (MidiFormatMidi1);
    EXPECT_EQ (frame.voiceCount, 8);
    EXPECT_FALSE (frame.ContainsNote (90));
    EXPECT_EQ (NoteIdCounter.load(), before + 1);
}

TEST_F (ConvertMidiTest, StringChannelsGiveTheHighestMatchingString)
{
    // The index is the string and the value its channel. Channel 3 stands at indexes 2 and 3 and
    // the higher one wins; channel 9 is not in the table, so its note gets -1.
    const int table[6] { 1, 2, 3, 3, 5, 6 };
    stringChannels = table;
    add (juce::MidiMessage::noteOn (3, 50, (juce::uint8) 100));
    add (juce::MidiMessage::noteOn (9, 52, (juce::uint8) 100));
    run (MidiFormatMultiChannel);
    ASSERT_EQ (frame.voiceCount, 2);
    EXPECT_EQ (frame.voices[0].string, 3);
    EXPECT_EQ (frame.voices[1].string, -1);
}

TEST_F (ConvertMidiTest, VoicesNotFromMidiKeepTheirPitchAndAge)
{
    frame.AddVoice (77, 2, 55, 0.5f, 0);
    // A pitch between two notes: had the run worked it out again from note 55, it would read 55.0
    // and the check below would fail.
    frame.voices[0].SetPitch (55.3f);
    run (MidiFormatMidi1);
    run (MidiFormatMidi1);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].age, 2);
    EXPECT_EQ (frame.voices[0].pitch.Current(), 55.3f);
    EXPECT_EQ (frame.voices[0].pressure.Current(), 1.0f); // at least 1
    EXPECT_EQ (frame.voices[0].brightness.Current(), 0.5f);
}

TEST_F (ConvertMidiTest, StaleMapEntriesOfClearedFramesDoNotBlockNewNotes)
{
    // The caller empties its frame without clearing the map, many times over.
    for (int round = 0; round < 20; ++round)
    {
        // The same channels and notes return in each round, so new note-ons meet whatever the
        // earlier rounds left in the map; 80 ids pass through in total.
        for (int i = 0; i < 4; ++i)
            add (juce::MidiMessage::noteOn (1 + i, 60 + i, (juce::uint8) 100));
        run (MidiFormatMultiChannel);
        ASSERT_EQ (frame.voiceCount, 4) << round;
        frame.Clear();
    }
}

TEST_F (ConvertMidiTest, SteadyStateDoesNotAllocate)
{
    juce::MidiBuffer prepared;
    // Room is reserved before the counter is made, so that the buffer's own growth is not counted
    // against the conversion.
    prepared.ensureSize (1024);
    tonvexa::test::AllocationCounter counter;
    for (int step = 0; step < 40; ++step)
    {
        prepared.clear();
        const int note = 40 + step % 20;
        prepared.addEvent (juce::MidiMessage::noteOn (1 + step % 4, note, (juce::uint8) 100), 0);
        prepared.addEvent (juce::MidiMessage::pitchWheel (1 + step % 4, 8192 + step * 10), 1);
        // Ends the note begun two steps earlier: step 5 releases note 43 on channel 4, which step
        // 3 started. At steps 20 and 21 the note numbers have wrapped and the release matches
        // nothing; the held note goes when its channel gets a new one.
        prepared.addEvent (juce::MidiMessage::noteOff (1 + (step + 2) % 4, note - 2), 2);
        ConvertMidiToFrame (prepared, frame, channels, channelMap, 2, 2, nullptr, MidiFormatMultiChannel);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// --- Merges ---------------------------------------------------------------------------------------

TEST (MidiNotesToFrame, AddsNewSourceNotesAndFollowsHeldOnes)
{
    DedoridFrame source, target;
    std::vector<int> updated;

    auto& onset = source.voices[source.voiceCount++];
    onset.Start (5001, 60, 60.3f, 50.0f, 0.5f, 1, 2);
    auto& old = source.voices[source.voiceCount++];
    old.Start (5002, 62, 62.0f, 50.0f, 0.5f, 0, 1);
    // The extra push is what makes this voice too old to be taken over, although the target has
    // never seen its id.
    old.PushValues (62.0f, 62.0f, 50.0f, 0.5f); // age 2: not added

    MidiNotesToFrame (target, source, updated);
    ASSERT_EQ (target.voiceCount, 1);
    const auto& v = target.voices[0];
    EXPECT_EQ (v.nid, 5001);
    EXPECT_EQ (v.age, 1); // added at 0, then one step
    EXPECT_EQ (v.note, 60);
    EXPECT_EQ (v.string, 2);
    EXPECT_EQ (v.legato, 1);
    EXPECT_EQ (v.pitch.Current(), 60.3f);
    EXPECT_EQ (updated, std::vector<int> { 5001 });

    // Next step: the source voice moves on; the target follows and lists it again.
    onset.PushValues (60.0f, 130.0f, 0.2f, 0.9f);
    onset.harmonics[0].amplitude = 0.25f;
    onset.string = 4;
    updated.clear();
    // On the way to the target the pushed pitch of 130 is held to 127 and the pressure of 0.2
    // raised to 1, while the input pitch of 60 arrives as it was.
    MidiNotesToFrame (target, source, updated);
    ASSERT_EQ (target.voiceCount, 1);
    EXPECT_EQ (target.voices[0].age, 2);
    EXPECT_EQ (target.voices[0].pitch.Current(), 127.0f);
    EXPECT_EQ (target.voices[0].pressure.Current(), 1.0f);
    EXPECT_EQ (target.voices[0].brightness.Current(), 0.9f);
    EXPECT_EQ (target.voices[0].inputPitch, 60.0f);
    EXPECT_EQ (target.voices[0].string, 4);
    EXPECT_EQ (target.voices[0].harmonics[0].amplitude, 0.25f);
    EXPECT_EQ (updated, std::vector<int> { 5001 });

    // The source drops it: not listed, so the caller's removal ends it.
    source.voiceCount = 0;
    // An id left over from the previous step would count as updated and keep the dropped voice
    // alive in the removal below.
    updated.clear();
    MidiNotesToFrame (target, source, updated);
    target.RemoveVoicesNotIn (updated);
    EXPECT_EQ (target.voiceCount, 0);
}

// A network record that a datagram could carry.
DedoridFrame::Voice goodRecord()
{
    DedoridFrame::Voice r;
    // Age 1 after Start, so an empty target accepts it. The pressure of 300 is deliberate in
    // effect: a valid record is not bound to the MIDI range of 0 to 127.
    r.Start (7001, 64, 64.2f, 300.0f, 0.6f, 0, 3);
    return r;
}

struct BadRecordCase
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // Damages one field of a good record. As a plain function pointer it takes lambdas without
    // captures only.
    void (*spoil) (DedoridFrame::Voice&);
};

class NetworkRecordTest : public ::testing::TestWithParam<BadRecordCase> {};

TEST_P (NetworkRecordTest, BadRecordIsIgnored)
{
    DedoridFrame target;
    std::vector<int> updated;
    auto record = goodRecord();
    NetworkNotesToFrame (target, record, updated); // the good note is sounding
    ASSERT_EQ (target.voiceCount, 1);
    // A full copy, so that age and history position can be compared after the bad record: either
    // one moving would mean that values had been pushed.
    const DedoridFrame before = target;

    GetParam().spoil (record);
    updated.clear();
    NetworkNotesToFrame (target, record, updated);
    EXPECT_TRUE (updated.empty());
    ASSERT_EQ (target.voiceCount, 1);
    EXPECT_EQ (target.voices[0].age, before.voices[0].age);
    EXPECT_EQ (target.voices[0].pitch.index, before.voices[0].pitch.index);

    // Nor is a bad record with a fresh id added.
    DedoridFrame empty;
    // With a new id, age 1 and an empty target, nothing but the spoiled field is left to keep the
    // record out.
    record.nid = 7002;
    NetworkNotesToFrame (empty, record, updated);
    EXPECT_EQ (empty.voiceCount, 0);
}

// The string cases sit just outside the range: -2 is below the -1 that means no string, and 6 is
// one past the last of six strings. The NaN and infinity cases go through the setters, so there
// the value is bad and not the index.
INSTANTIATE_TEST_SUITE_P (NetworkNotesToFrame, NetworkRecordTest,
    ::testing::Values (
        BadRecordCase { "pitchIndexNegative", [] (DedoridFrame::Voice& r) { r.pitch.index = -1; } },
        BadRecordCase { "pitchIndex20", [] (DedoridFrame::Voice& r) { r.pitch.index = 20; } },
        BadRecordCase { "pressureIndexHuge", [] (DedoridFrame::Voice& r) { r.pressure.index = 1 << 30; } },
        BadRecordCase { "brightnessIndex25", [] (DedoridFrame::Voice& r) { r.brightness.index = 25; } },
        BadRecordCase { "explainedIndexNegative", [] (DedoridFrame::Voice& r) { r.explained.index = -7; } },
        BadRecordCase { "string6", [] (DedoridFrame::Voice& r) { r.string = 6; } },
        BadRecordCase { "stringMinus2", [] (DedoridFrame::Voice& r) { r.string = -2; } },
        BadRecordCase { "pitchNaN", [] (DedoridFrame::Voice& r) { r.SetPitch (std::numeric_limits<float>::quiet_NaN()); } },
        BadRecordCase { "pitchInfinite", [] (DedoridFrame::Voice& r) { r.SetPitch (std::numeric_limits<float>::infinity()); } },
        BadRecordCase { "pressureNaN", [] (DedoridFrame::Voice& r) { r.SetPressure (std::numeric_limits<float>::quiet_NaN()); } },
        BadRecordCase { "brightnessInfinite", [] (DedoridFrame::Voice& r) { r.SetBrightness (-std::numeric_limits<float>::infinity()); } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (NetworkNotesToFrame, GoodRecordsAddAndUpdate)
{
    DedoridFrame target;
    std::vector<int> updated;
    auto record = goodRecord();
    NetworkNotesToFrame (target, record, updated);
    ASSERT_EQ (target.voiceCount, 1);
    EXPECT_EQ (target.voices[0].nid, 7001);
    EXPECT_EQ (target.voices[0].age, 1);
    EXPECT_EQ (target.voices[0].string, 3);
    EXPECT_EQ (target.voices[0].pitch.Current(), 64.2f);
    EXPECT_EQ (updated, std::vector<int> { 7001 });

    // Now at age 2, the record is still accepted because the target already holds its id; the
    // stranger below has the same age and is turned away.
    record.PushValues (64.0f, 65.0f, 200.0f, 0.4f);
    updated.clear();
    NetworkNotesToFrame (target, record, updated);
    EXPECT_EQ (target.voices[0].age, 2);
    EXPECT_EQ (target.voices[0].pitch.Current(), 65.0f);
    EXPECT_EQ (updated, std::vector<int> { 7001 });

    // A record of age 2 the target does not hold is not added.
    auto stranger = goodRecord();
    stranger.nid = 7003;
    stranger.PushValues (64.0f, 64.0f, 1.0f, 0.5f);
    updated.clear();
    NetworkNotesToFrame (target, stranger, updated);
    EXPECT_EQ (target.voiceCount, 1);
    EXPECT_TRUE (updated.empty());
}
} // namespace incoming_notes_tests
