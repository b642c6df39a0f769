// The poly tuner: line place and thickness, the cut-offs, the measured voices and the title.

#include "modules/midi/PolyTunerModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/MidiEffectFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace poly_tuner_module_tests
{
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;
using tonvexa::test::TestRenderLoop;

TEST (PolyTunerGeometry, PlaceAndThickness)
{
    struct Case
    {
        float pitch;
        int low;
        float x;
        float thickness;
    };
    // The rows fit x = 0.1 + 0.02 * (pitch - low) and thickness = 0.05 + 5 * the distance to the
    // nearest whole note. Pitch 60.25 over 40 gives 0.1 + 0.405 = 0.505 and 0.05 + 1.25 = 1.3.
    // Places are not clamped to the 0.1 .. 0.9 span: 85 lands on 1 and 35 on 0.
    for (const Case c : { Case { 80.0f, 40, 0.9f, 0.05f }, Case { 40.0f, 40, 0.1f, 0.05f }, Case { 60.25f, 40, 0.505f, 1.3f },
                          Case { 60.5f, 40, 0.51f, 2.55f }, Case { 59.75f, 40, 0.495f, 1.3f }, Case { 85.0f, 40, 1.0f, 0.05f },
                          Case { 35.0f, 40, 0.0f, 0.05f }, Case { 64.0f, 64, 0.1f, 0.05f } })
    {
        EXPECT_NEAR (PolyTunerModule::LineX (c.pitch, c.low), c.x, 1e-5f) << c.pitch;
        EXPECT_NEAR (PolyTunerModule::LineThickness (c.pitch), c.thickness, 1e-5f) << c.pitch;
    }
}

struct PolyTuner : ::testing::Test
{
    MidiEffectFixture f;
    TestRenderLoop loop;
    DedoridAudioBlock block;
    const Sprite panel = Sprite::FromSize (200, 400);

    // Run and Lines work through f.module, so a test calls this before either of them.
    PolyTunerModule& Make() { return f.Make<PolyTunerModule> (nullptr); }
    DedoridFrame* Run (NoteScript& s)
    {
        // The frame is copied into the fixture and its address handed over, which lets a test
        // compare the returned pointer with &f.input.
        f.input = s.frame;
        return f.module->ProcessAudio (&block, &f.input);
    }
    // The x places (fractions of the panel) and widths of the lines the overlay draws.
    std::vector<std::pair<float, float>> Lines()
    {
        // Emptied first, so the sprites read below come from this one overlay drawing.
        f.api->ResetDrawList();
        f.module->SetupPanel ("Poly Tuner");
        f.module->RenderOverlay (panel, {}, loop);
        std::vector<std::pair<float, float>> lines;
        for (const auto& s : f.api->GetSprites())
            if (s.kind == Sprite::lineStripXY)
            {
                const SpriteLines l = s.Lines();
                lines.push_back ({ l.points[0], l.width });
            }
        return lines;
    }
};

TEST_F (PolyTuner, MeasuresAtMostSixVoicesAndPassesTheFrame)
{
    auto& m = Make();
    f.api->SetStringNote (0, 40);
    NoteScript s;
    // Notes 45, 48 .. 63, one voice more than the module measures; the last argument wraps to 0
    // for the seventh.
    for (int i = 0; i < 7; ++i)
        s.Strike (10 + i, 45 + 3 * i, 30.0f, i % 6);
    EXPECT_EQ (Run (s), &f.input) << "the frame passes unchanged";
    EXPECT_EQ (f.input.voiceCount, 7);
    EXPECT_EQ (m.VoiceCount(), 6) << "the seventh voice is not measured";
    EXPECT_FLOAT_EQ (m.MeanPitch (0), 45.0f) << "age 1: its single newest entry";

    // The mean of the newest min(age, 18) entries.
    NoteScript g;
    // Two entries, 60 and 61, average to 60.5.
    g.Strike (1, 60, 30.0f);
    Run (g);
    g.Next();
    g.Glide (1, 61.0f);
    Run (g);
    EXPECT_FLOAT_EQ (m.MeanPitch (0), 60.5f);
    // Thirty entries of 62 push 60 and 61 out of the newest 18. The module runs once, after the
    // loop, so the pitch history has to travel in the frame and is not gathered by the module call
    // by call.
    for (int b = 0; b < 30; ++b)
    {
        g.Next();
        g.Glide (1, 62.0f);
    }
    Run (g);
    EXPECT_FLOAT_EQ (m.MeanPitch (0), 62.0f) << "only the newest 18 entries count";
}

TEST_F (PolyTuner, DrawsLinesInsideTheRangeOnlyAndTheTitle)
{
    Make();
    // Note 40 is the low end the places are counted from: 50.5 gives 0.1 + 0.02 * 10.5 = 0.31.
    f.api->SetStringNote (0, 40);
    NoteScript s;
    s.Strike (1, 80, 30.0f, -1, 80.0f);   // x 0.9, on the note
    s.Strike (2, 60, 30.0f, -1, 60.25f);  // a quarter tone sharp
    s.Strike (3, 85, 30.0f, -1, 85.0f);   // x 1: not drawn
    s.Strike (4, 35, 30.0f, -1, 35.0f);   // x 0: not drawn
    s.Strike (5, 50, 30.0f, -1, 50.5f);   // half a semitone sharp
    Run (s);
    // The lines keep the order of the voices; the two on the panel's edges drop out, so the fifth
    // voice becomes lines[2].
    const auto lines = Lines();
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_NEAR (lines[0].first, 0.9f, 1e-5f);
    EXPECT_NEAR (lines[1].first, 0.505f, 1e-5f);
    EXPECT_NEAR (lines[2].first, 0.31f, 1e-5f);

    auto* background = static_cast<PolyTunerModule&> (*f.module).Background();
    EXPECT_TRUE (background->FindText ("Poly Tuner"));
    PanelLayout layout;
    f.module->GetPanelLayout (layout);
    EXPECT_EQ (layout.KindByte(), 255);
}
} // namespace poly_tuner_module_tests
