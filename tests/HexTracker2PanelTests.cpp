// The hexaphonic flash tracker's panel, read from the recorded sprites: the string gate knobs
// with their levels, the input meter and its warning colour, BEND/TRIG and PICKUP, the tracking
// drum's hint and swap, the string drums, and drawing while the tracking thread rebuilds cores.

#include "framework/ModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/HexTracker2Module.h"
#include "render/Colour.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HexPlucks.h"
#include "tests/HexTrackerFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace hex_tracker2_panel_tests
{
using hex_tracker_tests::kSlot;
inline constexpr std::uint32_t kPanelColour = 0xff204060u;

struct ClosingLoop : tonvexa::test::TestRenderLoop
{
    void CloseAllViews() override { ++closeAll; }
    int closeAll = 0;
};

struct PanelFixture : hex_tracker_tests::Fixture
{
    std::unique_ptr<HexTracker2Module> module;
    ClosingLoop loop;
    Sprite panel = Sprite::FromSize (400, 300);

    PanelFixture()
    {
        module = std::make_unique<HexTracker2Module> (slotApi, engine.get(), false);
        module->SetupPanel ("Tonvexa 3 ZUV OREDA");
        api->GetViewState().displayDensity = 96.0f;
        api->SetHover (0, -1);
    }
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
    static MouseState CentreOf (const Sprite& s)
    {
        MouseState m;
        m.x = (int) (s.x + 0.5f * s.w);
        m.y = (int) (s.y + 0.5f * s.h);
        return m;
    }
    // A drag of half the drag span on the rectangle: the knob goes from 0 to about 0.5.
    void Drag (const Sprite& area)
    {
        Frame();
        MouseState press = CentreOf (area);
        press.buttonDown = press.pressed = 1;
        Frame (press);
        MouseState drag = press;
        drag.pressed = 0;
        drag.dragging = 1;
        drag.dragY = -95;
        Frame (drag);
    }
};

bool SameColour (ColourRGBA a, ColourRGBA b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

float RowOf (int s) { return 0.193f + 0.07f * (float) (5 - s); }

// Each string's gate knob shows its string's level and hands a drag to the host's string gate;
// the knobs below hand theirs to the host's shared settings.
TEST (HexTracker2Panel, KnobsShowTheirLevelsAndFollowDragsIntoTheHost)
{
    PanelFixture f;
    f.module->stringLevel[4].store (0.35f);
    auto sprites = f.Frame();
    for (int s = 0; s < 6; ++s)
    {
        const Sprite* knob = PanelFixture::Find (sprites, f.module->knobTextures[3 + s]);
        ASSERT_NE (knob, nullptr) << s;
        EXPECT_FLOAT_EQ (knob->depth, s == 4 ? 0.35f : 0.0f) << s;
    }

    struct Case
    {
        int parameter;
        Sprite area;
        float (*read) (ModuleAPI&);
        float expected, tolerance;
    };
    const Case cases[] = {
        { 5, f.panel.SubF (0.02f, RowOf (2), 0.33f, 0.06f), [] (ModuleAPI& a) { return a.GetStringGate (2); }, 0.5f,
          0.02f },
        { 10, f.panel.SubF (0.5f, 0.77f, 0.25f, 0.22f).FitAspect (1.0f),
          [] (ModuleAPI& a) { return a.GetInputSensitivity(); }, 0.5f, 0.02f },
        { 1, f.panel.SubF (0.75f, 0.77f, 0.25f, 0.22f).FitAspect (1.0f),
          [] (ModuleAPI& a) { return a.GetInputBrightness(); }, 0.5f, 0.02f },
        { 2, f.panel.SubF (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f), [] (ModuleAPI& a) { return a.GetInputGain(); },
          0.0f, 0.8f },
    };
    for (const auto& c : cases)
    {
        f.module->SetParameterValue (c.parameter, 0.0f);
        f.Drag (c.area);
        EXPECT_NEAR (f.module->GetParameterValue (c.parameter, false), 0.5f, 0.02f) << c.parameter;
        EXPECT_NEAR (c.read (*f.api), c.expected, c.tolerance) << c.parameter;
    }
    sprites = f.Frame();
    const Sprite* bend = PanelFixture::Find (sprites, f.module->knobTextures[10]);
    ASSERT_NE (bend, nullptr);
    EXPECT_FLOAT_EQ (bend->depth, f.module->GetParameterValue (10, false));
}

// The input meter: −60 dB empty, 0 dB full, red from −6 dB on, and only the meter.
TEST (HexTracker2Panel, TheInputMeterAndItsWarningColour)
{
    PanelFixture f;
    for (const auto& [level, fill, red] : { std::tuple { 0.0f, 0.0f, false }, std::tuple { 0.1f, 2.0f / 3.0f, false },
                                             std::tuple { 0.8f, 0.9677f, true } })
    {
        f.module->display.inputLevel.store (level);
        const auto sprites = f.Frame();
        const Sprite* meter = PanelFixture::Find (sprites, f.module->knobTextures[2]);
        ASSERT_NE (meter, nullptr);
        EXPECT_NEAR (meter->depth, fill, 1e-3f) << level;
        EXPECT_EQ (SameColour (meter->colour, ColourFromARGB (0xffd04040u)), red) << level;
        const Sprite* bend = PanelFixture::Find (sprites, f.module->knobTextures[10]);
        ASSERT_NE (bend, nullptr);
        EXPECT_TRUE (SameColour (bend->colour, ColourFromARGB (kPanelColour))) << level;
    }
}

// The tracking drum's hint; its swap closes every open view; a click steps a string's channel.
TEST (HexTracker2Panel, TheTrackingDrumAndTheStringDrums)
{
    PanelFixture f;
    const Sprite tracking = f.panel.SubF (0.02f, 0.66f, 0.69f, 0.08f);
    f.Frame (PanelFixture::CentreOf (tracking));
    EXPECT_EQ (f.api->GetHintText(), "Fastest hexaphonic tracking");
    EXPECT_EQ (f.loop.closeAll, 0);
    f.module->trackingSelector.swapRequested.store (1);
    f.Frame();
    EXPECT_EQ (f.loop.closeAll, 1);

    const int before = f.api->GetStringChannel (0);
    MouseState click = PanelFixture::CentreOf (f.panel.SubF (0.5f, RowOf (0), 0.25f, 0.06f));
    click.clicked = 1;
    f.Frame (click);
    EXPECT_EQ (f.api->GetStringChannel (0), (before + 1) % 8);
    EXPECT_EQ (f.module->stringChannel[0].load(), (before + 1) % 8);
    click = PanelFixture::CentreOf (f.panel.SubF (0.75f, RowOf (5), 0.25f, 0.06f));
    click.clicked = 1;
    f.Frame (click);
    EXPECT_EQ (f.api->GetStringNote (5), 65) << "E4 steps on to F4";
}

// Cores rebuilt on the tracking thread while the panel draws: the panel reads only the module's
// own level copies, never a core (clean under ThreadSanitizer).
TEST (HexTracker2Panel, PanelReadsWhileTheTrackingThreadRebuildsCores)
{
    PanelFixture f;
    f.module->StartTracking (44100);
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsTogether(), 44100.0);
    std::atomic<bool> done { false };
    std::thread tracking ([&] {
        auto block = hex_tracker_tests::EightChannelBlock (128);
        const int onset = (int) (tonvexa::test::HexChordOnset() * 44100.0 / 128.0);
        for (int b = 0; b < 60; ++b)
        {
            if (b % 10 == 5)
                f.api->SetStringNote (b % 6, b % 20 == 5 ? 38 + b % 6 : hex_tracker_tests::kOpenNotes[b % 6]);
            auto* data = block->MakeEightChannel();
            for (int c = 0; c < 8; ++c)
                std::copy_n (channels[(size_t) c].data() + (size_t) (onset + b) * 128, 128, EightChannelSamples (*data, c));
            f.module->TrackBlock128 (block.get());
        }
        done.store (true);
    });
    float largest = 0.0f;
    int frames = 0;
    while (! done.load() || frames == 0)
    {
        f.module->Render (f.panel, MouseState(), f.loop);
        for (const auto& level : f.module->stringLevel)
            largest = std::max (largest, level.load());
        ++frames;
    }
    tracking.join();
    EXPECT_GT (largest, 0.0f);
}
} // namespace hex_tracker2_panel_tests
