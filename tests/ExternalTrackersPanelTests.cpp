// The panels of the external and the network tracker, drawn into a test root: which rows show,
// their hover texts, the settings icon's toggle, the network tracker's delay text and its
// "NOT CONNECTED!" retry.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "framework/UdpSocket.h"
#include "modules/midi/MidiInputDevices.h"
#include "modules/midi/MidiOutputDevices.h"
#include "recognition/ExternalTrackerModule.h"
#include "recognition/PlenwireModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/HostApiFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace external_trackers_panel_tests
{
struct PanelFixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, 1 };
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (400, 300);

    PanelFixture()
    {
        MidiInputBackend::Install (std::make_unique<FakeMidiInputBackend>());
        MidiOutputBackend::Install (std::make_unique<FakeMidiOutputBackend>());
    }
    ~PanelFixture() { MidiInputBackend::Install (nullptr); }

    std::vector<Sprite> Frame (DedoridModule& module, const MouseState& mouse = MouseState())
    {
        api->SetHover (0, -1); // no knob hovered: the hint is the panel's own
        slotApi.ResetDrawList();
        module.Render (panel, mouse, loop);
        return slotApi.GetSprites();
    }
    static bool Has (const std::vector<Sprite>& sprites, const Texture* texture)
    {
        for (const auto& s : sprites)
            if (texture != nullptr && s.texture == texture)
                return true;
        return false;
    }
    MouseState At (float x, float y, float w, float h, bool click = false) const
    {
        return tonvexa::test::PanelPointer (panel, x, y, w, h, click);
    }
};

TEST (ExternalTrackerPanel, RowsHintsAndTheSettingsIcon)
{
    PanelFixture f;
    ExternalTrackerModule tracker (f.slotApi, *f.engine, LoadData {}, false);
    tracker.SetupPanel ("External Tracker");
    auto sprites = f.Frame (tracker);
    EXPECT_TRUE (PanelFixture::Has (sprites, tracker.deviceLabel));
    for (const Texture* t : { tracker.formatLabel, tracker.stringedLabel, tracker.bendRangeLabel, tracker.masterBendLabel,
                              tracker.audioLabel })
        EXPECT_TRUE (PanelFixture::Has (sprites, t));
    EXPECT_FALSE (PanelFixture::Has (sprites, tracker.stringChannelLabels[0])); // keyboard-like
    EXPECT_FALSE (PanelFixture::Has (sprites, tracker.settingsIcon));

    // Hover texts of the rows.
    const float rows[] = { 0.11f, 0.18f, 0.25f, 0.32f, 0.39f, 0.46f };
    for (int r = 0; r < 6; ++r)
    {
        f.Frame (tracker, f.At (0.0f, rows[r], 1.0f, 0.07f));
        EXPECT_EQ (f.slotApi.GetHintText(), ExternalTrackerModule::RowHint (r)) << r;
    }

    // A stringed controller shows the six channel rows and their labels.
    tracker.stringed.store (1);
    sprites = f.Frame (tracker);
    for (int s = 0; s < 6; ++s)
        EXPECT_TRUE (PanelFixture::Has (sprites, tracker.stringChannelLabels[(size_t) s])) << s;
    EXPECT_TRUE (PanelFixture::Has (sprites, tracker.lowStringLabel));
    f.Frame (tracker, f.At (0.01f, 0.55f + 0.07f * 5.0f, 0.25f, 0.07f)); // string 0
    EXPECT_EQ (f.slotApi.GetHintText(), ExternalTrackerModule::RowHint (6));

    // Hidden settings: the gear instead; a click on it shows them again.
    tracker.settingsShown.store (false);
    sprites = f.Frame (tracker);
    EXPECT_TRUE (PanelFixture::Has (sprites, tracker.settingsIcon));
    EXPECT_FALSE (PanelFixture::Has (sprites, tracker.formatLabel));
    f.Frame (tracker, f.At (0.36f, 0.21f, 0.28f, 0.11f, true));
    EXPECT_TRUE (tracker.settingsShown.load());
}

TEST (PlenwirePanel, DelayTextRedrawnOnlyWhenItChanges)
{
    PanelFixture f;
    PlenwireModule module (f.slotApi, 0);
    module.SetupPanel ("Tonvexa Network");
    auto sprites = f.Frame (module);
    EXPECT_TRUE (PanelFixture::Has (sprites, module.delayTexture));
    EXPECT_TRUE (PanelFixture::Has (sprites, module.addressTexture));
    EXPECT_FALSE (PanelFixture::Has (sprites, module.statusTexture)); // connected
    EXPECT_EQ (module.shownDelay, "+ 0 ms");
    const auto* drawn = module.delayTexture;
    module.networkDelayMs.store (17);
    f.Frame (module);
    EXPECT_EQ (module.shownDelay, "+ 17 ms");
    EXPECT_EQ (module.delayTexture, drawn);
}

TEST (PlenwirePanel, NotConnectedWhileThePortIsTakenAndAPressRetries)
{
    PanelFixture f;
    auto holder = std::make_unique<UdpSocket>();
    ASSERT_TRUE (holder->Open (false));
    ASSERT_TRUE (holder->Bind (0));
    PlenwireModule module (f.slotApi, holder->LocalPort());
    module.SetupPanel ("Tonvexa Network");
    EXPECT_FALSE (module.IsConnected());
    EXPECT_TRUE (PanelFixture::Has (f.Frame (module), module.statusTexture));
    // A press while the port is still taken changes nothing; once it is free, it connects.
    f.Frame (module, f.At (0.05f, 0.6f, 0.9f, 0.11f, true));
    EXPECT_FALSE (module.IsConnected());
    holder.reset();
    f.Frame (module, f.At (0.05f, 0.6f, 0.9f, 0.11f, true));
    EXPECT_TRUE (module.IsConnected());
    EXPECT_FALSE (PanelFixture::Has (f.Frame (module), module.statusTexture));
    // A stopped module stays stopped: no text, no retry.
    module.Stop();
    EXPECT_FALSE (PanelFixture::Has (f.Frame (module, f.At (0.05f, 0.6f, 0.9f, 0.11f, true)), module.statusTexture));
    EXPECT_FALSE (module.IsConnected());
}
} // namespace external_trackers_panel_tests
