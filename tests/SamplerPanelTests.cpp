// The sampler's panel on the recorded draw list: the selectors' texts and choices, the group
// drums and their list, the region preview's key and row rule, the knob captions and gain
// text, and where the panel places its controls.

#include "framework/ParameterBlock.h"
#include "framework/SelectorPopup.h"
#include "modules/sampler/SFZSamplerModule.h"
#include "patch/ByteBuffer.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/MediaFixtures.h"
#include "tests/TestRenderLoop.h"
#include "ui/SlotMachineSelectorView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sampler_panel_tests
{
using namespace tonvexa::test;

// A root that keeps the views the panel opens (the group lists).
struct RecordingLoop : TestRenderLoop
{
    // emplace_back wraps the raw pointer in an owning unique_ptr, so an opened view lives until
    // `opened` is cleared or the loop itself goes.
    void OpenView (View* view) override { opened.emplace_back (view); }
    struct Release
    {
        // Views end through their own Release() instead of delete, so the vector must not fall
        // back to the default deleter.
        void operator() (View* v) const { v->Release(); }
    };
    std::vector<std::unique_ptr<View, Release>> opened;
};

// A sampler at 48 kHz with a bank of two groups, "Soft" (key 69) and "Hard" (key 60), on a
// 600 x 400 panel.
struct PanelFixture : ConvolutionModuleFixture
{
    // One loop serves every Frame call of a fixture, so opened views add up across frames; a test
    // compares the size before and after a click.
    RecordingLoop loop;
    // Expected places are written as fractions of this size: Sub (0.25, 0.23, 0.5, 0.08) is 300
    // pixels wide and 32 high, starting 150 right and 92 down.
    Sprite panel = Sprite::FromSize (600, 400);

    PanelFixture() : ConvolutionModuleFixture (48000) {}

    juce::File Bank (const juce::String& name)
    {
        const auto folder = freshFolder (name);
        // 9600 samples are 200 ms at 48 kHz, twice the 4800 samples the preview's curve covers, so
        // the end of the file never shortens the curve.
        writeWav (folder.getChildFile ("a.wav"), { sineSamples (9600, 440.0, 48000.0, 0.5f) }, 48000.0);
        writeWav (folder.getChildFile ("b.wav"), { sineSamples (9600, 261.6, 48000.0, 0.5f) }, 48000.0);
        const auto bank = folder.getChildFile ("bank.sfz");
        // The sample names are relative, so the WAV files and the bank must share a folder. The
        // order of the groups matters too: "Soft" becomes group 0 and "Hard" group 1, and the
        // tests below address them by these numbers.
        bank.replaceWithText ("<group> group_label=Soft\n<region> sample=a.wav pitch_keycenter=69\n"
                              "<group> group_label=Hard\n<region> sample=b.wav pitch_keycenter=60\n");
        return bank;
    }

    std::unique_ptr<SFZSamplerModule> Make (const juce::String& bankName)
    {
        // An empty name skips writing a bank and hands the module an empty path; the drum test
        // uses this for the case in which the selector holds only "-".
        const juce::String path = bankName.isEmpty() ? juce::String() : Bank (bankName).getFullPathName();
        auto module = std::make_unique<SFZSamplerModule> (slotApi, path, LoadData {}, engine->GetAudioFormatManager());
        PublishLive();
        return module;
    }

    // One panel frame with the pointer at (x, y) in pixels of the panel; a click when asked.
    const std::vector<Sprite>& Frame (SFZSamplerModule& module, float x = -1.0f, float y = -1.0f, bool click = false)
    {
        MouseState mouse;
        // The cast drops the fraction, so positions land on whole pixels. The default of -1 puts
        // the pointer just left of and above the panel, where it hovers over no control.
        mouse.x = (int) (panel.x + x);
        mouse.y = (int) (panel.y + y);
        mouse.clicked = click ? 1 : 0;
        // Without this reset the list would still hold the sprites of earlier frames, and Find
        // could report a control that the current frame did not draw. Read the returned reference
        // before the next Frame call, which resets the same list.
        slotApi.ResetDrawList();
        module.Render (panel, mouse, loop);
        return slotApi.GetSprites();
    }

    static void ExpectAt (const Sprite* sprite, const Sprite& expected, const std::string& what)
    {
        // ASSERT leaves only this helper, not the calling test. It is here so that a texture that
        // was not drawn gives a failure with its name instead of a null dereference below.
        ASSERT_NE (sprite, nullptr) << what;
        EXPECT_NEAR (sprite->x, expected.x, 0.01f) << what;
        EXPECT_NEAR (sprite->y, expected.y, 0.01f) << what;
        EXPECT_NEAR (sprite->w, expected.w, 0.01f) << what;
        EXPECT_NEAR (sprite->h, expected.h, 0.01f) << what;
    }
};

TEST (SamplerPanel, SelectorTextsAndChoices)
{
    PanelFixture f;
    auto module = f.Make ("sampler-panel-texts");
    auto& row = module->GetRow (1);
    struct Case
    {
        DedoridModule::SlotMachineSelector* selector;
        const char* first;
        const char* second;
        const char* last;
    };
    // Five selectors run in steps of ten from item 0 to 90, so their last item is number 9. The
    // group selector differs: its dash comes first and the bank's groups follow.
    const Case cases[] = { { row.pitchSelector.get(), "ANY PITCH", "PITCH > 10", "PITCH > 90" },
                           { row.strikeSelector.get(), "ANY STRIKE", "STRIKE > 10", "STRIKE > 90" },
                           { row.brightnessSelector.get(), "ANY BRIGHT", "BRIGHT > 10", "BRIGHT > 90" },
                           { row.fadeInSelector.get(), "FADE-IN AT 0 MS", "FADE-IN AT 10 MS", "FADE-IN AT 90 MS" },
                           { row.fadeOutSelector.get(), "FADE-OUT AT 0 MS", "FADE-OUT AT 10 MS", "FADE-OUT AT 90 MS" },
                           { row.groupSelector.get(), "-", "Soft", "Hard" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.first);
        // Items are asked by index and not by the current choice, so this loop changes no setting.
        EXPECT_EQ (c.selector->GetItemText (0), c.first);
        EXPECT_EQ (c.selector->GetItemText (1), c.second);
        EXPECT_EQ (c.selector->GetItemText (c.selector->GetCount() - 1), c.last);
    }
    // The dash and the two groups of the bank.
    EXPECT_EQ (row.groupSelector->GetCount(), 3);
    EXPECT_EQ (row.pitchSelector->Get(), 0);

    // The strike selector stores ten times its item; the settings then carry the threshold.
    row.strikeSelector->Set (3);
    EXPECT_EQ (module->GetStrikeThreshold (1), 30);
    EXPECT_EQ (row.strikeSelector->Get(), 3);
    // Group numbers do not count the dash: group 1 is "Hard" here, while the same group is item 2
    // in the selector.
    ASSERT_TRUE (module->SetLayerGroup (1, 1, 48000.0));
    ByteBuffer out;
    module->SaveWithFiles (out, nullptr, false);
    // The searched text takes in both braces, so it also proves that nothing but the group and the
    // strike range is written for this layer. The threshold is the lower end of the range.
    EXPECT_NE (PanelFixture::Text (out).find ("layer1 :\n{\ngroup : \"Hard\"\nstrike : 30 .. 128\n}\n"), std::string::npos);
    // Thresholds that no item stands for must still give a valid item. 128 / 10 is 12, beyond the
    // last item, so 9 is expected; 1 and -9 divide to 0; -10 / 10 is -1, below the first item, so
    // 0 is expected.
    for (const auto& [threshold, item] : { std::pair { 128, 9 }, std::pair { 1, 0 }, std::pair { -9, 0 }, std::pair { -10, 0 } })
    {
        module->SetStrikeThreshold (1, threshold);
        EXPECT_EQ (row.strikeSelector->Get(), item) << threshold;
    }

    // The group selector shows the layer's group and puts groups into the layer; "-" empties it.
    auto& group = *module->GetRow (0).groupSelector;
    EXPECT_EQ (group.Get(), 1); // group 0 was loaded by the constructor
    group.Set (2);
    // The layer must hold a group right after Set, with no frame drawn in between; the assert also
    // guards the label read that follows.
    ASSERT_NE (module->ShareLayer (0), nullptr);
    EXPECT_EQ (module->ShareLayer (0)->label, "Hard");
    EXPECT_EQ (group.Get(), 2);
    group.Set (0);
    EXPECT_EQ (module->ShareLayer (0), nullptr);
    EXPECT_EQ (group.Get(), 0);
}

TEST (SamplerPanel, GroupDrumsOpenTheirListAndABanklessListHoldsOnlyTheDash)
{
    PanelFixture f;
    // The maker is set through a free function and not on the fixture, so it outlives `f` and is
    // taken back at the end of the test. It has to be in place before the click below.
    SetSelectorPopupMaker (&SlotMachineSelectorView::Make);
    for (const bool withBank : { true, false })
    {
        SCOPED_TRACE (withBank);
        auto module = f.Make (withBank ? "sampler-panel-list" : "");
        const auto& sprites = f.Frame (*module);
        // The drums stand 0.11 of the height apart: on 400 pixels they start at y 92, 136 and 180,
        // each 32 high.
        for (int layer = 0; layer < SFZSamplerModule::kLayerCount; ++layer)
            PanelFixture::ExpectAt (PanelFixture::Find (sprites, module->GetRow (layer).textures[SamplerLayerRow::kGroupDrumTexture]),
                                    f.panel.Sub (0.25f, 0.23f + 0.11f * (float) layer, 0.5f, 0.08f),
                                    "drum " + std::to_string (layer));
        // The pointer is fetched once and kept over the group change below, so the checks also
        // require that the drum redraws this same texture rather than swapping in another.
        Texture* drum = module->GetRow (0).textures[SamplerLayerRow::kGroupDrumTexture];
        ASSERT_NE (drum, nullptr);
        EXPECT_TRUE (drum->FindText (withBank ? "Soft" : "-"));
        if (withBank)
        {
            // A group put into the layer elsewhere turns the drum to it at the next frame.
            ASSERT_TRUE (module->SetLayerGroup (0, 1, 48000.0));
            f.Frame (*module);
            EXPECT_TRUE (drum->FindText ("Hard"));
            // The old label has to be gone from the texture, so drawing the new one on top of it
            // would not pass.
            EXPECT_FALSE (drum->FindText ("Soft"));
        }
        auto& selector = *module->GetRow (2).groupSelector;
        EXPECT_EQ (selector.GetCount(), withBank ? 3 : 1);
        EXPECT_EQ (selector.GetItemText (0), "-");

        // A click on layer 2's drum opens its list in the next frame; the layer is unchanged.
        const size_t before = f.loop.opened.size();
        // This is the rectangle of drum 2 from the loop above: 0.23 + 2 * 0.11 = 0.45.
        const Sprite at = f.panel.Sub (0.25f, 0.45f, 0.5f, 0.08f);
        // The click goes to the drum's centre, 300, 196. `at` already contains the panel's origin
        // and Frame adds it once more, so the sum is right only while the panel starts at 0, 0.
        f.Frame (*module, at.x + 0.5f * at.w, at.y + 0.5f * at.h, true);
        f.Frame (*module);
        ASSERT_EQ (f.loop.opened.size(), before + 1);
        // The cast proves that the view came from the maker installed above.
        auto* list = dynamic_cast<SlotMachineSelectorView*> (f.loop.opened.back().get());
        ASSERT_NE (list, nullptr);
        EXPECT_EQ (list->ItemCount (0), withBank ? 3 : 1);
        // Opening the list must not choose anything: layer 2 was empty before the click and stays
        // so.
        EXPECT_EQ (module->ShareLayer (2), nullptr);
        // The views are released here, before `module` goes at the end of the loop body, so no
        // list outlives the module whose drum opened it.
        f.loop.opened.clear();
    }
    SetSelectorPopupMaker (nullptr);
}

TEST (SamplerPanel, ThePreviewShowsTheNearestRegionWithinNineSemitones)
{
    PanelFixture f;
    auto module = f.Make ("sampler-panel-preview");
    // Layer 0 already holds "Soft" from loading and layer 1 stays empty, so the three rows cover
    // two different groups and a row without one.
    ASSERT_TRUE (module->SetLayerGroup (2, 1, 48000.0));
    const Sprite area = f.panel.Sub (0.25f, 0.55f, 0.5f, 0.22f);
    struct Case
    {
        const char* name;
        int key;     // the hovered key
        int row;     // the hovered layer row
        int shown;   // key of the region shown, -1 none
        const char* text;
    };
    // The limit is tested on both sides from the region at 69: key 60 is 9 away and shows it, key
    // 59 is 10 away and shows nothing. The text joins the group's label and the region's own note,
    // not the hovered one; key 60 reads as C 4.
    const Case cases[] = { { "far left asks for key 0", 0, 0, -1, nullptr },
                           { "on the region", 69, 0, 69, "Soft A 4" },
                           { "nine semitones away", 60, 0, 69, "Soft A 4" },
                           { "ten semitones away", 59, 0, -1, nullptr },
                           { "layer 2", 64, 2, 60, "Hard C 4" },
                           { "empty layer 1", 69, 1, -1, nullptr } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The width stands for 101 keys, so one key is only about 3 of the 300 pixels. Aiming a
        // third into the key and adding half a pixel keeps the truncated position inside it: key
        // 69 gives 205.9 + 0.5, cut to 206, and 206 / 300 * 101 is 69.35.
        const float u = ((float) c.key + 0.33f) / 101.0f;
        // The middle of one of three equal rows; row 2 is at 2.5 / 3 of the height.
        const float v = ((float) c.row + 0.5f) / 3.0f;
        const auto& sprites = f.Frame (*module, area.x + u * area.w + 0.5f, area.y + v * area.h);
        const Sprite* preview = PanelFixture::Find (sprites, module->GetPreviewTexture());
        if (c.shown < 0)
        {
            EXPECT_EQ (preview, nullptr);
            continue;
        }
        PanelFixture::ExpectAt (preview, area, "preview");
        EXPECT_EQ (module->GetPreviewKey(), c.shown);
        EXPECT_EQ (module->GetPreviewLayer(), c.row);
        // The texture's commands: the curve of the first 100 ms (4800 samples) and the text.
        bool text = false;
        int curvePoints = 0;
        // The curve and the text may sit in different layers of the texture, so all three are
        // decoded.
        for (int layer = 0; layer < 3; ++layer)
            for (const auto& record : DecodeList (module->GetPreviewTexture()->GetLayer (layer)))
            {
                for (const auto& arg : record.args)
                    text = text || (arg.type == DrawArg::Type::text && arg.text == c.text);
                // Argument 5 of this command is read as its number of points; at() throws if the
                // record has fewer arguments.
                if (std::string (DrawOpcodeName (record.opcode)) == "DotCurve")
                    curvePoints = (int) record.args.at (5).number;
            }
        EXPECT_TRUE (text) << c.text;
        EXPECT_EQ (curvePoints, 4800);
    }
    // Away from the area nothing is shown.
    EXPECT_EQ (PanelFixture::Find (f.Frame (*module, 5.0f, 5.0f), module->GetPreviewTexture()), nullptr);
}

TEST (SamplerPanel, KnobsSliderNoticeAndTheirTexts)
{
    PanelFixture f;
    auto module = f.Make ("sampler-panel-knobs");
    const auto& sprites = f.Frame (*module);
    PanelFixture::ExpectAt (PanelFixture::Find (sprites, module->knobTextures[3]), f.panel.Sub (0.0f, 0.33f, 0.25f, 0.22f), "pressure");
    PanelFixture::ExpectAt (PanelFixture::Find (sprites, module->knobTextures[4]), f.panel.Sub (0.0f, 0.55f, 0.25f, 0.22f), "brightness");
    PanelFixture::ExpectAt (PanelFixture::Find (sprites, module->GetNoticeTexture()), f.panel.Sub (0.05f, 0.83f, 0.9f, 0.11f), "notice");
    EXPECT_TRUE (module->GetNoticeTexture()->FindText ("SAMPLER IS UNDER CONSTRUCTION!"));
    // The balance handle at 0.5: the middle of its area, fitted at 1:2.
    const Sprite handle = f.panel.Sub (0.75f, 0.275f, 0.25f, 0.33f).Sub (0.0f, 0.3f, 1.0f, 0.4f).FitAspect (0.5f);
    // Knob 10 is drawn as a slider handle, so its place depends on its value; no value has been
    // stored yet, and the expected place is that of 0.5.
    PanelFixture::ExpectAt (PanelFixture::Find (sprites, module->knobTextures[10]), handle, "balance");

    struct Case
    {
        int index;
        float value; // stored before drawing (negative: left alone)
        const char* caption;
        const char* text;
    };
    // Zero is a real gain value, so a negative number marks "do not store". The gain runs in a
    // straight line from -10 to 10 dB, (value - 0.5) * 20: 0.8 gives 6dB and 0.5 gives 0dB.
    const Case cases[] = { { 2, -1.0f, "STRIKE", nullptr },    { 3, -1.0f, "PRESSURE", nullptr },
                           { 4, -1.0f, "BRIGHTNESS", nullptr }, { 5, -1.0f, "GLIDE", nullptr },
                           { 9, 0.5f, "GAIN", "0dB" },          { 9, 0.8f, "GAIN", "6dB" },
                           { 9, 0.0f, "GAIN", "-10dB" },        { 9, 1.0f, "GAIN", "10dB" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.index << " " << c.value);
        Texture* texture = module->knobTextures[c.index];
        ASSERT_NE (texture, nullptr);
        if (c.value >= 0.0f)
            (*module->storedParameters)[c.index].StoreValue (c.value);
        // The knob is drawn straight into its texture without a panel frame, so the value has to
        // be stored before this call for the text to show it.
        module->DrawKnob (c.index, texture, true);
        EXPECT_TRUE (texture->FindText (c.caption));
        if (c.text != nullptr)
            EXPECT_TRUE (texture->FindText (c.text));
    }
}
} // namespace sampler_panel_tests
