/*
 * Tests a MIDI control module and its row curve editor through a fixture with fake devices, a fake
 * clock and blocks run by hand. Most module tests set up rows or selectors, publish them, inject
 * controller messages, run a block, and then read row values or the patch commands taken.
 * Selectors 0 and 1 hold the previous and next patch pedals, and selector 2 + r holds row r. A
 * row's choice is its CC number plus 3, while 0 means learning and 1 to 3 mean strike, pressure
 * and brightness. The editor tests mostly check plain geometry and curve functions against worked
 * numbers.
 */
#include <gtest/gtest.h>

#include "modules/midi/CCRowEditor.h"
#include "tests/MidiControlFixture.h"
#include "tests/TestSupport.h"
#include "framework/SelectorPopup.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/TestRenderLoop.h"

#include <cmath>

// "MIDI Control": rows, the row formula, latching, number keys, learning, patch steps by
// pedal, arrow key and program change, the DAW input, and the settings in the patch and the
// preferences file.
namespace midi_control_module_tests
{
using tonvexa::test::FakeNow;
using tonvexa::test::MidiControlFixture;
using Wrapper = juce::AudioProcessor::WrapperType;

// Builds one frame's key presses from their codes, with the other two fields of each entry zero. A
// test that needs presses marked as taken sets consumed on the entries afterwards.
KeyState Keys (std::initializer_list<int> codes)
{
    KeyState keys;
    for (int code : codes)
        keys.Add ({ code, 0, 0 });
    return keys;
}

// The row formula: floor f and ceil c limited to 0..1, s = 2x bent by the curve, f + (c - f) s.
float Formula (float x, float f, float c, float k)
{
    // The limits apply to floor and ceil, not to the result, which may pass 1. With floor -0.5 and
    // ceil 1.5 the pair becomes 0 and 1, so CC value 90 gives 2 * 90 / 127, about 1.417.
    f = std::clamp (f, 0.0f, 1.0f);
    c = std::clamp (c, 0.0f, 1.0f);
    // As s runs from 0 to 2, ceil is the value at half travel of a straight row, not its maximum.
    // Full travel gives 2c - f: floor 0.2 and ceil 0.3 end at 0.4, and the default 0 and 0.5 end
    // at 1.
    float s = 2.0f * std::clamp (x, 0.0f, 1.0f);
    // Near k = 0 both exponential terms shrink towards 0, so the straight line is kept there
    // instead of dividing 0 by 0. At x = 1 the quotient is 1, so a bend never moves the end point.
    if (std::fabs (k) >= 0.001f)
        s = 2.0f * (std::exp (20.0f * k * s / 2.0f) - 1.0f) / (std::exp (20.0f * k) - 1.0f);
    return f + (c - f) * s;
}

TEST (MIDIControlModule, DefaultRows)
{
    MidiControlFixture f;
    auto& m = f.Make();
    // By row: CC 64, CC 1 to 5, strike, pressure, brightness, then CC 9. Several later tests lean
    // on these defaults without setting a row, for example row 3 being CC 3 and row 6 being
    // strike.
    const int expected[] = { 64 + 3, 4, 5, 6, 7, 8, 1, 2, 3, 9 + 3 };
    for (int row = 0; row < MIDIControlModule::kRowCount; ++row)
    {
        EXPECT_EQ (m.RowChoice (row), expected[row]) << row;
        // The module sits in slot 32, and each row publishes a kind there: 2 when a controller
        // drives it, 5 for the note-driven rows. A learning row also reports 5 until it has its
        // controller.
        const int kind = m.GetRow (row).type == ModulationNode::Controller ? 2 : 5;
        EXPECT_EQ (f.api->GetSlotSetting (32, row), kind) << row;
    }
    // The second argument of History picks the latched history of a CC. False is the plain one, so
    // row 0 starts out unlatched.
    EXPECT_EQ (m.GetRow (0).source, m.GetProcessor().History (64, false));
    EXPECT_EQ (m.GetSelector (0).Get(), 14 + 3);
    EXPECT_EQ (m.GetSelector (1).Get(), 15 + 3);
    // The item text undoes the offset of 3 and pads to three digits: item 130 is CC 127 and item 4
    // is CC 001.
    EXPECT_EQ (m.GetSelector (2).GetItemText (130), "CC 127");
    EXPECT_EQ (m.GetSelector (2).GetItemText (4), "CC 001");
}

// One controller value from 0 to 127 with the row settings it passes through.
struct FormulaCase
{
    int value;
    float floor, ceil, curve;
};

TEST (MIDIControlModule, RowValueFollowsTheFormula)
{
    // Beside ordinary rows, the cases cover a falling row (floor 1, ceil 0.5 ends at 2 * 0.5 - 1 =
    // 0), curves bent both ways, and a floor and ceil outside 0..1.
    const FormulaCase cases[] = {
        { 0, 0.0f, 0.5f, 0.0f },    { 127, 0.0f, 0.5f, 0.0f },  { 64, 0.0f, 0.5f, 0.0f },
        { 127, 0.2f, 0.3f, 0.0f },  { 0, 0.2f, 0.3f, 0.0f },    { 100, 0.0f, 0.5f, 0.3f },
        { 100, 0.1f, 0.9f, -0.4f }, { 127, 1.0f, 0.5f, 0.0f },  { 90, -0.5f, 1.5f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Each case gets its own fixture and module, so no controller history or row setting
        // carries over from the previous case.
        MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
        auto& m = f.Make();
        ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
        m.SetRow (1, m.MakeCCRow (11, 0, c.floor, c.ceil, c.curve));
        f.Publish();
        f.CC ("Keys", 1, 11, c.value);
        f.Run();
        EXPECT_NEAR (f.RowValue (1), Formula ((float) c.value / 127.0f, c.floor, c.ceil, c.curve), 1e-5f)
            << c.value << " " << c.floor << " " << c.ceil << " " << c.curve;
    }
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
    m.SetRow (1, m.MakeCCRow (11, 0, 0.2f, 0.3f, 0.0f));
    f.Publish();
    f.CC ("Keys", 1, 11, 127);
    // Two controllers arrive in the same block and each must reach its own row. Row 0 still has
    // its default CC 64, so only row 1 was set above.
    f.CC ("Keys", 1, 64, 127);
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (0), 1.0f) << "CC 64 pedal down: row 0 at 1";
    EXPECT_NEAR (f.RowValue (1), 0.4f, 1e-6f);
}

// Feeds one controller a series of moves and checks the row after every block, so that each
// expected value belongs to exactly one move.
TEST (MIDIControlModule, LatchedRowTogglesOnPressesOnly)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Pedal" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Pedal"));
    m.SetRow (0, m.MakeCCRow (64, MIDIControlModule::kModeLatched));
    f.Publish();
    // The first 127 switches on and its release changes nothing. The next 127 switches off, and
    // the repeated 127 is no new press, so the row stays at 0. After another release 100 switches
    // on, and the move to 60 leaves it on.
    const int moves[] = { 127, 0, 127, 127, 0, 100, 60 };
    const float expected[] = { 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f };
    for (size_t i = 0; i < std::size (moves); ++i)
    {
        f.CC ("Pedal", 1, 64, moves[i]);
        f.Run();
        EXPECT_FLOAT_EQ (f.RowValue (0), expected[i]) << "move " << i;
    }
    // Choosing another CC keeps the latched mode.
    m.GetSelector (2).Set (4 + 9);
    // Choice 4 + 9 = 13 is CC 10. Its source must be the latched history, because the mode and the
    // history have to change together.
    EXPECT_EQ (m.GetRow (0).mode, MIDIControlModule::kModeLatched);
    EXPECT_EQ (m.GetRow (0).source, m.GetProcessor().History (10, true));
}

TEST (MIDIControlModule, NumberKeysToggleControllers)
{
    MidiControlFixture f;
    auto& m = f.Make();
    // The first argument allows patch stepping by arrow key and is false here, which shows that
    // number keys work without it. Each call that carries '3' counts as one press, so the second
    // call toggles CC 3 back to 0.
    m.HandleKeys (false, false, false, Keys ({ '3' }));
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (3), 1.0f) << "row 3 is CC 3";
    m.HandleKeys (false, false, false, Keys ({ '3' }));
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (3), 0.0f);
    // Neither '0' nor a letter may disturb CC 3, which the previous press left at 0. Newest reads
    // the controller's own value, before any row formula.
    m.HandleKeys (false, false, false, Keys ({ '0', 'A' }));
    f.Run();
    EXPECT_FLOAT_EQ (m.GetProcessor().Newest (3), 0.0f);
}

// Learning takes two stages: the block notes which controller moved, and ApplyLearnedRows later
// writes it into the row. The checks between the two stages pin down that order.
TEST (MIDIControlModule, LearningTakesTheNextMovedController)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
    // Nothing learning: moving a controller changes no row.
    f.CC ("Keys", 1, 20, 90);
    f.Run();
    m.ApplyLearnedRows();
    EXPECT_EQ (m.RowChoice (4), 4 + 3);

    // Choice 0 puts a row into learning. Row 7 is set before row 4 on purpose, so that the result
    // depends on the row number and not on the order of asking.
    m.GetSelector (2 + 7).Set (0);
    m.GetSelector (2 + 4).Set (0); // rows 4 and 7 learn: the lowest takes the next controller
    EXPECT_EQ (f.api->GetSlotSetting (32, 4), 5);
    f.Publish();
    f.CC ("Keys", 1, 20, 100);
    f.Run();
    EXPECT_EQ (m.RowChoice (4), 0) << "rows change on the GL thread";
    m.ApplyLearnedRows();
    EXPECT_EQ (m.RowChoice (4), 20 + 3);
    EXPECT_EQ (f.api->GetSlotSetting (32, 4), 2);
    EXPECT_EQ (m.RowChoice (7), 0);
    // Row 4 now has its controller, and publishing again lets the next block see that only row 7
    // is still learning. Without it the audio side could still hold the old rows.
    f.Publish();
    f.CC ("Keys", 1, 21, 10);
    f.Run();
    m.ApplyLearnedRows();
    EXPECT_EQ (m.RowChoice (7), 21 + 3);
}

TEST (MIDIControlModule, RowsReachALinkedParameterOfAnotherModule)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
    ASSERT_TRUE (f.mother->LinkParameters (5, 3, 32, 1)); // slot 5's parameter 3 follows row 1 (CC 1)
    m.SetRow (1, m.MakeCCRow (1, MIDIControlModule::kModeExpression, 0.2f, 0.3f, 0.0f));
    f.Publish();
    f.CC ("Keys", 1, 1, 127);
    f.Run();
    // The linked parameter must take the value after the row formula, not the raw controller: 127
    // gives 0.2 + 0.1 * 2 = 0.4, and 0 gives the floor of 0.2.
    EXPECT_NEAR (f.player->GetLiveBank()[5][3].Evaluate (0.0f), 0.4f, 1e-6f);
    f.CC ("Keys", 1, 1, 0);
    f.Run();
    EXPECT_NEAR (f.player->GetLiveBank()[5][3].Evaluate (0.0f), 0.2f, 1e-6f);
}

// --- patch steps ---------------------------------------------------------------------------------

TEST (MIDIControlModule, PedalPressAndReleaseStepsOnRelease)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Pedal" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Pedal"));
    // CC 15 is the default next-patch pedal, so no selector needs setting. The press is counted at
    // once as a pending step, but the command waits for the release.
    f.CC ("Pedal", 1, 15, 127);
    f.Run();
    EXPECT_EQ (f.engine->GetPendingPatchStep(), 1);
    EXPECT_TRUE (f.TakeCommands().empty()) << "nothing until the release";
    // 300 ms is well short of the one-second repeat, so the release sends a single step.
    FakeNow() += 300;
    f.Run();
    f.CC ("Pedal", 1, 15, 0);
    f.Run();
    EXPECT_EQ (f.engine->GetPendingPatchStep(), 0);
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "+1" }));
}

TEST (MIDIControlModule, HeldPedalRepeatsAboutOnceASecond)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Pedal" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Pedal"));
    f.CC ("Pedal", 1, 15, 127);
    // The press counts 1, and holding adds a step at about 1 s and 2 s, which makes 3 by 2500 ms.
    // The release then sends them as one command, "+3", not as three.
    for (int ms = 0; ms <= 2500; ms += 3) // a block every ~2.67 ms
    {
        f.Run();
        FakeNow() += 3;
    }
    EXPECT_EQ (f.engine->GetPendingPatchStep(), 3);
    f.CC ("Pedal", 1, 15, 0);
    f.Run();
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "+3" }));

    // The previous-patch pedal, on a CC chosen through its selector ("STRIKE" gives CC 1).
    m.GetSelector (0).Set (1);
    // A patch pedal's CC is an atomic in the processor that the selector sets directly, so unlike
    // a row change this needs no Publish before the next block.
    EXPECT_EQ (m.GetProcessor().previousCC.load(), 1);
    f.CC ("Pedal", 1, 1, 127);
    f.Run();
    f.CC ("Pedal", 1, 1, 0);
    f.Run();
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "-1" }));
}

// The arguments of HandleKeys are: stepping allowed, previous key held, next key held, and the
// presses of this frame. A press starts the step, the held flags keep it going, and dropping them
// ends it as a pedal release would.
TEST (MIDIControlModule, ArrowKeysStepPatches)
{
    MidiControlFixture f;
    auto& m = f.Make();
    const auto down = Keys ({ 65576 });
    const auto none = Keys ({});
    m.HandleKeys (true, false, true, down);
    f.Run();
    // One step for the press and one for passing a second make 2. At 1200 ms the next repeat is
    // not yet due.
    FakeNow() += 1200;
    m.HandleKeys (true, false, true, none); // held past a second: one more step
    f.Run();
    EXPECT_EQ (f.engine->GetPendingPatchStep(), 2);
    m.HandleKeys (true, false, false, none);
    f.Run();
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "+2" }));

    // The backward key is pressed in one frame and let go in the next with no time passing, which
    // still counts as one full step.
    m.HandleKeys (true, true, false, Keys ({ 65574 }));
    m.HandleKeys (true, false, false, none);
    f.Run();
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "-1" }));

    // Not allowed (another overlay, or the style's arrows navigate): nothing.
    m.HandleKeys (false, false, true, down);
    m.HandleKeys (false, false, false, none);
    f.Run();
    EXPECT_TRUE (f.TakeCommands().empty());
}

// A press another panel took in this frame (a text field) neither toggles a controller nor
// steps the patch; the same press untaken does.
TEST (MIDIControlModule, KeysAnotherPanelTookAreIgnored)
{
    MidiControlFixture f;
    auto& m = f.Make();
    auto taken = Keys ({ '3', 65576 });
    for (const auto& key : taken)
        key.consumed = 1;
    // The held flag is true although the press was taken. Holding alone must not start a step, so
    // nothing is sent when the flag drops in the next call.
    m.HandleKeys (true, false, true, taken);
    m.HandleKeys (true, false, false, Keys ({}));
    f.Run();
    EXPECT_FLOAT_EQ (m.GetProcessor().Newest (3), 0.0f);
    EXPECT_TRUE (f.TakeCommands().empty());

    m.HandleKeys (true, false, true, Keys ({ '3', 65576 }));
    m.HandleKeys (true, false, false, Keys ({}));
    f.Run();
    EXPECT_FLOAT_EQ (m.GetProcessor().Newest (3), 1.0f);
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "+1" }));
}

TEST (MIDIControlModule, ProgramChangeLoadsByNumber)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys", "Other" });
    auto& m = f.Make();
    // Reception of program changes is set per device. Both devices are then opened by one choice,
    // so the difference below comes from this setting alone.
    m.SetProgramChange ("Keys", true);
    m.SelectDevices ("Any MIDI Controller");
    f.fake->Inject ("Other", juce::MidiMessage::programChange (1, 7));
    f.Run();
    EXPECT_TRUE (f.TakeCommands().empty()) << "a device not set to receive them";
    f.fake->Inject ("Keys", juce::MidiMessage::programChange (1, 3));
    // Both messages fall into one block, and only the later one becomes a command. The number is
    // passed on as it was sent, 5 and not 6.
    f.fake->Inject ("Keys", juce::MidiMessage::programChange (1, 5));
    f.Run();
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "5" })) << "the last one of a block";
}

TEST (MIDIControlModule, DawInputDrivesRowsAndPrograms)
{
    MidiControlFixture f (Wrapper::wrapperType_VST3);
    auto& m = f.Make();
    m.GetSelector (2 + 1).Set (7 + 3); // row 1: CC 7
    f.Publish();
    // The same frame is run twice, with and without the DAW input selected, so that the selection
    // is the only difference between the two results. CC 7 at 127 gives 1 with the default floor
    // and ceil.
    DedoridFrame frame;
    frame.controlChanges.push_back ({ 7, 127 });
    frame.programChange = 4;
    f.Run (&frame);
    EXPECT_FLOAT_EQ (f.RowValue (1), 0.0f) << "without the DAW input the host's MIDI is ignored";
    EXPECT_TRUE (f.TakeCommands().empty());
    m.SelectDevices ("MIDI control from DAW");
    f.Run (&frame);
    EXPECT_FLOAT_EQ (f.RowValue (1), 1.0f);
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "4" }));
}

// The module keeps one voice for the note-driven rows and the panel's knobs: the one with the
// greatest pressure.
TEST (MIDIControlModule, ObserveFrameKeepsTheLoudestVoice)
{
    MidiControlFixture f;
    auto& m = f.Make();
    DedoridFrame frame;
    frame.AddVoice (11, 0, 60, 0.5f, 0);
    // Voice 12 goes far past the range in both pressure and strike. It must win over voice 11, and
    // the stored copy must be limited to 127.
    frame.AddVoice (12, 1, 64, 500.0f, 0);
    frame.voices[1].strike = 300.0f;
    frame.voices[0].age = frame.voices[1].age = 1; // sounding since one block
    m.ObserveFrame (&frame);
    EXPECT_EQ (m.GetLoudestVoice().nid, 12);
    EXPECT_FLOAT_EQ (m.GetLoudestVoice().strike, 127.0f);
    EXPECT_FLOAT_EQ (m.GetLoudestVoice().pressure.Current(), 127.0f);
    DedoridFrame::Voice copy;
    ASSERT_TRUE (m.ReadLoudestVoice (copy));
    EXPECT_EQ (copy.nid, 12);
    EXPECT_NEAR (m.KnobValue (6), 1.0f, 1e-4f) << "the STRIKE row's knob: the strike at its top";
    DedoridFrame empty;
    // A frame without voices must clear the kept voice. Age 0 marks it as absent, and the strike
    // knob falls back to 0 instead of holding the last note's value.
    m.ObserveFrame (&empty);
    EXPECT_EQ (m.GetLoudestVoice().age, 0);
    EXPECT_FLOAT_EQ (m.KnobValue (6), 0.0f) << "no voice: 0";
}

// --- settings ----------------------------------------------------------------------------------

TEST (MIDIControlModule, SaveWritesRowsAndPreferences)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys", "Big \"Red\" Pedal" });
    auto& m = f.Make();
    m.SetRow (0, m.MakeCCRow (64, MIDIControlModule::kModeLatched, 0.2f, 0.3f, 0.25f));
    m.GetSelector (2 + 2).Set (0); // row 2 learns: not saved
    m.SetProgramChange ("Keys", true);
    // The "(3)" after the name selects the channel and is not part of the device name. The second
    // call leaves out the quotes of the real name and must still find that device.
    ASSERT_TRUE (m.ParseDeviceChannel ("Keys (3)"));
    ASSERT_TRUE (m.ParseDeviceChannel ("Big Red Pedal"));
    m.GetSelector (1).Set (20 + 3);
    const auto text = f.SaveText();
    // Saved keys count from 1, so row 0 is cc1 and row 6 is strike7. A learning row is left out
    // entirely, while the numbers of the rows after it stay as they are.
    EXPECT_NE (text.find ("cc1 : Modulation\n{\n   cc : 64\n   latch : 2\n   floor : 0.20\n   ceil : 0.30\n   curve : 0.25\n}\n"),
               std::string::npos)
        << text;
    EXPECT_EQ (text.find ("cc3 :"), std::string::npos) << text;
    EXPECT_NE (text.find ("strike7 : StrikeModulation\n{\n   floor : 0.00\n   ceil : 0.50\n   curve : 0.00\n}\n"),
               std::string::npos)
        << text;

    const auto prefs = MidiControlFixture::WithoutPadding (
        appDataFile ("Preferences/midicontrol.txt").loadFileAsString().toStdString());
    // Optional lines appear only where they apply: the second device has no channel and no program
    // change line. Its name is written without the inner quotes, since quotes delimit the name in
    // this file.
    EXPECT_EQ (prefs, "midicontrol : MIDI Control\r\n{\r\n"
                      "   device : MIDI Device\r\n   {\r\n      name : \"Keys\"\r\n      channel : 3\r\n"
                      "      program change : enabled\r\n   }\r\n"
                      "   device : MIDI Device\r\n   {\r\n      name : \"Big Red Pedal\"\r\n   }\r\n"
                      "   prev patch : 14\r\n   next patch : 20\r\n}\r\n");

    // The next module of the build opens both devices and takes the settings back.
    f.module.reset();
    auto& again = f.Make();
    EXPECT_EQ (again.GetOpenDeviceNames(), (std::vector<std::string> { "Keys", "Big \"Red\" Pedal" }));
    EXPECT_EQ (again.GetDeviceChannel ("Keys"), 3);
    EXPECT_TRUE (again.GetProgramChange ("Keys"));
    EXPECT_EQ (again.GetProcessor().nextCC.load(), 20);
}

TEST (MIDIControlModule, LoadPlacesRowsByTheirKeys)
{
    MidiControlFixture f;
    // Saved with row 2 learning: rows after it keep their places.
    auto& m = f.Make (R"(
cc1 : Modulation
{
   cc : 64
   latch : 2
   floor : 0.20
   ceil : 0.30
   curve : 0.25
}
cc2 : Modulation
{
   cc : 1
}
cc4 : Modulation
{
   cc : 33
}
strike7 : StrikeModulation
{
   ceil : 0.75
}
brightness10 : BrightnessModulation
{
}
other : Modulation
{
}
)");
    EXPECT_EQ (m.RowChoice (0), 64 + 3);
    EXPECT_EQ (m.GetRow (0).mode, MIDIControlModule::kModeLatched);
    EXPECT_FLOAT_EQ (m.GetRow (0).levelB, 0.2f);
    EXPECT_FLOAT_EQ (m.GetRow (0).levelD, 0.25f);
    // The text has no entry ending in 3, so nothing may shift into row 2. The cc4 entry goes to
    // row 3 by its number, although it stands third in the text.
    EXPECT_EQ (m.RowChoice (2), 2 + 3) << "row 2 keeps its default";
    EXPECT_EQ (m.RowChoice (3), 33 + 3);
    EXPECT_FLOAT_EQ (m.GetRow (6).levelC, 0.75f);
    // The number in the key overrides the position: brightness10 is the fifth entry but lands in
    // row 9, replacing the CC 9 that is the default there.
    EXPECT_EQ (m.RowChoice (9), 3);
    EXPECT_EQ (m.RowChoice (5), 5 + 3) << "\"other\" (no number, position 5) without cc: CC 5";
}

// A settings text, the row to look at and the choice expected there.
struct DefaultCase
{
    const char* lines;
    int row;
    int choice;
};

TEST (MIDIControlModule, LoadDefaultsAndBadValues)
{
    // A key without a number falls back to its position, and an entry without a cc line takes that
    // same number as its CC. A CC that is out of range or unreadable, or an unknown type, leaves
    // the row's default. The type after the colon decides the kind of row, so cc1 with
    // PressureModulation gives pressure, choice 2.
    const DefaultCase cases[] = {
        { "a : Modulation\n{\n}\nb : Modulation\n{\n}\nc : Modulation\n{\n}\n", 2, 2 + 3 },
        { "a : Modulation\n{\n}\n", 0, 64 + 3 }, // CC 0 leaves row 0 unchanged
        { "cc1 : Modulation\n{\n   cc : 200\n}\n", 0, 64 + 3 },
        { "cc1 : Modulation\n{\n   cc : x\n}\n", 0, 64 + 3 },
        { "cc1 : Unknown\n{\n   cc : 5\n}\n", 0, 64 + 3 },
        { "cc1 : PressureModulation\n{\n}\n", 0, 2 },
    };
    for (const auto& c : cases)
    {
        MidiControlFixture f;
        auto& m = f.Make (c.lines);
        EXPECT_EQ (m.RowChoice (c.row), c.choice) << c.lines;
    }
    MidiControlFixture f;
    auto& m = f.Make ("cc1 : Modulation\n{\n   cc : 9\n   floor : 0.3\n   ceil : abc\n}\n");
    EXPECT_FLOAT_EQ (m.GetRow (0).levelB, 0.3f);
    // An unreadable ceil reads as 0, not as the default 0.5. This differs from an unreadable cc,
    // which leaves the row alone.
    EXPECT_FLOAT_EQ (m.GetRow (0).levelC, 0.0f);
}

// A preferences text and the two patch pedal CCs expected after loading it.
struct PreferencesCase
{
    const char* text;
    int previous;
    int next;
};

TEST (MIDIControlModule, PreferencesPatchStepCCs)
{
    // Values that are out of range, unreadable or absent fall back to 14 and 15, and so does a
    // text that does not parse at all. CC 0 counts as out of range for a patch pedal.
    const PreferencesCase cases[] = {
        { "midicontrol : MIDI Control\n{\n   prev patch : 0\n   next patch : 200\n}\n", 14, 15 },
        { "midicontrol : MIDI Control\n{\n   prev patch : 30\n   next patch : 31\n}\n", 30, 31 },
        { "midicontrol : MIDI Control\n{\n   prev patch : x\n}\n", 14, 15 },
        { "garbage {{{", 14, 15 },
    };
    for (const auto& c : cases)
    {
        MidiControlFixture f;
        ASSERT_EQ (MidiControlFixture::WritePreferences ("Preferences/midicontrol.txt", c.text), "");
        auto& m = f.Make();
        EXPECT_EQ (m.GetProcessor().previousCC.load(), c.previous) << c.text;
        EXPECT_EQ (m.GetProcessor().nextCC.load(), c.next) << c.text;
    }
    // The plug-in builds read their own file.
    MidiControlFixture f (Wrapper::wrapperType_VST3, { "Keys" });
    ASSERT_EQ (MidiControlFixture::WritePreferences (
        "Preferences/midicontroldaw.txt",
        "midicontrol : MIDI Control\n{\n   device : MIDI Device\n   {\n      name : \"MIDI control from DAW\"\n   }\n"
        "   device : MIDI Device\n   {\n      name : \"Keys (4)\"\n   }\n"
        "   device : MIDI Device\n   {\n      name : \"Gone\"\n      channel : 2\n   }\n}\n"), "");
    auto& m = f.Make();
    // The DAW input is stored as a device entry but is reported by IsDawInput, not among the open
    // devices. "Keys (4)" shows that a channel inside the name is accepted on loading too.
    EXPECT_TRUE (m.IsDawInput());
    EXPECT_EQ (m.GetOpenDeviceNames(), (std::vector<std::string> { "Keys" }));
    EXPECT_EQ (m.GetDeviceChannel ("Keys"), 4);
    EXPECT_EQ (m.GetDeviceChannel ("Gone"), 2) << "an absent device's channel is still recorded";
}

// --- real time -----------------------------------------------------------------------------------

TEST (MIDIControlModule, BlocksAllocateNothing)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
    m.GetSelector (2 + 5).Set (0);
    f.Publish();
    DedoridFrame frame;
    frame.AddVoice (11, 0, 60, 30.0f, 0);
    f.Run (&frame); // first touches outside the count
    tonvexa::test::AllocationCounter counter;
    for (int block = 0; block < 1000; ++block)
    {
        auto& queue = m.GetProcessor().midiQueue;
        // Messages are pushed straight into the processor's queue, which leaves the fake devices
        // out of the count. The value (block * 7 + i) & 127 stays in range and changes from block
        // to block.
        for (int i = 0; i < 8; ++i)
            queue.TryPush ({ { 0xb0, (std::uint8_t) (20 + i), (std::uint8_t) ((block * 7 + i) & 127) }, 3 });
        // Blocks 0, 100, 200 and so on press the pedal and the ones halfway between release it.
        // Each hold lasts 50 blocks of 3 ms, or 150 ms, so no repeat is added.
        if (block % 50 == 0)
            queue.TryPush ({ { 0xb0, 15, (std::uint8_t) (block % 100 == 0 ? 127 : 0) }, 3 });
        if (block % 300 == 0)
            queue.TryPush ({ { 0xc0, 9, 0 }, 2 });
        m.ProcessAudio (&f.block, &frame);
        m.ObserveFrame (&frame);
        FakeNow() += 3;
    }
    // The counter is read before TakeCommands, whose vector of strings may allocate and would
    // spoil the count.
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
    // The ten presses add up to one "+10", and the four program changes at blocks 0, 300, 600 and
    // 900 leave a single "9". Commands that nobody takes must merge instead of piling up.
    EXPECT_EQ (f.TakeCommands(), (std::vector<std::string> { "+10", "9" }));
}
// --- row editor ----------------------------------------------------------------------------------

TEST (CCRowEditor, CurveAndHandles)
{
    // Floor 0, ceil 0.5: the straight diagonal from (0, 0) to (1, 1).
    const auto points = CCRowEditor::CurvePoints (0.0f, 0.5f, 0.0f);
    for (int j = 0; j < CCRowEditor::kPoints; j += 17)
        EXPECT_FLOAT_EQ (points[(size_t) j], (float) j / 256.0f);
    EXPECT_NEAR (CCRowEditor::CurveY (1.0f, 0.2f, 0.3f, 0.4f), 0.4f, 1e-5f) << "any curve ends at the top";

    struct Hit
    {
        float x, y;
        int handle;
    };
    // A handle is either the index of a curve point, where x = 0.5 is 0.5 * 256 = 128, or a named
    // line. The last case lies about 0.21 from the diagonal and farther from both lines, which is
    // too far to grab anything.
    const Hit hits[] = {
        { 0.5f, 0.5f, 128 },                         // on the line at x = 0.5
        { 0.9f, 1.05f, CCRowEditor::kTopHandle },     // nearer the top line than any point
        { 0.9f, 0.02f, CCRowEditor::kFloorHandle },
        { 0.0f, 0.0f, 0 },                            // tie of point 0 and the floor: the point
        { 0.3f, 0.6f, CCRowEditor::kNoHandle },
    };
    for (const auto& h : hits)
        EXPECT_EQ (CCRowEditor::HitTest (h.x, h.y, 0.0f, 0.5f, 0.0f), h.handle) << h.x << " " << h.y;
}

TEST (CCRowEditor, Drags)
{
    // Ceil is the middle between the floor and the dragged top: (0.6 + 0.2) / 2 = 0.4. With the
    // mouse at 1.7 the top stops at 1, which gives (1 + 0.2) / 2 = 0.6.
    EXPECT_NEAR (CCRowEditor::DragTop (0.6f, 0.2f), 0.4f, 1e-6f);
    EXPECT_NEAR (CCRowEditor::DragTop (1.7f, 0.2f), 0.6f, 1e-6f) << "the mouse is limited to 0..1";
    float floor = 0.0f, ceil = 0.5f;
    // Moving the floor has to move ceil as well. The old top is 2 * 0.5 - 0 = 1, so a floor of 0.5
    // needs a ceil of (1 + 0.5) / 2 = 0.75 to keep it.
    CCRowEditor::DragFloor (0.5f, floor, ceil);
    EXPECT_FLOAT_EQ (floor, 0.5f);
    EXPECT_FLOAT_EQ (ceil, 0.75f);
    EXPECT_FLOAT_EQ (CCRowEditor::Top (floor, ceil), 1.0f) << "the top stays";

    // The curve search: at most 0.08 a frame, never much beyond ±0.9.
    float curve = 0.0f;
    float previous = curve;
    for (int frame = 0; frame < 200; ++frame)
    {
        // The target is y = 1 at the middle of the curve, which a finite bend only approaches. The
        // search therefore keeps pushing for all 200 frames and runs into its limit, which the
        // last check needs.
        curve = CCRowEditor::SearchCurve (128, 1.0f, 0.0f, 0.5f, curve);
        EXPECT_LE (std::fabs (curve - previous), 0.08f + 1e-5f);
        previous = curve;
    }
    EXPECT_LT (curve, -0.5f) << "a point dragged above the line bends the curve up";
    EXPECT_GE (curve, -0.911f);
    EXPECT_FLOAT_EQ (CCRowEditor::SearchCurve (128, 0.5f, 0.0f, 0.5f, 0.0f), 0.0f) << "already on the curve";
}

TEST (CCRowEditor, EditorArea)
{
    // A roomy view: a square of 8 units, 8 units from the left, centred vertically.
    const float u = 40.0f;
    const auto roomy = CCRowEditor::EditorArea (1000.0f, 600.0f, u);
    EXPECT_FLOAT_EQ (roomy.square.x, 320.0f);
    EXPECT_FLOAT_EQ (roomy.square.w, 320.0f);
    EXPECT_FLOAT_EQ (roomy.square.y, 140.0f);
    // The graph is inset by a tenth of the square on each side: 320 + 32 = 352, and 320 - 64 =
    // 256.
    EXPECT_FLOAT_EQ (roomy.graph.x, 352.0f);
    EXPECT_FLOAT_EQ (roomy.graph.w, 256.0f);
    EXPECT_FLOAT_EQ (roomy.strip.y, 140.0f + 320.0f + 4.0f);
    EXPECT_FLOAT_EQ (roomy.strip.h, 32.0f);
    // Narrower than 16 units: shrunk by the shortfall, the top-left kept.
    const auto narrow = CCRowEditor::EditorArea (600.0f, 600.0f, u);
    // 16 units are 640 and the view has 600, so the side loses 40. The top stays at 140, where the
    // full-sized square was centred, and is not centred again.
    EXPECT_FLOAT_EQ (narrow.square.w, 320.0f - 40.0f);
    EXPECT_FLOAT_EQ (narrow.square.y, 140.0f);
    // Low: side at most the height, then shrunk so that 1.2 sides fit below its top.
    const auto low = CCRowEditor::EditorArea (1000.0f, 300.0f, u);
    EXPECT_FLOAT_EQ (low.square.y, 0.0f);
    // The side is first cut to the height of 300. Its 1.2 sides would take 360, which is 60 too
    // much, so the side becomes 240, and 1.2 * 240 = 288 fits.
    EXPECT_FLOAT_EQ (low.square.w, 300.0f - 60.0f);

    // Presses left of the square, on the graph and on the button strip keep the editor open. Only
    // the press to the right of everything closes it.
    EXPECT_TRUE (CCRowEditor::PressKeepsOpen (roomy, u, 100.0f, 10.0f)) << "the list's side";
    EXPECT_TRUE (CCRowEditor::PressKeepsOpen (roomy, u, 480.0f, 300.0f)) << "the graph";
    EXPECT_TRUE (CCRowEditor::PressKeepsOpen (roomy, u, 480.0f, roomy.strip.y + 5.0f)) << "the buttons";
    EXPECT_FALSE (CCRowEditor::PressKeepsOpen (roomy, u, 900.0f, 300.0f));
}

TEST (CCRowEditor, LiveTrail)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
    f.CC ("Keys", 1, 64, 127);
    f.Run();
    DedoridFrame::Voice none;
    CCRowEditor::Trail trail;
    EXPECT_TRUE (trail.Step (m.GetRow (0), none, 0.9f));
    // Points are stored as x, y pairs in one flat array, so 30 and 31 are one pair: the row's
    // source value and the output passed to Step.
    EXPECT_FLOAT_EQ (trail.points[30], 1.0f) << "the CC row's newest value";
    EXPECT_FLOAT_EQ (trail.points[31], 0.9f);
    EXPECT_FALSE (trail.Step (m.GetRow (6), none, 0.5f)) << "a note row without a note";

    DedoridFrame frame;
    frame.AddVoice (77, 0, 60, 0.5f, 0);
    auto voice = frame.voices[0];
    voice.strike = 63.5f;
    voice.age = 3;
    EXPECT_NEAR (CCRowEditor::SourceValue (m.GetRow (6), voice), 0.5f, 1e-6f);
    // The pressure of 0.5 is raised to 1 before the division by 127, so a sounding note never
    // gives 0 here.
    EXPECT_NEAR (CCRowEditor::SourceValue (m.GetRow (7), voice), 1.0f / 127.0f, 1e-6f) << "pressure 1 or less";
    EXPECT_TRUE (trail.Step (m.GetRow (6), voice, 0.25f));
    EXPECT_EQ (trail.noteId, 77);
    // The trail still holds points of the CC row. A new note overwrites every x with 63.5 / 127 =
    // 0.5, so no line is drawn from the old source to the new note.
    for (int i = 0; i < CCRowEditor::Trail::kLength; ++i)
        EXPECT_FLOAT_EQ (trail.points[(size_t) (2 * i)], 0.5f) << "a new note fills the trail";
}

TEST (CCRowEditor, Buttons)
{
    MidiControlFixture f;
    auto& m = f.Make();
    float floor = 0.0f;
    // The old top, 2 * 0.5 - 0 = 1, becomes the floor while ceil stays. The new top is then 2 *
    // 0.5 - 1 = 0, so changing the floor alone turns the line round.
    CCRowEditor::Invert (floor, 0.5f);
    EXPECT_FLOAT_EQ (floor, 1.0f) << "a falling line from 1 to 0";
    EXPECT_NEAR (CCRowEditor::CurveY (1.0f, floor, 0.5f, 0.0f), 0.0f, 1e-6f);

    const auto latched = m.MakeCCRow (12, MIDIControlModule::kModeLatched, 0.3f, 0.4f, 0.2f);
    // Switching the mode keeps CC 12 but moves to its plain history and puts floor and ceil back
    // to 0 and 0.5. The 0.3 and 0.4 of the latched row are not carried over.
    const auto toggled = CCRowEditor::ToggleLatched (m, latched);
    EXPECT_EQ (toggled.mode, MIDIControlModule::kModeExpression);
    EXPECT_EQ (toggled.source, m.GetProcessor().History (12, false));
    EXPECT_FLOAT_EQ (toggled.levelB, 0.0f);
    EXPECT_FLOAT_EQ (toggled.levelC, 0.5f);
    EXPECT_EQ (CCRowEditor::ToggleLatched (m, toggled).mode, MIDIControlModule::kModeLatched);
    const auto reset = CCRowEditor::Reset (m, latched);
    EXPECT_EQ (reset.mode, MIDIControlModule::kModeExpression);
    EXPECT_FLOAT_EQ (reset.levelD, 0.0f);
    auto strike = MIDIControlModule::MakeNoteRow (ModulationNode::Strike);
    strike.levelB = 0.7f;
    // Reset restores the levels but keeps what drives the row, so a strike row stays a strike row.
    const auto strikeReset = CCRowEditor::Reset (m, strike);
    EXPECT_EQ (strikeReset.type, (std::uint32_t) ModulationNode::Strike);
    EXPECT_FLOAT_EQ (strikeReset.levelB, 0.0f);
}

// --- panel layout --------------------------------------------------------------------------------

TEST (MIDIControlModule, PanelLayouts)
{
    const auto square = MIDIControlModule::LayOut (300.0f, 300.0f);
    EXPECT_TRUE (square.wide) << "exactly as wide as high: wide";
    EXPECT_FLOAT_EQ (square.device.w, 0.18f);
    // Places are fractions of the panel, not pixels. A width of 0 means that the selector or knob
    // has no place in this layout.
    EXPECT_FLOAT_EQ (square.selectors[2].x, 2.0f / 11.0f);
    EXPECT_FLOAT_EQ (square.knobs[0].x, 2.0f / 11.0f);
    EXPECT_EQ (square.selectors[11].w, 0.0f) << "the tenth row has no place";
    EXPECT_EQ (square.knobs[9].w, 0.0f);
    const auto tall = MIDIControlModule::LayOut (200.0f, 300.0f);
    EXPECT_FALSE (tall.wide);
    EXPECT_FLOAT_EQ (tall.selectors[0].x, 0.1f);
    EXPECT_FLOAT_EQ (tall.selectors[1].x, 0.35f);
    EXPECT_GT (tall.selectors[7].w, 0.0f) << "row 5";
    EXPECT_EQ (tall.selectors[8].w, 0.0f) << "row 6 has no place in the tall layout";
    EXPECT_EQ (tall.selectors[11].w, 0.0f);
}
// The selector whose list was last asked for. Tests set it to null before a click, so that an
// earlier click cannot satisfy the check.
DedoridModule::SlotMachineSelector* popupAskedFor = nullptr;
// Stands in for the real popup maker: it notes the selector and returns no view, so the test sees
// the request without a list opening.
View* RecordPopup (ModuleAPI&, DedoridModule::SlotMachineSelector& selector, bool)
{
    popupAskedFor = &selector;
    return nullptr;
}

// Puts the mouse at the centre of a sprite, cut to whole pixels, with or without a click.
MouseState PointAt (const Sprite& sprite, bool click)
{
    MouseState mouse;
    mouse.x = (int) (sprite.x + 0.5f * sprite.w);
    mouse.y = (int) (sprite.y + 0.5f * sprite.h);
    mouse.clicked = click ? 1 : 0;
    return mouse;
}

// Clicking a selector of the panel opens its list (the row editor's or the device view's)
// instead of rolling it; hovering shows its status text; both layouts draw.
TEST (MIDIControlModule, PanelOpensListsAndShowsStatusTexts)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
    auto& m = f.Make();
    m.SetupPanel ("");
    tonvexa::test::TestRenderLoop loop;
    SetSelectorPopupMaker (&RecordPopup);
    const KeyState keys;
    // The first size is wider than high and the second higher than wide, so the same checks run
    // against both layouts.
    for (const auto& size : { std::pair { 550.0f, 200.0f }, std::pair { 200.0f, 400.0f } })
    {
        const Sprite panel = Sprite::FromSize (size.first, size.second);
        const auto layout = MIDIControlModule::LayOut (panel.w, panel.h);
        const auto& next = layout.selectors[1];
        const Sprite nextSprite = panel.Sub (next.x, next.y, next.w, next.h);

        f.api->ResetDrawList();
        f.api->SetHover (0, -1); // as the UI root does before every frame
        m.Render (panel, PointAt (nextSprite, false), keys, loop);
        EXPECT_EQ (f.api->GetHintText(), "Step to next patch using this CC.");

        popupAskedFor = nullptr;
        f.api->ResetDrawList();
        m.Render (panel, PointAt (nextSprite, true), keys, loop);
        EXPECT_EQ (popupAskedFor, &m.GetSelector (1));
        EXPECT_EQ (m.GetSelector (1).Get(), 15 + 3) << "the click does not roll the drum";

        const auto& row = layout.selectors[2];
        f.api->ResetDrawList();
        f.api->SetHover (0, -1);
        m.Render (panel, PointAt (panel.Sub (row.x, row.y, row.w, row.h), false), keys, loop);
        EXPECT_EQ (f.api->GetHintText(), "Use a MIDI pedal to control everything.");

        popupAskedFor = nullptr;
        f.api->ResetDrawList();
        m.Render (panel, PointAt (panel.Sub (layout.device.x, layout.device.y, layout.device.w, layout.device.h), true),
                  keys, loop);
        EXPECT_EQ (popupAskedFor, &m.GetDeviceSelector());
        // The click on the device selector only asks for its list. The fake device "Keys" exists
        // but must not be opened by it.
        EXPECT_EQ (m.CountOpenInputs(), 0);
    }
    // The popup maker is set through a free function and outlives this test, so it is put back
    // before other tests draw a panel.
    SetSelectorPopupMaker (nullptr);
}
} // namespace midi_control_module_tests
