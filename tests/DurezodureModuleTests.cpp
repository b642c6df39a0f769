// The "Durezodure" sound-stage preview: frames and audio untouched, nothing saved, its panel's
// caption, pucks and trails by the occupancy of player 0's slots, recording a dragged trail and
// replaying it with the transport.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "framework/SlotRecord.h"
#include "modules/audio/expression/DurezodureModule.h"
#include "patch/ByteBuffer.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/HostApiFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace durezodure_tests
{
using Durezodure::DurezodureModule;

// A host with one DurezodureModule in slot 30, driven frame by frame through a scripted mouse.
// Tests create it as a local object, so occupancy, trails and the transport position start anew in
// each. Within a test they carry over from one Frame call to the next, and the order of calls is
// part of what is tested.
struct Stage : tonvexa::test::HostApiFixture
{
    static constexpr int kSlot = 30;
    // Must stay above module: members are built in declaration order, and the module's constructor
    // receives this object. On destruction the module goes first.
    SecretModuleAPI slotApi { *api, kSlot };
    std::unique_ptr<DurezodureModule> module = std::make_unique<DurezodureModule> (slotApi, *engine);
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (800, 200);

    Stage() { module->SetupPanel ("Durezodure"); }

    // A slot counts as occupied when its moduleId is not 0. No module is created for it; 7000 +
    // slot just gives each slot a distinct id.
    void Fill (int slot, bool filled) { player->GetSlotRecord (slot).moduleId = filled ? 7000 + slot : 0; }
    // Replay depends on the transport's block index alone, so a test can jump to any phase without
    // running audio blocks.
    void SetPhase (int blocks) { engine->GetTransport().blockIndex = blocks; }

    // One frame; `at` is a stage position (y up) or none.
    std::vector<Sprite> Frame (const PointF* at = nullptr, bool down = false, bool press = false)
    {
        MouseState mouse;
        // Off the panel, so a frame without a position neither hovers over nor grabs anything.
        // With the button up as well, a plain Frame() also ends a drag.
        mouse.x = -100;
        mouse.y = -100;
        if (at != nullptr)
        {
            // Turns a stage fraction into whole window pixels and flips y: 0.6 up becomes 0.4 of
            // the height down. The rounding means a recorded point can differ slightly from the
            // one asked for, hence the tolerances below.
            const Sprite stage = DurezodureModule::StageOf (panel);
            mouse.x = (int) std::lround (stage.x + at->x * stage.w);
            mouse.y = (int) std::lround (stage.y + (1.0f - at->y) * stage.h);
        }
        mouse.buttonDown = down ? 1 : 0;
        // Set only on the first frame of a drag; later frames hold buttonDown alone.
        mouse.pressed = press ? 1 : 0;
        // Without this the returned sprites would include those of earlier frames, and counts of
        // pucks and lines would be wrong.
        slotApi.ResetDrawList();
        module->Render (panel, mouse, loop);
        return slotApi.GetSprites();
    }

    std::vector<Sprite> Pucks (const std::vector<Sprite>& sprites, int k)
    {
        return tonvexa::test::QuadsShowing (sprites, module->knobTextures[k]);
    }
    static std::vector<Sprite> Lines (const std::vector<Sprite>& sprites)
    {
        std::vector<Sprite> out;
        for (const auto& s : sprites)
            if (s.kind == Sprite::lineStrip || s.kind == Sprite::lineStripXY)
                out.push_back (s);
        return out;
    }
};

TEST (DurezodureModule, PassesFramesAndAudioAndSavesNothing)
{
    Stage f;
    auto& m = *f.module;
    m.Prepare (0, 48000, 128);
    DedoridFrame frame;
    frame.Clear();
    tonvexa::test::AddTestVoice (frame, 1, 52, 30.0f);
    const DedoridFrame before = frame;
    EXPECT_EQ (m.Process (&frame), &frame);
    DedoridAudioBlock block (128);
    StereoBuffer* st = block.MakeStereo();
    // The left channel is the negative of the right, so swapped, mixed or scaled channels would
    // show. Sample 100, for example, holds about 0.1 on the right and -0.1 on the left.
    for (int i = 0; i < 128; ++i)
        st->left[i] = -(st->right[i] = 0.001f * (float) i);
    EXPECT_EQ (m.ProcessAudio (&block, &frame), &frame);
    EXPECT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Stereo);
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_EQ (st->right[i], 0.001f * (float) i);
        ASSERT_EQ (st->left[i], -0.001f * (float) i);
    }
    EXPECT_EQ (frame.voiceCount, before.voiceCount);
    EXPECT_EQ (frame.voices[0].nid, before.voices[0].nid);
    ByteBuffer out;
    // Nothing saved means both a false result and an untouched buffer.
    EXPECT_FALSE (m.Save (out));
    EXPECT_EQ (out.ToString(), "");
    PanelLayout layout;
    EXPECT_EQ (m.GetPanelLayout (layout).width, 4.0f);
}

TEST (DurezodureModule, ReplayReturnsToTheFirstPointEvery2nMinus1Blocks)
{
    XYPadState trail;
    EXPECT_EQ (DurezodureModule::AnimatedPosition (trail, 17).x, 0.5f) << "no points: the centre";
    // Covers the shortest trail, whose period is 1, and 256, the most points a trail keeps.
    for (int n : { 1, 2, 3, 7, 256 })
    {
        trail.StartTrail (nullptr);
        for (int i = 0; i < n; ++i)
            trail.Append ((float) i / 256.0f, 1.0f - (float) i / 256.0f);
        for (int k = 0; k < 4; ++k)
        {
            // One cycle runs forward over n points and back over n - 1, so it lasts 2n - 1 blocks.
            // For n = 256 the phases tried are 0, 511, 1022 and 1533. Only point 0 is (0, 1), so
            // no other point could pass.
            const PointF p = DurezodureModule::AnimatedPosition (trail, k * (2 * n - 1));
            EXPECT_EQ (p.x, 0.0f) << n << " " << k;
            EXPECT_EQ (p.y, 1.0f) << n << " " << k;
        }
    }
    // Three points: forward, then backward.
    trail.StartTrail (nullptr);
    for (int i = 0; i < 3; ++i)
        trail.Append (0.1f * (float) i, 0.5f);
    // The cycle for three points is 0 1 2 1 0. The first point ends one cycle and starts the next,
    // so it shows for two blocks running, while the far end shows for one.
    const int expected[] = { 0, 1, 2, 1, 0, 0, 1, 2, 1, 0 };
    for (int phase = 0; phase < 10; ++phase)
        EXPECT_FLOAT_EQ (DurezodureModule::AnimatedPosition (trail, phase).x, 0.1f * (float) expected[phase]) << phase;
}

TEST (DurezodureModule, CaptionAlwaysPucksOnlyWhileTheFirstSlotHoldsAModule)
{
    Stage f;
    EXPECT_TRUE (f.module->GetCaptionTexture()->FindText ("INCOMPLETE/PREVIEW"));

    struct Case
    {
        const char* what;
        bool slot0;
        int pucks; // pucks drawn
    };
    for (const Case c : { Case { "empty first slot", false, 0 }, Case { "filled first slot", true, 3 } })
    {
        f.Fill (0, c.slot0);
        const auto sprites = f.Frame();
        int drawn = 0;
        for (int k = 0; k < 3; ++k)
            drawn += (int) f.Pucks (sprites, k).size();
        EXPECT_EQ (drawn, c.pucks) << c.what;
        const auto caption = tonvexa::test::QuadsShowing (sprites, f.module->GetCaptionTexture());
        // Checked in both cases: the caption must appear exactly once, whether or not the pucks
        // do.
        ASSERT_EQ (caption.size(), 1u) << c.what;
        const Sprite expected = Sprite::At (f.panel, 0.25f, 0.14f, 0.5f, 0.15f);
        EXPECT_NEAR (caption[0].x, expected.x, 0.5f);
        EXPECT_NEAR (caption[0].w, expected.w, 0.5f);
        EXPECT_EQ (caption[0].colour.r, 176);
        EXPECT_EQ (caption[0].colour.g, 176);
        EXPECT_EQ (caption[0].colour.b, 0);
    }
    // The pucks at their starting places on the stage.
    const auto sprites = f.Frame();
    const Sprite stage = DurezodureModule::StageOf (f.panel);
    const float startX[3] = { 0.3f, 0.5f, 0.7f };
    for (int k = 0; k < 3; ++k)
    {
        const auto puck = f.Pucks (sprites, k);
        ASSERT_EQ (puck.size(), 1u) << k;
        EXPECT_NEAR (puck[0].x + 0.5f * puck[0].w, stage.x + startX[k] * stage.w, 1.0f) << k;
        EXPECT_NEAR (puck[0].y + 0.5f * puck[0].h, stage.y + 0.5f * stage.h, 1.0f) << k;
    }
}

TEST (DurezodureModule, DraggingPuckZeroRecordsAndReplaysItsTrail)
{
    Stage f;
    f.Fill (0, true);
    const PointF start { 0.3f, 0.5f };

    // No module in slots 1..99: puck 0 cannot be selected.
    f.Frame (&start, true, true);
    f.Frame (&start, true);
    EXPECT_EQ (f.module->GetSelectedPuck(), -1);
    // The refused press leaves the trail with its single starting point.
    EXPECT_EQ (f.module->GetPuck (0).trail.Count(), 1);
    f.Frame();

    // With the first slot empty, a selected puck records nothing.
    f.Fill (7, true);
    f.Fill (0, false);
    f.Frame (&start, true, true);
    const PointF moved { 0.5f, 0.6f };
    f.Frame (&moved, true);
    EXPECT_EQ (f.module->GetPuck (0).trail.Count(), 0) << "selection resets the trail";
    EXPECT_FALSE (f.module->GetPuck (0).trail.active);
    f.Frame();
    f.Fill (0, true);

    // A press that releases after one point (puck 0 now stands at the centre, its trail empty):
    // the private nodes are not made trail nodes.
    const PointF centre { 0.5f, 0.5f };
    f.Frame (&centre, true, true);
    EXPECT_EQ (f.module->GetSelectedPuck(), 0);
    f.Frame();
    EXPECT_EQ (f.module->GetPuck (0).trail.Count(), 1);
    EXPECT_NE (f.module->GetPrivateNode (0).type, (std::uint32_t) ModulationNode::TablePairFirst);
    EXPECT_EQ (f.module->GetSelectedPuck(), -1);

    // A drag of 300 frames keeps the latest 256 points; the puck is hidden while recording and
    // its whole trail is drawn.
    const PointF at0 = DurezodureModule::AnimatedPosition (f.module->GetPuck (0).trail, 0);
    f.Frame (&at0, true, true);
    std::vector<Sprite> sprites;
    for (int i = 0; i < 300; ++i)
    {
        const PointF p { 0.2f + 0.002f * (float) i, 0.3f + 0.001f * (float) i };
        sprites = f.Frame (&p, true);
    }
    // A reference into the module, so the checks after the release see the trail's later state.
    const auto& trail = f.module->GetPuck (0).trail;
    EXPECT_EQ (trail.Count(), 256);
    EXPECT_TRUE (trail.active);
    EXPECT_TRUE (f.Pucks (sprites, 0).empty());
    ASSERT_FALSE (f.Lines (sprites).empty());
    EXPECT_EQ (f.Lines (sprites)[0].Lines().count, 256);
    EXPECT_NEAR (trail.Points()[0], 0.2f + 0.002f * 44, 0.003f) << "the oldest 44 points were dropped";

    // Released: the private nodes replay the trail; the puck follows the transport.
    f.Frame();
    EXPECT_FALSE (trail.active);
    EXPECT_EQ (f.module->GetPrivateNode (0).type, (std::uint32_t) ModulationNode::TablePairFirst);
    EXPECT_EQ (f.module->GetPrivateNode (1).type, (std::uint32_t) ModulationNode::TablePairSecond);
    // The node's source is compared with the trail's own point array, so the trail has to stay in
    // place while the node replays it.
    EXPECT_EQ (f.module->GetPrivateNode (0).source, trail.Points());
    EXPECT_EQ (f.module->GetPrivateNode (0).period, 256);

    const Sprite stage = DurezodureModule::StageOf (f.panel);
    // With 256 points the cycle is 511 blocks. Phase 100 is on the way forward, 300 is on the way
    // back at point 510 - 300 = 210, 511 is point 0 again, and 1000 is 489 blocks into the second
    // cycle, at point 21.
    for (int phase : { 0, 100, 300, 511, 1000 })
    {
        f.SetPhase (phase);
        sprites = f.Frame();
        const PointF p = DurezodureModule::AnimatedPosition (trail, phase);
        const auto puck = f.Pucks (sprites, 0);
        ASSERT_EQ (puck.size(), 1u) << phase;
        EXPECT_NEAR (puck[0].x + 0.5f * puck[0].w, stage.x + p.x * stage.w, 1.0f) << phase;
        EXPECT_NEAR (puck[0].y + 0.5f * puck[0].h, stage.y + (1.0f - p.y) * stage.h, 1.0f) << phase;
        // The drawn part of the trail has its own cycle of 257 blocks, not the puck's 511. Phase
        // 100 shows 100 points, 300 shows 43, 511 shows 254 and 1000 shows 229.
        const int shown = std::min (phase % 257, 256);
        int lineCount = 0;
        for (const auto& l : f.Lines (sprites))
            lineCount = std::max (lineCount, l.Lines().count);
        // A line needs at least two points, so a count of 0 or 1 draws none.
        EXPECT_EQ (lineCount, shown > 1 ? shown : 0) << phase;
    }
}

TEST (DurezodureModule, PanelDrawingAllocatesNothingOnTheAudioPath)
{
    Stage f;
    f.module->Prepare (0, 48000, 128);
    DedoridAudioBlock block (128);
    block.MakeMono();
    DedoridFrame frame;
    frame.Clear();
    // Counting starts after setup, so allocations made by Prepare and the block are left out.
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        frame.Clear();
        // Ten blocks with a voice alternate with ten without, so notes starting and ending are
        // covered as well as steady playing.
        if (b % 20 < 10)
            tonvexa::test::AddTestVoice (frame, b + 1, 40 + b % 30, 40.0f);
        f.module->Process (&frame);
        f.module->ProcessAudio (&block, &frame);
    }
    EXPECT_EQ (counter.count() + counter.frees(), 0u);
}
} // namespace durezodure_tests
