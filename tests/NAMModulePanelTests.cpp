// The "Neural Amp" panel, headless: the sprites and spots it places, the knob faces in the
// texture draw lists, the selector's hint and popup request, and knob pixels through the
// software rasteriser.

#include "framework/SelectorPopup.h"
#include "modules/audio/amp/ToneStack.h"
#include "render/FontCache.h"
#include "render/Texture.h"
#include "tests/NamModuleFixture.h"
#include "tests/RasterFixture.h"
#include "tests/TestRenderLoop.h"

#include <algorithm>
#include <set>

namespace nam_module_panel_tests
{
using tonvexa::test::NamFixture;
using tonvexa::test::NoKeys;
using tonvexa::test::TestRenderLoop;

// Holds the module with a fixed panel size and a test render loop. Expected positions in the tests
// are fractions of this 300 x 200 panel, so changing its size means recomputing them and the mouse
// coordinates.
struct PanelFixture : NamFixture
{
    TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (300, 200);

    // The panel runs without a UI root: no popup maker (a UI test of the same program may have
    // installed one), so a popup request stays pending for the test to take.
    PanelFixture()
    {
        loop.mode = 1;
        SetSelectorPopupMaker (nullptr);
    }

    // One frame; answers the parameters whose knob texture was placed.
    std::set<int> Frame (const MouseState& mouse = {})
    {
        processor->Render (panel, panel, mouse, NoKeys(), loop);
        // A knob counts as placed when a sprite carries that knob's own texture pointer. The null
        // check keeps a sprite without a texture from matching a knob slot that is null as well.
        std::set<int> shown;
        for (const auto& sprite : processor->api.GetSprites())
            for (int i = 0; i < 8; ++i)
                if (sprite.texture != nullptr && sprite.texture == module->knobTextures[i])
                    shown.insert (i);
        return shown;
    }

    // Reads the spots the api currently holds without rendering, so tests call Frame() first.
    std::set<int> Spots()
    {
        std::set<int> spots;
        for (const auto& spot : processor->api.GetParameterSpots())
            spots.insert (spot.parameter);
        return spots;
    }

    // The cast is unchecked: the slot must hold a SecretTexture, and the index must be one of the
    // eight that Frame() scans.
    SecretTexture& Knob (int index) { return *static_cast<SecretTexture*> (module->knobTextures[index]); }
};

TEST (NAMModulePanel, KnobsSwitchAndSelectorByToneStackChoice)
{
    struct Case
    {
        int choice;
        std::set<int> knobs;
    };
    // Choice 0 disables the tone stack and takes knobs 5, 6 and 7 with it; 1 and 12 are the first
    // and last choices that keep them. Whole sets are compared, so an unexpected knob, such as 4,
    // fails too.
    for (const Case& c : { Case { 0, { 0, 1, 2, 3 } }, Case { 1, { 0, 1, 2, 3, 5, 6, 7 } },
                           Case { 12, { 0, 1, 2, 3, 5, 6, 7 } } })
    {
        SCOPED_TRACE (c.choice);
        PanelFixture f;
        f.Make();
        // Set before the frame, because the knobs to place are decided while rendering.
        f.module->toneStackSelector.Set (c.choice);
        EXPECT_EQ (f.Frame(), c.knobs);
        EXPECT_EQ (f.Spots(), c.knobs);
        const bool selectorDrawn = std::any_of (f.processor->api.GetSprites().begin(), f.processor->api.GetSprites().end(),
                                                [&] (const Sprite& s) { return s.texture == f.module->toneStackTexture; });
        EXPECT_TRUE (selectorDrawn);
        EXPECT_TRUE (static_cast<SecretTexture*> (f.module->toneStackTexture)->FindText (tone_stack::ChoiceLabel (c.choice)));
    }
}

TEST (NAMModulePanel, KnobPlacesFollowTheLayout)
{
    PanelFixture f;
    f.Make();
    f.Frame();
    for (const auto& spot : f.processor->api.GetParameterSpots())
    {
        // Two knobs stand for the layout, one in the left column and one in the right.
        if (spot.parameter != NAMModule::kInput && spot.parameter != NAMModule::kTreble)
            continue;
        // The largest centred square in (x, y, 0.33 / 0.22 of the panel).
        const float x = spot.parameter == NAMModule::kInput ? 0.0f : 0.67f;
        const float y = spot.parameter == NAMModule::kInput ? 0.22f : 0.5f;
        // The cell is 99 x 44 pixels, so the height limits the square to 44. For INPUT the centre
        // lies at 0.165 * 300 = 49.5, and the square runs from x = 27.5 to 71.5.
        EXPECT_FLOAT_EQ (spot.sprite.h, 0.22f * 200.0f);
        EXPECT_FLOAT_EQ (spot.sprite.y, y * 200.0f);
        EXPECT_FLOAT_EQ (spot.sprite.x + spot.sprite.w / 2, (x + 0.33f / 2) * 300.0f);
    }
}

TEST (NAMModulePanel, KnobFacesCarryTheirCaptionsAndValueTexts)
{
    struct Case
    {
        int parameter;
        float value;
        const char* caption;
        const char* text;
        int steps;
    };
    // The decibel texts of INPUT and OUTPUT follow (value - 0.5) * 40, so 0.9 gives 16dB, and 41
    // steps put one on each whole decibel from -20 to 20. The other knobs span 100 units and have
    // 101 steps.
    const Case cases[] = {
        { NAMModule::kInput, 0.5f, "INPUT", "0dB", 41 },     { NAMModule::kInput, 0.9f, "INPUT", "16dB", 41 },
        { NAMModule::kInput, 0.1f, "INPUT", "-16dB", 41 },   { NAMModule::kNoiseGate, 0.195f, "NOISE GATE", "-80dB", 101 },
        { NAMModule::kOutput, 0.25f, "OUTPUT", "-10dB", 41 }, { NAMModule::kBass, 0.5f, "BASS", "50", 101 },
        { NAMModule::kMiddle, 0.333f, "MIDDLE", "33", 101 },  { NAMModule::kTreble, 1.0f, "TREBLE", "100", 101 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caption + std::string (" ") + c.text);
        PanelFixture f;
        f.Make();
        f.SetStored (c.parameter, c.value);
        auto& knob = f.Knob (c.parameter);
        // The draw list is compared as a whole below, so anything drawn earlier has to go first.
        knob.Clear();
        f.module->DrawKnob (c.parameter, &knob, true);
        EXPECT_TRUE (knob.FindText (c.caption));
        EXPECT_TRUE (knob.FindText (c.text));
        // The reference is drawn directly with the widget, using the same value, texts and step
        // count. Equal lists show that DrawKnob passes on the right step count, which the text
        // checks alone would miss.
        SecretTexture expected;
        expected.Knob (c.value, true, ModuleStyle(), c.caption, c.text, c.steps);
        EXPECT_EQ (knob.layers[0].Length(), expected.layers[0].Length()) << "the knob widget with " << c.steps << " steps";
        EXPECT_TRUE (std::equal (knob.layers[0].Data(), knob.layers[0].Data() + knob.layers[0].Length(),
                                 expected.layers[0].Data()));
    }
    // A linked parameter shows its caption only; knob 0 is the on/off button face.
    PanelFixture f;
    f.Make();
    f.host.Stored()[NamFixture::kSlot][NAMModule::kOutput].Init (ModulationNode::Link);
    auto& linked = f.Knob (NAMModule::kOutput);
    linked.Clear();
    f.module->DrawKnob (NAMModule::kOutput, &linked, true);
    EXPECT_TRUE (linked.FindText ("OUTPUT"));
    // "0dB" is what OUTPUT would show at its default of 0.5 if it were not linked.
    EXPECT_FALSE (linked.FindText ("0dB"));
    SecretTexture button, expected;
    f.module->DrawKnob (NAMModule::kEnable, &button, false);
    expected.SymbolButton (' ', false, false, ModuleStyle());
    EXPECT_EQ (button.layers[0].Length(), expected.layers[0].Length());
}

TEST (NAMModulePanel, TheSelectorShowsItsHintAndAsksForThePopup)
{
    PanelFixture f;
    f.Make();
    // A choice other than the first, so that the popup's marked item is seen to come from the
    // selector.
    f.module->toneStackSelector.Set (6);
    MouseState over;
    // The selector covers x from 0 to 99 and y from 160 to 182, which puts (20, 170) inside.
    over.x = 20;                // inside (0, 0.8, 0.33, 0.11) of 300 x 200
    over.y = 170;
    f.host.api->SetHover (0, -1); // the pointer is over no parameter
    f.Frame (over);
    EXPECT_EQ (f.host.api->GetHintText(), "Select a tone stack for the Neural Amp model");
    EXPECT_EQ (f.module->TakeToneStackPopup().itemCount, 0) << "no click yet";

    over.clicked = 1; // released without a drag
    f.Frame (over);
    // Taking the request also clears it, so it is kept in a variable for both checks, and the
    // second take finds no items.
    const auto popup = f.module->TakeToneStackPopup();
    EXPECT_EQ (popup.itemCount, 13);
    EXPECT_EQ (popup.marked, 6);
    EXPECT_EQ (f.module->TakeToneStackPopup().itemCount, 0) << "taken once";
    for (int i = 0; i < popup.itemCount; ++i)
        EXPECT_EQ (f.module->toneStackSelector.GetItemText (i), tone_stack::ChoiceLabel (i));

    // Copied from the click so that the pointer stays over the selector, leaving the drag as the
    // reason no popup is requested.
    MouseState dragging = over;
    dragging.clicked = 0;
    dragging.buttonDown = 1;
    dragging.dragging = 1;
    f.Frame (dragging);
    EXPECT_EQ (f.module->TakeToneStackPopup().itemCount, 0) << "not while a drag is under way";

    // Choosing an item stores it; the worker builds it at its next block.
    f.module->toneStackSelector.Set (0);
    EXPECT_EQ (f.Frame(), (std::set<int> { 0, 1, 2, 3 }));
}

TEST (NAMModulePanel, PanelLayoutIsThreeUnitsWideAndTheParametersAreNamed)
{
    PanelFixture f;
    f.Make();
    PanelLayout layout;
    f.module->GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 3.0f);
    EXPECT_EQ (layout.KindByte(), 255);
    EXPECT_EQ (layout.flags, 0u);
    // The hint follows the hovered slot and parameter directly; no frame is rendered between the
    // two calls.
    f.host.api->SetHover (NamFixture::kSlot, NAMModule::kInput);
    EXPECT_EQ (f.host.api->GetHintText(), "First drive stage -> overdrive/distortion");
    f.host.api->SetHover (NamFixture::kSlot, NAMModule::kTreble);
    EXPECT_EQ (f.host.api->GetHintText(), "Treble EQ tone control");
}

// The knob face rasterised by the software rasteriser (the atlas's path) changes its pixels
// with the INPUT value.
TEST (NAMModulePanel, KnobPixelsDifferBetweenTwoInputValues)
{
    FontCache fonts;
    std::vector<juce::Image> images;
    // These values read -10dB and 10dB, so both the pointer angle and the text differ. A fresh
    // fixture for each value leaves INPUT as the one setting that changes.
    for (const float value : { 0.25f, 0.75f })
    {
        PanelFixture f;
        f.Make();
        f.SetStored (NAMModule::kInput, value);
        auto& knob = f.Knob (NAMModule::kInput);
        knob.Clear();
        f.module->DrawKnob (NAMModule::kInput, &knob, true);
        images.push_back (tonvexa::test::Render (knob.layers[0], juce::Image::ARGB, fonts, 64, 64));
    }
    // Counts differing pixels out of 64 * 64 = 4096. The limit of 20 asks for a visible change
    // rather than a few stray pixels.
    int differing = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            differing += tonvexa::test::Bytes (images[0], x, y) != tonvexa::test::Bytes (images[1], x, y) ? 1 : 0;
    EXPECT_GT (differing, 20) << "pointer and value text move";
}
} // namespace nam_module_panel_tests
