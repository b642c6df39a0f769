#include <gtest/gtest.h>

#include "modules/midi/XYPadModule.h"
#include "patch/ByteBuffer.h"
#include "render/MouseState.h"
#include "tests/SlotFixture.h"
#include "tests/TestRenderLoop.h"

#include <cmath>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// "XY Pad": values while dragging, gestures replayed per note, the trail's limits and the
// hand-over of recorded nodes.
namespace xy_pad_module_tests
{
using tonvexa::test::TestRenderLoop;
using N = ModulationNode;

struct Fixture : tonvexa::test::SlotFixture
{
    static constexpr int kSlot = 9;
    static constexpr int kConsumer = 10;
    std::unique_ptr<XYPadModule> module = nullptr;
    TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (600, 500);

    Fixture() : SlotFixture (kSlot)
    {
        module = std::make_unique<XYPadModule> (*api);
        module->Prepare (0, 48000, 128);
        Publish();
    }
    ~Fixture() { module.reset(); }

    // Output p (0 X, 1 Y) as a cabled parameter of another slot reads it for a voice of `age`.
    float Read (int p, int age)
    {
        mother->LinkParameters (kSlot, p, kConsumer, p);
        Publish();
        DedoridFrame::Voice voice;
        voice.Start (1, 60, 60.0f, 80.0f, 0.5f, 0, 0);
        voice.age = age;
        return mother->GetModulatedParameter (kConsumer, p, &voice, false);
    }

    MouseState At (float fx, float fy, bool down, bool pressed)
    {
        const Sprite pad = XYPadModule::PadOf (panel);
        MouseState mouse;
        mouse.x = (int) std::floor (pad.x + std::clamp (fx, 0.0f, 0.999f) * pad.w);
        mouse.y = (int) std::floor (pad.y + (1.0f - std::clamp (fy, 0.001f, 1.0f)) * pad.h);
        mouse.buttonDown = down ? 1 : 0;
        mouse.pressed = pressed ? 1 : 0;
        return mouse;
    }

    void Frame (const MouseState& mouse)
    {
        api->ResetDrawList();
        module->Render (panel, mouse, loop);
    }

    // A drag of n frames along the diagonal, then the release.
    void Gesture (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float t = n > 1 ? (float) i / (float) (n - 1) : 0.0f;
            Frame (At (t, t, true, i == 0));
        }
        Frame (At (0.5f, 0.5f, false, false));
    }
};

TEST (XYPadModule, NewPadReadsOne)
{
    Fixture f;
    EXPECT_EQ (f.Read (0, 1), 1.0f);
    EXPECT_EQ (f.Read (1, 1), 1.0f);
    EXPECT_EQ (f.api->GetSlotSetting (Fixture::kSlot, 0), 5);
    EXPECT_EQ (f.api->GetSlotSetting (Fixture::kSlot, 1), 5);
    ByteBuffer out;
    EXPECT_FALSE (f.module->Save (out));
    EXPECT_EQ (out.used, 0) << "nothing is saved";
}

TEST (XYPadModule, DragFromLowerLeftToUpperRightRaisesBoth)
{
    Fixture f;
    float lastX = -1.0f, lastY = -1.0f;
    for (int i = 0; i <= 20; ++i)
    {
        const float t = (float) i / 20.0f;
        f.Frame (f.At (t, t, true, i == 0));
        const float x = f.Read (0, 1), y = f.Read (1, 1);
        EXPECT_NEAR (x, t, 0.01f) << i;
        EXPECT_NEAR (y, t, 0.01f) << i;
        EXPECT_GT (x, lastX);
        EXPECT_GT (y, lastY);
        lastX = x, lastY = y;
        EXPECT_EQ (f.Stored (Fixture::kSlot)[0].type, N::Scalar) << "plain values while held";
    }
}

TEST (XYPadModule, GestureReplaysPerNoteAge)
{
    Fixture f;
    f.Gesture (100);
    ASSERT_EQ (f.module->Trail().Count(), 100);
    EXPECT_EQ (f.Stored (Fixture::kSlot)[0].type, N::TablePairFirst);
    EXPECT_EQ (f.Stored (Fixture::kSlot)[1].type, N::TablePairSecond);
    const float* points = f.module->Trail().Points();
    struct Case
    {
        int age, point;
    };
    for (const auto& c : { Case { 1, 1 }, Case { 100, 0 }, Case { 101, 1 }, Case { 150, 50 } })
    {
        EXPECT_FLOAT_EQ (f.Read (0, c.age), points[2 * c.point]) << c.age;
        EXPECT_FLOAT_EQ (f.Read (1, c.age), points[2 * c.point + 1]) << c.age;
    }
    // The recorded draw list: the whole trail over the pad (value 1 at the top edge) in a light
    // colour, and both knobs registered for cables.
    f.Frame (f.At (0.5f, 0.5f, false, false));
    const auto& sprites = f.api->GetSprites();
    int strips = 0;
    for (size_t i = 1; i < sprites.size(); ++i)
        if (sprites[i].kind == Sprite::lineStripXY && sprites[i].Lines().points == points)
        {
            EXPECT_EQ (sprites[i].Lines().count, 100);
            EXPECT_EQ (sprites[i].Lines().yScale, -1.0f);
            EXPECT_EQ (sprites[i].Lines().yOffset, 1.0f);
            EXPECT_GT (sprites[i].colour.g, 128);
            EXPECT_EQ (sprites[i - 1].x, XYPadModule::PadOf (f.panel).x);
            ++strips;
        }
    EXPECT_EQ (strips, 1) << "no note plays the gesture: only the whole trail";
    int knobs = 0;
    for (const auto& spot : f.api->GetParameterSpots())
        knobs += spot.slot == Fixture::kSlot && (spot.parameter == 0 || spot.parameter == 1) ? 1 : 0;
    EXPECT_EQ (knobs, 2);

    // Runs of values are not played (one point per block).
    float run[4] {};
    DedoridFrame::Voice voice;
    voice.age = 5;
    EXPECT_FALSE (f.Live (Fixture::kSlot)[0].EvaluateWithNote (&voice, run, 4, 0, 48000.0f, 0.0f));
    EXPECT_TRUE (f.Live (Fixture::kSlot)[0].EvaluateWithNote (&voice, run, 1, 0, 48000.0f, 0.0f));
}

TEST (XYPadModule, TrailKeepsTheLast256Points)
{
    Fixture f;
    f.Gesture (300);
    ASSERT_EQ (f.module->Trail().Count(), 256);
    const float first = (float) 44 / 299.0f; // frames 44 .. 299 stay
    EXPECT_NEAR (f.module->Trail().Points()[0], first, 0.01f);
    EXPECT_NEAR (f.module->Trail().Points()[2 * 255], 1.0f, 0.01f);
}

// A press discards the previous gesture: X and Y turn plain before the new trail starts, and
// the new trail is written where the published nodes do not read.
TEST (XYPadModule, PressStartsANewTrailBesideThePlayedOne)
{
    Fixture f;
    f.Gesture (10);
    const ModulationNode played = f.Stored (Fixture::kSlot)[0];
    ASSERT_EQ (played.type, N::TablePairFirst);
    const std::vector<float> before (played.source, played.source + 20);
    f.Frame (f.At (0.9f, 0.1f, true, true));
    EXPECT_EQ (f.Stored (Fixture::kSlot)[0].type, N::Scalar);
    EXPECT_NE (f.module->Trail().Points(), played.source);
    EXPECT_EQ (f.module->Trail().Count(), 1);
    EXPECT_EQ (std::vector<float> (played.source, played.source + 20), before) << "the played trail is untouched";
    for (int i = 0; i < 5; ++i)
        f.Frame (f.At (0.9f, 0.1f + 0.1f * (float) i, true, false));
    EXPECT_EQ (std::vector<float> (played.source, played.source + 20), before);

    // A gesture of one point leaves X and Y at that point.
    f.Frame (f.At (0.5f, 0.5f, false, false));
    f.Frame (f.At (0.3f, 0.7f, true, true));
    f.Frame (f.At (0.3f, 0.7f, false, false));
    EXPECT_EQ (f.Stored (Fixture::kSlot)[0].type, N::Scalar);
    EXPECT_NEAR (f.Read (0, 5), 0.3f, 0.01f);
    EXPECT_NEAR (f.Read (1, 5), 0.7f, 0.01f);
    // A recorded node with no points has no value (never a division by zero).
    ModulationNode empty = played;
    empty.period = 0;
    DedoridFrame::Voice voice;
    voice.age = 3;
    EXPECT_EQ (empty.EvaluateForNote (&voice, 0, 48000.0f, 0.0f), 0.0f);
}
// For a ThreadSanitizer build (not run in CI): gestures recorded and published on one thread
// while another publishes the parameter banks and plays X and Y for voices of every age.
TEST (XYPadModule, DISABLED_GestureRecordingAgainstRunningBlocks)
{
    Fixture f;
    f.mother->LinkParameters (Fixture::kSlot, 0, Fixture::kConsumer, 0);
    f.mother->LinkParameters (Fixture::kSlot, 1, Fixture::kConsumer, 1);
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        DedoridFrame::Voice voice;
        voice.Start (1, 60, 60.0f, 80.0f, 0.5f, 0, 0);
        double sum = 0.0;
        while (running.load())
        {
            f.player->PublishParameterBlocks();
            for (int age = 1; age < 300; age += 7)
            {
                voice.age = age;
                sum += f.mother->GetModulatedParameter (Fixture::kConsumer, 0, &voice, false);
                sum += f.mother->GetModulatedParameter (Fixture::kConsumer, 1, &voice, false);
            }
        }
        EXPECT_TRUE (std::isfinite (sum));
    });
    for (int gesture = 0; gesture < 200; ++gesture)
    {
        const int n = 2 + gesture % 40;
        for (int i = 0; i <= n; ++i)
        {
            const float t = (float) i / (float) n;
            f.Frame (i < n ? f.At (t, 1.0f - t, true, i == 0) : f.At (0.5f, 0.5f, false, false));
            f.player->ApplyStoredParameters();
        }
    }
    running.store (false);
    audio.join();
}
} // namespace xy_pad_module_tests
