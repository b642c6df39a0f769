// The Mixer's waveform view and panel: the pitch-locked read position, the pair histories and
// the four 64-point windows with their RMS values (handed to the panel in ObserveFrame), the
// meter columns in chain colours (red master above peak 0.5), the waveform lines of switched-on
// chains, the meter scale and the knob faces.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "framework/SlotRecord.h"
#include "modules/audio/MixerModule.h"
#include "render/Colour.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/HostApiFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mixer_panel_tests
{
constexpr int kMixerSlot = 26;

// Drives the mixer block by block at 48000 Hz with unity gains, so what a test puts on a pair's
// left channel can be read back from that chain's history. The frame starts without voices and
// goes to ProcessAudio with the block; AddVoice gives the read position a pitch to follow.
struct WaveFixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, kMixerSlot };
    LoadData data;
    Mixer::MixerModule mixer { slotApi, kMixerSlot, data };
    DedoridAudioBlock block { 128 };
    DedoridFrame frame;

    WaveFixture()
    {
        frame.Clear();
        mixer.Prepare (0, 48000, 128);
        // Chains 1..3 at unity panned fully left: each history holds its pair's left channel.
        for (int i = 0; i < 3; ++i)
        {
            SetLive (i, 0.7f);
            SetLive (i + 4, 0.0f);
        }
        SetLive (3, 0.7f);
    }

    void SetLive (int index, float value) { Live()[kMixerSlot][index].StoreValue (value); }

    // One block: pair c's left channel sample k is value (c, k); the rest silent.
    template <typename Value>
    void Run (Value value, bool withFrame = true)
    {
        auto* d = block.MakeEightChannel();
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < 256; ++k)
            {
                d->pairs[p].first[k] = p < 3 && k < 128 ? value (p, k) : 0.0f;
                d->pairs[p].second[k] = 0.0f;
            }
        mixer.ProcessAudio (&block, withFrame ? &frame : nullptr);
    }

    void AddVoice (int note)
    {
        auto& v = frame.voices[frame.voiceCount++];
        v.Start (900 + frame.voiceCount, note, (float) note, 50.0f, 0.5f, 0, 0);
    }
};

// Each block moves the history back by 128 samples, so the position goes back 128 too and then
// gains whole periods until it rounds to at least 0. From 0 with a period of 436.36 it runs
// 308.36, 180.36, 52.36 and then, one period up again, 360.73.
TEST (MixerWaveform, ReadPositionStaysWithoutVoicesAndStepsByWholePeriods)
{
    WaveFixture f;
    for (int b = 0; b < 5; ++b)
        f.Run ([] (int, int) { return 0.1f; });
    EXPECT_EQ (f.mixer.GetReadPosition(), 0.0f);

    // 110 Hz at 48000 Hz: whole periods of 436.36 samples.
    f.AddVoice (45);
    const float period = 48000.0f / 110.0f;
    float previous = f.mixer.GetReadPosition();
    for (int b = 0; b < 40; ++b)
    {
        f.Run ([] (int, int) { return 0.1f; });
        const float position = f.mixer.GetReadPosition();
        const float periods = (position - previous + 128.0f) / period;
        EXPECT_NEAR (periods, std::round (periods), 1e-3f) << b;
        // Values down to -0.5 are allowed, since the position is rounded before it serves as an
        // index.
        EXPECT_GE (std::floor (position + 0.5f), 0.0f) << b;
        EXPECT_LT (position, period) << b;
        previous = position;
    }
    EXPECT_NEAR (period, 436.36f, 0.01f);

    // The voice goes: the position keeps its place.
    f.frame.voiceCount = 0;
    f.Run ([] (int, int) { return 0.1f; });
    EXPECT_EQ (f.mixer.GetReadPosition(), previous);
}

TEST (MixerWaveform, WindowsTakeEverySixteenthHistorySampleFromTheReadPosition)
{
    WaveFixture f;
    // Seventeen blocks fill the 2048-sample histories with settled gains.
    const auto ramp = [] (int p, int k) { return 0.001f * (float) k + 0.1f * (float) p; };
    // Sixteen blocks of 128 would fill the 2048 samples; the seventeenth pushes out the first, in
    // which the gains were still ramping up from silence.
    for (int b = 0; b < 17; ++b)
        f.Run (ramp);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ (f.mixer.GetHistory (c)[2047], ramp (c, 127)) << c;

    // No voice: position 0, window j = history[16 j].
    for (int c = 0; c < 3; ++c)
    {
        float squares = 0.0f;
        for (int j = 0; j < 64; ++j)
        {
            // New samples enter at the end and the history holds whole blocks, so index 16 j falls
            // on sample 16 j mod 128 of the ramp: j = 9 reads index 144, which is sample 16.
            const float expected = ramp (c, (16 * j) % 128);
            EXPECT_FLOAT_EQ (f.mixer.GetWindow (c)[j], expected) << c << " " << j;
            squares += expected * expected;
        }
        EXPECT_NEAR (f.mixer.GetWindowRms (c), std::sqrt (squares / 64.0f), 1e-5f) << c;
    }
    // The fourth window: the sum scaled by the master gain, read again (volume 1.0 here).
    f.SetLive (3, 1.0f);
    f.Run (ramp);
    // At volume 0.7 the factor would be 1 and a missing master gain would go unnoticed; at 1.0 it
    // is about 2.04.
    const float master = Mixer::MixerModule::VolumeGain (1.0f);
    for (int j = 0; j < 64; ++j)
        EXPECT_NEAR (f.mixer.GetWindow (3)[j],
                     master * (f.mixer.GetWindow (0)[j] + f.mixer.GetWindow (1)[j] + f.mixer.GetWindow (2)[j]), 1e-5f)
            << j;

    // With a voice the window starts at the rounded read position.
    f.AddVoice (45);
    f.Run (ramp);
    // One step from 0 puts the position at 308.36, so s is 308. Windows are refreshed for starts
    // up to 1023, and from there the last point, 1023 + 16 * 63 = 2031, still lies inside the 2048
    // samples.
    const int s = (int) std::floor (f.mixer.GetReadPosition() + 0.5f);
    ASSERT_LE (s, 1023);
    for (int j = 0; j < 64; ++j)
        EXPECT_FLOAT_EQ (f.mixer.GetWindow (1)[j], f.mixer.GetHistory (1)[s + 16 * j]) << j;
}

TEST (MixerWaveform, PositionsBeyond1023KeepTheWindowsAndTheirRms)
{
    WaveFixture f;
    for (int b = 0; b < 17; ++b)
        f.Run ([] (int, int) { return 0.25f; });
    const float rms = f.mixer.GetWindowRms (0);
    EXPECT_NEAR (rms, 0.25f, 1e-6f);
    // A voice at 12 Hz has a period of 4000 samples: the position lands beyond 1023.
    f.AddVoice (-9);
    // This block lands at history indices 1920 to 2047. A window cut back to start at 1023 would
    // reach index 2031 and pick up some 0.75, so an unchanged RMS shows that the old window was
    // kept.
    f.Run ([] (int, int) { return 0.75f; });
    ASSERT_GT (f.mixer.GetReadPosition(), 1023.5f);
    EXPECT_EQ (f.mixer.GetWindowRms (0), rms);
    EXPECT_EQ (f.mixer.GetWindow (0)[10], 0.25f);
}

// With rate 0 the period comes out as 0, and adding it could never lift the position back above 0.
// A loop that kept trying would hang this test rather than fail it.
TEST (MixerWaveform, WithoutARateTheReadPositionRestartsInsteadOfLooping)
{
    WaveFixture f;
    f.mixer.Prepare (0, 0, 128);
    f.AddVoice (45);
    f.Run ([] (int, int) { return 0.1f; });
    EXPECT_EQ (f.mixer.GetReadPosition(), 0.0f);
}

TEST (MixerWaveform, ObserveHandsTheWindowsToThePanel)
{
    WaveFixture f;
    for (int b = 0; b < 17; ++b)
        f.Run ([] (int p, int) { return 0.1f * (float) (p + 1); });
    // The windows are filled after 17 blocks, yet the panel's values stay at 0 until ObserveFrame
    // copies them. The panel has its own copy, apart from the one ProcessAudio writes.
    EXPECT_EQ (f.mixer.GetShownRms (2), 0.0f);
    f.mixer.ObserveFrame (&f.frame);
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_EQ (f.mixer.GetShownRms (c), f.mixer.GetWindowRms (c)) << c;
        EXPECT_TRUE (std::equal (f.mixer.GetWindow (c), f.mixer.GetWindow (c) + 64, f.mixer.GetShownWindow (c))) << c;
    }
}

TEST (MixerWaveform, HistoriesAndWindowsAllocateNothing)
{
    WaveFixture f;
    f.AddVoice (45);
    f.AddVoice (52);
    // One block runs before the counter exists, so set-up done on first use is not counted. From
    // then on neither the audio pass nor the copy for the panel may allocate.
    f.Run ([] (int, int k) { return std::sin (0.05f * (float) k); });
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        f.Run ([] (int, int k) { return std::sin (0.05f * (float) k); });
        f.mixer.ObserveFrame (&f.frame);
    }
    EXPECT_EQ (counter.count(), 0u);
}

// --- the panel -------------------------------------------------------------------------------

struct PanelFixture : WaveFixture
{
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (400, 400);
    static constexpr uint32_t kColours[4] = { 0xFF2080E0u, 0xFFE08020u, 0xFF20E080u, 0xFFA020A0u };

    // Chains in slots 5.. with their colours; `on[i]` is chain i's switch.
    void AddChains (int count, std::vector<bool> on)
    {
        for (int i = 0; i < count; ++i)
        {
            SlotRecord& record = player->GetSlotRecord (5 + i);
            record.moduleId = 700 + i;
            record.slot = 5 + i;
            record.loadName = "Chain";
            record.panelLayout.colourWord = kColours[i];
            Stored()[5 + i][0].StoreValue (on[i] ? 1.0f : 0.0f);
        }
    }

    // Draws one frame with the pointer far off the panel, so nothing is hovered or clicked. The
    // draw list is emptied first, which leaves only this frame's sprites in the result.
    std::vector<Sprite> Frame()
    {
        MouseState mouse;
        mouse.x = mouse.y = -1000;
        slotApi.ResetDrawList();
        mixer.Render (panel, mouse, loop);
        return slotApi.GetSprites();
    }

    std::vector<Sprite> WithTexture (const std::vector<Sprite>& sprites, const Texture* texture)
    {
        return tonvexa::test::QuadsShowing (sprites, texture);
    }

    static uint32_t Argb (const ColourRGBA& c)
    {
        return ((uint32_t) c.a << 24) | ((uint32_t) c.r << 16) | ((uint32_t) c.g << 8) | c.b;
    }

    static uint32_t Grey (float level) { return Argb (GreyColour (level)); }
};

TEST (MixerPanel, MeterColumnsTakeTheChainColoursAndAFourthChainOnlyColoursTheMaster)
{
    PanelFixture f;
    f.AddChains (4, { true, true, false, true });
    f.mixer.SetupPanel ("Mixer");
    ASSERT_EQ (f.mixer.GetChainCount(), 4);
    ASSERT_NE (f.mixer.GetMeterBarTexture(), nullptr);
    // Constant levels of 0.05, 0.10 and 0.15 add up to a peak of 0.30. That stays below 0.5, above
    // which the master turns red instead of taking the fourth chain's colour.
    for (int b = 0; b < 17; ++b)
        f.Run ([] (int p, int) { return 0.05f * (float) (p + 1); });
    f.mixer.ObserveFrame (&f.frame);
    ASSERT_LE (f.mixer.GetPeak(), 0.5f);

    const auto sprites = f.Frame();
    const auto bars = f.WithTexture (sprites, f.mixer.GetMeterBarTexture());
    ASSERT_EQ (bars.size(), 4u);
    // Drawn from column 3 down to column 0.
    const uint32_t expected[4] = { PanelFixture::kColours[3], PanelFixture::Grey (0.1f), PanelFixture::kColours[1],
                                   PanelFixture::kColours[0] };
    // The meter area, split into four columns. A bar starts at 1 - 0.7 sqrt(rms) of its column's
    // height and ends at the foot: chain 1 with RMS 0.05 starts at 1 - 0.7 * 0.2236 = 0.843, and
    // RMS 1 would start at 0.3.
    const Sprite area = Sprite::At (f.panel, 0.1f, 0.13f, 0.8f, 0.4f);
    for (int i = 0; i < 4; ++i)
    {
        const int b = 3 - i;
        // Grey 0.1 marks a chain that is present but switched off; a column with no chain at all
        // gets the lighter 0.7, as the next test shows.
        EXPECT_EQ (PanelFixture::Argb (bars[i].colour), expected[i]) << b;
        const Sprite column = area.Column (b, 4);
        const float top = 1.0f - 0.7f * std::sqrt (f.mixer.GetShownRms (b));
        EXPECT_NEAR (bars[i].x, column.x + 0.44f * column.w, 0.01f) << b;
        EXPECT_NEAR (bars[i].y, column.y + top * column.h, 0.01f) << b;
        EXPECT_NEAR (bars[i].y + bars[i].h, column.y + column.h, 0.01f) << b;
    }

    // Waveforms: chains 1 and 2 (chain 3 is off, chain 4 draws none), in their colours; the
    // points are 0.5 - 0.5 x of the shown windows.
    const auto lines = tonvexa::test::ValueLines (sprites);
    ASSERT_EQ (lines.size(), 2u);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (PanelFixture::Argb (lines[c].colour), PanelFixture::kColours[c]) << c;
        const SpriteLines l = lines[c].Lines();
        ASSERT_EQ (l.count, 64);
        for (int i = 0; i < 64; ++i)
            EXPECT_FLOAT_EQ (l.points[i], 0.5f - 0.5f * f.mixer.GetShownWindow (c)[i]) << c << " " << i;
    }
}

TEST (MixerPanel, MasterTurnsRedAbovePeakHalfAndColumnsWithoutChainsAreGrey)
{
    PanelFixture f;
    f.mixer.SetupPanel ("Mixer");
    EXPECT_EQ (f.mixer.GetChainCount(), 0);
    f.Run ([] (int, int) { return 0.1f; });
    ASSERT_LE (f.mixer.GetPeak(), 0.5f);
    auto bars = f.WithTexture (f.Frame(), f.mixer.GetMeterBarTexture());
    ASSERT_EQ (bars.size(), 4u);
    for (const auto& bar : bars)
        EXPECT_EQ (PanelFixture::Argb (bar.colour), PanelFixture::Grey (0.7f));
    EXPECT_TRUE (tonvexa::test::ValueLines (f.Frame()).empty());

    // Three pairs at 0.4 sum to 1.2, well over 0.5. Red replaces the grey of the master alone,
    // which is bars[0] because column 3 is drawn first.
    for (int b = 0; b < 2; ++b)
        f.Run ([] (int, int) { return 0.4f; });
    ASSERT_GT (f.mixer.GetPeak(), 0.5f);
    bars = f.WithTexture (f.Frame(), f.mixer.GetMeterBarTexture());
    ASSERT_EQ (bars.size(), 4u);
    EXPECT_EQ (PanelFixture::Argb (bars[0].colour), 0xFFFF3030u);
    EXPECT_EQ (PanelFixture::Argb (bars[1].colour), PanelFixture::Grey (0.7f));
}

TEST (MixerPanel, HandlesPanStripsAndTheScaleSitWhereTheValuesSay)
{
    PanelFixture f;
    f.mixer.SetupPanel ("Mixer");
    f.slotApi.SetParameterValue (0, 2, 1.0f);
    const auto sprites = f.Frame();
    const Sprite area = Sprite::At (f.panel, 0.1f, 0.13f, 0.8f, 0.4f);
    // Volume handle of chain 3 at 1.0: y = 1 - 0.7 sqrt(g(1)) - 0.2 of its column.
    const auto handles = f.WithTexture (sprites, f.mixer.knobTextures[2]);
    ASSERT_EQ (handles.size(), 1u);
    const Sprite column = area.Column (2, 4);
    // The handle is 0.4 of the column tall and centred on its value, hence the 0.2. At volume 1.0,
    // 0.7 * sqrt(2.0408) = 1, so the centre sits on the column's top edge and the handle starts
    // 0.2 above it.
    const float y = 1.0f - 0.7f * std::sqrt (Mixer::MixerModule::VolumeGain (1.0f)) - 0.2f;
    EXPECT_NEAR (handles[0].y, column.y + y * column.h, 0.01f);
    EXPECT_NEAR (handles[0].h, 0.4f * column.h, 0.01f);
    // Pan strips of chains 1..3 (both halves), none for the master.
    for (int knob : { 4, 5, 6, 7, 8, 9 })
        EXPECT_EQ (f.WithTexture (sprites, f.mixer.knobTextures[knob]).size(), 1u) << knob;
    EXPECT_EQ (f.WithTexture (sprites, f.mixer.knobTextures[10]).size(), 0u);
    // The scale over the meter area and the frame below it.
    const auto scale = f.WithTexture (sprites, f.mixer.GetMeterScaleTexture());
    ASSERT_EQ (scale.size(), 1u);
    EXPECT_NEAR (scale[0].y, f.panel.y + (0.13f - 0.04f) * f.panel.h, 0.01f);
    EXPECT_NEAR (scale[0].h, 0.48f * f.panel.h, 0.01f);
    ASSERT_EQ (f.WithTexture (sprites, f.mixer.GetFrameTexture()).size(), 1u);

    const Texture& scaleTexture = *f.mixer.GetMeterScaleTexture();
    for (const char* label : { "+6", "+3", "+0", "-6", "-12", "-24", "-90" })
        EXPECT_TRUE (scaleTexture.FindText (label)) << label;
    // Both numbers fit the meter law laid between 0.1 and 0.9 of the texture: gain 1 gives 0.1 +
    // 0.8 * 0.3 = 0.34, and near silence it approaches the foot at 0.9, hence the wider tolerance
    // for -120.
    EXPECT_NEAR (Mixer::MixerModule::ScaleHeight (0.0f), 0.34f, 1e-6f);
    EXPECT_NEAR (Mixer::MixerModule::ScaleHeight (-120.0f), 0.9f, 1e-3f);
}

TEST (MixerPanel, KnobFacesAreFadersAndTickStripsWithWholePercent)
{
    PanelFixture f;
    f.slotApi.SetParameterValue (0, 5, 0.374f);
    Texture* t = f.mixer.knobTextures[5];
    ASSERT_NE (t, nullptr);
    f.mixer.DrawKnob (5, t, false);
    EXPECT_TRUE (t->FindText ("37"));
    f.slotApi.SetParameterValue (0, 8, 1.0f);
    f.mixer.DrawKnob (8, t, false);
    EXPECT_TRUE (t->FindText ("100"));
    // Knob 1 is a fader and shows no number. The same texture held 100 a moment ago, so finding no
    // text also proves that DrawKnob replaces the previous drawing.
    f.mixer.DrawKnob (1, t, true);
    EXPECT_FALSE (t->IsEmpty());
    const auto records = tonvexa::test::DecodeList (t->GetLayer (0));
    for (const auto& r : records)
        EXPECT_STRNE (tonvexa::test::DrawOpcodeName (r.opcode), "Text");
}

TEST (MixerPanel, AClickOnAFaderHandleSetsItsHeightAndThePanStripDrags)
{
    PanelFixture f;
    f.api->GetViewState().displayDensity = 96.0f;
    f.mixer.SetupPanel ("Mixer");
    f.slotApi.SetParameterValue (0, 0, 0.7f);
    const auto handles = f.WithTexture (f.Frame(), f.mixer.knobTextures[0]);
    ASSERT_EQ (handles.size(), 1u);
    // A click a quarter down the handle: the vertical slider writes 0.75.
    MouseState click;
    click.x = (int) (handles[0].x + 0.5f * handles[0].w);
    // The slider counts from the bottom, so a quarter down means 1 - 0.25 = 0.75. Mouse
    // coordinates are whole pixels; on a handle of 0.4 * 160 = 64 pixels one pixel is about 0.016,
    // which the tolerance of 0.02 covers.
    click.y = (int) (handles[0].y + 0.25f * handles[0].h);
    click.clicked = 1;
    f.slotApi.ResetDrawList();
    f.mixer.Render (f.panel, click, f.loop);
    EXPECT_NEAR (f.Stored()[kMixerSlot][0].StoredValue(), 0.75f, 0.02f);

    // The pan strip of chain 2: a drag upwards moves the pan right.
    const auto strips = f.WithTexture (f.Frame(), f.mixer.knobTextures[5]);
    ASSERT_EQ (strips.size(), 1u);
    f.slotApi.SetParameterValue (0, 5, 0.5f);
    MouseState press;
    press.x = (int) (strips[0].x + strips[0].w);
    press.y = (int) (strips[0].y + 0.5f * strips[0].h);
    // A drag takes two frames: the first reports the press on the strip, the second has pressed
    // cleared while the button stays down and dragging is set. Negative dragY means upwards, and
    // from 0.5 the pan must pass 0.6.
    press.buttonDown = 1;
    press.pressed = 1;
    f.mixer.Render (f.panel, press, f.loop);
    press.pressed = 0;
    press.dragging = 1;
    press.dragY = -40;
    f.mixer.Render (f.panel, press, f.loop);
    EXPECT_GT (f.Stored()[kMixerSlot][5].StoredValue(), 0.6f);
}
} // namespace mixer_panel_tests
