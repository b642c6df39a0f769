// The MIDI output panel operated with scripted pointer frames on the recorded draw list: the
// selector drums show and step their items, the channel drum writes parameter 1, a format
// choice first puts back what is cabled to parameter 1, and the knobs drag and show their
// display values.

#include "tests/MidiOutputFixture.h"

#include "app/MotherModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace midi_output_panel_tests
{
using tonvexa::test::MidiOutputFixture;
using Plan = AbstractMIDIOutputModule::PanelPlan;

class MidiOutputPanel : public ::testing::Test
{
protected:
    MidiOutputFixture f;
    MIDIOutputModule* module = nullptr;
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);

    void SetUp() override { module = &f.Make(); }

    // One panel frame with the pointer as given; the recorded sprites are this frame's.
    void Frame (const MouseState& mouse)
    {
        f.api->ResetDrawList();
        module->Render (panel, mouse, loop);
    }

    // Where this frame drew a texture; a zero-sized sprite when it did not.
    Sprite SpriteOf (const Texture* texture) const
    {
        for (const auto& sprite : f.api->GetSprites())
            if (sprite.texture == texture && texture != nullptr)
                return sprite;
        return {};
    }

    // The drum texture of a selector row.
    Texture* DrumOf (Plan::SelectorKind kind) const
    {
        static constexpr int drumOf[4] { 3, 4, 2, 1 }; // format, channel, pressure, bend range
        return module->textures[drumOf[kind]];
    }

    static MouseState ClickAt (const Sprite& sprite, bool right = false)
    {
        MouseState mouse;
        mouse.x = (int) (sprite.x + 0.5f * sprite.w);
        mouse.y = (int) (sprite.y + 0.5f * sprite.h);
        mouse.clicked = 1;
        mouse.rightClick = right ? 1 : 0;
        return mouse;
    }

    // Clicks the middle of a selector's drum as last drawn, then draws a frame without input.
    void ClickDrum (Plan::SelectorKind kind, bool right = false)
    {
        const Sprite drum = SpriteOf (DrumOf (kind));
        ASSERT_GT (drum.w, 0.0f) << "the drum is drawn";
        Frame (ClickAt (drum, right));
        Frame (MouseState());
    }
};

TEST_F (MidiOutputPanel, DrumsShowTheirItemsAndAClickStepsToTheNext)
{
    Frame (MouseState());
    EXPECT_TRUE (DrumOf (Plan::format)->FindText ("MIDI MPE"));
    EXPECT_TRUE (DrumOf (Plan::pressure)->FindText ("CHANNEL PRESSURE"));
    EXPECT_TRUE (DrumOf (Plan::bendRange)->FindText ("BEND RANGE 48"));
    EXPECT_EQ (SpriteOf (DrumOf (Plan::channel)).w, 0.0f) << "no channel row outside the legacy format";

    ClickDrum (Plan::pressure);
    EXPECT_EQ (f.module->processor->pressureMode.load(), 2);
    EXPECT_TRUE (DrumOf (Plan::pressure)->FindText ("AFTER TOUCH"));
    ClickDrum (Plan::pressure, true);
    EXPECT_EQ (f.module->processor->pressureMode.load(), 1) << "a right click steps back";

    ClickDrum (Plan::bendRange);
    EXPECT_EQ (f.module->processor->bendRange.load(), 0) << "after the last item comes the first";
    EXPECT_TRUE (DrumOf (Plan::bendRange)->FindText ("NO BENDS"));
}

TEST_F (MidiOutputPanel, LegacyBringsTheChannelDrumWhichWritesParameterOne)
{
    Frame (MouseState());
    ClickDrum (Plan::format); // MPE -> LEGACY
    ASSERT_TRUE (module->IsLegacyFormat());
    const Sprite channelDrum = SpriteOf (DrumOf (Plan::channel));
    ASSERT_GT (channelDrum.w, 0.0f) << "the channel row is drawn in the legacy format";
    EXPECT_NEAR (channelDrum.y, 0.22f * panel.h, 1.0f) << "as the second row";
    EXPECT_TRUE (DrumOf (Plan::channel)->FindText ("CHANNEL 1"));

    ClickDrum (Plan::channel);
    EXPECT_FLOAT_EQ (f.Stored()[1].levelA, 1.0f / 15.0f);
    EXPECT_EQ (module->ShownItem (Plan::channel), 1);
    EXPECT_TRUE (DrumOf (Plan::channel)->FindText ("CHANNEL 2"));
    f.Publish();
    f.Run ({}); // the block of the set-up messages
    const auto lines = f.Run ({ { 1, 60, 60.0f, 1 } });
    const bool onChannel2 = std::any_of (lines.begin(), lines.end(), [] (const std::string& l) { return l.rfind ("on 2 60 ", 0) == 0; });
    EXPECT_TRUE (onChannel2) << "notes go to channel 2: " << ::testing::PrintToString (lines);
}

// Another module's parameter cabled to parameter 1 (a link node pointing at it): choosing a
// format re-stores that linking node; parameter 1's own node stays as it was.
TEST_F (MidiOutputPanel, AFormatChoiceReStoresTheNodeCabledToParameterOne)
{
    constexpr int kOther = 9;
    f.Stored()[1].StoreValue (0.4f);
    ModulationNode remembered {};
    remembered.StoreValue (0.7f);
    f.player->GetRememberedBank()[kOther][3] = remembered;
    ASSERT_TRUE (f.mother->LinkParameters (MidiOutputFixture::kSlot, 1, kOther, 3));
    ASSERT_EQ (f.player->GetStoredBank()[kOther][3].type, (std::uint32_t) ModulationNode::Link);

    Frame (MouseState());
    ClickDrum (Plan::format);
    EXPECT_EQ (module->formatSelector.Get(), 0);
    const auto& other = f.player->GetStoredBank()[kOther][3];
    EXPECT_EQ (other.type, remembered.type) << "the cable's node is its remembered node again";
    EXPECT_FLOAT_EQ (other.levelA, 0.7f);
    EXPECT_EQ (f.Stored()[1].type, (std::uint32_t) ModulationNode::Scalar);
    EXPECT_FLOAT_EQ (f.Stored()[1].levelA, 0.4f) << "parameter 1's own node is kept";
}

TEST_F (MidiOutputPanel, KnobsDragAndShowTheirDisplayValues)
{
    f.mother->GetViewState().displayDensity = 96.0f;
    f.Stored()[5].StoreValue (0.2f); // GLIDE
    Frame (MouseState());
    const Sprite knob = SpriteOf (module->knobTextures[5]);
    ASSERT_GT (knob.w, 0.0f);
    EXPECT_NEAR (module->knobDisplayValues[3], 0.2f, 1e-6f);
    EXPECT_NEAR (knob.depth, 0.2f, 1e-6f) << "the knob is drawn with its display value";

    MouseState mouse = ClickAt (knob);
    mouse.clicked = 0;
    mouse.pressed = mouse.buttonDown = 1;
    Frame (mouse);
    mouse.pressed = 0;
    mouse.dragging = 1;
    for (int dy = -10; dy >= -60; dy -= 10)
    {
        mouse.dragY = dy;
        Frame (mouse);
    }
    const float dragged = f.Stored()[5].levelA;
    EXPECT_GT (dragged, 0.3f) << "an upward drag raises the knob";
    EXPECT_EQ (f.Stored()[5].type, (std::uint32_t) ModulationNode::Scalar) << "GLIDE stays a plain value";
    Frame (MouseState());
    EXPECT_NEAR (module->knobDisplayValues[3], dragged, 1e-6f);
    EXPECT_NEAR (SpriteOf (module->knobTextures[5]).depth, dragged, 1e-6f);
}
} // namespace midi_output_panel_tests
