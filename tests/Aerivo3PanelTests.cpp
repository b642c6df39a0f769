// The wind tracker's panel, read from the recorded sprites: the input meter and its warning
// colour, the gate knob reaching the host and the core in one frame, the strength meter, the
// lowest-note drum's hint, the "Tracking" page and the top strip that opens the tracker list.

#include "app/TonvexaInterface.h"
#include "framework/ModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/Aerivo3Module.h"
#include "recognition/TrackerPanel.h"
#include "render/Colour.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace aerivo3_panel_tests
{
inline constexpr int kSlot = 1;
inline constexpr std::uint32_t kPanelColour = 0xff204060u;

struct PanelFixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, kSlot };
    std::unique_ptr<Aerivo3Module> module;
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (400, 300);

    PanelFixture()
    {
        module = std::make_unique<Aerivo3Module> (slotApi, engine.get(), Aerivo3Module::kLowestFrequency, false);
        module->SetupPanel ("Aerivo 3");
        api->GetViewState().displayDensity = 96.0f;
    }
    // The sprites of one frame drawn with the colour kPanelColour set before it.
    std::vector<Sprite> Frame (const MouseState& mouse = MouseState())
    {
        slotApi.ResetDrawList();
        slotApi.SetColour (kPanelColour);
        module->Render (panel, mouse, loop);
        return slotApi.GetSprites();
    }
    static const Sprite* Find (const std::vector<Sprite>& sprites, const Texture* texture)
    {
        for (const auto& s : sprites)
            if (s.texture == texture)
                return &s;
        return nullptr;
    }
    // The pointer at the centre of a rectangle given in fractions of the panel.
    MouseState At (float x, float y, float w, float h, bool click = false) const
    {
        return tonvexa::test::PanelPointer (panel, x, y, w, h, click);
    }
};

bool SameColour (ColourRGBA a, ColourRGBA b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// −60 dB shows empty and 0 dB full; from −6 dB on the meter (and only the meter) is red.
TEST (Aerivo3Panel, TheInputMeterSpansSixtyDecibelsAndOnlyItTurnsRed)
{
    struct Case
    {
        float level, fill;
        bool red;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, false },  { 0.001f, 0.0f, false }, { 0.1f, 2.0f / 3.0f, false },
        { 0.5f, 0.8997f, false }, { 0.6f, 0.9261f, true }, { 1.0f, 1.0f, true },
    };
    PanelFixture f;
    for (const auto& c : cases)
    {
        f.module->display.inputLevel.store (c.level);
        const auto sprites = f.Frame();
        const Sprite* meter = PanelFixture::Find (sprites, f.module->knobTextures[2]);
        ASSERT_NE (meter, nullptr) << c.level;
        EXPECT_NEAR (meter->depth, c.fill, 1e-3f) << c.level;
        EXPECT_EQ (SameColour (meter->colour, ColourFromARGB (0xffd04040u)), c.red) << c.level;
        const Sprite* gateMeter = PanelFixture::Find (sprites, f.module->knobTextures[6]);
        ASSERT_NE (gateMeter, nullptr);
        EXPECT_TRUE (SameColour (gateMeter->colour, ColourFromARGB (kPanelColour)))
            << "later sprites keep the colour they had, level " << c.level;
        std::uint32_t after = 0;
        f.slotApi.GetColour (&after);
        EXPECT_EQ (after, kPanelColour) << c.level;
    }
}

// A gate drag reaches the host's gate and the core's gate in the same frame; the strength meter
// shows the core's level.
TEST (Aerivo3Panel, TheGateKnobWritesTheHostAndTheCoreInOneFrame)
{
    PanelFixture f;
    f.module->SetParameterValue (6, 0.0f);
    f.module->level.store (0.3f);
    const auto sprites = f.Frame();
    const Sprite* strength = PanelFixture::Find (sprites, f.module->knobTextures[6]);
    ASSERT_NE (strength, nullptr);
    EXPECT_FLOAT_EQ (strength->depth, 0.3f);

    const Sprite square = f.panel.SubF (0.5f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    MouseState press;
    press.x = (int) (square.x + 0.5f * square.w);
    press.y = (int) (square.y + 0.5f * square.h);
    press.buttonDown = press.pressed = 1;
    f.Frame (press);
    MouseState drag = press;
    drag.pressed = 0;
    drag.dragging = 1;
    drag.dragY = -95;
    f.Frame (drag);
    EXPECT_NEAR (f.module->GetParameterValue (6, false), 0.5f, 0.01f);
    EXPECT_NEAR (f.api->GetInputGate(), 0.5f, 0.01f);
    EXPECT_FLOAT_EQ (f.module->gate.load(), f.api->GetInputGate());
}

// The drum's hint while hovered; the "Tracking" button lights under the pointer and a click on
// it opens the second page: the two knobs with their values, the notice banner, no button.
TEST (Aerivo3Panel, TheHintTheTrackingButtonAndTheSecondPage)
{
    PanelFixture f;
    f.api->SetHover (0, -1);
    f.Frame (f.At (0.7f, 0.4f, 0.23f, 0.08f));
    EXPECT_EQ (f.api->GetHintText(), "Set the lowest note your wind instrument can play. Lower notes => more latency.");

    const Sprite* button = nullptr;
    auto sprites = f.Frame();
    button = PanelFixture::Find (sprites, f.module->trackingButtonTexture);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->depth, 0.0f);
    sprites = f.Frame (f.At (0.25f, 0.62f, 0.5f, 0.08f));
    button = PanelFixture::Find (sprites, f.module->trackingButtonTexture);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->depth, 1.0f) << "lit under the pointer";
    EXPECT_EQ (PanelFixture::Find (sprites, f.module->noticeTexture), nullptr);
    EXPECT_EQ (PanelFixture::Find (sprites, f.module->knobTextures[8]), nullptr);

    f.module->SetParameterValue (8, 0.25f);
    f.module->SetParameterValue (5, 0.75f);
    f.Frame (f.At (0.25f, 0.62f, 0.5f, 0.08f, true));
    EXPECT_TRUE (f.module->secondPage.load());
    sprites = f.Frame();
    EXPECT_EQ (PanelFixture::Find (sprites, f.module->trackingButtonTexture), nullptr);
    ASSERT_NE (PanelFixture::Find (sprites, f.module->noticeTexture), nullptr);
    const Sprite* sensitivity = PanelFixture::Find (sprites, f.module->knobTextures[8]);
    const Sprite* brightness = PanelFixture::Find (sprites, f.module->knobTextures[5]);
    ASSERT_NE (sensitivity, nullptr);
    ASSERT_NE (brightness, nullptr);
    EXPECT_FLOAT_EQ (sensitivity->depth, 0.25f);
    EXPECT_FLOAT_EQ (brightness->depth, 0.75f);
}

// The note display stands on the core's lowest note: the same voice is placed elsewhere once
// the core is sized for another note (the wind display keeps the placement in its level line).
TEST (Aerivo3Panel, TheNoteDisplayStandsOnTheCoresLowestNote)
{
    PanelFixture f;
    f.module->display.pitch[0].store (57.0f);
    f.module->display.pressure[0].store (50.0f);
    f.module->display.voiceCount.store (1);
    auto placement = [&f] {
        f.Frame();
        return f.module->display.levelPoints[1];
    };
    f.module->shownLowestNote.store (40);
    const float low = placement();
    f.module->shownLowestNote.store (52);
    EXPECT_NE (placement(), low);
    f.module->shownLowestNote.store (40);
    EXPECT_EQ (placement(), low);
}

// A click on the top strip opens the tracker list; clicks elsewhere and consumed clicks do not.
int selectorsMade = 0;
View* RecordingMaker (ModuleAPI&, RenderLoop&)
{
    ++selectorsMade;
    return nullptr;
}

TEST (Aerivo3Panel, TheTopStripOpensTheTrackerList)
{
    auto controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0,
                                                          juce::String());
    controller->stopTimer();
    controller->RefreshPluginCatalogue();
    SetTrackerSelectorMaker (&RecordingMaker);
    {
        SecretModuleAPI slotApi { controller->GetModuleAPI(), kSlot };
        Aerivo3Module m (slotApi, nullptr, Aerivo3Module::kLowestFrequency, false);
        tonvexa::test::TestRenderLoop loop;
        const Sprite panel = Sprite::FromSize (400, 300);
        struct Case
        {
            int y;
            std::uint8_t consumed;
            int opened;
        };
        for (const Case c : { Case { 20, 0, 1 }, Case { 20, 1, 0 }, Case { 150, 0, 0 }, Case { 280, 0, 0 } })
        {
            selectorsMade = 0;
            MouseState mouse;
            mouse.x = 200;
            mouse.y = c.y;
            mouse.clicked = 1;
            mouse.consumed = c.consumed;
            m.Render (panel, mouse, loop);
            EXPECT_EQ (selectorsMade, c.opened) << "y " << c.y << " consumed " << (int) c.consumed;
        }
    }
    SetTrackerSelectorMaker (nullptr);
    controller.reset();
}
} // namespace aerivo3_panel_tests
