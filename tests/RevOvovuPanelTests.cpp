// RevOvovu's panel, headless: the build message and progress bar, the note strip and its
// clicks, the selection label, arrow keys, the level grid's textures and the analysis tracks.

#include "framework/BuiltInModuleProcessor.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace rev_ovovu_panel_tests
{
// Expected positions are fractions of this fixed size, so the pixel numbers can be worked out: a
// grid column is 9 pixels wide, a grid row about 6.19 high and the note strip 33 high. Changing
// the size also moves what the half-pixel tolerances can tell apart.
constexpr int kWidth = 900;
constexpr int kHeight = 300;

struct PanelFixture : tonvexa::test::HostApiFixture
{
    std::unique_ptr<BuiltInModuleProcessor> processor =
        std::make_unique<BuiltInModuleProcessor> ("RevOvovuProcessor", ProcessorNaming::Two, *api, "Cello", "Mods", 16);
    // Borrowed pointer: the processor takes the module over in the constructor and destroys it
    // with itself, so it dangles once processor is reset.
    RevOvovuModule* module = nullptr;
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (kWidth, kHeight);

    PanelFixture()
    {
        module = new RevOvovuModule (processor->api, nullptr, 6.0f, false);
        processor->AttachModule (module);
        // trackScroll is static and outlives each module, so a value left by one test would carry
        // over into the next without this reset.
        RevOvovuModule::trackScroll = 0.0;
    }

    // A ready model: notes 50 and 60 start at frames 10 and 400; harmonic 1 of frame f holds
    // code f mod 256.
    void Ready (int frames = 1000, bool tracks = false)
    {
        // Fills the model in place and calls MarkReady last, so that no frame is drawn from a
        // half-filled model. The tracks flag adds the per-frame pitch, score and segment data that
        // the bottom tracks need.
        auto& m = module->model;
        m.frameNotes.assign ((std::size_t) frames, 50);
        for (int f = 0; f < frames; ++f)
            m.HarmonicRow (f)[m.harmonicBands[1]] = (std::uint8_t) (f % 256);
        if (tracks)
        {
            m.frameFinePitch.assign ((std::size_t) frames, 50.0f);
            m.framePitchScore.assign ((std::size_t) frames, 100.0f);
            m.frameSegments.assign ((std::size_t) frames, 1);
        }
        m.noteStartFrames[50] = 10;
        m.noteStartFrames[60] = 400;
        m.MarkReady();
    }

    // Draws one whole frame and returns the sprites the api gathered. Every call is a real frame,
    // so a click, wheel turn or key passed in takes effect on the module.
    const std::vector<Sprite>& Frame (const MouseState& mouse = {}, const KeyState& keys = tonvexa::test::NoKeys())
    {
        processor->Render (panel, panel, mouse, keys, loop);
        return processor->api.GetSprites();
    }

    // Draws a new frame of its own through Frame, then copies the sprites that carry this texture,
    // so the result stays usable after later frames.
    std::vector<Sprite> With (Texture* texture, const MouseState& mouse = {})
    {
        std::vector<Sprite> found;
        for (const auto& s : Frame (mouse))
            if (s.texture == texture)
                found.push_back (s);
        return found;
    }

    static MouseState At (float x, float y, int clicks = 0)
    {
        MouseState mouse;
        // Coordinates are cut to whole pixels, so targets should lie well inside a cell: the strip
        // click at y = 27.5 becomes 27, still inside the third row's 22 to 33.
        mouse.x = (int) x;
        mouse.y = (int) y;
        mouse.clicked = clicks;
        return mouse;
    }
};
} // namespace rev_ovovu_panel_tests

TEST (RevOvovuPanel, BuildMessageAndProgressBar)
{
    using namespace rev_ovovu_panel_tests;
    PanelFixture f;
    EXPECT_TRUE (static_cast<const Texture*> (f.module->buildMessageTexture)->FindText (RevOvovuModule::kBuildMessage));
    // The band is 0.8 of the width, 720 pixels from x = 90; at progress 0.5 the bar must cover 360
    // of them, which is 0.4 of the whole width.
    f.module->model.buildProgress.store (0.5f);
    const auto message = f.With (f.module->buildMessageTexture);
    ASSERT_EQ (message.size(), 1u);
    EXPECT_NEAR (message[0].x, 0.1f * kWidth, 0.5f);
    EXPECT_NEAR (message[0].w, 0.8f * kWidth, 0.5f);
    const auto bar = f.With (f.module->progressTexture);
    ASSERT_EQ (bar.size(), 1u);
    EXPECT_NEAR (bar[0].x, 0.1f * kWidth, 0.5f);
    EXPECT_NEAR (bar[0].w, 0.4f * kWidth, 0.5f) << "half of the band";
    EXPECT_NEAR (bar[0].y + bar[0].h, message[0].y + message[0].h, 0.5f);
    // Texture 50 is what the note strip's cells use once the model is ready, so finding none shows
    // that the strip is not drawn yet.
    EXPECT_TRUE (f.With (f.module->levelTextures[50]).empty()) << "no model view while building";
}

TEST (RevOvovuPanel, NoteStripSelectionAndLabel)
{
    using namespace rev_ovovu_panel_tests;
    PanelFixture f;
    f.Ready();
    EXPECT_EQ (f.With (f.module->levelTextures[50]).size(), 6u) << "three cells for each of two notes";
    EXPECT_EQ (f.With (f.module->buttonTexture).size(), 1u);

    // Note 60, row 2: x from (60 - 20) / 109 of the width, the lowest third of the strip.
    const float x = (40.5f / 109.0f) * kWidth;
    const float y = 0.11f * kHeight * (2.5f / 3.0f);
    f.Frame (PanelFixture::At (x, y, 1));
    EXPECT_EQ (f.module->selectedNote, 60);
    EXPECT_EQ (f.module->selectedRow, 2);
    EXPECT_EQ (f.module->previewRequest.load(), 1);
    f.Frame();
    EXPECT_TRUE (static_cast<const Texture*> (f.module->selectionLabelTexture)->FindText ("60 / 2"));
    const auto label = f.With (f.module->selectionLabelTexture);
    ASSERT_EQ (label.size(), 1u);
    EXPECT_NEAR (label[0].x, 0.9f * kWidth, 0.5f);
    EXPECT_NEAR (label[0].h, 0.1f * kHeight, 0.5f);
    // Note 60's grid shows frames 400 to 499 with codes 144 to 243, above the 128 that maps to
    // texture 50, so the grid adds nothing to this list. Of the six strip cells, three must be at
    // depth 1: the whole selected note lights up, not just the clicked row.
    const auto lit = f.With (f.module->levelTextures[50]);
    EXPECT_EQ (std::count_if (lit.begin(), lit.end(), [] (const Sprite& s) { return s.depth == 1.0f; }), 3);
}

TEST (RevOvovuPanel, ArrowKeys)
{
    using namespace rev_ovovu_panel_tests;
    // One key press: the selected note before it, the key and its modifier bits, whether the mouse
    // is over the panel, and the note expected after. The selection stops at 0 and 127 instead of
    // wrapping, and a press with a modifier held changes nothing.
    struct Case
    {
        const char* what;
        int start, key, modifiers;
        bool over;
        int expected;
    };
    for (const Case& c : std::vector<Case> { { "right", 60, 0x10027, 0, true, 61 },
                                             { "right at 127", 127, 0x10027, 0, true, 127 },
                                             { "left", 60, 0x10025, 0, true, 59 },
                                             { "left at 0", 0, 0x10025, 0, true, 0 },
                                             { "right with shift", 60, 0x10027, 1, true, 60 },
                                             { "left with alt", 60, 0x10025, 4, true, 60 },
                                             { "outside the panel", 60, 0x10027, 0, false, 60 } })
    {
        PanelFixture f;
        f.Ready();
        f.module->selectedNote = c.start;
        KeyState keys;
        keys.Add ({ c.key, c.modifiers, 0, 0 });
        // No click is sent, so the mouse position alone decides whether the panel takes the key;
        // (2000, 2000) lies far outside 900 by 300.
        f.Frame (c.over ? PanelFixture::At (400, 150) : PanelFixture::At (2000, 2000), keys);
        EXPECT_EQ (f.module->selectedNote, c.expected) << c.what;
    }
}

TEST (RevOvovuPanel, LevelGridTextures)
{
    using namespace rev_ovovu_panel_tests;
    struct Code
    {
        int code, index;
    };
    // About 2.55 codes share one texture, and the top code 255 gives 99 rather than 100.
    for (const Code& c : std::vector<Code> { { 250, 98 }, { 255, 99 }, { 0, 0 }, { 128, 50 } })
        EXPECT_EQ (RevOvovuModule::LevelTextureIndex (c.code), c.index) << c.code;

    PanelFixture f;
    f.Ready();
    f.module->selectedNote = 50; // starts at frame 10
    const auto& sprites = f.Frame();
    // The bottom row of the grid is harmonic 1: column c shows frame 10 + c.
    const float rowY = 0.22f * kHeight + (31 - 0) * 0.03125f * 0.66f * kHeight;
    // rowY is 66 + 31 * 6.1875, about 257.8. Rows lie more than 6 pixels apart, so the half-pixel
    // window below picks out a single row.
    int checked = 0;
    for (const auto& s : sprites)
    {
        if (std::abs (s.y - rowY) > 0.5f || s.texture == nullptr)
            continue;
        // Rounding rather than truncating keeps a small float error in x from moving a cell one
        // column to the left.
        const int column = (int) std::lround (s.x / (0.01f * kWidth));
        EXPECT_EQ (s.texture, f.module->levelTextures[RevOvovuModule::LevelTextureIndex (10 + column)]) << column;
        ++checked;
    }
    // Without this count the loop would pass even if no sprite had matched the row.
    EXPECT_EQ (checked, 100);
    int gridCells = 0;
    for (const auto& s : sprites)
        gridCells += std::find (std::begin (f.module->levelTextures), std::end (f.module->levelTextures), s.texture)
                             != std::end (f.module->levelTextures)
                         ? 1
                         : 0;
    // The grid's 27 rows of 100 columns share their textures with the strip, whose two notes add
    // three cells each: 2706 in all.
    EXPECT_EQ (gridCells, 27 * 100 + 6);
}

TEST (RevOvovuPanel, TracksFollowTheScrollAndLength)
{
    using namespace rev_ovovu_panel_tests;
    struct Case
    {
        const char* what;
        int frames;
        bool fineTrack;
        double scroll;
        float wheel;
        bool shown;
        double scrollAfter;
    };
    // A scroll past the end hides the tracks but keeps its value, while a wheel turn that would
    // take it below 0 stops at 0.
    for (const Case& c : std::vector<Case> { { "1000 frames", 1000, true, 0.0, 0.0f, true, 0.0 },
                                             { "200 frames", 200, true, 0.0, 0.0f, false, 0.0 },
                                             { "read from a file", 1000, false, 0.0, 0.0f, false, 0.0 },
                                             { "scrolled too far", 1000, true, 7.5, 0.0f, false, 7.5 },
                                             { "wheel below 0", 1000, true, 0.5, -3.0f, true, 0.0 } })
    {
        SCOPED_TRACE (c.what);
        PanelFixture f;
        f.Ready (c.frames, c.fineTrack);
        // Must follow the fixture's construction, which sets the scroll back to 0.
        RevOvovuModule::trackScroll = c.scroll;
        auto bottom = PanelFixture::At (100, kHeight - 5);
        bottom.wheelY = c.wheel;
        const auto withTracks = f.Frame (bottom).size();
        EXPECT_DOUBLE_EQ (RevOvovuModule::trackScroll, c.scrollAfter);
        // The second frame uses the same scroll and moves the mouse off the bottom edge, so a
        // difference in sprite count comes from the tracks. Setting the value again keeps a failed
        // check above from disturbing this comparison.
        RevOvovuModule::trackScroll = c.scrollAfter;
        const auto without = f.Frame (PanelFixture::At (100, 100)).size();
        EXPECT_EQ (withTracks > without, c.shown);
    }
}

TEST (RevOvovuPanel, LoadSamIsPostedNotWaitedFor)
{
    using namespace rev_ovovu_panel_tests;
    PanelFixture f;
    f.Ready();
    // The button's centre: the GL thread posts the chooser to the message thread and goes on.
    // Nothing runs the message loop here: a frame that waited for the chooser would never end.
    auto frame = std::async (std::launch::async, [&f] { f.Frame (PanelFixture::At (0.85f * kWidth, 0.1f * kHeight, 1)); });
    ASSERT_EQ (frame.wait_for (tonvexa::test::kHangLimit), std::future_status::ready) << "the frame waited for the chooser";
    // Joins the drawing and passes on any exception from it before the test thread touches the
    // module again.
    frame.get();
    EXPECT_EQ (f.module->chooserOpenings.load(), 0) << "opened on the message thread only";
    // The token is copied first because the module goes away with the processor; the copy can
    // still be read afterwards and must then say false.
    const auto token = f.module->aliveToken;
    f.processor.reset(); // a request still queued finds the module gone
    EXPECT_FALSE (token->load());
}
