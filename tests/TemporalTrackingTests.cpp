#include "SearchFixture.h"

#include "framework/DedoridFrame.h"
#include "recognition/STFT.h"
#include "recognition/TemporalTracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

using tonvexa::test::SearchFixture;

namespace temporal_tracking_tests
{
// Scripted hops of the tracking against one hand-made search: every note 28..88 has a grid
// slot at its exact pitch (or at a chosen offset) and a measured harmonic row.
class Script
{
public:
    explicit Script(int singleVoice = 0) : singleVoiceMode(singleVoice)
    {
        for (int n = 36; n <= 88; ++n)
            fx.Slot(n, SearchFixture::F0Bins(static_cast<float>(n)), 1.0f);
        fx.Finish();
        SetRow(1.0f);
    }

    // Moves a note's grid slot to a fractional pitch.
    void SlotAt(int note, float pitch, float strength = 1.0f)
    {
        fx.Slot(note, SearchFixture::F0Bins(pitch), strength);
    }

    void SetRow(float value)
    {
        for (auto& row : amps)
            for (float& a : row)
                a = value;
    }

    // One hop with the given final set; every member gets the given hypothesis age.
    void Hop(std::initializer_list<int> notes, int age)
    {
        NoteSet set = 0;
        for (int n : notes)
        {
            set |= NoteSetBit(n);
            ages[n] = static_cast<std::uint8_t>(age);
        }
        tracking.Update(frame, set, ages, nullptr, SearchFixture::kBinHz, nullptr, singleVoiceMode, 0, *fx, amps, 0,
                        44100, nullptr);
    }

    const DedoridFrame::Voice* VoiceOn(int note) const
    {
        for (int i = 0; i < frame.voiceCount; ++i)
            if (frame.voices[i].note == note)
                return &frame.voices[i];
        return nullptr;
    }

    SearchFixture fx;
    TemporalTracking tracking;
    DedoridFrame frame;
    std::uint8_t ages[92] = {};
    float amps[92][12] = {};
    int singleVoiceMode = 0;
};
} // namespace temporal_tracking_tests

TEST(TemporalTracking, VoiceStartsContinuesAndEnds)
{
    temporal_tracking_tests::Script s;
    s.Hop({40}, 1);
    ASSERT_EQ(s.frame.voiceCount, 1);
    const DedoridFrame::Voice& v = s.frame.voices[0];
    const int nid = v.nid;
    EXPECT_EQ(v.note, 40);
    EXPECT_EQ(v.age, 1);
    EXPECT_EQ(v.string, 0);
    EXPECT_EQ(v.pitch.Current(), 40.0f);
    EXPECT_EQ(v.harmonics[0].heldAmplitude, 1.0f);
    EXPECT_FLOAT_EQ(v.pressure.Current(), 110.0f);
    EXPECT_FLOAT_EQ(v.strike, 110.0f);

    s.SlotAt(40, 40.2f);
    s.Hop({40}, 2);
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_EQ(v.nid, nid);
    EXPECT_EQ(v.age, 2);
    EXPECT_NEAR(v.pitch.Current(), 40.2f, 0.01f);
    EXPECT_EQ(v.explained.Current(), -5.0f); // the general path keeps its initial confidence
    EXPECT_NEAR(v.harmonics[2].frequency, 3.0 * MidiToHz(40.2), 0.01);

    s.Hop({}, 0);
    EXPECT_EQ(s.frame.voiceCount, 0);
}

TEST(TemporalTracking, ReStruckNoteRestartsWithANewId)
{
    temporal_tracking_tests::Script s;
    for (int age = 1; age <= 4; ++age)
        s.Hop({40}, age);
    ASSERT_EQ(s.frame.voices[0].age, 4);
    const int nid = s.frame.voices[0].nid;
    s.Hop({40}, 2);
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_NE(s.frame.voices[0].nid, nid);
    EXPECT_EQ(s.frame.voices[0].age, 1);
    EXPECT_EQ(s.frame.voices[0].note, 40);
}

TEST(TemporalTracking, NinthNoteUsesUpAnIdWithoutAVoice)
{
    temporal_tracking_tests::Script s;
    s.Hop({40, 42, 44, 46, 48, 50, 52, 54, 56}, 1);
    ASSERT_EQ(s.frame.voiceCount, 8);
    const int last = s.frame.voices[7].nid;
    EXPECT_EQ(s.frame.voices[7].note, 54);
    EXPECT_EQ(s.VoiceOn(56), nullptr);
    s.Hop({42, 44, 46, 48, 50, 52, 54, 60}, 2);
    ASSERT_NE(s.VoiceOn(60), nullptr);
    EXPECT_EQ(s.VoiceOn(60)->nid, last + 2);
}

TEST(TemporalTracking, HeldAmplitudesRiseYoungAndFallOld)
{
    temporal_tracking_tests::Script s;
    s.SetRow(2.0f);
    s.Hop({45}, 1);
    EXPECT_EQ(s.VoiceOn(45)->harmonics[0].heldAmplitude, 2.0f);
    s.SetRow(1.0f);
    s.Hop({45}, 2);
    EXPECT_EQ(s.VoiceOn(45)->harmonics[0].heldAmplitude, 2.0f); // ages 2..5 only rise
    s.SetRow(3.0f);
    for (int age = 3; age <= 5; ++age)
        s.Hop({45}, age);
    EXPECT_EQ(s.VoiceOn(45)->harmonics[0].heldAmplitude, 3.0f);
    s.SetRow(0.0f);
    const float expected[3] = {2.7f, 2.43f, 2.187f};
    for (int i = 0; i < 3; ++i)
    {
        s.Hop({45}, 6 + i);
        EXPECT_NEAR(s.VoiceOn(45)->harmonics[0].heldAmplitude, expected[i], 1e-5f);
    }
    s.SetRow(5.0f);
    s.Hop({45}, 9);
    EXPECT_NEAR(s.VoiceOn(45)->harmonics[4].heldAmplitude, 2.187f, 1e-5f); // never rises when old
    EXPECT_NEAR(s.VoiceOn(45)->pressure.Current(), 10.0f * 11.0f * 2.187f, 1e-3f);
}

TEST(TemporalTracking, StringsAreReassignedOnlyWhenVoicesStartOrEnd)
{
    temporal_tracking_tests::Script s;
    s.Hop({48, 52, 55}, 1);
    EXPECT_EQ(s.VoiceOn(48)->string, 1);
    EXPECT_EQ(s.VoiceOn(52)->string, 2);
    EXPECT_EQ(s.VoiceOn(55)->string, 3);
    s.frame.voices[0].string = 5;
    s.Hop({48, 52, 55}, 2);
    EXPECT_EQ(s.VoiceOn(48)->string, 5); // only continuing: untouched
    s.Hop({48, 52}, 3);
    EXPECT_EQ(s.VoiceOn(48)->string, 1); // a voice ended: reassigned
}

TEST(TemporalTracking, SingleVoiceBendsContinueAndFarNotesStartAnew)
{
    temporal_tracking_tests::Script s(2);
    s.Hop({45}, 1);
    ASSERT_EQ(s.frame.voiceCount, 1);
    const int nid = s.frame.voices[0].nid;
    s.frame.voices[0].SetPitch(45.3f);
    s.SlotAt(45, 45.3f);
    s.Hop({45}, 2);
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_EQ(s.frame.voices[0].nid, nid);
    EXPECT_EQ(s.frame.voices[0].note, 45);
    EXPECT_NEAR(s.frame.voices[0].pitch.Current(), 45.3f, 0.01f);
    EXPECT_GE(s.frame.voices[0].explained.Current(), 0.0f);

    s.Hop({50}, 3);
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_EQ(s.frame.voices[0].note, 50);
    EXPECT_NE(s.frame.voices[0].nid, nid);

    s.Hop({}, 0);
    EXPECT_EQ(s.frame.voiceCount, 0);
}

TEST(TemporalTracking, SingleVoiceReStrikeAndSemitoneJump)
{
    temporal_tracking_tests::Script s(2);
    for (int age = 1; age <= 8; ++age)
        s.Hop({45}, age);
    int nid = s.frame.voices[0].nid;
    s.Hop({45}, 3); // voice age 8 against hypothesis age 3: struck again
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_NE(s.frame.voices[0].nid, nid);
    nid = s.frame.voices[0].nid;

    for (int age = 4; age <= 10; ++age)
        s.Hop({45}, age);
    // A slide onto the next semitone: the voice bends while its pitch moves, and once it sits
    // steady on the new semitone, against the steady old pitch, a new note starts.
    s.SlotAt(45, 45.5f);
    s.Hop({45}, 11);
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_EQ(s.frame.voices[0].nid, nid);
    EXPECT_NEAR(s.frame.voices[0].pitch.Current(), 45.5f, 0.01f);
    s.fx.Slot(45, 0.0f, -10000.0f);
    s.SlotAt(46, 46.0f);
    s.Hop({45}, 12);
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_EQ(s.frame.voices[0].nid, nid);
    EXPECT_NEAR(s.frame.voices[0].pitch.Current(), 46.0f, 0.01f);
    s.Hop({45}, 13);
    ASSERT_EQ(s.frame.voiceCount, 1);
    EXPECT_NE(s.frame.voices[0].nid, nid);
    EXPECT_EQ(s.frame.voices[0].note, 45);

}

TEST(RefineNotePitch, NeighbourSlotsAndTolerance)
{
    SearchFixture fx;
    fx.Slot(45, SearchFixture::F0Bins(45.2f), 2.0f).Slot(46, SearchFixture::F0Bins(45.6f), 3.0f);
    // Slot 46 lies within 4 % of 45 and is stronger.
    RefinedPitch r = RefineNotePitch(*fx, 45.0f, 0, 0.04f);
    EXPECT_NEAR(r.pitch, 45.6f, 0.01f);
    EXPECT_EQ(r.strength, 3.0f);
    // Far from every slot: nothing.
    r = RefineNotePitch(*fx, 60.0f, 0, 0.04f);
    EXPECT_EQ(r.pitch, 0.0f);
    EXPECT_EQ(r.strength, 0.0f);
    // With a huge tolerance the strongest of the three slots wins.
    r = RefineNotePitch(*fx, 46.0f, 0, 5000.0f);
    EXPECT_NEAR(r.pitch, 45.6f, 0.01f);
}

TEST(NoteSetConfidence, ExplainedAgainstNearbyUnexplainedRegions)
{
    SearchFixture fx;
    fx.Note(45, {2.0f}).Note(60, {2.0f}).Finish();
    EXPECT_EQ(NoteSetConfidence(*fx, 0), 0.0f);
    // Each region of the fixture covers the bins up to the midpoints; 45 explains its own
    // region, 60's region is unexplained and within six regions.
    const float c = NoteSetConfidence(*fx, SearchFixture::Set({45}));
    EXPECT_NEAR(c, 0.5f, 1e-6f);
    EXPECT_EQ(NoteSetConfidence(*fx, SearchFixture::Set({45, 60})), 1.0f);
}

TEST(RefinePeriod, FindsTheLagOfAPeriodicFrameAndKeepsTheEstimateWithoutOne)
{
    // A sine of period 100.4 samples: the refined period lands within half a sample / k.
    STFT stft(1152, 8192, 8);
    std::vector<float> block(1152);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.1f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * static_cast<double>(i) / 100.4));
    stft.Push(block.data(), 1152, 1.0f);
    EXPECT_NEAR(RefinePeriod(stft, 99.0f), 100.4f, 0.2f);

    // A frame so loud that no lag scores below the start value: the estimate stays as it was
    // (a period of 0 would turn into an infinite pitch).
    std::uint32_t state = 7u;
    for (float& x : block)
    {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    stft.Push(block.data(), 1152, 100.0f);
    EXPECT_EQ(RefinePeriod(stft, 99.0f), 99.0f);
}
