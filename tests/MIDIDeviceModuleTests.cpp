/*
 * Exercises a module that turns incoming MIDI bytes into voices and controller row values. Most
 * tests build a fixture, send messages as hex text to a fake input, run a block and then read the
 * output frame or the rows. Messages take effect only when a block runs, so the grouping of sends
 * and runs is part of what is being tested. Later tests load and save settings text, chain the
 * module into an output module and compare the recorded bytes, and push messages straight into the
 * queue to count allocations.
 */
#include <gtest/gtest.h>

#include "framework/LoadData.h"
#include "modules/midi/MIDIDeviceModule.h"
#include "patch/ByteBuffer.h"
#include "tests/MidiDeviceFixture.h"
#include "tests/MidiOutputFixture.h"
#include "tests/SlotPlayerFixture.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <cstdio>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

// "MIDI Device": voices from played notes, controller rows with latching and learning, the
// device list and opening, the settings, and the chain into a "MIDI Output".
namespace midi_device_module_tests
{
using tonvexa::test::MidiDeviceFixture;
using tonvexa::test::SlotPlayerFixture;
using Wrapper = juce::AudioProcessor::WrapperType;

std::vector<std::string> Describe (const std::vector<std::vector<std::uint8_t>>& messages)
{
    // The messages share sample position 0. juce::MidiBuffer places an event after those already
    // at the same position, so the sending order survives and two descriptions can be compared as
    // lists.
    juce::MidiBuffer buffer;
    for (const auto& m : messages)
        buffer.addEvent (m.data(), (int) m.size(), 0);
    return tonvexa::test::DescribeMidi (buffer);
}

std::vector<int> Notes (const DedoridFrame& frame)
{
    // Reads only the first voiceCount places, since entries beyond that are not part of the frame.
    // The voice order is kept, so the comparisons below check order as well as content.
    std::vector<int> notes;
    for (int i = 0; i < frame.voiceCount; ++i)
        notes.push_back (frame.voices[i].note);
    return notes;
}

// One table row: the messages for successive blocks and the voices expected at the end. An empty
// inner list still runs a block, and notes and ages are parallel, entry for entry.
struct NoteCase
{
    const char* name;
    std::vector<std::vector<std::string>> blocks; // messages sent before each block
    std::vector<int> notes;                       // the output's notes after the last block
    std::vector<int> ages;
};

TEST (MIDIDeviceModule, NoteMessagesBecomeVoices)
{
    using B = std::vector<std::string>;
    // Ages count blocks, starting at 1 in the block where the note enters: a note sent before the
    // first of three blocks ends at age 3. In the nine-key case 0x30 to 0x38 are keys 48 to 56;
    // key 56 finds no place among the eight, so its later note-off changes nothing and the others
    // reach age 2.
    const NoteCase cases[] = {
        { "note-on", { B { "90 3c 64" } }, { 60 }, { 1 } },
        { "held", { B { "90 3c 64" }, B {}, B {} }, { 60 }, { 3 } },
        { "note-off", { B { "90 3c 64" }, B { "80 3c 40" } }, {}, {} },
        { "velocity 0 ends", { B { "90 3c 64" }, B { "90 3c 00" } }, {}, {} },
        { "on and off in one block", { B { "90 3c 64", "80 3c 00" } }, {}, {} },
        { "any channel", { B { "9f 40 10", "93 41 7f" } }, { 64, 65 }, { 1, 1 } },
        { "keys below 2 ignored", { B { "90 01 64", "90 00 64", "90 02 64" } }, { 2 }, { 1 } },
        { "ninth key plays nothing",
          { B { "90 30 64", "90 31 64", "90 32 64", "90 33 64", "90 34 64", "90 35 64", "90 36 64", "90 37 64",
                "90 38 64" },
            B { "80 38 00" } },
          { 48, 49, 50, 51, 52, 53, 54, 55 },
          { 2, 2, 2, 2, 2, 2, 2, 2 } },
        { "bend and pressure change nothing", { B { "90 3c 64" }, B { "e0 00 7f", "d0 50", "a0 3c 50", "c0 05" } },
          { 60 }, { 2 } },
        { "controllers play no note", { B { "b0 07 7f" } }, {}, {} },
    };
    for (const auto& c : cases)
    {
        // A new fixture for each case keeps held notes and queued messages from leaking into the
        // next one.
        MidiDeviceFixture f;
        f.Make();
        const DedoridFrame* out = nullptr;
        for (const auto& messages : c.blocks)
        {
            // Sending only queues the messages; the Run that follows consumes them. Only the last
            // block's frame is checked, so intermediate states are not covered here.
            f.Send (messages);
            out = &f.Run();
        }
        EXPECT_EQ (Notes (*out), c.notes) << c.name;
        std::vector<int> ages;
        for (int i = 0; i < out->voiceCount; ++i)
            ages.push_back (out->voices[i].age);
        EXPECT_EQ (ages, c.ages) << c.name;
    }
}

TEST (MIDIDeviceModule, VoiceCarriesVelocityKeyAndNoString)
{
    MidiDeviceFixture f;
    f.Make();
    f.Send ({ "90 45 64" });
    // The note is sent once and then held for three blocks. Velocity 0x64 arrives unscaled as 100
    // in both strike and pressure, and key 0x45 gives note and pitch 69; only the age may change
    // from block to block.
    for (int block = 0; block < 3; ++block)
    {
        const auto& out = f.Run();
        ASSERT_EQ (out.voiceCount, 1);
        const auto& v = out.voices[0];
        EXPECT_EQ (v.strike, 100.0f);
        EXPECT_EQ (v.pressure.Current(), 100.0f);
        EXPECT_EQ (v.brightness.Current(), 0.5f);
        EXPECT_EQ (v.pitch.Current(), 69.0f);
        EXPECT_EQ (v.note, 69);
        EXPECT_EQ (v.string, -1);
        EXPECT_EQ (v.age, block + 1);
    }
}

TEST (MIDIDeviceModule, SameKeyTwiceEndsTheFirstVoiceAndStartsANewId)
{
    MidiDeviceFixture f;
    f.Make();
    f.Send ({ "90 3c 64" });
    // The id is copied out before the next Run, because the frame is returned by reference and may
    // be rewritten by that call.
    const int first = f.Run().voices[0].nid;
    f.Send ({ "90 3c 50" });
    const auto& out = f.Run();
    ASSERT_EQ (out.voiceCount, 1);
    EXPECT_NE (out.voices[0].nid, first);
    EXPECT_EQ (out.voices[0].age, 1);
    EXPECT_EQ (out.voices[0].strike, 80.0f);
}

TEST (MIDIDeviceModule, UpstreamAndDeviceVoicesShareAtMostEight)
{
    // Six upstream voices leave two free places. Of the device's keys 80, 81 and 82 the first two
    // enter behind the upstream voices, and 82 is left out.
    MidiDeviceFixture f;
    f.Make();
    std::vector<tonvexa::test::VoiceSpec> specs;
    for (int i = 0; i < 6; ++i)
        specs.push_back ({ 9000 + i, 40 + i, 40.0f + (float) i, 1 });
    auto upstream = tonvexa::test::MakeFrame (specs);
    f.Send ({ "90 50 64", "90 51 64", "90 52 64" });
    const auto& out = f.Run (&upstream);
    EXPECT_EQ (Notes (out), (std::vector<int> { 40, 41, 42, 43, 44, 45, 80, 81 }));

    // Upstream full: the device's notes never enter, even after upstream voices end.
    MidiDeviceFixture g;
    // With eight upstream voices key 80 finds no place in the block where it starts. When upstream
    // drops to one voice in the next block the key is still held, yet only note 40 comes out: a
    // note refused at its start is not retried.
    g.Make();
    specs.clear();
    for (int i = 0; i < 8; ++i)
        specs.push_back ({ 9100 + i, 40 + i, 40.0f + (float) i, 1 });
    auto full = tonvexa::test::MakeFrame (specs);
    g.Send ({ "90 50 64" });
    EXPECT_EQ (g.Run (&full).voiceCount, 8);
    auto fewer = tonvexa::test::MakeFrame ({ { 9100, 40, 40.0f, 2 } });
    EXPECT_EQ (Notes (g.Run (&fewer)), (std::vector<int> { 40 }));
}

TEST (MIDIDeviceModule, ControllerRowsAndLatching)
{
    MidiDeviceFixture f;
    auto& m = f.Make();
    EXPECT_EQ (m.RowController (0), 64);
    EXPECT_EQ (m.RowController (7), 7);
    for (int row = 0; row < MIDIDeviceModule::kRowCount; ++row)
        EXPECT_EQ (f.api->GetSlotSetting (MidiDeviceFixture::kSlot, row), 2) << row;

    // Status 0xb3 is a controller message on another channel than the 0xb0 ones below, and it
    // moves the row just the same. Values are divided by 127, so 0x7f reads as 1 and 0x40 as
    // 64/127.
    f.Send ({ "b3 07 7f" });
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (7), 1.0f);
    f.Send ({ "b0 07 40" });
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (7), 64.0f / 127.0f);
    f.Send ({ "b0 07 7f", "b0 07 00", "b0 07 20" });
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (7), 32.0f / 127.0f) << "the last value of a block counts";

    m.SetRow (0, m.MakeCCRow (64, MIDIDeviceModule::kModeLatched));
    f.Publish();
    // A latched row flips when the controller rises from 0 to 127 and holds its state on release.
    // The second rise, at move 3, flips it back to 0, and the repeated 127 at move 4 is no new
    // rise, so nothing changes.
    const int moves[] = { 0, 127, 0, 127, 127 };
    const float latched[] = { 0.0f, 1.0f, 1.0f, 0.0f, 0.0f };
    for (size_t i = 0; i < std::size (moves); ++i)
    {
        char line[16];
        // 0x40 is controller 64, the one row 0 was just given. The value is printed as two hex
        // digits because Send expects bytes as hex text.
        std::snprintf (line, sizeof (line), "b0 40 %02x", moves[i]);
        f.Send ({ line });
        f.Run();
        EXPECT_FLOAT_EQ (f.RowValue (0), latched[i]) << "move " << i;
    }
    // The previous loop left the controller at 127 with the latch off. Only the last value of a
    // block counts, here 0, so the 127 in the middle is never seen as a rise.
    f.Send ({ "b0 40 00", "b0 40 7f", "b0 40 00" });
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (0), 0.0f) << "a press and release inside one block toggles nothing";

    // Choosing a controller on a latched row keeps the mode.
    m.GetCCSelector (0).Set (10);
    EXPECT_EQ (m.GetRow (0).mode, MIDIDeviceModule::kModeLatched);
    // The history asked for with true is the one a latched row reads, so the new controller must
    // bring the matching source along with the kept mode.
    EXPECT_EQ (m.GetRow (0).source, m.GetProcessor().History (10, true));
    // For controller entries the list index is the controller number, which leaves index 0 free to
    // stand for learning.
    EXPECT_EQ (m.GetCCSelector (0).GetItemText (10), "CC 010");
    EXPECT_EQ (m.GetCCSelector (0).GetItemText (0), "LEARN CC");
    EXPECT_EQ (m.GetCCSelector (1).Get(), 1);
}

TEST (MIDIDeviceModule, LearningGoesToTheLowestLearnRowWithTheLastController)
{
    MidiDeviceFixture f;
    auto& m = f.Make();
    // Row 2 is set to learn before row 0, so the result below shows that the lowest row index
    // decides, not the order in which the rows began learning.
    m.GetCCSelector (2).Set (0);
    m.GetCCSelector (0).Set (0);
    f.Publish();
    EXPECT_EQ (m.GetCCSelector (0).Get(), 0);
    f.Send ({ "b0 00 7f" });
    f.Run();
    // A learning row also reports controller 0, so this value means that the row is still waiting.
    EXPECT_EQ (m.RowController (0), 0) << "controller 0 is not learned";
    // Controllers 21 and 22 move within one block. Row 0 takes 22, the later one, and row 2 gets
    // nothing from this block; a single block fills one learning row, and row 2 has to wait for
    // the next movement.
    f.Send ({ "b0 15 10", "b0 16 20" });
    f.Run();
    EXPECT_EQ (m.RowController (0), 22);
    EXPECT_EQ (m.GetRow (0).mode, MIDIDeviceModule::kModeExpression);
    EXPECT_EQ (m.RowController (2), 0) << "still learning";
    f.Send ({ "b0 40 7f" });
    f.Run();
    EXPECT_EQ (m.RowController (2), 64);
    // Controller 22 now drives row 0 like any assigned controller, which shows that learning
    // connected the row to its values and not just to its number.
    f.Send ({ "b0 16 7f" });
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (0), 1.0f);
}

TEST (MIDIDeviceModule, DeviceListAndOpening)
{
    // Two of the five inputs are filtered out of the list by their names. The duplicate "Keys"
    // stays as two entries, since choosing a name opens each input that carries it.
    MidiDeviceFixture f ({ "Keys", "tonvexa virtual", "PLENWIRE out", "My Quellor Pad", "Keys" });
    auto& m = f.Make (nullptr);
    EXPECT_EQ (m.GetDeviceList(),
               (std::vector<std::string> { "No MIDI Controller", "Keys", "My Quellor Pad", "Keys", "Any MIDI Controller" }));
    EXPECT_EQ (m.CountOpenInputs(), 0) << "nothing opens before a choice";

    m.ChooseDevice ("Keys");
    EXPECT_EQ (m.CountOpenInputs(), 2) << "every input of the name";
    EXPECT_EQ (m.GetDeviceSelector().Get(), 1);
    m.ChooseDevice ("My Quellor Pad");
    EXPECT_EQ (m.CountOpenInputs(), 0) << "a family word in the name opens only through Any";
    m.ChooseDevice ("keys");
    EXPECT_EQ (m.CountOpenInputs(), 0) << "names match exactly";
    EXPECT_EQ (m.GetDeviceSelector().Get(), 0);
    // Opens the three inputs that are listed, including the one that could not be opened by its
    // own name; the two filtered inputs stay closed here as well.
    m.ChooseDevice ("Any MIDI Controller");
    EXPECT_EQ (m.CountOpenInputs(), 3);

    f.fake->SetInputs ({ "Keys", "Drums" });
    // Changing the fake's inputs does not reach the module by itself; the poll delivers the change
    // at once, so the test need not wait. The list then has the two inputs plus the entries for
    // none and any.
    MidiDeviceListConnection::PollNow();
    EXPECT_EQ (m.CountOpenInputs(), 2) << "Any reopens on a device change";
    EXPECT_EQ (m.GetDeviceList().size(), 4u);

    m.ChooseDevice ("Drums");
    f.fake->SetInputs ({ "Keys" });
    MidiDeviceListConnection::PollNow();
    EXPECT_EQ (m.GetDeviceSelector().Get(), 0) << "a vanished device shows No MIDI Controller";
    // The chosen name is remembered although the selector falls back to entry 0, so the selector
    // alone does not tell which device is configured.
    EXPECT_EQ (m.GetDeviceName(), "Drums");
}

TEST (MIDIDeviceModule, ClosingAnInputEndsItsHeldNotes)
{
    MidiDeviceFixture f ({ "Keys", "Pads" });
    auto& m = f.Make();
    f.Send ({ "90 3c 64", "90 40 64" });
    EXPECT_EQ (f.Run().voiceCount, 2);
    // Choosing another device closes "Keys" while keys 60 and 64 are held. Their note-offs can no
    // longer arrive, so the module has to end those voices itself, in the next block.
    m.ChooseDevice ("Pads");
    EXPECT_EQ (f.Run().voiceCount, 0) << "no stuck notes downstream";
    f.Send ({ "90 3c 64" }, "Pads");
    EXPECT_EQ (Notes (f.Run()), (std::vector<int> { 60 }));
    f.Send ({ "90 3e 64" }, "Keys");
    EXPECT_EQ (Notes (f.Run()), (std::vector<int> { 60 })) << "the closed input plays nothing";
}

TEST (MIDIDeviceModule, SelectorChoiceFromTheGlThreadOpensOnTheMessageThread)
{
    MidiDeviceFixture f ({ "Keys", "Pads" });
    auto& m = f.Make (nullptr);
    // Entry 2 is "Pads", after the entry for none and "Keys". The thread is joined before the
    // check below, and no messages are dispatched in between, so the count of 0 does not depend on
    // timing.
    std::thread gl ([&] { m.GetDeviceSelector().Set (2); });
    gl.join();
    EXPECT_EQ (m.CountOpenInputs(), 0) << "posted, not opened on the calling thread";
    tonvexa::test::WaitUntil ([&] {
        // The posted request runs only when the message loop does, so the waiting condition pumps
        // the loop itself for a short while on each try.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return m.CountOpenInputs() != 0;
    });
    EXPECT_EQ (m.GetDeviceName(), "Pads");
    EXPECT_EQ (m.CountOpenInputs(), 1);
}

// Two inputs sending from two threads while blocks run: for ThreadSanitizer builds (not in CI).
TEST (MIDIDeviceModule, DISABLED_TwoInputsOnTwoThreads)
{
    MidiDeviceFixture f ({ "Keys", "Pads" });
    auto& m = f.Make ("device : \"Any MIDI Controller\"");
    ASSERT_EQ (m.CountOpenInputs(), 2);
    std::atomic<bool> done { false };
    auto sender = [&] (const char* port) {
        for (int i = 0; i < 20000; ++i)
        {
            // One injection carries three messages: a note-on, the off for the same key, and a
            // controller. Keys stay within 40 to 79 and controllers within 1 to 100, so both
            // senders keep hitting the same values.
            const std::uint8_t bytes[] = { 0x90, (std::uint8_t) (40 + i % 40), 100, 0x80, (std::uint8_t) (40 + i % 40), 0,
                                           0xb0, (std::uint8_t) (1 + i % 100), (std::uint8_t) (i & 127) };
            f.fake->InjectBytes (port, bytes, (int) sizeof (bytes));
        }
    };
    std::thread a (sender, "Keys"), b (sender, "Pads");
    std::thread audio ([&] {
        while (! done)
        {
            const auto* out = m.Process (&f.empty);
            m.ObserveFrame (out);
        }
    });
    a.join();
    b.join();
    // The flag is set only after both senders have finished, so blocks run during the whole
    // traffic. The audio thread is then joined before the output frame is read, so that read does
    // not race with Process.
    done = true;
    audio.join();
    EXPECT_LE (m.GetOutputFrame().voiceCount, MIDIDeviceModule::kMaxDeviceVoices);
}

TEST (MIDIDeviceModule, FullQueueDropsTheNewMessages)
{
    MidiDeviceFixture f;
    auto& m = f.Make();
    f.Send ({ "b0 07 11" });
    for (int i = 0; i < MIDIDeviceModule::kMidiQueueSize + 50; ++i)
        f.Send ({ "b0 07 7f" });
    // One message plus kMidiQueueSize + 50 more makes 51 too many. The note sent next is refused
    // as well, and its absence after the block shows that a full queue keeps its old messages and
    // does not make room for new ones.
    EXPECT_EQ (m.GetProcessor().droppedMidi.load(), 51);
    f.Send ({ "90 3c 64" }); // dropped too: the queue is still full
    f.Run();
    EXPECT_FLOAT_EQ (f.RowValue (7), 1.0f);
    EXPECT_EQ (m.GetOutputFrame().voiceCount, 0);
    f.Send ({ "90 3c 64" });
    EXPECT_EQ (Notes (f.Run()), (std::vector<int> { 60 })) << "drained: room again";
}

struct SettingsCase
{
    const char* name;
    const char* lines;
    std::vector<int> controllers; // rows 0..3
    std::vector<int> modes;       // rows 0..2
    int openInputs;
};

TEST (MIDIDeviceModule, SettingsAreReadByTheirRules)
{
    // A number in the key picks the row, counted from 1: cc3 sets row 2. Without a number the
    // position among the blocks decides. Controllers 200 and 0 are refused and the row keeps its
    // default, and a device name must be quoted to be read.
    const SettingsCase cases[] = {
        { "defaults", "", { 64, 1, 2, 3 }, { 0, 0, 0 }, 0 },
        { "quoted device", "device : \"Keys\"", { 64, 1, 2, 3 }, { 0, 0, 0 }, 1 },
        { "unquoted device", "device : Keys", { 64, 1, 2, 3 }, { 0, 0, 0 }, 0 },
        { "missing device", "device : \"Gone\"", { 64, 1, 2, 3 }, { 0, 0, 0 }, 0 },
        { "rows by key number", "cc1 : Modulation\n{\ncc : 11\n}\ncc3 : Modulation\n{\ncc : 13\nlatch : 2\n}",
          { 11, 1, 13, 3 }, { 0, 0, 2 }, 0 },
        { "key without number by position", "x : Modulation\n{\ncc : 20\n}\ny : Modulation\n{\ncc : 21\n}",
          { 20, 21, 2, 3 }, { 0, 0, 0 }, 0 },
        { "cc out of range keeps the row", "cc1 : Modulation\n{\ncc : 200\n}\ncc2 : Modulation\n{\ncc : 0\n}",
          { 64, 1, 2, 3 }, { 0, 0, 0 }, 0 },
        { "cc missing takes the row index", "cc2 : Modulation\n{\n}", { 64, 1, 2, 3 }, { 0, 0, 0 }, 0 },
        { "fourth row by key", "cc4 : Modulation\n{\ncc : 99\n}", { 64, 1, 2, 99 }, { 0, 0, 0 }, 0 },
    };
    for (const auto& c : cases)
    {
        MidiDeviceFixture f;
        auto& m = f.Make (c.lines);
        std::vector<int> controllers, modes;
        // Four controllers but three modes are compared, because the case "cc4" reaches row 3,
        // which loading accepts although saving stops at the third row.
        for (int row = 0; row < 4; ++row)
            controllers.push_back (m.RowController (row));
        for (int row = 0; row < 3; ++row)
            modes.push_back (m.GetRow (row).mode);
        EXPECT_EQ (controllers, c.controllers) << c.name;
        EXPECT_EQ (modes, c.modes) << c.name;
        EXPECT_EQ (m.CountOpenInputs(), c.openInputs) << c.name;
    }
}

TEST (MIDIDeviceModule, SaveWritesTheDeviceAndTheShownCCRowsAndLoadPutsLearnGapsBack)
{
    MidiDeviceFixture f ({ "Ke\"ys" });
    auto& m = f.Make (nullptr);
    // The quote in the name would end the quoted setting early, so it is dropped on saving. The
    // file then says "Keys", and that is the name the second fixture loads.
    m.ChooseDevice ("Ke\"ys");
    m.GetCCSelector (0).Set (0);                              // a learn row in the middle of the saved ones
    m.SetRow (1, m.MakeCCRow (30, MIDIDeviceModule::kModeLatched));
    m.SetRow (5, m.MakeCCRow (50, 0));                        // rows past the third are not saved
    const auto text = f.SaveText();
    EXPECT_NE (text.find ("device : \"Keys\""), std::string::npos) << text;
    EXPECT_EQ (text.find ("cc1"), std::string::npos) << text;
    EXPECT_NE (text.find ("cc2 : Modulation"), std::string::npos) << text;
    EXPECT_NE (text.find ("latch : 2"), std::string::npos) << text;
    EXPECT_NE (text.find ("cc3 : Modulation"), std::string::npos) << text;
    EXPECT_EQ (text.find ("cc4"), std::string::npos) << text;

    // Saved keys carry the row number, so leaving out cc1 does not shift the others: cc2 still
    // loads into row 1 with controller 30, and cc3 into row 2.
    MidiDeviceFixture g;
    auto& n = g.Make (text.c_str());
    EXPECT_EQ (n.RowController (0), 64) << "the learn row's place keeps its default";
    EXPECT_EQ (n.RowController (1), 30);
    EXPECT_EQ (n.GetRow (1).mode, MIDIDeviceModule::kModeLatched);
    EXPECT_EQ (n.RowController (2), 2);
    EXPECT_EQ (n.GetDeviceName(), "Keys");
}

// MIDI Device into a MIDI Output on a fake port: the bytes equal those of the same voices
// handed to the output directly.
std::vector<std::string> ThroughDevice (const char* mode, const std::vector<std::vector<std::string>>& blocks)
{
    using namespace tonvexa::test;
    MidiOutputFixture out (Wrapper::wrapperType_Standalone, { "Synth A" });
    auto backend = std::make_unique<FakeMidiInputBackend> (std::vector<std::string> { "Keys" });
    // The raw pointer is taken before ownership moves to Install. It is usable only while that
    // backend stays installed, so nothing may inject through it after Install (nullptr) below.
    auto* fake = backend.get();
    MidiInputBackend::Install (std::move (backend));
    auto& output = out.Make ((std::string ("device : \"Synth A\"\nmode : ") + mode).c_str());
    // Called directly, so the output's timer work is done before the first block without waiting
    // for a real timer.
    output.timerCallback();
    SecretModuleAPI deviceApi (*out.mother, 7);
    LoadData data;
    auto settings = SlotPlayerFixture::ParseSettings ("device : \"Keys\"");
    data.settings = settings.get();
    std::vector<std::string> lines;
    {
        // The inner scope ends the device before the output module is reset and the input backend
        // is removed, as it refers to the engine owned by the output fixture. The recording is
        // read inside the scope, ahead of this teardown.
        MIDIDeviceModule device (deviceApi, data, *out.engine);
        for (const auto& block : blocks)
        {
            for (const auto& line : block)
            {
                juce::MidiMessage message;
                ParseMidiHexLine (line, message);
                fake->Inject ("Keys", message);
            }
            // A new frame without voices goes in for each block, so whatever reaches the output
            // was made by the device from the injected messages.
            DedoridFrame upstream;
            upstream.blockMs = 128.0f / 48.0f;
            // The device's frame is handed straight to the output within the same block, then the
            // audio step runs on what Process returned. Keeping this order gives both paths the
            // same block-by-block timing.
            DedoridFrame* taken = output.Process (device.Process (&upstream));
            output.ProcessAudio (&out.block, taken);
        }
        lines = Describe (out.fake->RecordingOf ("Synth A")->Messages());
    }
    out.module.reset();
    MidiInputBackend::Install (nullptr);
    return lines;
}

std::vector<std::string> Direct (const char* mode, const std::vector<std::vector<tonvexa::test::VoiceSpec>>& blocks)
{
    using namespace tonvexa::test;
    MidiOutputFixture out (Wrapper::wrapperType_Standalone, { "Synth A" });
    auto& output = out.Make ((std::string ("device : \"Synth A\"\nmode : ") + mode).c_str());
    output.timerCallback();
    for (const auto& voices : blocks)
        out.Run (voices);
    // The recording is read before the module is reset, so bytes sent during teardown cannot enter
    // the comparison.
    auto lines = Describe (out.fake->RecordingOf ("Synth A")->Messages());
    out.module.reset();
    return lines;
}

TEST (MIDIDeviceModule, ChainIntoMidiOutputSendsTheSameBytesAsTheVoices)
{
    for (const char* mode : { "legacy", "MPE" })
    {
        // Six blocks, matched one to one by the voice lists below: key 60 starts in block 2 at
        // velocity 100, key 64 in block 3 at 0x50 = 80, and they end in blocks 5 and 6. The ages
        // in the lists must advance by one a block, as the device's own voices do.
        const auto device = ThroughDevice (mode, { {}, { "90 3c 64" }, { "90 40 50" }, {}, { "80 3c 00" }, { "90 40 00" } });
        // The first block carries the output's set-up only.
        const auto direct = Direct (mode, { {},
                                            { { 1, 60, 60.0f, 1, -1, 0, 100.0f } },
                                            { { 1, 60, 60.0f, 2, -1, 0, 100.0f }, { 2, 64, 64.0f, 1, -1, 0, 80.0f } },
                                            { { 1, 60, 60.0f, 3, -1, 0, 100.0f }, { 2, 64, 64.0f, 2, -1, 0, 80.0f } },
                                            { { 2, 64, 64.0f, 3, -1, 0, 80.0f } },
                                            {} });
        EXPECT_EQ (device, direct) << mode;

        // Two empty recordings would also be equal, so this asks for a real note-on of key 60 at
        // velocity 100.
        EXPECT_NE (std::find_if (device.begin(), device.end(),
                                 [] (const std::string& l) { return l.rfind ("on ", 0) == 0 && l.find (" 60 100") != std::string::npos; }),
                   device.end())
            << mode;
    }
}

TEST (MIDIDeviceModule, BlocksAllocateNothingUnderNoteAndControllerTraffic)
{
    MidiDeviceFixture f;
    f.Make();
    // One block runs before the counter exists, so allocations made once at the start are not
    // counted.
    f.Run();
    tonvexa::test::AllocationCounter counter;
    for (int block = 0; block < 1000; ++block)
    {
        const int key = 40 + block % 20;
        MIDIDeviceModule::QueuedMidi on { { 0x90, (std::uint8_t) key, 100 }, 3 };
        // Within a run of 20 keys the off names the key begun five blocks earlier: block 7 starts
        // key 47 and ends key 42. Several voices are therefore held at once while the blocks are
        // measured.
        MIDIDeviceModule::QueuedMidi off { { 0x80, (std::uint8_t) (key + 10 > 127 ? 0 : key - 5), 0 }, 3 };
        MIDIDeviceModule::QueuedMidi cc { { 0xb0, (std::uint8_t) (1 + block % 100), (std::uint8_t) (block % 128) }, 3 };
        // Messages go straight into the queue because Send takes a vector of strings, and building
        // one would allocate and spoil the count.
        f.module->GetProcessor().midiQueue.TryPush (on);
        f.module->GetProcessor().midiQueue.TryPush (off);
        f.module->GetProcessor().midiQueue.TryPush (cc);
        const auto* out = f.module->Process (&f.empty);
        f.module->ObserveFrame (out);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
}
} // namespace midi_device_module_tests
