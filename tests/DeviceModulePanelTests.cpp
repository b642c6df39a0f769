// The panels of "MIDI Device" and "Audio Device", headless: the selectors' texts, the knobs and
// buttons they place with their parameter spots, at the panels' fractions.

#include "framework/ParameterSpot.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/AudioDeviceFixture.h"
#include "tests/MidiDeviceFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace device_module_panel_tests
{
using tonvexa::test::AudioDeviceFixture;
using tonvexa::test::MidiDeviceFixture;
using tonvexa::test::TestRenderLoop;

const Sprite kPanel = Sprite::FromSize (300, 400);

template <typename Fixture>
void Frame (Fixture& f, TestRenderLoop& loop, const MouseState& mouse = {})
{
    f.api->ResetDrawList();
    f.module->SetupPanel ("caption");
    f.module->Render (kPanel, mouse, KeyState {}, loop);
}

template <typename Fixture>
bool Shows (Fixture& f, const char* text)
{
    for (const auto& sprite : f.api->GetSprites())
        if (sprite.texture != nullptr && sprite.texture->FindText (text))
            return true;
    return false;
}

template <typename Fixture>
std::map<int, Sprite> Spots (Fixture& f)
{
    std::map<int, Sprite> spots;
    for (const auto& spot : f.api->GetParameterSpots())
        spots[spot.parameter] = spot.sprite;
    return spots;
}

TEST (DeviceModulePanels, MidiDeviceShowsTheDeviceAndThreeRowsWithKnobsOnCCRowsOnly)
{
    MidiDeviceFixture f;
    auto& m = f.Make();
    TestRenderLoop loop;
    Frame (f, loop);
    EXPECT_TRUE (Shows (f, "Keys"));
    EXPECT_TRUE (Shows (f, "CC 064"));
    EXPECT_TRUE (Shows (f, "CC 001"));
    auto spots = Spots (f);
    ASSERT_EQ (spots.size(), 3u);
    // Row r's knob: the square fitted into x 0, y 0.16, w 1, h 0.58 of its third of the band
    // from 0.33 to 0.99.
    for (int r = 0; r < 3; ++r)
    {
        const auto expected = kPanel.Sub (0.0f, 0.33f + 0.22f * (float) r, 1.0f, 0.22f).Sub (0.0f, 0.16f, 1.0f, 0.58f);
        EXPECT_NEAR (spots[r].y, expected.y, 0.5f) << r;
        EXPECT_NEAR (spots[r].h, expected.h, 0.5f) << r;
        EXPECT_NEAR (spots[r].w, spots[r].h, 0.5f) << r;
    }

    m.GetCCSelector (1).Set (0);
    Frame (f, loop);
    EXPECT_TRUE (Shows (f, "LEARN CC"));
    spots = Spots (f);
    EXPECT_EQ (spots.count (1), 0u) << "a learn row has no knob";

    // A click on a row's selector asks for its list; the next frame takes the request.
    EXPECT_TRUE (m.GetCCSelector (2).OnClick (Sprite {}, MouseState {}));
    EXPECT_EQ (m.popupRow.load(), 2);
    Frame (f, loop);
    EXPECT_EQ (m.popupRow.load(), -1);
}

TEST (DeviceModulePanels, AudioDeviceShowsSelectorsGainKnobAndEnableButton)
{
    AudioDeviceFixture f;
    auto& m = f.Make();
    TestRenderLoop loop;
    Frame (f, loop);
    EXPECT_TRUE (Shows (f, "Main Audio Device"));
    EXPECT_TRUE (Shows (f, "Channel 1"));
    EXPECT_TRUE (Shows (f, "GAIN"));
    m.DrawKnob (1, m.knobTextures[1], true); // the value text shows while hovered
    EXPECT_TRUE (m.knobTextures[1]->FindText ("0dB"));
    auto spots = Spots (f);
    ASSERT_EQ (spots.count (0), 1u);
    ASSERT_EQ (spots.count (1), 1u);
    const auto button = kPanel.Sub (0.0f, 0.705f, 1.0f, 0.29f);
    EXPECT_NEAR (spots[0].y, button.y, 0.5f);
    const auto knob = kPanel.Sub (0.05f, 0.37f, 0.9f, 0.28f);
    EXPECT_GE (spots[1].y, knob.y - 0.5f);
    EXPECT_LE (spots[1].y + spots[1].h, knob.y + knob.h + 0.5f);

    EXPECT_TRUE (m.GetDeviceSelector().OnClick (Sprite {}, MouseState {}));
    Frame (f, loop); // the popup request is taken (no list maker installed here)
    EXPECT_FALSE (m.GetChannelSelector().OnClick (Sprite {}, MouseState {}));
}
} // namespace device_module_panel_tests
