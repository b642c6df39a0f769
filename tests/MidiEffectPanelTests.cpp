// The panels of the note filters, the sustain and the legato, headless: the sprites and
// parameter spots they place and the texts in their textures' draw lists.

#include "modules/midi/BassFilterModule.h"
#include "modules/midi/LegatoModule.h"
#include "modules/midi/PitchFilterModule.h"
#include "modules/midi/ScaleFilterModule.h"
#include "modules/midi/StrikeFilterModule.h"
#include "modules/midi/StringFilterModule.h"
#include "modules/midi/SustainModule.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/MidiEffectFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace midi_effect_panel_tests
{
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

// GoogleTest builds a new object for each test, so no module or parameter carries over between
// tests. Within one test, Make replaces the module while the engine and player stay.
struct Panels : ::testing::Test, tonvexa::test::MidiEffectPanelFrames
{
};

TEST_F (Panels, BassAndMelodyCaptionsAndTheLimitSelector)
{
    struct Case
    {
        BassFilterModule::Mode mode;
        const char* caption;
        const char* other;
    };
    // Each mode must show its own caption and not the other's, which also shows that the second
    // pass draws nothing left from the first.
    for (const Case c : { Case { BassFilterModule::Bass, "HIGHEST BASS PITCH", "LOWEST MELODY PITCH" },
                          Case { BassFilterModule::Melody, "LOWEST MELODY PITCH", "HIGHEST BASS PITCH" } })
    {
        f.Make<BassFilterModule> (nullptr, c.mode);
        Frame();
        EXPECT_TRUE (Shows (c.caption)) << c.caption;
        EXPECT_FALSE (Shows (c.other));
        EXPECT_TRUE (Shows ("A 3")) << "the limit's entry";
        // DepthOf gives -1 for a texture that was not placed, so 0 means the knob is there but
        // dark.
        EXPECT_FLOAT_EQ (DepthOf (f.module->knobTextures[0]), 0.0f) << "dark without a note";
        EXPECT_EQ (Spots(), (std::set<int> { 0 }));

        NoteScript s;
        // A 3 is note 57, so 40 and 80 lie on either side of the limit and each mode has a note to
        // pass.
        s.Strike (1, 40, 50.0f);
        s.Strike (2, 80, 50.0f);
        f.Run (s);
        // DepthOf reads the sprites of the last frame, so the panel must be rendered again after
        // the block.
        Frame();
        EXPECT_FLOAT_EQ (DepthOf (f.module->knobTextures[0]), 1.0f) << "lit while a note passes";
    }
}

TEST_F (Panels, StrikeKnobFlashesWithTheStrikeAndTheLampShowsPassedNotes)
{
    f.Make<StrikeFilterModule> (nullptr);
    NoteScript s;
    s.Strike (1, 40, 32.0f);
    s.Strike (2, 45, 96.0f);
    f.Run (s);
    Frame();
    // The depth follows the strike of 96, as 96 / 128 = 0.75; the strike of 32 would give 0.25.
    EXPECT_FLOAT_EQ (DepthOf (f.module->knobTextures[2]), 0.75f);
    EXPECT_FLOAT_EQ (DepthOf (f.module->knobTextures[0]), 1.0f);
    EXPECT_EQ (Spots(), (std::set<int> { 0, 2 }));
    // Draws the knob directly, so that its caption can be looked up in its own texture.
    f.module->DrawKnob (2, f.module->knobTextures[2], false);
    EXPECT_TRUE (f.module->knobTextures[2]->FindText ("THRESHOLD"));
}

TEST_F (Panels, PitchAndScaleSelectors)
{
    // With middle C (60) named C 4, note 28 is E 1 and 99 is D#7.
    f.Make<PitchFilterModule> ("from : 28\nto : 99");
    Frame();
    for (const char* text : { "FROM", "TO", "E 1", "D#7" })
        EXPECT_TRUE (Shows (text)) << text;

    // Replaces the pitch filter. Root 9 counts semitones up from C, which gives A.
    auto& scale = f.Make<ScaleFilterModule> ("root : 9\nmode : 2");
    Frame();
    EXPECT_TRUE (Shows ("A"));
    EXPECT_TRUE (Shows ("MINOR"));
    // Lit while notes pass.
    const MouseState away; // at (0, 0), outside the selector's rectangle
    EXPECT_FLOAT_EQ (scale.rootSelector.GetHighlight (panel.Sub (0.5f, 0.5f, 0.1f, 0.1f), away), 0.0f);
    NoteScript s;
    // Note 57 is an A (57 % 12 = 9), the root itself, so the scale lets it pass.
    s.Strike (1, 57, 50.0f);
    f.Run (s);
    // The highlight is asked of the selector itself, so no new frame is needed after the block.
    EXPECT_FLOAT_EQ (scale.keySelector.GetHighlight (panel.Sub (0.5f, 0.5f, 0.1f, 0.1f), away), 1.0f);
}

TEST_F (Panels, StringButtonsShowTheOpenNotesAndToggleOnAClick)
{
    auto& m = f.Make<StringFilterModule> ("strings : [on,on,off,on,on,on]");
    const auto& sprites = Frame();
    // These pointers reach into the host API's sprite list and hold only until the next Frame
    // resets it. G occurs once among the open notes E A D G B E, so exactly one sprite may carry
    // it.
    std::vector<const Sprite*> buttons;
    for (const auto& sprite : sprites)
        if (sprite.texture != nullptr && sprite.texture->FindText ("G"))
            buttons.push_back (&sprite);
    ASSERT_EQ (buttons.size(), 1u);
    for (const char* letter : { "E", "A", "D", "B" })
        EXPECT_TRUE (Shows (letter)) << letter;

    // A click in the third column switches string 2 back on.
    MouseState click;
    // Six columns share a width of 300, so each is 50 wide and x = 125 is the middle of the third,
    // which spans 100 to 150.
    click.x = (int) (panel.w * 2.5f / 6.0f);
    click.y = (int) (panel.h / 2);
    click.clicked = 1;
    Frame (click);
    // String 2 is parameter 3: the strings start at parameter 1. The click is checked in the
    // stored bank, since nothing publishes it to the live one here.
    EXPECT_GT (f.Stored()[3].StoredValue(), 0.5f);
    // The mouse state still says clicked, so rendering with it again counts as a second click.
    Frame (click);
    EXPECT_LT (f.Stored()[3].StoredValue(), 0.5f) << "and off again";
    EXPECT_FALSE (m.StringPresent (2));
}

TEST_F (Panels, SustainShowsItsKindAndTheReleaseKnobInPianoKindOnly)
{
    struct Case
    {
        int kind;
        const char* label;
        bool knob;
    };
    for (const Case c : { Case { 0, "INFINITE SUSTAIN", false }, Case { 1, "FREEZE CHORD", false },
                          Case { 2, "PIANO-LIKE SUSTAIN", true } })
    {
        auto& m = f.Make<SustainModule> (nullptr);
        // The kind is set on the selector before the frame is drawn, since the label and the
        // knob's presence depend on it.
        m.selector.Set (c.kind);
        Frame();
        EXPECT_TRUE (Shows (c.label)) << c.label;
        EXPECT_EQ (Spots().count (3) == 1, c.knob) << c.label;
        // A depth of -1 means not placed, so any depth from 0 up shows that the knob is on the
        // panel.
        EXPECT_EQ (DepthOf (m.knobTextures[3]) >= 0.0f, c.knob) << c.label;
    }
    // The loop ends on the piano kind, so the module left in the fixture is the one with a release
    // knob.
    f.module->DrawKnob (3, f.module->knobTextures[3], false);
    EXPECT_TRUE (f.module->knobTextures[3]->FindText ("RELEASE TIME"));
}

TEST_F (Panels, LegatoSelectorsShowTheirStagesAndLightWhileActive)
{
    auto& m = f.Make<LegatoModule> (nullptr);
    Frame();
    EXPECT_TRUE (Shows ("Steal notes within 5 semitones"));
    EXPECT_TRUE (Shows ("Extend notes up to 13ms."));
    EXPECT_EQ (Spots(), (std::set<int> { 0 }));

    const MouseState away;
    const Sprite somewhere = panel.Sub (0.5f, 0.5f, 0.1f, 0.1f);
    f.SetParameter (0, 1.0f);
    NoteScript s;
    // 60 and 62 are two semitones apart, within the default range of 5, so the stealing stage
    // becomes active.
    s.Strike (1, 60, 300.0f);
    s.Strike (2, 62, 300.0f);
    f.Run (s);
    EXPECT_FLOAT_EQ (m.rangeSelector.GetHighlight (somewhere, away), 1.0f) << "stealing active";
    EXPECT_FLOAT_EQ (m.extensionSelector.GetHighlight (somewhere, away), 0.0f);
    s.Next();
    // Note 1 is still held when note 2 goes, and the extending light is expected to stay dark.
    s.Release (2);
    f.Run (s);
    s.Next();
    f.Run (s);
    EXPECT_FLOAT_EQ (m.extensionSelector.GetHighlight (somewhere, away), 0.0f);
    // Switched off before the last note is released, to separate the stage's state from its light.
    // One block lasts about 2.9 ms, well short of the 13 ms extension, so extending is still
    // active after this block although the selector stays dark.
    f.SetParameter (0, 0.0f);
    s.Next();
    s.Release (1);
    f.Run (s);
    EXPECT_TRUE (m.ExtendingActive());
    EXPECT_FLOAT_EQ (m.extensionSelector.GetHighlight (somewhere, away), 0.0f) << "dark while switched off";
}
} // namespace midi_effect_panel_tests
