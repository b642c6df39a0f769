// The MIDI output panel operated with scripted pointer frames on the recorded draw list: the
// selector drums show their items, a left click opens a drum's popup list (the real list view)
// whose chosen row sets the selector, a right click steps a drum back, the channel list writes
// parameter 1, a format choice first puts back what is cabled to parameter 1, and the knobs
// drag and show their display values.

#include "tests/MidiOutputFixture.h"

#include "app/MotherModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "framework/SelectorPopup.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/TestRenderLoop.h"
#include "ui/SlotMachineSelectorView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace midi_output_panel_tests
{
using tonvexa::test::MidiOutputFixture;
using Plan = AbstractMIDIOutputModule::PanelPlan;

// A root that keeps the views panels open (the popup lists).
struct RecordingLoop : tonvexa::test::TestRenderLoop
{
    void OpenView (View* view) override { opened.emplace_back (view); }
    struct Release
    {
        void operator() (View* v) const { v->Release(); }
    };
    std::vector<std::unique_ptr<View, Release>> opened;
};

class MidiOutputPanel : public ::testing::Test
{
protected:
    MidiOutputFixture f;
    MIDIOutputModule* module = nullptr;
    RecordingLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);
    const Sprite screen = Sprite::FromSize (1000, 1000);

    void SetUp() override
    {
        module = &f.Make();
        auto& view = f.mother->GetViewState();
        view.displayDensity = 96.0f;
        view.viewWidth = 1000;
        view.viewHeight = 1000;
        SetSelectorPopupMaker (&SlotMachineSelectorView::Make);
    }
    void TearDown() override { SetSelectorPopupMaker (nullptr); }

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

    // Left-clicks a selector's drum; answers the popup list that click opened (null when none).
    SlotMachineSelectorView* OpenList (Plan::SelectorKind kind)
    {
        const Sprite drum = SpriteOf (DrumOf (kind));
        EXPECT_GT (drum.w, 0.0f) << "the drum is drawn";
        const size_t before = loop.opened.size();
        Frame (ClickAt (drum));
        if (loop.opened.size() != before + 1)
            return nullptr;
        return dynamic_cast<SlotMachineSelectorView*> (loop.opened.back().get());
    }

    // Lets the list slide in, then clicks the row of `item` where the list drew it; answers
    // whether the list stayed open. A panel frame follows.
    bool ChooseRow (SlotMachineSelectorView& list, int item)
    {
        const KeyState keys;
        for (int i = 0; i < 60; ++i)
            if (! list.Frame (screen, Sprite(), MouseState(), keys))
                return false;
        const auto& pane = list.GetPane (0);
        Sprite row;
        for (int slot = 0; slot < pane.slotCount; ++slot)
            if (pane.rowSlots[slot] == item)
                row = SpriteOf (list.GetSprites(), pane.rowTextures[slot]);
        EXPECT_GT (row.w, 0.0f) << "row " << item << " is in view";
        const bool open = list.Frame (screen, Sprite(), ClickAt (row), keys);
        Frame (MouseState());
        return open;
    }

    static Sprite SpriteOf (const std::vector<Sprite>& sprites, const Texture* texture)
    {
        for (const auto& sprite : sprites)
            if (sprite.texture == texture && texture != nullptr)
                return sprite;
        return {};
    }

    // The drum click, the list over the row's selector and the click on the row of `item`.
    void Choose (Plan::SelectorKind kind, int item)
    {
        SlotMachineSelectorView* list = OpenList (kind);
        ASSERT_NE (list, nullptr) << "a click on the drum opens its list";
        EXPECT_FALSE (ChooseRow (*list, item)) << "a choice closes the list";
    }
};

// A left click opens the drum's list on its current item and leaves the value alone; the row
// chosen there becomes the selector's value and the drum's item. A right click steps back.
TEST_F (MidiOutputPanel, DrumsShowTheirItemsAClickOpensTheirListARightClickStepsBack)
{
    Frame (MouseState());
    EXPECT_TRUE (DrumOf (Plan::format)->FindText ("MIDI MPE"));
    EXPECT_TRUE (DrumOf (Plan::pressure)->FindText ("CHANNEL PRESSURE"));
    EXPECT_TRUE (DrumOf (Plan::bendRange)->FindText ("BEND RANGE 48"));
    EXPECT_EQ (SpriteOf (DrumOf (Plan::channel)).w, 0.0f) << "no channel row outside the legacy format";

    struct Case
    {
        Plan::SelectorKind row;
        int openedOn, chosen;
        const char* shown;
    };
    const Case cases[] = {
        { Plan::pressure, 1, 2, "AFTER TOUCH" },
        { Plan::bendRange, 8, 3, "BEND RANGE 4" },
        { Plan::format, 2, 1, "MIDI 1.0 MULTI-CHANNEL" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        auto& selector = module->SelectorOf (c.row);
        SlotMachineSelectorView* list = OpenList (c.row);
        ASSERT_NE (list, nullptr);
        EXPECT_EQ (list->GetSelector(), &selector);
        EXPECT_EQ (list->GetSelection(), c.openedOn) << "the list opens on the current item";
        EXPECT_EQ (selector.Get(), c.openedOn) << "the click itself does not step the drum";
        EXPECT_FALSE (ChooseRow (*list, c.chosen));
        EXPECT_EQ (selector.Get(), c.chosen);
        EXPECT_TRUE (DrumOf (c.row)->FindText (c.shown)) << "the drum shows the choice";
    }
    EXPECT_EQ (f.module->processor->pressureMode.load(), 2);
    EXPECT_EQ (f.module->processor->bendRange.load(), 4);
    EXPECT_EQ (f.module->processor->mpe.load(), 0);
    EXPECT_EQ (f.module->processor->multiChannel.load(), 1);

    const size_t lists = loop.opened.size();
    ClickDrum (Plan::pressure, true);
    EXPECT_EQ (f.module->processor->pressureMode.load(), 1) << "a right click steps back";
    EXPECT_TRUE (DrumOf (Plan::pressure)->FindText ("CHANNEL PRESSURE"));
    EXPECT_EQ (loop.opened.size(), lists) << "and opens no list";
}

// Without a list maker (no user interface) a click opens nothing and changes nothing.
TEST_F (MidiOutputPanel, WithoutAListMakerAClickChangesNothing)
{
    SetSelectorPopupMaker (nullptr);
    Frame (MouseState());
    ClickDrum (Plan::bendRange);
    EXPECT_EQ (f.module->processor->bendRange.load(), 48);
    EXPECT_TRUE (loop.opened.empty());
    EXPECT_EQ (module->listRequest, -1) << "the request is not kept for a later frame";
}

TEST_F (MidiOutputPanel, LegacyBringsTheChannelDrumWhoseListWritesParameterOne)
{
    Frame (MouseState());
    Choose (Plan::format, 0);
    ASSERT_TRUE (module->IsLegacyFormat());
    const Sprite channelDrum = SpriteOf (DrumOf (Plan::channel));
    ASSERT_GT (channelDrum.w, 0.0f) << "the channel row is drawn in the legacy format";
    EXPECT_NEAR (channelDrum.y, 0.22f * panel.h, 1.0f) << "as the second row";
    EXPECT_TRUE (DrumOf (Plan::channel)->FindText ("CHANNEL 1"));

    // The list opens on the channel of parameter 1, though the channel selector answers 0.
    module->channelSelector.Set (4);
    Frame (MouseState());
    EXPECT_TRUE (DrumOf (Plan::channel)->FindText ("CHANNEL 5"));
    SlotMachineSelectorView* list = OpenList (Plan::channel);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->GetSelection(), 4);
    auto colourOf = [&] (int item) {
        Texture* row = module->hostApi->NewTexture (1);
        list->DrawItem (row, item, 0, ListView::kItemColour);
        for (const auto& line : tonvexa::test::FormatList (row->GetLayer (0)))
            if (line.rfind ("SetColour", 0) == 0)
                return line;
        return std::string();
    };
    ASSERT_FALSE (colourOf (4).empty());
    EXPECT_NE (colourOf (4), colourOf (0)) << "the row of channel 5 is the bright one";
    EXPECT_EQ (colourOf (0), colourOf (1));
    EXPECT_FALSE (ChooseRow (*list, 1));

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
// format in the list re-stores that linking node before the flags change; parameter 1's own
// node stays as it was.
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
    SlotMachineSelectorView* list = OpenList (Plan::format);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (f.player->GetStoredBank()[kOther][3].type, (std::uint32_t) ModulationNode::Link)
        << "opening the list keeps the cable";
    EXPECT_FALSE (ChooseRow (*list, 0));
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
