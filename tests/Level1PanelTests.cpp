// The bass tracker's panel, read from its textures and the recorded sprites: the maker's name,
// the knob texts, the input meter, the note indicator's tint, the help texture, the two drums
// and the top strip that opens the tracker list.

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/PanelLayout.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/Quellor3Module.h"
#include "recognition/TrackerPanel.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "framework/DedoridAudioBlock.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <string>

namespace level1_panel_tests
{
// Sets up a module with its panel for one test. The module is made in the constructor body, once
// the base fixture and slotApi exist, and SetupPanel follows at once, so tests can look at
// textures before the first frame.
struct PanelFixture : tonvexa::test::HostApiFixture
{
    PanelFixture()
    {
        module = std::make_unique<Quellor3Module> (slotApi, engine.get(), LoadData {});
        module->SetupPanel ("Quellor 3");
    }

    // One frame, its sprites recorded from an empty list.
    void Frame (const MouseState& m)
    {
        // Without the reset, SpriteOf could find a sprite from an earlier frame and a test would
        // check old values.
        slotApi.ResetDrawList();
        module->Render (panel, m, loop);
    }

    // The recorded sprite showing the texture, or null.
    const Sprite* SpriteOf (const Texture* texture)
    {
        // Returns the first quad with the texture. The pointer leads into the recorded list, so
        // use it before the next Frame, which resets that list.
        for (const auto& sprite : slotApi.GetSprites())
            if (sprite.texture == texture && sprite.kind == Sprite::quad)
                return &sprite;
        return nullptr;
    }

    // Declared before the module, which is given a reference to it: members are destroyed in
    // reverse order, so the module goes first.
    SecretModuleAPI slotApi { *api, 5 };
    std::unique_ptr<Quellor3Module> module;
    tonvexa::test::TestRenderLoop loop;
    MouseState mouse;
    Sprite panel = Sprite::FromSize (400, 300);
};

TEST (Level1Panel, MakerNameLayoutAndKnobTexts)
{
    PanelFixture f;
    ASSERT_NE (f.module->upperPanel, nullptr);
    EXPECT_TRUE (f.module->upperPanel->FindText ("Korvane"));
    PanelLayout layout;
    f.module->GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 2.0f);

    struct Case
    {
        int index;
        float value;
        const char* caption;
        const char* text; // "" none
    };
    // The gain text follows -10 + 20 * value and the noise floor -90 + 20 * value, rounded to
    // whole decibels: 0.26 gives -84.8, shown as -85dB.
    const Case cases[] = {
        { 0, 0.0f, "?", "" },
        { 2, 0.5f, "INPUT GAIN", "0dB" },
        { 2, 1.0f, "INPUT GAIN", "10dB" },
        { 2, 0.0f, "INPUT GAIN", "-10dB" },
        { 6, 0.3f, "GATE", "" },
        { 8, 0.0f, "NOISE FLOOR", "-90dB" },
        { 8, 1.0f, "NOISE FLOOR", "-70dB" },
        { 8, 0.26f, "NOISE FLOOR", "-85dB" },
    };
    for (const auto& c : cases)
    {
        f.module->SetParameterValue (c.index, c.value);
        Texture* t = f.module->knobTextures[c.index];
        ASSERT_NE (t, nullptr);
        // Several cases share a texture, so it is cleared first; otherwise a text left by the case
        // before could satisfy the search.
        t->Clear();
        f.module->DrawKnob (c.index, t, true); // hovered: the value text shows
        EXPECT_TRUE (t->FindText (c.caption)) << c.caption << " " << c.value;
        // An empty text only skips this check; it does not assert that no value is drawn.
        if (*c.text != 0)
            EXPECT_TRUE (t->FindText (c.text)) << c.caption << " " << c.value;
    }
    // The -99 floor applies only below the knob's range.
    EXPECT_EQ (Level1TrackingModule::NoiseFloorKnobText (0.0f), "-90dB");
    // -90 + 20 * -0.41 = -98.2 still shows as -98dB, while -0.5 would give -100 and is held at
    // -99dB.
    EXPECT_EQ (Level1TrackingModule::NoiseFloorKnobText (-0.41f), "-98dB");
    EXPECT_EQ (Level1TrackingModule::NoiseFloorKnobText (-0.5f), "-99dB");
    EXPECT_EQ (Level1TrackingModule::InputGainKnobText (0.5f), "0dB");
    // Indexes without a knob draw nothing.
    Texture* t = f.module->knobTextures[3];
    // The texture exists even for an index without a knob, so the empty result below comes from
    // DrawKnob itself.
    ASSERT_NE (t, nullptr);
    t->Clear();
    f.module->DrawKnob (3, t, false);
    EXPECT_TRUE (t->IsEmpty());
}

TEST (Level1Panel, InputMeterIsZeroAtLevelZeroAndFullAtZeroDecibels)
{
    PanelFixture f;
    // The meter spans 60 dB. A level of 0.1 is -20 dB, which fills (60 - 20) / 60 = 40/60. Level 0
    // has no finite decibel value and must still give an empty meter.
    for (const auto [level, fill] : { std::pair { 0.0f, 0.0f }, std::pair { 1.0f, 1.0f }, std::pair { 0.1f, 40.0f / 60.0f } })
    {
        f.module->inputLevel = level;
        f.Frame (f.mouse);
        const Sprite* meter = f.SpriteOf (f.module->knobTextures[2]);
        ASSERT_NE (meter, nullptr);
        // The sprite's depth carries the fill, so the meter can be read without looking at any
        // pixels.
        EXPECT_NEAR (meter->depth, fill, 1e-5f) << level;
    }
}

TEST (Level1Panel, SpritesFromTheGateKnobOnAreTintedWhileThePeakSalienceIsAboveAFifthOfTheGate)
{
    PanelFixture f;
    f.module->SetParameterValue (6, 0.5f); // the indicator's threshold is 0.1
    // An unusual colour is set beforehand so that the check at the end of each pass can tell a
    // restored colour from a default one.
    f.slotApi.SetColour (0xff112233u);
    // The threshold itself, 0.1, is not tinted: the comparison is strict. The final 0 follows a
    // tinted frame and shows that the tint does not stick.
    for (const auto [salience, tinted] : { std::pair { 0.05f, false }, std::pair { 0.1f, false },
                                           std::pair { 0.11f, true }, std::pair { 0.0f, false } })
    {
        f.module->peakSalience = salience;
        f.Frame (f.mouse);
        const Sprite* gain = f.SpriteOf (f.module->knobTextures[2]);
        const Sprite* gate = f.SpriteOf (f.module->knobTextures[6]);
        const Sprite* help = f.SpriteOf (f.module->helpTexture);
        ASSERT_NE (gain, nullptr);
        ASSERT_NE (gate, nullptr);
        ASSERT_NE (help, nullptr);
        auto isTint = [] (const Sprite* s) {
            return s->colour.a == 0xff && s->colour.r == 0x80 && s->colour.g == 0x80 && s->colour.b == 0x80;
        };
        EXPECT_FALSE (isTint (gain)) << "before the gate knob";
        EXPECT_EQ (isTint (gate), tinted) << salience;
        EXPECT_EQ (isTint (help), tinted) << salience;
        // The depth is five times the salience, so it reaches the gate's value of 0.5 exactly at
        // the tint threshold, 0.1.
        EXPECT_NEAR (gate->depth, salience * 5.0f, 1e-5f);
        std::uint32_t colour = 0;
        f.slotApi.GetColour (&colour);
        EXPECT_EQ (colour, 0xff112233u) << "the colour comes back after the panel";
    }
}

TEST (Level1Panel, TheHelpTextureIsRebuiltOnlyWhenItsContentChanges)
{
    PanelFixture f;
    // -1 means that no content has been built yet, so the first frame's request for content 0
    // counts as a change.
    EXPECT_EQ (f.module->helpContent, -1);
    f.Frame (f.mouse);
    EXPECT_EQ (f.module->helpContent, 0);
    ASSERT_NE (f.module->helpTexture, nullptr);
    EXPECT_FALSE (f.module->helpTexture->IsEmpty()) << "the instrument icon";
    // The layer's length serves as a fingerprint: drawing the same content again on top would make
    // it longer.
    const auto length = f.module->helpTexture->GetLayer (0).Length();
    EXPECT_FALSE (f.module->RequestHelpContent (0)) << "the same content: not rebuilt";
    f.Frame (f.mouse);
    EXPECT_EQ (f.module->helpTexture->GetLayer (0).Length(), length);

    // Content 6 has the same number as the gate knob's index, and its text explains the gate.
    EXPECT_TRUE (f.module->RequestHelpContent (6));
    EXPECT_TRUE (f.module->helpTexture->FindText (
        "Notes will trigger when the indicator is above the gate. Set this low for low latency and high responsiveness."));
    f.module->latencyWarning = true;
    // While the warning is set, a request for 0 resolves to content 20. That differs from the 6 on
    // display, so the texture is rebuilt; the later request for 2 resolves to 20 again and changes
    // nothing.
    EXPECT_TRUE (f.module->RequestHelpContent (0));
    EXPECT_EQ (f.module->helpContent, 20);
    EXPECT_TRUE (f.module->helpTexture->FindText ("Warning: excess samples - causing tracking latency."));
    EXPECT_FALSE (f.module->RequestHelpContent (2)) << "the warning holds";
}

TEST (Level1Panel, DrumsShowTheirChoices)
{
    PanelFixture f;
    // SpriteOf searches only recorded sprites, so a frame has to be drawn before the drums can be
    // found. The texts expected below are the choices of a module made from a default LoadData.
    f.Frame (f.mouse);
    ASSERT_NE (f.module->polyphonyTexture, nullptr);
    ASSERT_NE (f.module->lowestNoteTexture, nullptr);
    EXPECT_TRUE (f.module->polyphonyTexture->FindText ("DUOPHONIC"));
    EXPECT_TRUE (f.module->lowestNoteTexture->FindText ("E1 BASS"));
    EXPECT_NE (f.SpriteOf (f.module->polyphonyTexture), nullptr);
    EXPECT_NE (f.SpriteOf (f.module->lowestNoteTexture), nullptr);

    // The top strip asks for the tracker list (its view comes from the maker the program
    // installs; without a controller nothing can be counted, so the request is all there is to
    // see); a click below it does not.
    EXPECT_TRUE (TrackerTopStripClicked (f.panel, [] {
        MouseState click;
        click.x = 200;
        click.y = 15;
        click.clicked = 1;
        return click;
    }()));
}
TEST (Level1Panel, DrawsWhileTheTrackingThreadRuns)
{
    // The tracking thread tracks a plucked E1 while the GL thread draws the panel: the panel
    // reads only what the tracking publishes (clean under ThreadSanitizer).
    PanelFixture f;
    const double rate = 44100.0;
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.02, 28.0, 1.0, 0.5f } }, rate, 1.0);
    // Tracking is started on this thread, before the other one exists, so the first block finds it
    // ready.
    f.module->StartTracking ((int) rate);
    std::atomic<bool> done { false };
    // The lambda captures the fixture, the audio and the flag by reference, so all of them must
    // outlive the thread. Nothing between here and the join may return early, since destroying a
    // joinable std::thread ends the program.
    std::thread tracking ([&] {
        DedoridAudioBlock block (128);
        auto* mono = block.MakeMono();
        // Only whole blocks are sent; a remainder shorter than 128 samples is dropped. One block
        // object is reused for all of them.
        for (size_t b = 0; (b + 1) * 128 <= audio.size(); ++b)
        {
            std::copy_n (audio.data() + b * 128, 128, mono->samples);
            f.module->TrackBlock128 (&block);
        }
        done = true;
    });
    int frames = 0;
    // At least five frames are drawn even if the tracking finishes first, so the loop cannot end
    // without drawing.
    while (! done.load() || frames < 5)
    {
        f.Frame (f.mouse);
        ++frames;
    }
    // After the join no more blocks arrive, so the level read next is the last one published.
    tracking.join();
    EXPECT_GT (f.module->inputLevel.load(), 0.0f);
    EXPECT_GT (frames, 0);
}
} // namespace level1_panel_tests
