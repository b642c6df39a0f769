/*
 * Drives BaseMOD with scripted notes and a voice that outputs the ramps it is handed, so the left
 * channel shows the sum of the voice levels and the right channel the cutoff. Tests change the
 * script or a knob's node, run a block, and then read the voice entries and the block. Voices come
 * from a pool filled at construction, and a released note keeps its entry until its level has
 * decayed. Entries therefore outlive the notes in the frame, and several tests depend on that.
 */
#include "modules/synth/BaseMOD.h"
#include "tests/SynthFilterFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tonvexa::test::AllocationCounter;
using tonvexa::test::SynthFilterFixture;

namespace
{
// A constant generator: the level ramp on the left, the cutoff ramp on the right.
class ConstantVoice final : public BaseMOD::GeneratorVoice
{
public:
    void SetParameters (const DedoridFrame::Voice*, double, int, int, float, float, float, float glide) noexcept override
    {
        lastGlide = glide;
    }
    void RenderSample (float* out, double, double) noexcept override
    {
        out[0] = 0.0f;
        out[1] = 0.0f;
    }
    void RenderBlock (const DedoridFrame::Voice*, StereoBuffer& buffer, const float* level, const float* cutoff,
                      int count) noexcept override
    {
        // Adds instead of overwriting, so voices that share the buffer sum: three at level 0.8
        // read 2.4 on the left.
        for (int i = 0; i < count; ++i)
        {
            buffer.left[i] += level[i];
            buffer.right[i] += cutoff[i];
        }
        ++blocks;
    }
    // Pool voices exist before the notes they play, so the note number arrives here; the tests
    // read it back to see which note an entry was started with.
    void Restart (const DedoridFrame::Voice& v) noexcept override
    {
        note = v.note;
        blocks = 0;
    }

    int note = 0;
    int blocks = 0;
    float lastGlide = 0.0f;
};

class TestMOD final : public BaseMOD
{
public:
    // Filling the pool calls the virtual CreateVoice. During the base constructor that call would
    // not reach this class's override, so the pool is made here, once the base is complete.
    TestMOD (ModuleAPI& api, bool eq = false) : BaseMOD (api, eq, 0) { MakeVoicePool(); }
    std::unique_ptr<GeneratorVoice> CreateVoice (const DedoridFrame::Voice&) override
    {
        ++made;
        return std::make_unique<ConstantVoice>();
    }
    // The static cast holds because CreateVoice above makes nothing but ConstantVoice objects.
    static const ConstantVoice& Voice (const VoiceEntry& e) { return static_cast<const ConstantVoice&> (*e.voice); }
    int made = 0;
};

struct BaseMODFixture : SynthFilterFixture
{
    TestMOD* mod = nullptr;

    BaseMODFixture()
    {
        mod = &Make<TestMOD>();
        // The decay and cutoff figures in the tests below assume this rate of 44100 Hz and blocks
        // of 128 samples.
        mod->Prepare (0, 44100, 128);
        SetNode (BaseMOD::kPressure, 0.8f); // plain levels, independent of the note's pressure
        SetNode (BaseMOD::kBrightness, 0.0f);
    }

    float LeftSum (int i) const { return block.stereo->left[i]; }
};
} // namespace

TEST (BaseMOD, DefaultsCaptionsAndSlotSettings)
{
    SynthFilterFixture f;
    auto& m = f.Make<TestMOD>();
    EXPECT_EQ (m.made, BaseMOD::kPoolSize) << "the pool is filled at construction";
    EXPECT_EQ (m.pluginKind, 1);
    struct Row
    {
        int index;
        const char* caption;
        std::uint32_t type;
        float value;
    };
    // A value of -1 means that only the caption and type are checked, because these nodes follow a
    // note dimension instead of holding a fixed number.
    const Row rows[] = {
        { 0, "", ModulationNode::Scalar, 1.0f },          { 2, "STRIKE", ModulationNode::Strike, -1.0f },
        { 3, "PRESSURE", ModulationNode::Pressure, -1.0f }, { 4, "BRIGHTNESS", ModulationNode::Brightness, -1.0f },
        { 5, "GLIDE", ModulationNode::Scalar, 0.5f },      { 6, "MORPH", ModulationNode::Scalar, 0.0f },
        { 7, "AMP", ModulationNode::Scalar, 1.0f },        { 9, "RELEASE", ModulationNode::Scalar, 0.06f },
    };
    for (const auto& r : rows)
    {
        EXPECT_STREQ (m.Caption (r.index), r.caption) << r.index;
        EXPECT_EQ (f.Stored()[r.index].type, r.type) << r.index;
        if (r.value >= 0.0f)
            EXPECT_FLOAT_EQ (f.Stored()[r.index].StoredValue(), r.value) << r.index;
    }
    EXPECT_STREQ (m.Caption (1), "");
    EXPECT_STREQ (m.Caption (8), "");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (f.player->SlotSetting (SynthFilterFixture::kSlot, i), 6) << i;
    PanelLayout layout;
    EXPECT_EQ (m.GetPanelLayout (layout).width, 3.0f);
    EXPECT_EQ (layout.KindByte(), 255);

    // With the second constructor argument set, MORPH appears at index 2, where the plain module
    // has STRIKE.
    SynthFilterFixture g;
    EXPECT_STREQ (g.Make<TestMOD> (true).Caption (2), "MORPH");
}

TEST (BaseMOD, ReleaseKnobText)
{
    struct Case
    {
        float v;
        const char* text;
    };
    // The text is five times the knob value with one decimal: 0.06 gives 0.3 s, and 0.21 gives
    // 1.05, shown as 1.1 s.
    for (const Case c : { Case { 0.06f, "0.3s" }, Case { 0.0f, "0.0s" }, Case { 1.0f, "5.0s" },
                          Case { 0.5f, "2.5s" }, Case { 0.21f, "1.1s" } })
        EXPECT_EQ (BaseMOD::ReleaseText (c.v), c.text) << c.v;
}

TEST (BaseMOD, ThreeNotesGiveThreeEntriesInAscendingIdAndTheirSum)
{
    BaseMODFixture f;
    f.script.Strike (30, 64, 100.0f);
    f.script.Strike (10, 52, 100.0f);
    f.script.Strike (20, 57, 100.0f);
    f.Run();
    ASSERT_EQ (f.mod->EntryCount(), 3);
    // The script's ids 30, 10 and 20 are not the entries' ids: sorted by script id, the notes
    // would read 52, 57, 64 and not 64, 52, 57.
    for (int i = 1; i < 3; ++i)
        EXPECT_LT (f.mod->Entry (i - 1).noteId, f.mod->Entry (i).noteId);
    std::vector<int> notes;
    for (int i = 0; i < 3; ++i)
        notes.push_back (TestMOD::Voice (f.mod->Entry (i)).note);
    EXPECT_EQ (notes, (std::vector<int> { 64, 52, 57 })) << "the quantiser numbers the onsets in frame order";
    for (int i : { 0, 64, 127 })
        EXPECT_NEAR (f.LeftSum (i), 3 * 0.8f, 1e-5) << i;
    // Knob 3 is PRESSURE, so its activity is the 0.8 the fixture set and not the sum of the three
    // voices.
    EXPECT_NEAR (f.mod->KnobActivity (3), 0.8f, 1e-6);
}

TEST (BaseMOD, BendOfFiveStartsANewVoiceThreeGlides)
{
    BaseMODFixture f;
    f.script.Strike (1, 60, 100.0f);
    f.Run();
    ASSERT_EQ (f.mod->EntryCount(), 1);
    const int first = f.mod->Entry (0).noteId;

    f.script.Next();
    f.script.Glide (1, 63.0f);
    f.Run();
    ASSERT_EQ (f.mod->EntryCount(), 1) << "3 semitones glide";
    EXPECT_EQ (f.mod->Entry (0).noteId, first);
    EXPECT_FLOAT_EQ (f.mod->Entry (0).pitch, 63.0f);

    f.script.Next();
    // The distance counts from the struck note 60, not from the last pitch: 65 is only 2 semitones
    // above the 63 reached before, yet it starts a new voice.
    f.script.Glide (1, 65.0f);
    f.Run();
    ASSERT_EQ (f.mod->EntryCount(), 2) << "5 semitones from the note strike a new one";
    EXPECT_EQ (f.mod->Entry (0).noteId, first);
    EXPECT_TRUE (f.mod->Entry (0).released);
    EXPECT_FALSE (f.mod->Entry (1).released);
    EXPECT_EQ (TestMOD::Voice (f.mod->Entry (1)).note, 65);
}

TEST (BaseMOD, ReleaseDecaysToOnePercentInTheReleaseTimeAndIsRemovedTheBlockAfter)
{
    BaseMODFixture f;
    f.script.Strike (1, 60, 100.0f);
    f.Run();
    f.script.Release (1);
    // The factor per sample that reaches one hundredth after the release time: ln 100 / (2646 + 1)
    // = 0.0017398, and exp of its negative is 0.998262. The added 1 keeps the divisor above zero
    // at a release of 0.
    const double decay = std::exp (-std::log (100.0) / (0.06 * 44100.0 + 1.0));
    EXPECT_NEAR (decay, 0.998262, 1e-6);

    int blocks = 0;
    bool below = false;
    // From 0.8 the level is about 0.001004 after 30 blocks and 0.000803 after 31, so the entry is
    // still listed after block 31 and gone after block 32. The limit of 100 only stops the loop if
    // an entry is never removed.
    while (f.mod->EntryCount() > 0 && blocks < 100)
    {
        f.Run();
        ++blocks;
        if (f.mod->EntryCount() == 0)
        {
            EXPECT_TRUE (below) << "removed only in the block after it fell below 0.001";
            break;
        }
        const auto& e = f.mod->Entry (0);
        EXPECT_TRUE (e.released);
        EXPECT_NEAR (e.level, 0.8 * std::pow (decay, 128.0 * blocks), 1e-6 * 0.8);
        // The stored level is the ramp's value at the block's last sample, so the next block can
        // continue from it without a step.
        EXPECT_NEAR (f.LeftSum (127), e.level, 1e-6);
        below = e.level < 0.001;
    }
    const double samples = 0.06 * 44100.0;
    EXPECT_NEAR (std::pow (decay, samples), 0.01, 0.0001);
    EXPECT_EQ (f.mod->EntryCount(), 0);
}

TEST (BaseMOD, SwitchedOffPassesTheBlockAndReleasesEveryVoice)
{
    BaseMODFixture f;
    f.script.Strike (1, 60, 100.0f);
    f.script.Strike (2, 67, 100.0f);
    f.Run();
    ASSERT_EQ (f.mod->EntryCount(), 2);

    // 0.3 already counts as off, so the switch node does not need to be exactly 0.
    f.SetNode (BaseMOD::kSwitch, 0.3f);
    f.script.Next();
    auto& mono = f.Mono();
    // A known mono signal: had the module rendered, the block would have become stereo and the
    // 0.25 would be lost.
    for (int i = 0; i < 128; ++i)
        mono.samples[i] = 0.25f;
    f.Run();
    EXPECT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::Mono);
    EXPECT_EQ (f.block.mono->samples[100], 0.25f);
    ASSERT_EQ (f.mod->EntryCount(), 2);
    EXPECT_TRUE (f.mod->Entry (0).released && f.mod->Entry (1).released);
    // Switching off marks the voices released but leaves their levels where they are, so the decay
    // only begins once the module is on again.
    const double held = f.mod->Entry (0).level;
    f.Run();
    EXPECT_EQ (f.mod->Entry (0).level, held) << "nothing decays while off";

    f.SetNode (BaseMOD::kSwitch, 1.0f);
    // The frame is emptied before switching on; otherwise the two notes still in it could start
    // again beside the released entries.
    f.script.frame.voiceCount = 0;
    f.Run();
    EXPECT_LT (f.mod->Entry (0).level, held) << "switched on, the released voices decay";
}

TEST (BaseMOD, BrightnessSetsTheCutoffBetweenTheNoteAndNote128)
{
    for (float b : { 0.0f, 1.0f, 0.5f })
    {
        BaseMODFixture f;
        f.SetNode (BaseMOD::kBrightness, b);
        f.script.Strike (1, 57, 100.0f);
        f.Run();
        // Brightness interpolates in semitones, not in hertz: 0.5 gives note 57 + 71 x 0.5 = 92.5.
        // The result is divided by the sample rate, so brightness 0 on note 57 (220 Hz) gives
        // about 0.00499.
        const double expected = MidiToHz (57.0 + (128.0 - 57.0) * b) / 44100.0;
        EXPECT_NEAR (f.block.stereo->right[50], expected, 1e-6 * expected) << b;
    }
}

TEST (BaseMOD, SteadyNotesAllocateNothing)
{
    BaseMODFixture f;
    int nid = 1;
    f.script.Strike (nid++, 60, 100.0f);
    f.Run();
    // Counting starts after the first note has been rendered, so allocations made while setting up
    // do not count.
    AllocationCounter counter;
    f.RunChangingNotes (200, 6, nid);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
}

TEST (BaseMOD, KnobTexturesShowCaptionsAndTheReleaseText)
{
    SynthFilterFixture f;
    auto& m = f.Make<TestMOD>();
    struct Case
    {
        int index;
        const char* text;
    };
    for (const Case c : { Case { 2, "STRIKE" }, Case { 3, "PRESSURE" }, Case { 4, "BRIGHTNESS" }, Case { 5, "GLIDE" },
                          Case { 7, "AMP" }, Case { 9, "RELEASE" }, Case { 9, "0.3s" } })
    {
        Texture* t = m.knobTextures[c.index];
        ASSERT_NE (t, nullptr);
        // Cleared first, so the text found below must come from this DrawKnob call.
        t->Clear();
        m.DrawKnob (c.index, t, true); // hovered: the value text is shown
        EXPECT_TRUE (t->FindText (c.text)) << c.index << " " << c.text;
    }
}

TEST (BaseMOD, NotesBeyondThePoolAreNotStarted)
{
    BaseMODFixture f;
    // A release of 1 needs 44100 samples to fall to one hundredth. The first round decays for 8
    // blocks, 1024 samples, and is still near 0.72, so no entry leaves while the pool fills.
    f.SetNode (BaseMOD::kRelease, 1.0f); // released voices stay for seconds
    int nid = 1;
    // Four rounds of eight notes (the quantiser's most), each released before the next round:
    // 32 entries fill the pool.
    for (int round = 0; round < 4; ++round)
    {
        f.script.frame.voiceCount = 0;
        f.Run();
        for (int k = 0; k < 8; ++k)
            f.script.Strike (nid++, 40 + round * 8 + k, 100.0f);
        f.Run();
    }
    ASSERT_EQ (f.mod->EntryCount(), BaseMOD::kPoolSize);
    f.script.frame.voiceCount = 0;
    f.Run();
    // Note 90 lies outside the notes 40 to 71 used by the rounds, so finding it in an entry could
    // only mean that it was started after all.
    f.script.Strike (nid++, 90, 100.0f);
    f.Run();
    EXPECT_EQ (f.mod->EntryCount(), BaseMOD::kPoolSize) << "a note beyond the pool is not started";
    for (int i = 0; i < f.mod->EntryCount(); ++i)
        EXPECT_NE (TestMOD::Voice (f.mod->Entry (i)).note, 90);
}

TEST (BaseMOD, PanelRegistersTheDimensionKnobsInOneColumnLitByActivity)
{
    BaseMODFixture f;
    f.script.Strike (1, 60, 100.0f);
    f.Run();
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (600, 200);
    MouseState away;
    away.x = away.y = -1000;
    f.api->ResetDrawList();
    f.mod->Render (panel, away, loop);
    // Holds pointers into the API's list of spots, so nothing may be drawn or reset while they are
    // in use.
    std::vector<const ParameterSpot*> column;
    for (const auto& spot : f.api->GetParameterSpots())
        if (spot.parameter >= 2 && spot.parameter <= 5)
            column.push_back (&spot);
    ASSERT_EQ (column.size(), 4u);
    const float rows[4] = { 0.11f, 0.33f, 0.55f, 0.77f };
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& s = column[k]->sprite;
        EXPECT_EQ (column[k]->parameter, 2 + (int) k);
        EXPECT_EQ (column[k]->setting, 6) << "the highlight's slot setting";
        EXPECT_NEAR (s.x + s.w / 2, column[0]->sprite.x + column[0]->sprite.w / 2, 0.5f) << "one column";
        // Rows are 0.22 of the height apart and centred 0.11 below their top: on 200 pixels the
        // centres are 44, 88, 132 and 176.
        EXPECT_NEAR (s.y + s.h / 2, (rows[k] + 0.11f) * 200.0f, 0.5f) << k;
        // The knob's texture is drawn on its spot, lit by the knob's activity.
        bool drawn = false;
        for (const auto& sprite : f.api->GetSprites())
            if (sprite.texture == f.mod->knobTextures[2 + k] && std::abs (sprite.x - s.x) < 0.5f)
            {
                drawn = true;
                // The fourth knob, GLIDE, is expected unlit; the other three carry their activity
                // as the sprite's depth.
                EXPECT_FLOAT_EQ (sprite.depth, k == 3 ? 0.0f : f.mod->KnobActivity (2 + (int) k)) << k;
            }
        EXPECT_TRUE (drawn) << k;
    }
}
