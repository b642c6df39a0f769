/*
 * Checks how sounding notes are carried from block to block, how a note is admitted to a frame,
 * and how a pair of frames keeps passed and held-back notes apart. Put and Frame turn scripted
 * voices into a DedoridFrame; the tests hand such frames to CarryOverVoices, AdmitVoice or
 * HeldNoteFrames::Process, and Ids reads back which notes remain and in what order. Tests that
 * span several blocks keep using the same target, so what they expect depends on the blocks run
 * before.
 */
#include "framework/DedoridFrame.h"
#include "modules/midi/NoteCarryOver.h"
#include "tests/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace note_carry_over_tests
{
// One scripted voice: id, note, current pitch, current pressure, string and age.
struct Scripted
{
    int nid;
    int note;
    float pitch;
    float pressure;
    int string = -1;
    // An age of 1 marks an onset; a larger age is a note already sounding, which HeldNoteFrames
    // does not admit.
    int age = 1;
    std::uint8_t flag = 0;
    float brightness = 0.5f;
};

// A voice made as a tracker makes it: started at its note, then pushed to reach the age, the
// last push carrying the scripted pitch, pressure and brightness.
void Put (DedoridFrame& frame, const Scripted& s)
{
    auto& v = frame.voices[frame.voiceCount++];
    // The history begins at the whole note with brightness 0.5, so a test can tell these older
    // entries from the scripted values pushed afterwards.
    v.Start (s.nid, s.note, (float) s.note, std::max (s.pressure, 0.001f), 0.5f, s.flag, s.string);
    // One less than the scripted age, because the push below adds one: age 7 is set to 6 here.
    v.age = s.age - 1;
    // The input pitch sits 0.25 above the pitch so that a mix-up of the two shows: pitch 39.7 goes
    // with input pitch 39.95.
    v.PushValues (s.pitch + 0.25f, s.pitch, s.pressure, s.brightness);
    v.SetPressure (s.pressure); // unclamped, as a source may deliver it
    // Each frequency tells both the harmonic and the voice it came from: index 4 of a voice at
    // pitch 50.6 is 550.6.
    for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
        v.harmonics[h] = Harmonic { 100.0 * (h + 1) + s.pitch, s.pressure, s.pressure * 0.5f };
}

DedoridFrame Frame (const std::vector<Scripted>& voices, float blockMs = 2.9f)
{
    DedoridFrame frame;
    for (const auto& s : voices)
        Put (frame, s);
    frame.blockMs = blockMs;
    return frame;
}

std::vector<int> Ids (const DedoridFrame& frame)
{
    std::vector<int> ids;
    for (int i = 0; i < frame.voiceCount; ++i)
        ids.push_back (frame.voices[i].nid);
    return ids;
}

TEST (CarryOverVoices, FollowsLiveNotesAndDropsEndedOnesInTheSameBlock)
{
    // Held: 1, 2, 3, 4. The input has moved 1 and 3 and lost 2 and 4.
    DedoridFrame held = Frame ({ { 1, 40, 40.0f, 50.0f }, { 2, 45, 45.0f, 60.0f }, { 3, 50, 50.0f, 70.0f },
                                 { 4, 55, 55.0f, 80.0f } });
    // The input lists 3 before 1 and gives them ages 7 and 9, so taking over either its order or
    // its ages would fail the checks below.
    const DedoridFrame input = Frame ({ { 3, 50, 50.6f, 0.4f, 2, 7, 0, 0.8f }, { 1, 40, 39.7f, 90.0f, -1, 9 } });

    CarryOverVoices (held, input);

    ASSERT_EQ (Ids (held), (std::vector<int> { 1, 3 })) << "remaining voices keep their order";
    const auto& one = held.voices[0];
    EXPECT_EQ (one.age, 2);
    EXPECT_FLOAT_EQ (one.pitch.Current(), 39.7f);
    EXPECT_FLOAT_EQ (one.inputPitch, 39.95f);
    EXPECT_FLOAT_EQ (one.pressure.Current(), 90.0f);
    const auto& three = held.voices[1];
    EXPECT_FLOAT_EQ (three.pitch.Current(), 50.6f);
    EXPECT_FLOAT_EQ (three.pressure.Current(), 1.0f) << "pressure raised to at least 1";
    EXPECT_FLOAT_EQ (three.brightness.Current(), 0.8f);
    EXPECT_DOUBLE_EQ (three.harmonics[4].frequency, 500.0 + (double) 50.6f);
    // The harmonics come over as delivered: this stays 0.4 although the same voice's pressure was
    // raised to 1.
    EXPECT_FLOAT_EQ (three.harmonics[4].heldAmplitude, 0.4f);
    EXPECT_EQ (three.nid, 3) << "ids are never changed";
}

TEST (CarryOverVoices, AgesOnePerBlockWhileTheInputNoteSounds)
{
    DedoridFrame held = Frame ({ { 7, 60, 60.0f, 30.0f } });
    for (int block = 1; block <= 5; ++block)
    {
        const DedoridFrame input = Frame ({ { 7, 60, 60.0f + 0.1f * (float) block, 30.0f + (float) block, 3, 40 + block } });
        CarryOverVoices (held, input);
        ASSERT_EQ (held.voiceCount, 1);
        EXPECT_EQ (held.voices[0].age, 1 + block) << "the held voice counts its own blocks";
        EXPECT_FLOAT_EQ (held.voices[0].pitch.Current(), 60.0f + 0.1f * (float) block);
        EXPECT_FLOAT_EQ (held.voices[0].pressure.Current(), 30.0f + (float) block);
    }
    CarryOverVoices (held, Frame ({}));
    EXPECT_EQ (held.voiceCount, 0);
}

// One note offered to a full frame. Admission takes notes 2 to 127, strings -1 to 5 and pressures
// up to 10000 inclusive; a pressure below 1 is no reason to refuse, since it is raised to 1.
struct LimitCase
{
    const char* label;
    int note;
    float pressure;
    int string;
    bool admitted;
};

class AdmissionLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P (AdmissionLimits, RefusesNotesOutOfLimitsAfterTheTrim)
{
    const auto& c = GetParam();
    // A full target: the quietest (id 3) goes whether or not the note is then admitted.
    DedoridFrame target;
    for (int i = 0; i < 8; ++i)
        Put (target, { 100 + i, 50 + i, 50.0f + (float) i, i == 3 ? 5.0f : 20.0f + (float) i });
    const DedoridFrame input = Frame ({ { 9, c.note, (float) c.note, c.pressure, c.string } });

    const bool admitted = AdmitVoice (target, input.voices[0]);

    EXPECT_EQ (admitted, c.admitted);
    // The trim takes eight voices to seven and an admitted note makes eight again, so a refused
    // note still costs the target its quietest voice.
    ASSERT_EQ (target.voiceCount, c.admitted ? 8 : 7);
    for (int i = 0; i < target.voiceCount; ++i)
        EXPECT_NE (target.voices[i].nid, 103) << "the quietest voice was trimmed first";
}

// Most cases sit in pairs on either side of a limit. NaN needs its own case because every ordered
// comparison with it is false, so a bare test for "above 10000" would let it in.
INSTANTIATE_TEST_SUITE_P (
    Limits, AdmissionLimits,
    ::testing::Values (LimitCase { "note 1", 1, 50.0f, -1, false }, LimitCase { "note 2", 2, 50.0f, -1, true },
                       LimitCase { "note 127", 127, 50.0f, 0, true }, LimitCase { "note 128", 128, 50.0f, 0, false },
                       LimitCase { "pressure 10000", 60, 10000.0f, 1, true },
                       LimitCase { "pressure above 10000", 60, 10000.5f, 1, false },
                       LimitCase { "pressure NaN", 60, std::numeric_limits<float>::quiet_NaN(), 1, false },
                       LimitCase { "pressure below 1", 60, 0.25f, 1, true },
                       LimitCase { "string 5", 60, 50.0f, 5, true }, LimitCase { "string 6", 60, 50.0f, 6, false },
                       LimitCase { "string -2", 60, 50.0f, -2, false }),
    tonvexa::test::CaseLabel());

struct TrimCase
{
    const char* label;
    // Must hold eight values, as the test indexes 0 to 7 without looking at the size.
    std::vector<float> pressures; // of the eight voices, ids 0..7
    int dropped;
};

class AdmissionTrim : public ::testing::TestWithParam<TrimCase>
{
};

TEST_P (AdmissionTrim, DropsTheQuietestEarliestVoice)
{
    const auto& c = GetParam();
    DedoridFrame target;
    for (int i = 0; i < 8; ++i)
        Put (target, { i, 60, 60.0f, c.pressures[(size_t) i] });
    const DedoridFrame input = Frame ({ { 50, 70, 70.0f, 40.0f } });

    ASSERT_TRUE (AdmitVoice (target, input.voices[0]));

    // The remaining voices close up in their old order and the new note goes to the end.
    std::vector<int> expected;
    for (int i = 0; i < 8; ++i)
        if (i != c.dropped)
            expected.push_back (i);
    expected.push_back (50);
    EXPECT_EQ (Ids (target), expected);
}

// In "below one counts as one" the pressures 0.5, 0.2 and 1 all compare as 1, so the earliest of
// them, id 1, goes although id 3 is the softest.
INSTANTIATE_TEST_SUITE_P (
    Trim, AdmissionTrim,
    ::testing::Values (TrimCase { "lowest in the middle", { 9, 8, 7, 3, 6, 5, 4, 10 }, 3 },
                       TrimCase { "first of equals", { 9, 4, 8, 4, 6, 4, 7, 5 }, 1 },
                       TrimCase { "below one counts as one", { 3, 0.5f, 2, 0.2f, 1, 4, 5, 6 }, 1 },
                       TrimCase { "last", { 9, 8, 7, 6, 5, 4, 3, 2 }, 7 }),
    tonvexa::test::CaseLabel());

TEST (AdmitVoice, AdmittedNoteLeavesAsAnOnsetWithTheInputsIdentity)
{
    DedoridFrame target;
    const DedoridFrame input = Frame ({ { 4321, 64, 64.4f, 0.5f, 4, 12, 1, 0.9f } });

    ASSERT_TRUE (AdmitVoice (target, input.voices[0]));

    ASSERT_EQ (target.voiceCount, 1);
    const auto& v = target.voices[0];
    EXPECT_EQ (v.nid, 4321);
    // The input's age of 12 is not taken over; the note starts anew in the target.
    EXPECT_EQ (v.age, 1);
    EXPECT_EQ (v.note, 64);
    EXPECT_EQ (v.string, 4);
    EXPECT_EQ (v.legato, 1);
    EXPECT_FLOAT_EQ (v.strike, 1.0f) << "strike is the current pressure raised to at least 1";
    EXPECT_FLOAT_EQ (v.pitch.Current(), 64.4f) << "the actual current pitch is the newest entry";
    EXPECT_FLOAT_EQ (v.pitch.Back (1), 64.0f) << "the older entries hold the note";
    EXPECT_FLOAT_EQ (v.pressure.Current(), 1.0f);
    EXPECT_FLOAT_EQ (v.brightness.Current(), 0.9f);
    EXPECT_FLOAT_EQ (v.brightness.Back (1), 0.5f);
    EXPECT_DOUBLE_EQ (v.harmonics[0].frequency, 100.0 + (double) 64.4f);
}

// --- the held-frame pattern ------------------------------------------------------------------

TEST (HeldNoteFrames, RoutesAtTheOnsetAndKeepsTheDecision)
{
    HeldNoteFrames frames;
    bool passHigh = true; // the rule: notes from 60 up pass
    // Captures passHigh by reference, so flipping it later turns the rule round for the blocks
    // that follow.
    auto rule = [&passHigh] (const DedoridFrame::Voice& v) { return passHigh ? v.note >= 60 : v.note < 60; };

    DedoridFrame input = Frame ({ { 1, 55, 55.0f, 40.0f }, { 2, 65, 65.0f, 40.0f } }, 2.5f);
    input.reserved = 0x82;
    input.controlChanges.push_back ({ 7, 99 });
    DedoridFrame* out = frames.Process (input, true, rule);

    ASSERT_EQ (out, &frames.passed);
    EXPECT_EQ (Ids (frames.passed), (std::vector<int> { 2 }));
    EXPECT_EQ (Ids (frames.heldBack), (std::vector<int> { 1 }));
    EXPECT_EQ (frames.PassedCount(), 1);
    for (const DedoridFrame* f : { &frames.passed, &frames.heldBack })
    {
        EXPECT_EQ (f->reserved, 0x82u);
        EXPECT_FLOAT_EQ (f->blockMs, 2.5f);
        ASSERT_EQ (f->controlChanges.size(), 1u);
        EXPECT_EQ (f->controlChanges[0].value, 99);
    }

    // The rule turns round and the filter is switched off: the notes keep their frames, a new
    // onset passes, and a voice of age 2 that neither frame holds is never admitted.
    passHigh = false;
    // Note 1 would now pass, by the rule as well as by the switch, yet stays held back because it
    // was routed at its onset. Note 2 stays passed although the turned rule would hold it. Only
    // note 3, at age 1, is routed now; note 8 is 2 blocks old and in neither frame, so it is left
    // out.
    input = Frame ({ { 1, 55, 55.5f, 40.0f, -1, 2 }, { 2, 65, 65.0f, 40.0f, -1, 2 }, { 3, 50, 50.0f, 40.0f },
                     { 8, 70, 70.0f, 40.0f, -1, 2 } });
    frames.Process (input, false, rule);
    EXPECT_EQ (Ids (frames.passed), (std::vector<int> { 2, 3 }));
    EXPECT_EQ (Ids (frames.heldBack), (std::vector<int> { 1 }));
    EXPECT_FLOAT_EQ (frames.heldBack.voices[0].pitch.Current(), 55.5f) << "held-back notes are kept up to date";
    EXPECT_EQ (frames.PassedCount(), 2);

    // Ended notes leave whichever frame held them.
    input = Frame ({ { 3, 50, 50.0f, 40.0f, -1, 2 } });
    frames.Process (input, true, rule);
    EXPECT_EQ (Ids (frames.passed), (std::vector<int> { 3 }));
    EXPECT_EQ (frames.heldBack.voiceCount, 0);
}
} // namespace note_carry_over_tests
