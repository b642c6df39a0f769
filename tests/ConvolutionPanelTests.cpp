// The reverb's and the cabinet's panels as draw lists and placed sprites: the IR picture at its
// two places, Generate and the room knobs only while synthesised, DRY / WET always; the
// cabinet's spectrum thumbnails (bin 127 on top, brightness min(1, √(30·s))), at 70 % and 30 %
// once a cabinet is liked, its buttons and their status texts. The thumbnail is also played
// through the software rasteriser, which must show grey bars of more than one level.

#include "modules/audio/convolution/ConvolverModule.h"
#include "modules/audio/convolution/ImpulseResponseSeeds.h"
#include "modules/audio/convolution/NoiseImpulseResponse.h"
#include "modules/audio/convolution/ReverbModule.h"
#include "render/Colour.h"
#include "render/FontCache.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/RasterFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace convolution_panel_tests
{
using tonvexa::test::ConvolutionModuleFixture;

// Renders the two modules onto a 600 by 400 panel and checks where their sprites land and what is
// recorded in the textures behind them. Frame turns a pointer position into a MouseState, renders
// once and hands back that frame's sprites. Tests pick a sprite out by its texture with Find and
// compare its rectangle with ExpectAt, while DecodeList turns a texture's layer into records that
// can be checked singly. Hints, seeds and thumbnails depend on the frames and clicks that came
// before, so the order of the calls within a test matters.
struct PanelFixture : ConvolutionModuleFixture
{
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (600, 400);

    // The sprites of one frame with the pointer at (x, y) of the panel (fractions); a click
    // when asked.
    std::vector<Sprite> Frame (DedoridModule& module, float x = -1.0f, float y = -1.0f, bool click = false)
    {
        // The default of -1 puts the pointer a whole panel width to the left and a panel height
        // above, so nothing is hovered. An x of 0.5 is 300 pixels from the panel's left edge.
        MouseState mouse;
        mouse.x = (int) (panel.x + x * panel.w);
        mouse.y = (int) (panel.y + y * panel.h);
        mouse.clicked = click ? 1 : 0;
        // Without the reset, sprites of an earlier frame could still be found and the checks for
        // absent sprites would mean nothing.
        slotApi.ResetDrawList();
        module.Render (panel, mouse, loop);
        return slotApi.GetSprites();
    }

    static void ExpectAt (const Sprite* sprite, const Sprite& expected, const char* what)
    {
        // A fatal assertion leaves only this helper, not the calling test: it keeps the null
        // sprite from being read below, and the caller goes on to its next check.
        ASSERT_NE (sprite, nullptr) << what;
        EXPECT_NEAR (sprite->x, expected.x, 0.01f) << what;
        EXPECT_NEAR (sprite->y, expected.y, 0.01f) << what;
        EXPECT_NEAR (sprite->w, expected.w, 0.01f) << what;
        EXPECT_NEAR (sprite->h, expected.h, 0.01f) << what;
    }
};

TEST (ReverbPanel, PictureKnobsAndGenerateFollowTheSourceOfTheResponse)
{
    PanelFixture f;
    ReverbModule reverb (f.slotApi, LoadData {});
    PanelLayout layout;
    EXPECT_EQ (reverb.GetPanelLayout (layout).width, 3.0f);
    EXPECT_EQ (layout.KindByte(), 255);

    auto sprites = f.Frame (reverb);
    // Find returns a pointer into the vector it is given, so the frame has to be kept in `sprites`
    // while its result is used.
    f.ExpectAt (f.Find (sprites, reverb.GetPictureTexture()), f.panel.SubF (0.03f, 0.14f, 0.94f, 0.28f), "picture");
    f.ExpectAt (f.Find (sprites, reverb.GetGenerateTexture()), f.panel.SubF (0.30f, 0.37f, 0.40f, 0.08f), "generate");
    // The room knobs stand side by side, each about a third of the panel wide. Their texture
    // numbers 2, 3 and 4 are also the parameter numbers the Generate test sets.
    f.ExpectAt (f.Find (sprites, reverb.knobTextures[2]), f.panel.SubF (0.0f, 0.5f, 0.33f, 0.22f), "room size");
    f.ExpectAt (f.Find (sprites, reverb.knobTextures[3]), f.panel.SubF (0.33f, 0.5f, 0.33f, 0.22f), "damping");
    f.ExpectAt (f.Find (sprites, reverb.knobTextures[4]), f.panel.SubF (0.67f, 0.5f, 0.33f, 0.22f), "reflection");
    f.ExpectAt (f.Find (sprites, reverb.knobTextures[0]), f.panel.SubF (0.2f, 0.73f, 0.6f, 0.26f), "dry / wet");

    // The picture: up to 9999 samples of channel 0 as dots.
    const auto records = tonvexa::test::DecodeList (reverb.GetPictureTexture()->GetLayer (0));
    // Fatal, because records 1 and 3 are read by index below.
    ASSERT_EQ (records.size(), 4u);
    EXPECT_STREQ (tonvexa::test::DrawOpcodeName (records[1].opcode), "FillRect");
    ASSERT_STREQ (tonvexa::test::DrawOpcodeName (records[3].opcode), "DotCurve");
    EXPECT_FLOAT_EQ (records[3].F (0), 0.05f);
    EXPECT_FLOAT_EQ (records[3].F (2), 0.9f);
    EXPECT_FLOAT_EQ (records[3].F (4), 0.02f);
    // The count is capped: the generated response has at least 9999 samples, while the 6000-sample
    // file further down is drawn whole.
    EXPECT_EQ (records[3].F (5), 9999.0f);
    EXPECT_EQ (records[3].F (6), reverb.GetPlayer().Buffer().getSample (0, 0));

    // A file: the picture grows, Generate and the room knobs go, DRY / WET stays.
    const auto file = f.WriteImpulseResponse ("panel hall.wav", 2, 44100.0, 6000);
    // No audio block is run before the next frame: the picture follows the loaded buffer directly,
    // unlike the cabinet's thumbnail, which waits for the audio side.
    reverb.LoadFile (file.getFullPathName().toStdString());
    sprites = f.Frame (reverb);
    f.ExpectAt (f.Find (sprites, reverb.GetPictureTexture()), f.panel.SubF (0.03f, 0.22f, 0.94f, 0.44f), "picture");
    EXPECT_EQ (f.Find (sprites, reverb.GetGenerateTexture()), nullptr);
    for (int knob : { 2, 3, 4 })
        EXPECT_EQ (f.Find (sprites, reverb.knobTextures[knob]), nullptr) << knob;
    EXPECT_NE (f.Find (sprites, reverb.knobTextures[0]), nullptr);
    EXPECT_EQ (tonvexa::test::DecodeList (reverb.GetPictureTexture()->GetLayer (0))[3].F (5), 6000.0f);
}

TEST (ReverbPanel, GenerateShowsItsHintAndBuildsFromTheKnobs)
{
    PanelFixture f;
    ReverbModule reverb (f.slotApi, LoadData {});
    // The three values that Generate reads: room size 20 %, damping 70 %, reflection 0 %.
    f.slotApi.SetParameterValue (0, 2, 0.2f);
    f.slotApi.SetParameterValue (0, 3, 0.7f);
    f.slotApi.SetParameterValue (0, 4, 0.0f);
    // The point (0.5, 0.41) lies inside the button, which spans 0.30 to 0.70 across and 0.37 to
    // 0.45 down. Hovering alone sets the hint and must leave the pending seed as it was.
    f.Frame (reverb, 0.5f, 0.41f);
    EXPECT_EQ (f.slotApi.GetHintText(), ReverbModule::kGenerateHint);
    EXPECT_EQ (reverb.GetPendingSeed(), kDefaultReverbSeed);
    f.Frame (reverb, 0.5f, 0.41f, true);
    // The knobs are packed into the seed as whole percents: room size from bit 56, damping from
    // bit 48, reflection from bit 40. After the shift by 40 they sit at bits 16, 8 and 0, here 20,
    // 70 and 0. The lower 40 bits are not checked.
    EXPECT_EQ (reverb.GetPendingSeed() >> 40, (20ull << 16) | (70ull << 8));
    // The length follows the room size, 512 samples for each percent: 20 gives 10240.
    EXPECT_EQ (reverb.GetPlayer().Buffer().getNumSamples(), 20 * 512);
}

TEST (ReverbPanel, KnobCaptions)
{
    PanelFixture f;
    ReverbModule reverb (f.slotApi, LoadData {});
    const std::pair<int, const char*> captions[] = { { 0, "DRY / WET" }, { 2, "ROOM SIZE" }, { 3, "DAMPING" },
                                                     { 4, "REFLECTION" } };
    for (const auto& [index, caption] : captions)
    {
        // Cleared first, so that only a caption drawn by this very call can be found.
        reverb.knobTextures[index]->Clear();
        reverb.DrawKnob (index, reverb.knobTextures[index], false);
        EXPECT_TRUE (reverb.knobTextures[index]->FindText (caption)) << caption;
    }
    reverb.knobTextures[1]->Clear();
    reverb.DrawKnob (1, reverb.knobTextures[1], false);
    // Index 1 has a texture but no knob: drawing it must record nothing at all.
    EXPECT_TRUE (reverb.knobTextures[1]->IsEmpty());
}

// The thumbnail's 128 bars, top to bottom, as (y, grey byte).
std::vector<std::pair<float, int>> Bars (const Texture& texture)
{
    std::vector<std::pair<float, int>> bars;
    // Colour is a state of the draw list that holds for the rectangles after it, so the last one
    // seen is carried along. A rectangle before the first colour would get -1, which matches no
    // grey byte.
    int grey = -1;
    for (const auto& record : tonvexa::test::DecodeList (texture.GetLayer (0)))
    {
        const std::string name = tonvexa::test::DrawOpcodeName (record.opcode);
        if (name == "SetColour")
            grey = record.args[0].colour.r;
        else if (name == "FillRect")
            bars.emplace_back (record.F (1), grey);
    }
    return bars;
}

TEST (CabinetPanel, ThumbnailBarsShowTheLowerHalfOfTheSpectrum)
{
    PanelFixture f;
    ConvolverModule cabinet (f.slotApi, LoadData {});
    f.Frame (cabinet);
    float spectrum[256];
    ImpulseResponseSpectrum (cabinet.GetPlayer().Buffer(), spectrum);
    const auto bars = Bars (*cabinet.GetThumbnailTexture());
    // Fatal, because the loop below indexes 128 bars.
    ASSERT_EQ (bars.size(), 128u);
    for (int i = 0; i < 128; ++i)
    {
        const int k = 127 - i; // bin 127 on top
        // The step is 0.94 / 128, so the bars fill the height from 0.03 to 0.97 without gaps.
        EXPECT_NEAR (bars[(size_t) i].first, 0.03f + (float) i * 0.00734375f, 1e-6f);
        // The square root lifts quiet bins: 1/120 gives half brightness, and from 1/30 on the bar
        // is fully white.
        EXPECT_EQ (bars[(size_t) i].second, GreyColour (std::min (1.0f, std::sqrt (30.0f * spectrum[k]))).r) << k;
    }
    const auto records = tonvexa::test::DecodeList (cabinet.GetThumbnailTexture()->GetLayer (0));
    ASSERT_GE (records.size(), 4u);
    EXPECT_STREQ (tonvexa::test::DrawOpcodeName (records[1].opcode), "FrameRect");
    EXPECT_EQ (records[records.size() - 3].args[0].colour.a, 128); // the translucent frame's colour

    // Played through the rasteriser, the band holds grey bars of more than one level.
    FontCache fonts;
    const auto image = tonvexa::test::Render (cabinet.GetThumbnailTexture()->GetLayer (0), juce::Image::ARGB, fonts,
                                              128, 256);
    std::set<int> levels;
    // The bars cover about rows 8 to 248 of the 256, so rows 20 to 235 stay clear of the frame at
    // the edges.
    for (int y = 20; y < 236; ++y)
        levels.insert (image.getPixelAt (64, y).getRed());
    EXPECT_GT (levels.size(), 8u);
}

TEST (CabinetPanel, ButtonsThumbnailsAndStatusTexts)
{
    PanelFixture f;
    ConvolverModule cabinet (f.slotApi, LoadData {});
    const Sprite area = f.panel.ScaleWidthCentred (0.9f);
    // The band ends at 0.55, just where the first button row begins. The second row starts at
    // 0.64, a hundredth below the first one's end.
    const Sprite rowA = area.SliceY (0.55f, 0.08f), rowB = area.SliceY (0.64f, 0.08f), band = area.SliceY (0.22f, 0.33f);

    auto sprites = f.Frame (cabinet);
    EXPECT_EQ (f.Find (sprites, cabinet.GetButtonTexture (0)), nullptr); // nothing liked yet
    f.ExpectAt (f.Find (sprites, cabinet.GetButtonTexture (1)), rowA.LeftPart (0.7f), "random");
    f.ExpectAt (f.Find (sprites, cabinet.GetButtonTexture (2)), rowA.RightPart (0.3f), "like");
    f.ExpectAt (f.Find (sprites, cabinet.GetThumbnailTexture()), band, "thumbnail");
    EXPECT_EQ (f.Find (sprites, cabinet.GetLikedThumbnailTexture()), nullptr);
    EXPECT_NE (f.Find (sprites, cabinet.knobTextures[0]), nullptr); // the switch

    // Turns a sprite's centre back into the panel fractions Frame expects. The left 70 % of the
    // first row runs from 0.05 to 0.68 across, so its centre is (0.365, 0.59).
    auto at = [&] (const Sprite& s) { return std::pair<float, float> ((s.x + s.w / 2 - f.panel.x) / f.panel.w,
                                                                      (s.y + s.h / 2 - f.panel.y) / f.panel.h); };
    const auto [rx, ry] = at (rowA.LeftPart (0.7f));
    f.Frame (cabinet, rx, ry);
    EXPECT_EQ (f.slotApi.GetHintText(), ConvolverModule::kRandomHint);
    const auto [lx, ly] = at (rowA.RightPart (0.3f));
    f.Frame (cabinet, lx, ly);
    EXPECT_EQ (f.slotApi.GetHintText(), ConvolverModule::kLikeHint);

    // Like: two thumbnails (70 % and 30 %) and Evolve Similar.
    f.Frame (cabinet, lx, ly, true);
    EXPECT_EQ (cabinet.GetLikedText(), std::to_string (cabinet.GetCurrentSeed()));
    sprites = f.Frame (cabinet);
    f.ExpectAt (f.Find (sprites, cabinet.GetThumbnailTexture()), band.LeftPart (0.7f), "current");
    f.ExpectAt (f.Find (sprites, cabinet.GetLikedThumbnailTexture()), band.RightPart (0.3f), "liked");
    f.ExpectAt (f.Find (sprites, cabinet.GetButtonTexture (0)), rowB, "evolve");
    // Nothing has changed the cabinet since the click, so the liked thumbnail must equal the
    // current one bar for bar.
    EXPECT_EQ (Bars (*cabinet.GetLikedThumbnailTexture()), Bars (*cabinet.GetThumbnailTexture()));
    const auto [ex, ey] = at (rowB);
    f.Frame (cabinet, ex, ey);
    EXPECT_EQ (f.slotApi.GetHintText(), ConvolverModule::kEvolveHint);

    // Random: a new seed; once the audio thread took it, the thumbnail follows.
    const auto before = Bars (*cabinet.GetThumbnailTexture());
    f.Frame (cabinet, rx, ry, true);
    // The click changes only the pending seed; the current one stays until a block has been
    // processed.
    EXPECT_NE (cabinet.GetPendingSeed(), cabinet.GetCurrentSeed());
    f.Fill (std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f));
    // Called on the test's own thread in the audio thread's place. One silent block is enough for
    // the new response to be taken.
    cabinet.ProcessAudio (&f.block, nullptr);
    f.Frame (cabinet);
    EXPECT_NE (Bars (*cabinet.GetThumbnailTexture()), before);
}
} // namespace convolution_panel_tests
