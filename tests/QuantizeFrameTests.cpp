/*
 * Checks how the quantiser turns gliding input voices into output notes that are held, restruck,
 * refused or released. Each test starts voices in the input frame, pushes one new set of values
 * per step and runs the quantiser. Because the id map ties an input voice's nid to the nid of the
 * output note following it, a step's result depends on the runs before it. The last test also
 * checks that steps after the first do not allocate.
 */
#include "framework/DedoridFrame.h"
#include "framework/QuantizeFrame.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace quantize_frame_tests
{
// A tracker-like input: voices start gliding and are pushed once per step; the quantiser's
// output frame and id map are kept across steps as a module keeps them.
class QuantizeFrameTest : public ::testing::Test
{
protected:
    DedoridFrame input, output;
    NoteIdMap idMap;

    // Adding 0.5 and truncating rounds the pitch to its note, so 60.2 starts as note 60 and 62.5
    // would start as 63. Voices are appended, so the order of starting gives the index that push
    // takes.
    DedoridFrame::Voice& startInput (int nid, float pitch, float strike = 100.0f, int string = -1)
    {
        auto& v = input.voices[input.voiceCount++];
        v.Start (nid, static_cast<int> (pitch + 0.5f), pitch, strike, 0.5f, 0, string);
        return v;
    }

    // The index is a position in the input frame, not a nid, so it shifts when an earlier voice is
    // removed.
    void push (int index, float pitch, float pressure = 80.0f)
    {
        input.voices[index].PushValues (pitch, pitch, pressure, 0.3f);
    }

    // useStrike chooses where a restruck note gets its strike: the input voice's strike when true,
    // its current pressure when false.
    void run (int threshold, bool useStrike = true)
    {
        QuantizeFrame (input, output, threshold, idMap, useStrike);
    }
};

TEST_F (QuantizeFrameTest, ThresholdZeroStrikesANewNoteOnEachSemitone)
{
    startInput (500, 60.2f, 300.0f);
    run (0);
    ASSERT_EQ (output.voiceCount, 1);
    const int firstId = output.voices[0].nid;
    EXPECT_EQ (output.voices[0].note, 60);
    EXPECT_EQ (output.voices[0].age, 1);
    EXPECT_EQ (output.voices[0].pitch.Current(), 60.0f);
    EXPECT_EQ (output.voices[0].strike, 300.0f);
    // The input pitch is not filled in at the onset; it reads 60.4 only once the note has been
    // followed for a step.
    EXPECT_EQ (output.voices[0].inputPitch, 0.0f);
    ASSERT_NE (idMap.Find (500), nullptr);
    EXPECT_EQ (*idMap.Find (500), firstId);

    push (0, 60.4f);
    run (0);
    ASSERT_EQ (output.voiceCount, 1);
    EXPECT_EQ (output.voices[0].nid, firstId);
    EXPECT_EQ (output.voices[0].age, 2);
    EXPECT_EQ (output.voices[0].pitch.Current(), 60.0f); // whole semitones
    EXPECT_EQ (output.voices[0].inputPitch, 60.4f);
    EXPECT_EQ (output.voices[0].pressure.Current(), 80.0f);
    EXPECT_EQ (output.voices[0].brightness.Current(), 0.3f);

    // 60.6 rounds to 61, one semitone from 60 and so beyond a threshold of 0.
    push (0, 60.6f);
    run (0);
    ASSERT_EQ (output.voiceCount, 1); // note 60 released in the same call
    EXPECT_NE (output.voices[0].nid, firstId);
    EXPECT_EQ (output.voices[0].note, 61);
    EXPECT_EQ (output.voices[0].age, 1);
    EXPECT_EQ (output.voices[0].pitch.Current(), 61.0f);
    EXPECT_EQ (output.voices[0].strike, 300.0f); // strike flag: the input's strike
    EXPECT_EQ (*idMap.Find (500), output.voices[0].nid);
}

TEST_F (QuantizeFrameTest, LargerThresholdGlidesUntilItIsCrossed)
{
    startInput (600, 60.2f);
    run (2);
    ASSERT_EQ (output.voiceCount, 1);
    const int id = output.voices[0].nid;
    EXPECT_EQ (output.voices[0].pitch.Current(), 60.2f);

    // 62.49 still rounds to 62, which is 2 semitones from 60 and not beyond the threshold. With a
    // threshold above 0 the output carries the glide itself, not whole semitones.
    for (float p : { 60.4f, 60.6f, 61.5f, 62.4f, 62.49f })
    {
        push (0, p);
        run (2);
        ASSERT_EQ (output.voiceCount, 1);
        EXPECT_EQ (output.voices[0].nid, id) << p;
        EXPECT_EQ (output.voices[0].pitch.Current(), p);
    }

    push (0, 62.5f); // rounds to 63: 3 semitones and 2.5 away from 60
    run (2);
    ASSERT_EQ (output.voiceCount, 1);
    EXPECT_NE (output.voices[0].nid, id);
    EXPECT_EQ (output.voices[0].note, 63);
    EXPECT_EQ (output.voices[0].pitch.Current(), 62.5f);
}

TEST_F (QuantizeFrameTest, RestrikeWithoutStrikeFlagTakesCurrentPressure)
{
    startInput (700, 60.0f, 500.0f);
    run (0);
    // The pressure of 0.25 is far from the input's strike of 500, so the result shows which of
    // them was used.
    push (0, 61.0f, 0.25f);
    run (0, false);
    ASSERT_EQ (output.voiceCount, 1);
    EXPECT_EQ (output.voices[0].note, 61);
    EXPECT_EQ (output.voices[0].strike, 1.0f); // below 1 reads as 1
}

TEST_F (QuantizeFrameTest, RefusedOnsetConsumesAnIdAndIsNeverFollowed)
{
    startInput (800, 60.0f, 0.0f); // strike 0
    // Only the difference counts, as other tests may have moved the counter.
    const int before = NoteIdCounter.load();
    run (0);
    EXPECT_EQ (NoteIdCounter.load(), before + 1);
    EXPECT_EQ (output.voiceCount, 0);
    EXPECT_EQ (idMap.Size(), 0);

    // A crossing to 61 would restrike a followed note; without a map entry nothing sounds.
    push (0, 61.0f);
    run (0);
    EXPECT_EQ (output.voiceCount, 0);
}

TEST_F (QuantizeFrameTest, ReleaseRemovesTheOutputNoteAndItsMapEntry)
{
    startInput (900, 50.0f);
    startInput (901, 55.0f);
    run (0);
    ASSERT_EQ (output.voiceCount, 2);
    const int secondId = output.voices[1].nid;

    input.RemoveVoicesNotIn (std::vector<int> { 901 });
    // Voice 901 has moved up to index 0.
    push (0, 55.0f);
    run (0);
    ASSERT_EQ (output.voiceCount, 1);
    EXPECT_EQ (output.voices[0].nid, secondId);
    EXPECT_EQ (idMap.Size(), 1);
    EXPECT_EQ (idMap.Find (900), nullptr);
}

TEST_F (QuantizeFrameTest, NinthOnsetIsRefusedAndNotFollowed)
{
    for (int i = 0; i < 9; ++i)
        startInput (1000 + i, 40.0f + i);
    run (0);
    EXPECT_EQ (output.voiceCount, 8);
    EXPECT_EQ (idMap.Find (1008), nullptr);

    // The ninth voice, nid 1008 on note 48, is still in the input but must stay silent on later
    // steps too.
    for (int i = 0; i < 9; ++i)
        push (i, 40.0f + i);
    run (0);
    EXPECT_EQ (output.voiceCount, 8);
    EXPECT_FALSE (output.ContainsNote (48));
}

TEST_F (QuantizeFrameTest, EventsFollowTheInputButProgramChangeStays)
{
    input.controlChanges.push_back ({ 64, 127 });
    // A made-up address: the test only compares the pointer.
    input.playHead = reinterpret_cast<juce::AudioPlayHead*> (0x2000);
    input.blockMs = 5.8f;
    input.programChange = 12;
    output.programChange = 3;
    startInput (1100, 64.0f);
    run (0);
    EXPECT_EQ (output.programChange, 3);
    EXPECT_EQ (output.playHead, input.playHead);
    EXPECT_EQ (output.blockMs, 5.8f);
    ASSERT_EQ (output.controlChanges.size(), 1u);
    EXPECT_EQ (output.controlChanges[0].controller, 64u);
}

TEST_F (QuantizeFrameTest, HarmonicsAreCopiedIntoTheFollowedNote)
{
    auto& v = startInput (1200, 45.0f);
    v.harmonics[4].amplitude = 0.7f;
    run (0);
    ASSERT_EQ (output.voiceCount, 1);
    EXPECT_EQ (output.voices[0].harmonics[4].amplitude, 0.7f);
}

TEST_F (QuantizeFrameTest, SteadyStateDoesNotAllocate)
{
    for (int i = 0; i < 6; ++i)
        startInput (1300 + i, 40.0f + 5 * i);
    input.controlChanges.push_back ({ 1, 2 });
    // The first run comes before the counter, so storage set up at the onsets is not counted.
    run (0);
    tonvexa::test::AllocationCounter counter;
    for (int step = 0; step < 50; ++step)
    {
        // The glide ends at 0.05 * 49 = 2.45 semitones: voice 0 goes from 40 to 42.45 and
        // restrikes at about steps 10 and 30. Voices stand 5 semitones apart, so none reaches its
        // neighbour's note.
        for (int i = 0; i < input.voiceCount; ++i)
            push (i, 40.0f + 5 * i + 0.05f * step); // glides across a semitone: restrikes
        run (0);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (output.voiceCount, 6);
}
} // namespace quantize_frame_tests
