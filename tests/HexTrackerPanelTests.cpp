// The hexaphonic tracker's panel, read from its textures and recorded draw lists: caption and
// knob texts, the statistics, the status button, the string and tracking-model drums, the
// dragged knobs, the note display, and drawing while the tracking thread retunes.

#include "framework/ModuleAPI.h"
#include "recognition/HexTrackerModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HexPlucks.h"
#include "tests/HexTrackerFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hex_tracker_tests
{
struct PanelLoop : tonvexa::test::TestRenderLoop
{
    View* CreateView (int kind, int slot) override
    {
        created.push_back ({ kind, slot });
        return nullptr;
    }
    void CloseAllViews() override { ++closeAll; }
    std::vector<std::pair<int, int>> created;
    int closeAll = 0;
};

struct PanelFixture : Fixture
{
    PanelFixture()
    {
        module = std::make_unique<HexTrackerModule> (slotApi, engine.get(), false);
        module->SetupPanel ("Tonvexa 3 HEX");
    }
    // A press at a point given in fractions of the panel.
    void Press (float x, float y)
    {
        mouse.x = (int) (x * 400);
        mouse.y = (int) (y * 300);
        mouse.clicked = 1;
        module->Render (panel, mouse, loop);
        mouse.clicked = 0;
    }
    std::unique_ptr<HexTrackerModule> module;
    PanelLoop loop;
    MouseState mouse;
    Sprite panel = Sprite::FromSize (400, 300);
};

TEST (HexTrackerPanel, CaptionAndKnobTexts)
{
    PanelFixture f;
    ASSERT_NE (f.module->upperPanel, nullptr);
    EXPECT_TRUE (f.module->upperPanel->FindText ("Korvane"));
    struct Case
    {
        int index;
        const char* caption;
        const char* value; // "" none
        int form;
    };
    // Defaults: noise floor 0.5, gain from 0 dB, dynamics 0.33 (-3.4 dB).
    const Case cases[] = {
        { 0, "NOISE FLOOR", "-78dB", 21 }, { 1, "GATE", "", 101 },      { 2, "INPUT GAIN", "0dB", 41 },
        { 3, "TOLERANCE", "", 0 },         { 4, "CONFIDENCE", "", 0 }, { 9, "DYNAMICS", "-3dB", 41 },
    };
    for (const auto& c : cases)
    {
        std::string caption, value;
        int form = -1;
        ASSERT_TRUE (f.module->KnobText (c.index, caption, value, form)) << c.index;
        EXPECT_EQ (caption, c.caption);
        EXPECT_EQ (value, c.value) << c.caption;
        EXPECT_EQ (form, c.form) << c.caption;
        Texture* t = f.module->knobTextures[c.index];
        ASSERT_NE (t, nullptr);
        f.module->DrawKnob (c.index, t, false);
        EXPECT_TRUE (t->FindText (c.caption)) << c.caption;
    }
    std::string caption, value;
    int form = 0;
    EXPECT_FALSE (f.module->KnobText (5, caption, value, form));
}

TEST (HexTrackerPanel, StatisticsRedrawOnChangeAndTheGateResetsThem)
{
    PanelFixture f;
    f.module->StartTracking (44100);
    f.module->sampleRate.store (44100);
    f.module->latencySum.store (120.0f);
    f.module->newVoiceCount.store (10);
    f.module->trackingRatio.store (0.42f);
    f.module->shortVoiceAgeSum.store (3);
    f.module->removedVoiceCount.store (4);
    f.module->Render (f.panel, f.mouse, f.loop);
    EXPECT_TRUE (f.module->latencyTexture->FindText ("12ms"));
    EXPECT_TRUE (f.module->ratioTexture->FindText ("42%"));
    EXPECT_TRUE (f.module->shortTexture->FindText ("25%"));
    const auto length = f.module->latencyTexture->GetLayer (0).Length();
    f.module->Render (f.panel, f.mouse, f.loop);
    EXPECT_EQ (f.module->latencyTexture->GetLayer (0).Length(), length) << "unchanged: not redrawn";

    // A GATE change: the host's gate, and the statistics start again; the ratio keeps its value.
    f.module->SetParameterValue (1, 0.6f);
    f.module->Render (f.panel, f.mouse, f.loop);
    EXPECT_FLOAT_EQ (f.api->GetInputGate(), 0.6f);
    EXPECT_TRUE (f.module->latencyTexture->FindText ("0ms"));
    EXPECT_TRUE (f.module->shortTexture->FindText ("0%"));
    EXPECT_TRUE (f.module->ratioTexture->FindText ("42%"));
    EXPECT_EQ (f.module->newVoiceCount.load(), 0);
    EXPECT_EQ (f.module->levelSum.load(), 0.0);

    // INPUT GAIN and DYNAMICS reach the host's shared settings.
    f.module->SetParameterValue (2, 0.75f);
    f.module->SetParameterValue (9, 0.8f);
    f.module->Render (f.panel, f.mouse, f.loop);
    EXPECT_FLOAT_EQ (f.api->GetInputGain(), 10.0f);
    EXPECT_FLOAT_EQ (f.api->GetInputDynamics(), 0.8f);
}

TEST (HexTrackerPanel, StatusButtonOpensTheDevicesOrTheChannelPage)
{
    PanelFixture f;
    f.Press (0.2f, 0.2f);
    EXPECT_TRUE (f.loop.created.empty()) << "nothing before tracking starts";
    f.module->sampleRate.store (44100);
    f.Press (0.2f, 0.2f);
    ASSERT_EQ (f.loop.created.size(), 1u) << "NO HEX INPUT!: the audio devices view";
    EXPECT_EQ (f.loop.created[0].first, 4);
    EXPECT_EQ (f.loop.created[0].second, 1) << "the slot index is not 0";
    f.module->hasHexInput.store (1);
    f.Press (0.2f, 0.2f);
    EXPECT_EQ (f.module->configurePage.load(), 1);
    f.Press (0.2f, 0.2f);
    EXPECT_EQ (f.module->configurePage.load(), 0);
    EXPECT_EQ (f.loop.created.size(), 1u);
    // The settings button: the devices view with the flag 0.
    f.Press (0.1f, 0.37f);
    ASSERT_EQ (f.loop.created.size(), 2u);
    EXPECT_EQ (f.loop.created[1], (std::pair<int, int> { 4, 0 }));
}

TEST (HexTrackerPanel, SelectorsLightWhileTheirStringSoundsAndTheSwapClosesViews)
{
    PanelFixture f;
    f.module->stringSounding[2].store (1.0f);
    const Sprite away = Sprite::FromSize (10, 10);
    MouseState outside;
    outside.x = 500;
    outside.y = 500;
    for (int s = 0; s < 6; ++s)
    {
        const float lit = s == 2 ? 1.0f : 0.0f;
        EXPECT_EQ (f.module->stringSelectors[s]->GetHighlight (away, outside), lit) << "tuning " << s;
        EXPECT_EQ (f.module->stringSelectors[6 + s]->GetHighlight (away, outside), lit) << "channel " << s;
    }
    // Selector values: "CH 8" for channel 7, "E2" for note 40.
    EXPECT_EQ (f.module->stringSelectors[6]->GetItemText (f.module->stringSelectors[6]->Get()), "CH 8");
    EXPECT_EQ (f.module->stringSelectors[0]->GetItemText (f.module->stringSelectors[0]->Get()), "E2");
    f.module->stringSelectors[6]->Set (3);
    EXPECT_EQ (f.api->GetStringChannel (0), 3);
    EXPECT_EQ (f.module->stringChannel[0].load(), 3);

    f.module->trackingSelector.swapRequested.store (1);
    f.module->Render (f.panel, f.mouse, f.loop);
    f.module->Render (f.panel, f.mouse, f.loop);
    EXPECT_EQ (f.loop.closeAll, 2);
}
// Retuning replaces string trackers on the tracking thread while the panel draws: the panel
// reads only the module's own fields (clean under ThreadSanitizer).
TEST (HexTrackerPanel, PanelReadsWhileTheTrackingThreadRetunes)
{
    PanelFixture f;
    f.module->StartTracking (44100);
    f.module->sampleRate.store (44100);
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsTogether(), 44100.0);
    std::atomic<bool> done { false };
    std::thread tracking ([&] {
        auto block = EightChannelBlock();
        for (int b = 0; b < 60; ++b)
        {
            if (b % 10 == 5)
                f.api->SetStringNote (b % 6, b % 20 == 5 ? 38 + b % 6 : kOpenNotes[b % 6]);
            Fill (*block, channels, (int) (3.5 * 44100 / 256) + b);
            f.module->TrackBlock256 (block.get());
        }
        done.store (true);
    });
    float largest = 0.0f;
    int frames = 0;
    while (! done.load() || frames == 0)
    {
        f.module->Render (f.panel, f.mouse, f.loop);
        largest = std::max (largest, f.module->InputMeterFill());
        ++frames;
    }
    tracking.join();
    EXPECT_GT (largest, 0.0f);
    EXPECT_GT (frames, 0);
}
} // namespace hex_tracker_tests

namespace hex_tracker_tests
{
MouseState CentreOf (const Sprite& s)
{
    MouseState m;
    m.x = (int) (s.x + 0.5f * s.w);
    m.y = (int) (s.y + 0.5f * s.h);
    return m;
}

// The drums in the running program's way: a click steps one item. The channel drums are on the
// configure page only, the tuning drums on both pages; "Flash" on the tracking drum asks for
// the swap.
TEST (HexTrackerPanel, DrumsStepTheStringsAndTheTrackingModel)
{
    PanelFixture f;
    f.api->GetViewState().displayDensity = 96.0f;
    f.module->sampleRate.store (44100);
    f.module->hasHexInput.store (1);
    const float lowRow = 0.193f + 0.07f * 5.0f; // string 0, lowest on the panel
    const Sprite channel0 = f.panel.SubF (0.5f, lowRow, 0.25f, 0.06f);
    const Sprite tuning0 = f.panel.SubF (0.75f, lowRow, 0.25f, 0.06f);
    const Sprite tuning5 = f.panel.SubF (0.75f, 0.193f, 0.25f, 0.06f);
    auto click = [&f] (const Sprite& area) {
        f.module->Render (f.panel, MouseState(), f.loop);
        MouseState m = CentreOf (area);
        m.clicked = 1;
        f.module->Render (f.panel, m, f.loop);
    };

    const int channelBefore = f.api->GetStringChannel (0);
    click (channel0);
    EXPECT_EQ (f.api->GetStringChannel (0), channelBefore) << "no channel drum off the configure page";
    click (tuning0);
    EXPECT_EQ (f.api->GetStringNote (0), 41) << "E2 steps on to F2";
    click (tuning5);
    EXPECT_EQ (f.api->GetStringNote (5), 65) << "E4 steps on to F4";

    f.module->configurePage.store (1);
    click (channel0);
    EXPECT_EQ (f.api->GetStringChannel (0), (channelBefore + 1) % 8) << "CH " << channelBefore + 1 << " steps on";
    EXPECT_EQ (f.module->stringChannel[0].load(), (channelBefore + 1) % 8);
    click (tuning0);
    EXPECT_EQ (f.api->GetStringNote (0), 42) << "the tuning drums stay on the configure page";

    EXPECT_EQ (f.module->trackingSelector.swapRequested.load(), 0);
    click (f.panel.SubF (0.02f, 0.46f, 0.3f, 0.08f));
    EXPECT_EQ (f.module->trackingSelector.swapRequested.load(), 1) << "Expressive steps on to Flash";
}

// Each knob follows a drag (half the drag span gives 0.5), reports the hover and hands its
// value to the host's shared tracker settings; the GATE drag also starts the statistics again.
TEST (HexTrackerPanel, KnobsFollowDragsIntoTheHostsSettings)
{
    struct Case
    {
        int parameter;
        float x, y;
        float (ModuleAPI::*read)() noexcept;
        float expected, tolerance; // the host's value at 0.5
    };
    const Case cases[] = {
        { 9, 0.0f, 0.55f, &ModuleAPI::GetInputDynamics, 0.5f, 0.01f },
        { 1, 0.5f, 0.77f, &ModuleAPI::GetInputGate, 0.5f, 0.01f },
        { 2, 0.0f, 0.77f, &ModuleAPI::GetInputGain, 0.0f, 0.4f }, // 40 v - 20 dB
    };
    for (const auto& c : cases)
    {
        PanelFixture f;
        f.api->GetViewState().displayDensity = 96.0f;
        f.module->sampleRate.store (44100);
        f.module->newVoiceCount.store (5);
        f.module->SetParameterValue (c.parameter, 0.0f);
        f.module->Render (f.panel, MouseState(), f.loop);
        MouseState press = CentreOf (f.panel.SubF (c.x, c.y, 0.5f, 0.22f).FitAspect (1.0f));
        press.buttonDown = press.pressed = 1;
        f.module->Render (f.panel, press, f.loop);
        MouseState drag = press;
        drag.pressed = 0;
        drag.dragging = 1;
        drag.dragY = -95;
        f.module->Render (f.panel, drag, f.loop);
        EXPECT_NEAR (f.module->GetParameterValue (c.parameter, false), 0.5f, 0.01f) << c.parameter;
        ModuleAPI& host = *f.api;
        EXPECT_NEAR ((host.*c.read)(), c.expected, c.tolerance) << c.parameter;
        int slot = -1, parameter = -1;
        f.api->GetHover (&slot, &parameter);
        EXPECT_EQ (slot, kSlot) << c.parameter;
        EXPECT_EQ (parameter, c.parameter);
        EXPECT_EQ (f.module->newVoiceCount.load(), c.parameter == 1 ? 0 : 5) << c.parameter;
    }
}

// Sounding voices draw a needle and a level line each in the display band; the configure page
// hides the display.
TEST (HexTrackerPanel, TheNoteDisplayDrawsTheSoundingVoicesOffTheConfigurePage)
{
    PanelFixture f;
    f.module->sampleRate.store (44100);
    auto lineSprites = [&f] {
        f.slotApi.ResetDrawList();
        f.module->Render (f.panel, MouseState(), f.loop);
        int lines = 0;
        for (const auto& sprite : f.slotApi.GetSprites())
            lines += sprite.kind != Sprite::quad ? 1 : 0;
        return lines;
    };
    const int silent = lineSprites();
    f.module->displayPitch[0] = 40.0f;
    f.module->displayPitch[1] = 52.0f;
    f.module->displayPressure[0] = f.module->displayPressure[1] = 1.0f;
    f.module->displayCount.store (2);
    EXPECT_GE (lineSprites() - silent, 4) << "a needle and a level line per voice";
    f.module->configurePage.store (1);
    EXPECT_EQ (lineSprites(), silent) << "no display on the configure page";
}
} // namespace hex_tracker_tests
