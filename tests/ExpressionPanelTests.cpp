// The panels of Harmonics, Swell, Whammy, Unison, Gain, String Gain, Dynamics and Latency
// Measure, read from the placed sprites and the recorded draw lists: where each control sits,
// what value its sprite carries and what its knob face says.

#include "framework/DedoridAudioBlock.h"
#include "framework/ParameterSpot.h"
#include "modules/audio/effects/DynamicsModule.h"
#include "modules/audio/effects/GainModule.h"
#include "modules/audio/effects/LatencyMeasureModule.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace expression_panel_tests
{
// Renders one module into a fixed 300 by 400 panel and hands back the sprites it placed. The base
// class depends on the template parameter, so its members have to be reached through `this->`.
template <typename Module>
struct PanelFixture : tonvexa::test::ModuleSlotFixture<Module>
{
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (300, 400);

    // One frame with the pointer at (x, y) of the panel (fractions; outside by default).
    std::vector<Sprite> Frame (float x = -1.0f, float y = -1.0f, int dragX = 0)
    {
        // The default of -1 puts the pointer a whole panel width left of and a whole height above
        // the panel's origin, so no control lies under it.
        MouseState mouse;
        mouse.x = (int) (panel.x + x * panel.w);
        mouse.y = (int) (panel.y + y * panel.h);
        mouse.dragX = dragX;
        return Frame (mouse);
    }
    std::vector<Sprite> Frame (const MouseState& mouse)
    {
        // Emptying the list first makes the returned sprites those of this frame alone; otherwise
        // counts such as "exactly one knob" would include earlier frames.
        this->slotApi.ResetDrawList();
        this->module->Render (panel, mouse, loop);
        return this->slotApi.GetSprites();
    }

    // A press over the knob of `parameter`, then a drag of `dy` pixels (up is negative).
    void DragKnob (int parameter, int dy)
    {
        // A frame with the pointer outside finds where the knob sits now. A failed ASSERT leaves
        // only this helper, so the calling test carries on without a drag.
        const auto found = With (Frame(), this->module->knobTextures[parameter]);
        ASSERT_EQ (found.size(), 1u) << parameter;
        MouseState mouse;
        mouse.x = (int) (found[0].x + 0.5f * found[0].w);
        mouse.y = (int) (found[0].y + 0.5f * found[0].h);
        mouse.buttonDown = 1;
        mouse.pressed = 1;
        // The press needs a frame of its own before the drag, with the pointer at the knob's
        // centre, so that the module sees which knob was taken hold of.
        Frame (mouse);
        // The button stays down and the pointer stays on the knob; only the press flag gives way
        // to the drag flag and its distance.
        mouse.pressed = 0;
        mouse.dragging = 1;
        mouse.dragY = dy;
        Frame (mouse);
    }

    static std::vector<Sprite> With (const std::vector<Sprite>& sprites, const Texture* texture)
    {
        return tonvexa::test::QuadsShowing (sprites, texture);
    }

    // The one sprite of a knob texture, which must lie inside the fractional rectangle.
    Sprite Knob (const std::vector<Sprite>& sprites, int parameter, float x, float y, float w, float h)
    {
        const auto found = With (sprites, this->module->knobTextures[parameter]);
        EXPECT_EQ (found.size(), 1u) << parameter;
        // EXPECT does not stop the test, so a missing knob yields a default sprite here instead of
        // an access to an empty vector.
        if (found.empty())
            return {};
        const Sprite area = Sprite::At (panel, x, y, w, h);
        const Sprite& s = found[0];
        // Each edge may overshoot by half a pixel, which absorbs rounding in the placement. The
        // knob may be smaller than the area, since only containment is checked.
        EXPECT_GE (s.x, area.x - 0.5f) << parameter;
        EXPECT_GE (s.y, area.y - 0.5f) << parameter;
        EXPECT_LE (s.x + s.w, area.x + area.w + 0.5f) << parameter;
        EXPECT_LE (s.y + s.h, area.y + area.h + 0.5f) << parameter;
        return s;
    }

    bool HasSpot (int parameter)
    {
        for (const auto& spot : this->slotApi.GetParameterSpots())
            if (spot.parameter == parameter)
                return true;
        return false;
    }

    // The knob face of `index` drawn highlighted into its own texture.
    Texture& Face (int index, bool highlighted = true)
    {
        // This is the module's own texture, cleared first so that the checks see this drawing
        // only. A later call for the same index wipes what an earlier reference showed.
        Texture& t = *this->module->knobTextures[index];
        t.Clear();
        this->module->DrawKnob (index, &t, highlighted);
        return t;
    }
};

bool HasText (const DrawList& list)
{
    // Looks for any text command, whatever its wording, where FindText needs a given string.
    for (const auto& r : tonvexa::test::DecodeList (list))
        if (std::string (tonvexa::test::DrawOpcodeName (r.opcode)) == "Text")
            return true;
    return false;
}

TEST (ExpressionPanels, HarmonicsLabelsFadersFollowTheirValues)
{
    PanelFixture<DeepHarmonicsModule> f;
    auto& m = f.Make();
    PanelLayout layout;
    EXPECT_EQ (m.GetPanelLayout (layout).width, 3.0f);
    m.SetupPanel ("Harmonics");
    for (const char* label : { "H1", "H2", "H5", "H8+.", "Root", "Oct", "Fifth", "Third", "b7th", "Highs" })
        EXPECT_TRUE (m.lowerPanel->FindText (label)) << label;
    ASSERT_NE (m.GetOutlineTexture(), nullptr);
    EXPECT_FALSE (m.GetOutlineTexture()->IsEmpty());

    // One fader at the top and one at the bottom, with parameter 3 left at its default, give three
    // heights to compare below.
    f.Set (1, 1.0f);
    f.Set (2, 0.0f);
    const auto sprites = f.Frame();
    // All eight faders share one outline texture, so it shows up once for each of them.
    EXPECT_EQ (f.With (sprites, m.GetOutlineTexture()).size(), 8u);
    // Entry 0 stays unused, so that the parameter number is the index.
    float handleY[9] {};
    for (int k = 1; k <= 8; ++k)
    {
        const auto handle = f.With (sprites, m.knobTextures[k]);
        ASSERT_EQ (handle.size(), 1u) << k;
        handleY[k] = handle[0].y + 0.5f * handle[0].h;
        EXPECT_TRUE (f.HasSpot (k)) << k;
        // Column k - 1 of eight across 0.96 of the panel.
        const float columnX = f.panel.x + f.panel.w * (0.02f + 0.96f * (float) (k - 1) / 8.0f);
        // Handles are a ninth of the 0.96 span wide, in columns of an eighth. For k = 3 on the 300
        // pixel panel the column starts at 78 from the left edge, and half a handle of 32 puts the
        // centre at 94.
        EXPECT_NEAR (handle[0].x + 0.5f * handle[0].w, columnX + 0.5f * f.panel.w * 0.96f / 9.0f, 1.0f) << k;
    }
    // Full knob high, zero knob low, default in between; parameters 9 .. 11 have no fader.
    EXPECT_LT (handleY[1], handleY[3]);
    // Screen y grows downwards, so a higher value has the smaller y.
    EXPECT_LT (handleY[3], handleY[2]);
    EXPECT_TRUE (f.With (sprites, m.knobTextures[9]).empty());

    // Faces 1 .. 8 are fader bodies without text.
    EXPECT_FALSE (HasText (f.Face (1).GetLayer (0)));
    EXPECT_FALSE (f.Face (8).IsEmpty());
}

TEST (ExpressionPanels, SwellKnobShowsItsAmountOnlyWhileOn)
{
    PanelFixture<DeepSwellModule> f;
    auto& m = f.Make();
    PanelLayout layout;
    EXPECT_EQ (m.GetPanelLayout (layout).width, 1.5f);
    f.Set (1, 0.42f);
    auto knob = f.Knob (f.Frame(), 1, 0.0f, 0.34f, 1.0f, 0.28f);
    // The sprite's depth field carries the knob's value to the draw stage, so the value can be
    // read without looking at pixels.
    EXPECT_FLOAT_EQ (knob.depth, 0.42f);
    EXPECT_TRUE (f.HasSpot (1));
    EXPECT_TRUE (f.Face (1).FindText ("SWELL"));
    EXPECT_TRUE (f.Face (1).FindText ("42"));

    f.Set (0, 0.5f); // exactly 0.5 counts as off
    knob = f.Knob (f.Frame(), 1, 0.0f, 0.34f, 1.0f, 0.28f);
    // Parameter 1 still holds 0.42 here; only the switch, parameter 0, makes the knob show zero.
    EXPECT_FLOAT_EQ (knob.depth, 0.0f);
    EXPECT_TRUE (f.Face (1).FindText ("0"));
}

TEST (ExpressionPanels, WhammyTwoDrumsAndItsKnob)
{
    PanelFixture<DeepWhammyModule> f;
    auto& m = f.Make();
    f.Set (1, 0.75f);
    const auto sprites = f.Frame();
    const auto from = f.With (sprites, m.GetFromTexture());
    const auto to = f.With (sprites, m.GetToTexture());
    ASSERT_EQ (from.size(), 1u);
    ASSERT_EQ (to.size(), 1u);
    // On a panel 400 high the first drum starts at 84 and is 44 tall, so it ends at 128, just
    // where the second begins.
    EXPECT_NEAR (from[0].y, f.panel.y + 0.21f * f.panel.h, 0.5f);
    EXPECT_NEAR (to[0].y, f.panel.y + 0.32f * f.panel.h, 0.5f);
    EXPECT_NEAR (from[0].h, 0.11f * f.panel.h, 0.5f);
    // Neither drum's parameter is set in this test, so both texts show the values the module
    // starts with.
    EXPECT_TRUE (m.GetFromTexture()->FindText ("FROM -12"));
    EXPECT_TRUE (m.GetToTexture()->FindText ("TO +12"));
    EXPECT_FLOAT_EQ (f.Knob (sprites, 1, 0.0f, 0.5f, 1.0f, 0.3f).depth, 0.75f);
    EXPECT_TRUE (f.Face (1).FindText ("WHAMMY"));
    // No on/off switch on this panel.
    EXPECT_FALSE (f.HasSpot (0));
}

TEST (ExpressionPanels, UnisonTwoKnobsAndNothingElse)
{
    PanelFixture<DeepUnisonModule> f;
    auto& m = f.Make();
    f.Set (2, 0.3f);
    const auto sprites = f.Frame();
    // The result is not needed, because Knob itself checks that there is one sprite and that it
    // lies in its area. The two rows meet at 0.55 of the height.
    f.Knob (sprites, 1, 0.0f, 0.33f, 1.0f, 0.22f);
    EXPECT_FLOAT_EQ (f.Knob (sprites, 2, 0.0f, 0.55f, 1.0f, 0.22f).depth, 0.3f);
    EXPECT_FALSE (f.HasSpot (0));
    EXPECT_TRUE (f.Face (1).FindText ("UNISON"));
    EXPECT_TRUE (f.Face (2).FindText ("DUREZODURE"));
    EXPECT_TRUE (f.Face (3).IsEmpty());
    PanelLayout layout;
    EXPECT_EQ (m.GetPanelLayout (layout).width, 1.5f);
}

TEST (ExpressionPanels, GainKnobCarriesTheMeterLevel)
{
    PanelFixture<GainModule> f;
    auto& m = f.Make();
    DedoridFrame frame;
    frame.Clear();
    DedoridAudioBlock block { 128 };
    tonvexa::test::MakeMonoBlock (block);
    std::fill (block.mono->samples, block.mono->samples + 128, 0.1f);
    // The frame is processed first, as an argument, and its result is handed to the audio call.
    // Rendering has to come after this, since the knob shows the level measured here.
    m.ProcessAudioBlock (&block, m.Process (&frame), nullptr);
    // With a level of zero the depth comparison below would also hold for a knob that ignores the
    // meter, so the test stops here in that case.
    ASSERT_GT (m.GetLevel(), 0.0f);
    const auto sprites = f.Frame();
    const auto knob = f.With (sprites, m.knobTextures[1]);
    ASSERT_EQ (knob.size(), 1u);
    EXPECT_FLOAT_EQ (knob[0].depth, m.GetLevel());
    EXPECT_TRUE (f.HasSpot (0)); // the enable switch
    EXPECT_TRUE (f.Face (1).FindText ("GAIN"));
    EXPECT_TRUE (f.Face (1).FindText ("0dB"));
}

TEST (ExpressionPanels, StringGainSixKnobsInThreeRowsWithTheirLevels)
{
    PanelFixture<StringGainModule> f;
    auto& m = f.Make();
    DedoridFrame frame;
    frame.Clear();
    DedoridAudioBlock block { 128 };
    auto* d = block.MakeEightChannel();
    for (int c = 0; c < 6; ++c)
    {
        // Channels lie in pairs, even ones first: channel 3 is the second half of pair 1. The six
        // strings use pairs 0 to 2.
        auto* channel = c % 2 == 0 ? d->pairs[c / 2].first : d->pairs[c / 2].second;
        // Constant levels from 0.02 for string 0 to 0.12 for string 5 differ from string to
        // string, so that mixed-up channels can be noticed.
        std::fill (channel, channel + 128, 0.02f * (float) (c + 1));
    }
    m.ProcessAudio (&block, m.Process (&frame));
    const auto sprites = f.Frame();
    for (int i = 0; i < 6; ++i)
    {
        // Strings fill the rows from left to right: string 3 gets x = 0.5 and y = 0.11 + 0.2 =
        // 0.31, the right half of the second row.
        const Sprite knob = f.Knob (sprites, StringGainModule::kFirstStringParameter + i, (float) (i % 2) * 0.5f,
                                    0.11f + (float) (i / 2) * 0.2f, 0.5f, 0.2f);
        EXPECT_FLOAT_EQ (knob.depth, m.GetLevel (i)) << i;
    }
    EXPECT_LT (m.GetLevel (0), m.GetLevel (5));
    EXPECT_TRUE (f.HasSpot (0));
}

TEST (ExpressionPanels, DynamicsThreeKnobsAndItsFaces)
{
    PanelFixture<DynamicsModule> f;
    auto& m = f.Make();
    f.Set (4, 0.6f);
    const auto sprites = f.Frame();
    // Rows are 0.22 high and follow without a gap, starting at 0.11; row i belongs to parameter 3
    // + i.
    const float ys[3] = { 0.11f, 0.33f, 0.55f };
    for (int i = 0; i < 3; ++i)
        f.Knob (sprites, 3 + i, 0.0f, ys[i], 1.0f, 0.22f);
    EXPECT_FLOAT_EQ (f.With (sprites, m.knobTextures[4])[0].depth, 0.6f);
    // These three have labelled faces, as checked below, yet no sprite on the panel.
    for (int k : { 0, 1, 2 })
        EXPECT_TRUE (f.With (sprites, m.knobTextures[k]).empty()) << k;

    const char* labels[6] = { "STRIKE", "PRESSURE", "BRIGHTNESS", "COMPRESS", "HOLD PRESS", "TONE" };
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE (f.Face (k).FindText (labels[k])) << k;
    EXPECT_TRUE (f.Face (6).IsEmpty());
    EXPECT_FALSE (f.Face (7).IsEmpty());
}

// Builds the module straight from slotApi instead of through Make, and keeps it in the same
// member, so that Frame, With and Face work as for the other panels.
struct LatencyFixture : PanelFixture<LatencyMeasureModule>
{
    LatencyMeasureModule& MakeLatency()
    {
        module = std::make_unique<LatencyMeasureModule> (slotApi);
        return *module;
    }
};

TEST (ExpressionPanels, LatencyMeasureLegendCurvesMarkerAndLabel)
{
    LatencyFixture f;
    auto& m = f.MakeLatency();
    m.SetupPanel ("Latency Measure");
    for (const char* text : { "White: Audio input signal power", "Colored: MIDI note velocity/pressure",
                              "MIDI latency should be measured from where the slope begins" })
        EXPECT_TRUE (m.lowerPanel->FindText (text)) << text;
    PanelLayout layout;
    EXPECT_EQ (m.GetPanelLayout (layout).width, 4.0f);

    // Before Prepare only the base panel: no curves, no marker.
    auto sprites = f.Frame (0.5f, 0.5f);
    EXPECT_TRUE (tonvexa::test::ValueLines (sprites).empty());
    // The pointer is already inside the panel here, so it is the absence of Prepare that keeps the
    // marker away.
    EXPECT_TRUE (f.With (sprites, m.GetMarkerTexture()).empty());

    m.Prepare (0, 48000, 128);
    // A drag over a twentieth of the width measures 17.07 ms: the label reads "17ms".
    sprites = f.Frame (0.5f, 0.5f, (int) std::lround (f.panel.w / 20.0f));
    // The panel's width stands for 128 values of one 128-sample block each: 128 * 128 / 48000 s =
    // 341.3 ms. The drag is 15 of 300 pixels, a twentieth, which gives 17.07 ms.
    EXPECT_NEAR (m.GetMeasuredLatency(), 17.07f, 0.05f);
    EXPECT_TRUE (m.GetLabelTexture()->FindText ("17ms"));
    const auto marker = f.With (sprites, m.GetMarkerTexture());
    ASSERT_EQ (marker.size(), 1u);
    // The marker may be off by half a history column plus half a pixel, about 1.7 pixels on this
    // panel.
    EXPECT_NEAR (marker[0].x, f.panel.x + 0.5f * f.panel.w, 0.5f * f.panel.w / 128.0f + 0.5f);
    EXPECT_NEAR (marker[0].w, f.panel.w / 20.0f, 1.0f);
    EXPECT_EQ (f.With (sprites, m.GetLabelTexture()).size(), 1u);

    // The MIDI curve, then the audio curve in white, each over 128 snapshot values.
    const auto lines = tonvexa::test::ValueLines (sprites);
    ASSERT_EQ (lines.size(), 2u);
    // These compare addresses, not values: both curves are drawn straight from one snapshot array,
    // with the audio history first and the MIDI history kHistory entries later.
    EXPECT_EQ (lines[0].Lines().points, m.GetSnapshot() + LatencyMeasureModule::kHistory);
    EXPECT_EQ (lines[1].Lines().points, m.GetSnapshot());
    EXPECT_EQ (lines[1].Lines().count, 128);
    EXPECT_EQ (lines[1].colour.r, 255);
    EXPECT_EQ (lines[1].colour.a, 255);

    // Knob faces: a filled ellipse for 0 .. 19, nothing above.
    EXPECT_FALSE (f.Face (3).IsEmpty());
    EXPECT_TRUE (f.Face (20).IsEmpty());
}

// Every knob of these panels is dragged by the shared drag law: upwards raises its stored
// value, downwards lowers it.
template <typename Module>
void ExpectKnobsDrag (std::initializer_list<int> parameters)
{
    for (int parameter : parameters)
    {
        // A new fixture for each parameter keeps one drag from affecting the next knob.
        PanelFixture<Module> f;
        f.Make();
        f.api->GetViewState().displayDensity = 96.0f;
        // Starting from the middle leaves room to move both ways before a limit is reached.
        f.Set (parameter, 0.5f);
        f.DragKnob (parameter, -60);
        const float raised = f.StoredValue (parameter);
        EXPECT_GT (raised, 0.55f) << parameter;
        f.DragKnob (parameter, 60);
        // The second drag starts from the raised value, so the drop is measured from there and not
        // from 0.5. It needs to exceed 0.05, as the rise did.
        EXPECT_LT (f.StoredValue (parameter), raised - 0.05f) << parameter;
    }
}

TEST (ExpressionPanels, KnobsDragTheirParameters)
{
    ExpectKnobsDrag<DeepSwellModule> ({ 1 });
    ExpectKnobsDrag<DeepWhammyModule> ({ 1 });
    ExpectKnobsDrag<DeepUnisonModule> ({ 1, 2 });
    ExpectKnobsDrag<DynamicsModule> ({ 3, 4, 5 });
    ExpectKnobsDrag<StringGainModule> ({ 10, 13, 15 });
}
} // namespace expression_panel_tests
