// The MIDI output module base: set-up messages, resets on setting changes, the enable
// parameter, widget controllers, the legacy semitone frame, selectors, panel layout and the
// settings lines of the plug-in-less external module form.

#include "tests/MidiOutputFixture.h"
#include "tests/TestSupport.h"

#include "patch/AppDataFolder.h"
#include "tests/TestRenderLoop.h"
#include "framework/SelectorPopup.h"
#include "framework/ParameterControls.h"
#include "framework/SecretModuleAPI.h"
#include "app/MotherModuleAPI.h"
#include "render/Texture.h"
#include "render/Sprite.h"
#include "render/MouseState.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace abstract_midi_output_module_tests
{
using tonvexa::test::Concat;
using tonvexa::test::MidiOutputFixture;
using tonvexa::test::SetupLines;
using Wrapper = juce::AudioProcessor::WrapperType;

// Shared base of the tests below. SetUp builds one module in its default state, which is MPE with
// a bend range of 48, so a test that needs legacy mode selects it first.
class MidiOutputBase : public ::testing::Test
{
protected:
    MidiOutputFixture f;
    // Borrowed pointers: Make hands out a reference and the processor sits in the module's own
    // smart pointer. Both are set once per test in SetUp, because gtest constructs a new fixture
    // object for each test.
    MIDIOutputModule* module = nullptr;
    AbstractMIDIOutputModule::AbstractProcessor* processor = nullptr;

    void SetUp() override
    {
        module = &f.Make();
        processor = module->processor.get();
    }
};

TEST_F (MidiOutputBase, FirstBlockSendsTheMpeSetUpBeforeAnyNote)
{
    // The fifth number of a voice decides its member channel: 0 lands on channel 7 here, and 2
    // lands on channel 5 in the next test. Pitch 60.0 equals key 60, so the bend is the centre
    // value 8192. Bend and pressure come before the note-on, so the note starts with its own
    // values.
    EXPECT_EQ (f.Run ({ { 1, 60, 60.0f, 1, 0 } }),
               Concat (SetupLines (true, 48), { "bend 7 8192", "cp 7 0", "cp 7 100", "on 7 60 100" }));
    // The same note one frame older, with pitch and pressure unchanged. The converter compares
    // against what it sent last, so an unchanged frame gives no messages at all.
    EXPECT_EQ (f.Run ({ { 1, 60, 60.0f, 2, 0 } }), (std::vector<std::string> {})) << "cache keeps values";
}

TEST_F (MidiOutputBase, SwitchingToLegacyResetsAndEndsSoundingNotes)
{
    f.Run ({ { 1, 60, 60.0f, 1, 0 }, { 2, 64, 64.0f, 1, 2 } }); // channels 7 and 5
    module->formatSelector.Set (0);
    EXPECT_EQ (module->formatSelector.Get(), 0);
    // The offs go out on channels 7 and 5, where the notes were started, although the format is
    // legacy by now. Both notes have age 2 in this frame, so they are not started again in the new
    // format.
    EXPECT_EQ (f.Run ({ { 1, 60, 60.0f, 2, 0 }, { 2, 64, 64.0f, 2, 2 } }),
               Concat (SetupLines (false, 48), { "off 7 60 0", "off 5 64 0" }));
}

TEST_F (MidiOutputBase, ChannelChangeInLegacyResetsOnChannelOneAndMovesTheNotes)
{
    module->formatSelector.Set (0);
    // Takes the set-up lines caused by the format change out of the way, so that the comparison
    // below sees just those of the channel change.
    f.Run ({});
    module->channelSelector.Set (2);
    // The channel is kept in the module's parameter 1, not in one of the processor's atomics as
    // the bend range is, so the change has to be published before a block can act on it.
    f.Publish();
    EXPECT_EQ (f.Run ({}), SetupLines (false, 48));
    // Selector items count from 0 and MIDI channels from 1, so item 2 plays on channel 3. In
    // legacy format the pressure follows the note-on, where MPE sends it ahead.
    EXPECT_EQ (f.Run ({ { 1, 60, 60.0f, 1 } }), (std::vector<std::string> { "bend 3 8192", "on 3 60 100", "cp 3 100" }));
}

TEST_F (MidiOutputBase, BendRangeChangeResetsWithTheNewRange)
{
    f.Run ({ { 1, 60, 60.0f, 1, 0 } });
    // Set takes a list position, not semitones: item 5 is a range of 12, which is what the set-up
    // lines below carry.
    module->bendRangeSelector.Set (5);
    // The receiver would read old bend values against the new range, so the sounding note is
    // closed after the set-up: pressure to zero, then off. At age 2 it is not restarted.
    EXPECT_EQ (f.Run ({ { 1, 60, 60.0f, 2, 0 } }), Concat (SetupLines (true, 12), { "cp 7 0", "off 7 60 0" }));
}

TEST_F (MidiOutputBase, PressureModeChangeResetsNothing)
{
    f.Run ({ { 1, 60, 60.0f, 1, 0 } });
    module->aftertouchSelector.Set (0);
    EXPECT_EQ (module->aftertouchSelector.Get(), 0);
    // The pressure mode is no part of the set-up lines, so neither a reset nor a note-off may
    // appear, and the held note plays on.
    EXPECT_EQ (f.Run ({ { 1, 60, 60.0f, 2, 0 } }), (std::vector<std::string> {}));
}

struct EnableCase
{
    const char* name;
    // The two cases separate two thresholds. At 0.3 the notes already end, yet ProducesAudio still
    // answers true; at 0 it answers false.
    float enable;
    bool producesAudio;
};

class MidiOutputEnable : public MidiOutputBase, public ::testing::WithParamInterface<EnableCase>
{
};

TEST_P (MidiOutputEnable, NotesEndWhileTheModuleIsOff)
{
    f.Run ({ { 1, 60, 60.0f, 1, 0 } });
    // Parameter 0 is the enable value. It is written to the stored bank and takes effect in the
    // block after Publish.
    f.Stored()[0].StoreValue (GetParam().enable);
    f.Publish();
    // Process and ProcessAudio are called by hand instead of through Run, because the test needs
    // the frame pointer that Process returns. Switching the module off silences its own MIDI but
    // must not take the notes from the modules after it.
    DedoridFrame frame = tonvexa::test::MakeFrame ({ { 1, 60, 60.0f, 2, 0 } });
    DedoridFrame* passed = module->Process (&frame);
    EXPECT_EQ (passed, &frame) << "the chain keeps its notes";
    module->ProcessAudio (&f.block, passed);
    EXPECT_EQ (tonvexa::test::DescribeMidi (processor->midi), (std::vector<std::string> { "cp 7 0", "off 7 60 0" }));
    EXPECT_EQ (module->ProducesAudio(), GetParam().producesAudio);
}

INSTANTIATE_TEST_SUITE_P (Values, MidiOutputEnable,
                          ::testing::Values (EnableCase { "Zero", 0.0f, false }, EnableCase { "Low", 0.3f, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (MidiOutputBase, WidgetMappingsGiveFourControllerPairsAtMost)
{
    // A mapping counts when it is a negated controller number from -1 to -127. So -1000, the
    // positive 7 and -128 are skipped, and widgets 2, 3 and 5 remain.
    const int mappings[6] { -1000, 7, -7, -1, -128, -74 };
    for (int i = 0; i < 6; ++i)
        processor->widgetMappings[i].store (mappings[i]);
    int numbers[4];
    const ModulationNode* nodes[4];
    processor->PickControllers (numbers, nodes);
    auto& live = f.player->GetLiveBank()[MidiOutputFixture::kSlot];
    EXPECT_EQ (numbers[0], 7);
    // Widget i is driven by parameter 10 + i: the mapping -7 sits at index 2, so controller 7
    // reads live node 12. The outputs are packed, while the node index keeps the widget's own
    // position.
    EXPECT_EQ (nodes[0], &live[12]);
    EXPECT_EQ (numbers[1], 1);
    EXPECT_EQ (nodes[1], &live[13]);
    EXPECT_EQ (numbers[2], 74);
    EXPECT_EQ (nodes[2], &live[15]);
    // Unused pairs are filled with number 0 and a null node, so the caller can read all four
    // entries without a count.
    EXPECT_EQ (numbers[3], 0);
    EXPECT_EQ (nodes[3], nullptr);
}

// --- the legacy semitone frame ------------------------------------------------------------

struct LegacyStep
{
    // Voices as the module receives them, in the order id, key, pitch in semitones, age. Pitch may
    // drift from the key while the note is held.
    std::vector<tonvexa::test::VoiceSpec> input;
    std::vector<int> keys; // the legacy frame's keys afterwards
    bool sameIds;          // the legacy ids stayed those of the step before
};

struct LegacyCase
{
    const char* name;
    // In semitones, unlike the list positions that bendRangeSelector takes.
    int bendRange;
    std::vector<LegacyStep> steps;
};

class LegacyFrame : public ::testing::TestWithParam<LegacyCase>
{
};

TEST_P (LegacyFrame, FollowsUnderBendOrRestartsOnANewKey)
{
    const auto& c = GetParam();
    // The frame and the id map live across all steps, because BuildLegacyFrame continues from the
    // frame it built before. With fresh ones in each step every note would look new and no glide
    // could be tested.
    DedoridFrame legacy;
    NoteIdMap ids;
    std::vector<int> lastIds;
    for (size_t s = 0; s < c.steps.size(); ++s)
    {
        const auto& step = c.steps[s];
        AbstractMIDIOutputModule::AbstractProcessor::BuildLegacyFrame (tonvexa::test::MakeFrame (step.input), legacy,
                                                                       c.bendRange, ids);
        std::vector<int> keys, idsNow;
        for (int i = 0; i < legacy.voiceCount; ++i)
        {
            keys.push_back (legacy.voices[i].note);
            idsNow.push_back (legacy.voices[i].nid);
            // Checked for restarted voices too: a voice in the legacy frame has an age of at least
            // 1, also in the step where its key changes.
            EXPECT_GE (legacy.voices[i].age, 1);
        }
        EXPECT_EQ (keys, step.keys) << "step " << s;
        // The first step has no earlier ids to compare with, so its sameIds value in the table is
        // ignored.
        if (s > 0)
        {
            EXPECT_EQ (idsNow == lastIds, step.sameIds) << "step " << s;
        }
        lastIds = idsNow;
    }
}

// A lone note keeps its key while its rounded pitch is within the bend range: 62.4 rounds to 62,
// two semitones from 60, and glides; 62.6 rounds to 63, three away, and restarts with a new id.
// With two notes, one channel bend can't serve both, so 60.6 restarts as 61 even with a range of
// 48, and the new voice goes behind 67. The frame holds eight voices, so a ninth start is dropped.
const LegacyCase legacyCases[] = {
    { "SingleNoteGlidesWithinRangeThenRestarts", 2,
      { { { { 1, 60, 60.0f, 1 } }, { 60 }, false },
        { { { 1, 60, 62.4f, 2 } }, { 60 }, true },
        { { { 1, 60, 62.6f, 3 } }, { 63 }, false } } },
    { "TwoNotesRestartOnEveryNewSemitone", 48,
      { { { { 1, 60, 60.4f, 1 }, { 2, 67, 67.0f, 1 } }, { 60, 67 }, false },
        { { { 1, 60, 60.6f, 2 }, { 2, 67, 67.0f, 2 } }, { 67, 61 }, false } } },
    { "NinthStartingNoteIsNotTaken", 48,
      { { { { 1, 40, 40, 1 }, { 2, 41, 41, 1 }, { 3, 42, 42, 1 }, { 4, 43, 43, 1 }, { 5, 44, 44, 1 },
            { 6, 45, 45, 1 }, { 7, 46, 46, 1 }, { 8, 47, 47, 1 }, { 9, 48, 48, 1 } },
          { 40, 41, 42, 43, 44, 45, 46, 47 },
          false } } },
    { "EndedNotesLeave", 48,
      { { { { 1, 60, 60.0f, 1 }, { 2, 64, 64.0f, 1 } }, { 60, 64 }, false },
        { { { 2, 64, 64.0f, 2 } }, { 64 }, false } } },
};

INSTANTIATE_TEST_SUITE_P (Cases, LegacyFrame, ::testing::ValuesIn (legacyCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (MidiOutputBase, LegacyRestartSendsOffThenOnThroughTheConverter)
{
    module->formatSelector.Set (0);
    module->bendRangeSelector.Set (2); // range 2
    f.Run ({});
    EXPECT_EQ (f.Run ({ { 1, 60, 60.0f, 1 } }), (std::vector<std::string> { "bend 1 8192", "on 1 60 100", "cp 1 100" }));
    // A pitch of 62.4 over a range of 2 asks for 8192 + 2.4 / 2 * 8192, about 18022, which is held
    // at the 14-bit maximum 16383. The key stays 60, so no off or on is sent.
    EXPECT_EQ (f.Run ({ { 1, 60, 62.4f, 2 } }), (std::vector<std::string> { "bend 1 16383" }));
    // Key 63 lies 0.4 above the pitch, so the bend is 8192 - 0.4 / 2 * 8192 = 6553.6, rounded to
    // 6554. The off goes first so that the old key doesn't jump with the new bend, and the bend
    // precedes the on so that the new key starts in tune. Pressure is still 100 and isn't
    // repeated.
    EXPECT_EQ (f.Run ({ { 1, 60, 62.6f, 3 } }),
               (std::vector<std::string> { "off 1 60 0", "bend 1 6554", "on 1 63 100" }));
}

// --- selectors ----------------------------------------------------------------------------

TEST_F (MidiOutputBase, SelectorsTextsAndCurrentItems)
{
    module->bendRangeSelector.Set (7);
    EXPECT_EQ (processor->bendRange.load(), 36);
    EXPECT_EQ (module->bendRangeSelector.Get(), 7);
    // A range of 3 has no entry in the list. Get then falls back to item 0, so item 0 can mean
    // either no bends or a range the list doesn't know.
    processor->bendRange.store (3);
    EXPECT_EQ (module->bendRangeSelector.Get(), 0);
    EXPECT_EQ (module->bendRangeSelector.GetItemText (0), "NO BENDS");
    EXPECT_EQ (module->bendRangeSelector.GetItemText (8), "BEND RANGE 48");
    // The list has nine ranges, 0 to 8. Positions outside it give a dash here and for the pressure
    // selector, while the format selector answers with an empty text.
    EXPECT_EQ (module->bendRangeSelector.GetItemText (9), "-");
    EXPECT_EQ (module->aftertouchSelector.GetItemText (2), "AFTER TOUCH");
    EXPECT_EQ (module->aftertouchSelector.GetItemText (-1), "-");
    EXPECT_EQ (module->formatSelector.GetItemText (1), "MIDI 1.0 MULTI-CHANNEL");
    EXPECT_EQ (module->formatSelector.GetItemText (3), "");
    // Channel texts are made from the number, item + 1, with no upper check, so item 20 still
    // gives a name.
    EXPECT_EQ (module->channelSelector.GetItemText (20), "CHANNEL 21");
    EXPECT_EQ (module->editorSelector.GetItemText (5), "Window ?");
    // No Publish follows this Set. Get still reports 0, while ShownItem, asked by row kind,
    // already gives the new item 4.
    module->channelSelector.Set (4);
    EXPECT_EQ (module->channelSelector.Get(), 0);
    EXPECT_EQ (module->ShownItem (AbstractMIDIOutputModule::PanelPlan::channel), 4);
    EXPECT_EQ (module->ShownItem (AbstractMIDIOutputModule::PanelPlan::bendRange), 0);
    // The format is spread over two flags: legacy is mpe 0 and multiChannel 0, multi-channel is 0
    // and 1, MPE is 1 and 1. Setting one flag without the other would make Get report another
    // format.
    module->formatSelector.Set (1);
    EXPECT_EQ (module->ShownItem (AbstractMIDIOutputModule::PanelPlan::format), 1);
    EXPECT_EQ (processor->mpe.load(), 0);
    EXPECT_EQ (processor->multiChannel.load(), 1);
    EXPECT_EQ (module->formatSelector.Get(), 1);
}

TEST_F (MidiOutputBase, EditorWindowPreferenceStaysInsideThePreferencesFolder)
{
    // The preference file's name is derived from the module's name. This one holds parent-folder
    // steps, separators and a quote, all of which must be gone or replaced before a path is built
    // from it.
    module->description.name = "../../Evil/Plug\"in";
    EXPECT_EQ (module->editorSelector.Get(), 0) << "no file yet";
    module->editorSelector.Set (2);
    EXPECT_EQ (module->editorSelector.Get(), 2);
    const auto data = tonvexa::test::dataFolder();
    int written = 0;
    // The search is recursive from the data folder and matches part of the name, so the file is
    // found wherever it landed and however the odd characters were replaced.
    for (const auto& file : data.findChildFiles (juce::File::findFiles, true, "*Evil*"))
    {
        ++written;
        EXPECT_EQ (file.getParentDirectory(), data.getChildFile ("Preferences")) << file.getFullPathName();
    }
    // Without this count the loop above would pass with no file found at all. One file also means
    // that a second Set or Get did not scatter copies.
    EXPECT_EQ (written, 1);
    // The places that the unaltered name could have reached by stepping out of the preferences
    // folder.
    EXPECT_FALSE (data.getChildFile ("Evil").exists());
    EXPECT_FALSE (data.getParentDirectory().getChildFile ("Evil").exists());
}

// --- panel layout -------------------------------------------------------------------------

struct PlanCase
{
    const char* name;
    int width;
    bool showFormat, accepts, legacy, showBend, hint;
    std::vector<std::pair<int, float>> rows; // selector kind, y
    float columnX, columnW;
    bool hintShown;
    float hintY;
    bool knobs, dividers;
};

class PanelPlanTable : public ::testing::TestWithParam<PlanCase>
{
};

TEST_P (PanelPlanTable, PlacesSelectorsKnobsAndDividers)
{
    const auto& c = GetParam();
    const auto plan = AbstractMIDIOutputModule::PlanPanel (c.width, c.showFormat, c.accepts, c.legacy, c.showBend, c.hint);
    // An assertion rather than an expectation, because the loop below indexes the expected rows by
    // the plan's count.
    ASSERT_EQ (plan.rowCount, (int) c.rows.size());
    for (int i = 0; i < plan.rowCount; ++i)
    {
        EXPECT_EQ ((int) plan.rows[i].selector, c.rows[(size_t) i].first) << "row " << i;
        EXPECT_NEAR (plan.rows[i].rect.y, c.rows[(size_t) i].second, 1e-6) << "row " << i;
        EXPECT_FLOAT_EQ (plan.rows[i].rect.x, c.columnX);
        EXPECT_FLOAT_EQ (plan.rows[i].rect.w, c.columnW);
        EXPECT_FLOAT_EQ (plan.rows[i].rect.h, 0.1f);
    }
    EXPECT_EQ (plan.hint, c.hintShown);
    if (c.hintShown)
    {
        EXPECT_NEAR (plan.hintRect.y, c.hintY, 1e-6);
        EXPECT_FLOAT_EQ (plan.hintRect.x, 0.75f);
    }
    EXPECT_EQ (plan.knobs, c.knobs);
    if (c.knobs)
    {
        // Three knobs are stacked on the left and two share the bottom row, the right one first.
        // At a height of 0.22 the bottom row ends at 0.99, as the dividers do.
        const float xs[5] { 0.0f, 0.0f, 0.0f, 0.75f, 0.0f };
        const float ys[5] { 0.11f, 0.33f, 0.55f, 0.77f, 0.77f };
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_FLOAT_EQ (plan.knobRects[i].x, xs[i]);
            EXPECT_FLOAT_EQ (plan.knobRects[i].y, ys[i]);
            EXPECT_FLOAT_EQ (plan.knobRects[i].w, c.columnW);
            EXPECT_FLOAT_EQ (plan.knobRects[i].h, 0.22f);
        }
    }
    EXPECT_EQ (plan.dividers, c.dividers);
    if (c.dividers)
    {
        // A divider is 0.0075 wide and the left one ends at a quarter of the panel: 0.25 - 0.0075
        // = 0.2425. The right one starts at three quarters.
        EXPECT_FLOAT_EQ (plan.dividerRects[0].x, 0.2425f);
        EXPECT_FLOAT_EQ (plan.dividerRects[1].x, 0.75f);
        EXPECT_FLOAT_EQ (plan.dividerRects[0].w, 0.0075f);
        EXPECT_FLOAT_EQ (plan.dividerRects[0].y, 0.11f);
        EXPECT_FLOAT_EQ (plan.dividerRects[0].h, 0.88f);
    }
}

// Rows begin at 0.11 and step by 0.11 with no gap for a missing one: without legacy, kind 1 (the
// channel) drops out and the next row moves up from 0.33 to 0.22. The hint takes the place after
// the last row, 0.55 behind four rows. Dividers appear at width 4 alone, and a plug-in that
// accepts no MIDI gets no rows, hint, knobs or dividers even when the hint is asked for.
const PlanCase planCases[] = {
    { "Width4LegacyWithHint", 4, true, true, true, true, true, { { 0, 0.11f }, { 1, 0.22f }, { 2, 0.33f }, { 3, 0.44f } },
      0.75f, 0.25f, true, 0.55f, true, true },
    { "Width4MpeHasNoChannelRow", 4, true, true, false, true, false, { { 0, 0.11f }, { 2, 0.22f }, { 3, 0.33f } }, 0.75f,
      0.25f, false, 0.0f, true, true },
    { "PluginWithoutMidiShowsNothing", 2, false, false, true, false, true, {}, 0.5f, 0.5f, false, 0.0f, false, false },
    { "Width3", 3, true, true, false, true, false, { { 0, 0.11f }, { 2, 0.22f }, { 3, 0.33f } }, 0.66f, 0.33f, false,
      0.0f, true, false },
    { "Width6UsesAQuarterAtTheMiddle", 6, true, true, false, true, false, { { 0, 0.11f }, { 2, 0.22f }, { 3, 0.33f } },
      0.5f, 0.25f, false, 0.0f, true, false },
};

INSTANTIATE_TEST_SUITE_P (Cases, PanelPlanTable, ::testing::ValuesIn (planCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (MidiOutputBase, DrawKnobFillsKnobTexturesAndLeavesSevenAndEightAlone)
{
    auto* texture = module->knobTextures[2];
    texture->Clear();
    module->DrawKnob (2, texture, false);
    EXPECT_TRUE (texture->FindText ("STRIKE"));
    // Parameters 7 and 8 have no knob, and 12 has none until a controller is assigned, so the
    // cleared texture must stay empty.
    for (int p : { 7, 8, 12 })
    {
        texture->Clear();
        module->DrawKnob (p, texture, false);
        EXPECT_TRUE (texture->IsEmpty()) << p;
    }
    // The first argument is the widget position: position 2 belongs to parameter 12, which can be
    // drawn from now on.
    module->AssignKnobController (2, 11);
    texture->Clear();
    module->DrawKnob (12, texture, false);
    EXPECT_TRUE (texture->FindText ("CC 11"));
}

TEST_F (MidiOutputBase, DraggedStrikeKnobFollowsTheStrikeAgainGlideStaysPlain)
{
    // A plain value stands for a knob the player has set by hand. Dragging parameter 2 puts its
    // note-driven type back, while parameter 5 has no such type and stays plain.
    f.Stored()[2].Init (ModulationNode::Scalar);
    module->KnobDragged (2);
    EXPECT_EQ (f.Stored()[2].type, (std::uint32_t) ModulationNode::Strike);
    module->KnobDragged (5);
    EXPECT_EQ (f.Stored()[5].type, (std::uint32_t) ModulationNode::Scalar);
    // A modulation chosen on purpose must survive a drag, so the type is replaced just when it is
    // Scalar.
    f.Stored()[3].Init (ModulationNode::Sine);
    module->KnobDragged (3);
    EXPECT_EQ (f.Stored()[3].type, (std::uint32_t) ModulationNode::Sine) << "only plain values turn back";
}

TEST_F (MidiOutputBase, PanelRegistersTheChannelRowOnlyInLegacyTheKnobsAndTheEnableButton)
{
    tonvexa::test::TestRenderLoop loop;
    MouseState mouse;
    const Sprite panel = Sprite::FromSize (400, 200);
    // Sorted, so the test fixes which parameters can be reached on the panel and not the order in
    // which Render registers them.
    auto spotsOf = [&] {
        std::vector<int> parameters;
        for (const auto& spot : f.api->GetParameterSpots())
            parameters.push_back (spot.parameter);
        std::sort (parameters.begin(), parameters.end());
        return parameters;
    };
    module->Render (panel, mouse, loop);
    EXPECT_EQ (spotsOf(), (std::vector<int> { 0, 2, 3, 4, 5, 6 }));
    // Begins a new frame, so that the second list holds the spots of one Render and not those of
    // both.
    f.api->ResetDrawList();
    module->formatSelector.Set (0);
    module->AssignKnobController (0, 7);
    module->Render (panel, mouse, loop);
    // Legacy adds parameter 1, the channel row, and the controller at position 0 adds parameter
    // 10.
    EXPECT_EQ (spotsOf(), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 10 }));
}

// --- panel controls ---------------------------------------------------------------------------

// Where the last frame drew a texture; a zero-sized sprite when it did not.
Sprite SpriteOf (SecretModuleAPI& api, const Texture* texture)
{
    // The null check matters: a texture that was not created would otherwise match the first
    // sprite drawn without one, and the caller would click on a wrong place.
    for (const auto& sprite : api.GetSprites())
        if (sprite.texture == texture && texture != nullptr)
            return sprite;
    return {};
}

// A finished click in the middle of the sprite. Tests that press, drag or hold clear the clicked
// flag again and set the button flags they need.
MouseState ClickAt (const Sprite& sprite)
{
    MouseState mouse;
    mouse.x = (int) (sprite.x + 0.5f * sprite.w);
    mouse.y = (int) (sprite.y + 0.5f * sprite.h);
    mouse.clicked = 1;
    return mouse;
}

TEST_F (MidiOutputBase, FormatDrumStepsOnARightClickAndPutsTheChannelParameterBack)
{
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);
    module->formatSelector.Set (2);
    // Parameter 1 is the channel. The remembered bank holds its value from before, while the
    // stored node is turned into a link, so the test can tell a restored node from one left alone.
    ModulationNode remembered {};
    remembered.StoreValue (0.4f);
    f.player->GetRememberedBank()[MidiOutputFixture::kSlot][1] = remembered;
    f.Stored()[1].type = ModulationNode::Link;
    f.Stored()[1].linkSlot = 9;

    // The first frame is drawn without mouse input just to learn where the drum lies. The click
    // must come in a later frame, at that place.
    module->Render (panel, MouseState(), loop);
    const Sprite drum = SpriteOf (*f.api, module->textures[3]);
    ASSERT_GT (drum.w, 0.0f) << "the format drum is drawn";
    EXPECT_TRUE (module->textures[3]->FindText ("MPE") || ! module->textures[3]->IsEmpty());
    f.api->ResetDrawList();
    MouseState right = ClickAt (drum);
    right.rightClick = 1; // a left click opens the list instead
    module->Render (panel, right, loop);
    EXPECT_EQ (module->formatSelector.Get(), 1) << "a right click shows the previous item";
    EXPECT_EQ (f.Stored()[1].type, remembered.type) << "parameter 1 is its remembered node again";
    EXPECT_FLOAT_EQ (f.Stored()[1].levelA, 0.4f);
}

TEST_F (MidiOutputBase, KnobsFollowTheDragAndReportTheHover)
{
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);
    // Drag distance is measured in centimetres on the screen, so the density is fixed here to make
    // the pixel counts below predictable.
    f.mother->GetViewState().displayDensity = 96.0f;
    module->Render (panel, MouseState(), loop);
    for (int p = 2; p <= 6; ++p)
    {
        const Sprite knob = SpriteOf (*f.api, module->knobTextures[p]);
        ASSERT_GT (knob.w, 0.0f) << p;
        // Each knob starts as a plain value of 0, so that the level after the drag is the drag
        // alone and the first three have a type to change back from.
        f.Stored()[p].Init (ModulationNode::Scalar);
        f.Stored()[p].StoreValue (0.0f);
        MouseState press = ClickAt (knob);
        press.clicked = 0;
        // A drag takes two frames: the press, with pressed set for that one frame, and then frames
        // with buttonDown kept and dragging set. The knob has to see the press to take hold of the
        // mouse.
        press.pressed = press.buttonDown = 1;
        f.api->ResetDrawList();
        module->Render (panel, press, loop);
        MouseState drag = press;
        drag.pressed = 0;
        drag.dragging = 1;
        // Upwards is negative and raises the value. 5 cm at 96 dpi are about 189 pixels, so 95
        // pixels give 0.503, within the tolerance of 0.01.
        drag.dragY = -95; // half of 5 cm at 96 dpi
        f.api->ResetDrawList();
        module->Render (panel, drag, loop);
        // Strike, pressure and CC 74 dragged off a plain value follow the note again.
        static constexpr std::uint32_t follows[3] { ModulationNode::Strike, ModulationNode::Pressure,
                                                    ModulationNode::Brightness };
        if (p <= 4)
            EXPECT_EQ (f.Stored()[p].type, follows[p - 2]) << p;
        else
            EXPECT_NEAR (f.Stored()[p].levelA, 0.5f, 0.01f) << p;
        // Neither -1 is a valid answer, so a hover that is not reported fails the checks below.
        int slot = -1, parameter = -1;
        f.mother->GetHover (&slot, &parameter);
        EXPECT_EQ (slot, MidiOutputFixture::kSlot) << p;
        EXPECT_EQ (parameter, p);
    }
}

// Once drawn, frames of the panel with a knob being dragged allocate nothing.
TEST_F (MidiOutputBase, DraggingAKnobAllocatesNothing)
{
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);
    f.mother->GetViewState().displayDensity = 96.0f;
    module->Render (panel, MouseState(), loop);
    const Sprite knob = SpriteOf (*f.api, module->knobTextures[6]);
    ASSERT_GT (knob.w, 0.0f);
    MouseState mouse = ClickAt (knob);
    mouse.clicked = 0;
    mouse.buttonDown = mouse.pressed = 1;
    // Frame 0 is the press, and each later frame drags one pixel further up, so the value and the
    // knob's picture keep changing while allocations are counted.
    auto frame = [&] (int i) {
        mouse.pressed = i == 0 ? 1 : 0;
        mouse.dragging = i == 0 ? 0 : 1;
        mouse.dragY = -i;
        f.api->ResetDrawList();
        module->Render (panel, mouse, loop);
    };
    // Warm-up frames: buffers that grow to their working size on first use do so here, before the
    // counter exists.
    for (int i = 0; i < 20; ++i)
        frame (i);
    tonvexa::test::AllocationCounter counter;
    for (int i = 20; i < 120; ++i)
        frame (i);
    EXPECT_EQ (counter.count(), 0u);
    // Guards the count above, which a panel that ignored the mouse would also pass. The last frame
    // is 119 pixels up, about 0.63 of the full 189.
    EXPECT_GT (f.Stored()[6].levelA, 0.3f) << "the knob was dragged";
}

// Holding the button still over a controller knob for a second removes it.
TEST_F (MidiOutputBase, HoldingAControllerKnobStillRemovesIt)
{
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);
    module->AssignKnobController (0, 7);
    module->Render (panel, MouseState(), loop);
    const Sprite knob = SpriteOf (*f.api, module->knobTextures[10]);
    ASSERT_GT (knob.w, 0.0f);
    // Confirms the starting point: controller 7 at position 0 is stored as -7, and its knob is
    // drawn from parameter 10.
    ASSERT_EQ (processor->widgetMappings[0].load(), -7);
    MouseState hold = ClickAt (knob);
    hold.clicked = 0;
    hold.buttonDown = 1;
    // The threshold is asked from the API in frames instead of being written as a number, so the
    // test stays right if the frame rate differs.
    const int limit = HoldFrameLimit (*f.api);
    // Runs up to limit - 1, the last frame at which the knob has to be still there. The frame
    // after the loop is the first that may remove it.
    for (int frame = 1; frame < limit; ++frame)
    {
        hold.holdFrames = frame;
        f.api->ResetDrawList();
        module->Render (panel, hold, loop);
    }
    EXPECT_NE (module->widgets[0], nullptr) << "not before the hold threshold";
    hold.holdFrames = limit;
    f.api->ResetDrawList();
    module->Render (panel, hold, loop);
    // Removal clears three places together: the widget, the processor's mapping and the parameter
    // value. If the mapping stayed, the processor would go on picking the controller.
    EXPECT_EQ (module->widgets[0], nullptr);
    EXPECT_EQ (processor->widgetMappings[0].load(), AbstractMIDIOutputModule::kUnmapped);
    EXPECT_EQ (f.Stored()[10].Evaluate (0.0f), 0.0f);
}

namespace
{
// The popup maker is installed as a plain function that can't capture anything, so what it saw is
// passed to the test through this variable. It is reset before use and serves for comparing
// addresses.
DedoridModule::SlotMachineSelector* popupAskedFor = nullptr;
// Returns no view, so the test checks the request without opening a real list.
View* RecordPopup (ModuleAPI&, DedoridModule::SlotMachineSelector& selector, bool)
{
    popupAskedFor = &selector;
    return nullptr;
}
} // namespace

TEST_F (MidiOutputBase, DeviceDrumClickOpensTheDeviceListOnTheNextFrame)
{
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 200);
    SetSelectorPopupMaker (&RecordPopup);
    popupAskedFor = nullptr;
    const Rect r = MIDIOutputModule::SelectorRect();
    const Sprite drum = panel.Sub (r.x, r.y, r.w, r.h);
    const int before = module->GetSelector().Get();
    f.api->ResetDrawList();
    module->Render (panel, ClickAt (drum), loop);
    EXPECT_EQ (module->GetSelector().Get(), before) << "the click asks for the list instead of stepping";
    EXPECT_EQ (popupAskedFor, &module->GetSelector());
    // -1 means no request is waiting. Render has already handed it to the popup maker, so the next
    // frame won't open the list again.
    EXPECT_EQ (module->popupRequest.load(), -1);
    // The maker is global, so it is taken out again; otherwise later tests would call this
    // recorder.
    SetSelectorPopupMaker (nullptr);
}

// --- settings lines -----------------------------------------------------------------------

struct SettingsCase
{
    const char* name;
    const char* lines;
    int mpe, multi, bendRange, pressure, panelWidth;
    // As the processor stores them: the negated controller number, or -1000 for a position without
    // one.
    int mapping0, mapping1;
};

class ExternalSettings : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P (ExternalSettings, AreReadWithTheirLimits)
{
    const auto& c = GetParam();
    MidiOutputFixture f;
    auto& module = f.Make (c.lines);
    EXPECT_EQ (module.processor->mpe.load(), c.mpe);
    EXPECT_EQ (module.processor->multiChannel.load(), c.multi);
    EXPECT_EQ (module.processor->bendRange.load(), c.bendRange);
    EXPECT_EQ (module.processor->pressureMode.load(), c.pressure);
    EXPECT_EQ (module.panelWidth, c.panelWidth);
    EXPECT_EQ (module.processor->widgetMappings[0].load(), c.mapping0);
    EXPECT_EQ (module.processor->widgetMappings[1].load(), c.mapping1);
}

// Values beyond a limit are pulled to it: a bend range of 60 becomes 48, a pressure of -1 becomes
// 0, widths 1 and 12 become 2 and 8. A label uses up a widget position, so the knob after it lands
// at 1 with -7. Controller 0 can't be told apart by its sign once negated, and its position stays
// at -1000.
const SettingsCase settingsCases[] = {
    { "Defaults", "", 1, 1, 48, 1, 4, -1000, -1000 },
    { "MpeAndLimits", "mode : MPE\nbendrange : 60\nchannelpressure : -1\n", 1, 1, 48, 0, 4, -1000, -1000 },
    { "Multichannel", "mode : multichannel\nbendrange : 12\nchannelpressure : 2\n", 0, 1, 12, 2, 4, -1000, -1000 },
    { "LegacyAndNarrow", "mode : legacy\nwidgets :\n{\nWidth : 1\n}\n", 0, 0, 48, 1, 2, -1000, -1000 },
    { "WideCapped", "widgets :\n{\nWidth : 12\n}\n", 1, 1, 48, 1, 8, -1000, -1000 },
    { "LabelFirstPutsKnobAtOne",
      "widgets :\n{\nw0 : Label\n{\nText : \"x\"\n}\nw1 : Knob\n{\ncc : 7\nlabel : \"CC 7\"\nvalue : 0.25\n}\n}\n", 1, 1,
      48, 1, 4, -1000, -7 },
    { "CcZeroPlacedButUnmapped", "widgets :\n{\nknob0 : Knob\n{\ncc : 0\nlabel : \"?\"\n}\n}\n", 1, 1, 48, 1, 4, -1000,
      -1000 },
};

INSTANTIATE_TEST_SUITE_P (Cases, ExternalSettings, ::testing::ValuesIn (settingsCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ExternalSettingsRoundTrip, SaveAndLoadKeepEverySetting)
{
    std::string saved;
    {
        MidiOutputFixture f;
        auto& module = f.Make();
        module.formatSelector.Set (0);
        module.bendRangeSelector.Set (4);
        module.aftertouchSelector.Set (2);
        module.channelSelector.Set (9);
        f.Stored()[5].StoreValue (0.75f);
        module.AssignKnobController (1, 74);
        saved = f.SaveText();
        EXPECT_NE (saved.find ("mode : legacy"), std::string::npos) << saved;
        // The file counts channels from 1, while the selector counts from 0: item 9 is written as
        // 10.
        EXPECT_NE (saved.find ("midi channel : 10"), std::string::npos) << saved;
        EXPECT_NE (saved.find ("cc : 74"), std::string::npos) << saved;
        EXPECT_NE (saved.find ("label : \"CC 74\""), std::string::npos) << saved;
    }
    MidiOutputFixture f;
    auto& module = f.Make (saved.c_str());
    EXPECT_EQ (module.formatSelector.Get(), 0);
    EXPECT_EQ (module.processor->bendRange.load(), 8);
    EXPECT_EQ (module.processor->pressureMode.load(), 2);
    // Parameter 1 holds the channel scaled to 0..1 over 16 channels, so item 9 is 9 / 15 = 0.6.
    EXPECT_NEAR (f.Stored()[1].Evaluate (0.0f), 9.0f / 15.0f, 1e-6);
    EXPECT_NEAR (f.Stored()[5].Evaluate (0.0f), 0.75f, 1e-6);
    EXPECT_EQ (module.processor->widgetMappings[1].load(), -74);
    ASSERT_NE (module.widgets[1], nullptr);
    EXPECT_EQ (module.widgets[1]->label, "CC 74");
    // Saving the loaded module must give the same text, which also covers settings that have no
    // check of their own above.
    EXPECT_EQ (f.SaveText(), saved);
}

TEST (ExternalSettingsRoundTrip, RawStateSwitchesToMultiChannelWithRangeTwo)
{
    MidiOutputFixture f;
    auto& module = f.Make();
    // Three bytes that are no settings lines. The load still reports success, and the module
    // leaves its defaults of MPE and 48 for multi-channel with a range of 2.
    EXPECT_TRUE (module.LoadState ("abc", 3));
    EXPECT_EQ (module.formatSelector.Get(), 1);
    EXPECT_EQ (module.processor->bendRange.load(), 2);
}
} // namespace abstract_midi_output_module_tests
