/*
 * Drives modules built over named fake ports by selector index, by typed device text or by
 * injected bytes. The choice is read back through the selectors, the open-device names and the
 * fake's own port count, so the module's records are held against the ports. Messages then pass
 * from a port through the channel and program-change filters into the processor's queue, which a
 * block empties into controller values. The hex-line parser and the file-fed port are tested
 * without a module.
 */
#include <gtest/gtest.h>

#include "tests/MidiControlFixture.h"

#include <thread>

// The MIDI input layer (fake ports, hex lines) and the input mixin's device list, selectors,
// channel and program-change filters, through the "MIDI Control" module that uses it.
namespace midi_input_module_tests
{
using tonvexa::test::MidiControlFixture;
using Wrapper = juce::AudioProcessor::WrapperType;

// Reads the entries in index order, so comparing the result also pins the numbers that Set and Get
// use.
std::vector<std::string> Labels (AbstractMIDIInputModule::DeviceSelector& selector)
{
    std::vector<std::string> labels;
    for (int i = 0; i < selector.GetCount(); ++i)
        labels.push_back (selector.GetItemText (i));
    return labels;
}

// --- device names ------------------------------------------------------------------------------

struct NameCase
{
    const char* name;
    bool listed;
};

// Family names are matched as prefixes without regard to case: "CordaroX" and "serinth" are
// hidden, "My Tonvexa" is not. "Tonvexa" standing alone is the exception and stays listed, while
// "Tonvexa Virtual" goes.
TEST (MidiInputDevices, FamilyNameFilter)
{
    const NameCase cases[] = {
        { "Tonvexa", true },          { "tONVEXA", true },         { "Tonvexa Virtual", false },
        { "TONVEXA 3 MIDI", false },  { "Quellor Pedal", false },  { "serinth", false },
        { "CordaroX", false },        { "plenwire board", false }, { "Keys", true },
        { "My Tonvexa", true },       { "Tonvex", true },          { "", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AbstractMIDIInputModule::IsListedName (c.name), c.listed) << c.name;
}

TEST (MidiInputDevices, ListPerBuild)
{
    {
        MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys", "Tonvexa Virtual", "Pedal", "TONVEXA" });
        auto& m = f.Make();
        EXPECT_EQ (Labels (m.GetDeviceSelector()),
                   (std::vector<std::string> { "No MIDI Controller", "Any MIDI Controller", "Keys", "Pedal", "TONVEXA" }));
    }
    {
        // The DAW entry takes index 2 in a plug-in build and moves the first device to 3, so a
        // device index does not carry over between builds.
        MidiControlFixture f (Wrapper::wrapperType_VST3, { "Keys" });
        auto& m = f.Make();
        EXPECT_EQ (Labels (m.GetDeviceSelector()),
                   (std::vector<std::string> { "No MIDI Controller", "Any MIDI Controller", "MIDI control from DAW", "Keys" }));
    }
}

// --- selecting and the selector's current choice -----------------------------------------------

TEST (MidiInputDevices, AnyControllerOpensEverythingAndTheDawInput)
{
    MidiControlFixture f (Wrapper::wrapperType_VST3, { "Keys", "Pedal" });
    auto& m = f.Make();
    auto& selector = m.GetDeviceSelector();
    EXPECT_EQ (selector.Get(), 0);
    EXPECT_TRUE (selector.IsChoiceActive (0));

    selector.Set (1);
    EXPECT_TRUE (m.IsDawInput());
    EXPECT_EQ (m.GetOpenDeviceNames(), (std::vector<std::string> { "Keys", "Pedal" }));
    EXPECT_EQ (selector.Get(), 1);
    // Get gives one index, while IsChoiceActive answers for each entry: choosing 1 lights 1, the
    // DAW entry 2 and Keys at 3 together.
    EXPECT_TRUE (selector.IsChoiceActive (1));
    EXPECT_TRUE (selector.IsChoiceActive (2)) << "the DAW entry";
    EXPECT_TRUE (selector.IsChoiceActive (3));

    // Only the DAW input: choice 2, the DAW entry.
    m.SelectDevices ("MIDI control from DAW");
    EXPECT_EQ (m.CountOpenInputs(), 0);
    EXPECT_EQ (selector.Get(), 2);

    // One device and the DAW input: "Any MIDI Controller".
    EXPECT_TRUE (m.ParseDeviceChannel ("Keys"));
    // ParseDeviceChannel adds Keys to the choice instead of replacing it. With two sources in use
    // no single entry fits, and Get falls back to 1 although Pedal stays closed.
    EXPECT_EQ (selector.Get(), 1);

    // One device alone: its own entry.
    selector.Set (4);
    // Set replaces the whole choice: index 4 is Pedal, after three reserved entries and Keys at 3,
    // so both Keys and the DAW input are dropped.
    EXPECT_FALSE (m.IsDawInput());
    EXPECT_EQ (m.GetOpenDeviceNames(), (std::vector<std::string> { "Pedal" }));
    EXPECT_EQ (selector.Get(), 4);
    EXPECT_FALSE (selector.IsChoiceActive (3));

    selector.Set (0);
    EXPECT_EQ (m.CountOpenInputs(), 0);
    // Asked of the fake as well, since a port could outlive the module's own entry for it.
    EXPECT_EQ (f.fake->CountOpenPorts(), 0);
}

struct ChannelCase
{
    const char* text;
    int channelBefore;
    int channelAfter;
    bool opened;
};

// 0 and 17 are not taken as channels. The device still opens and the earlier channel stays: "Keys
// (0)" after a stored 5 leaves 5.
TEST (MidiInputDevices, ParseDeviceChannelForms)
{
    const ChannelCase cases[] = {
        { "Keys (3)", 0, 3, true },
        { "Keys (17)", 0, 0, true },
        { "Keys (0)", 5, 5, true },
        { "Keys", 5, 5, true },
        { "Keys (x)", 0, 0, true }, // the name before " (" all the same
        { "Absent (4)", 0, 4, false }, // not opened, the channel recorded
    };
    for (const auto& c : cases)
    {
        MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
        auto& m = f.Make();
        int ignored = 0;
        const auto name = AbstractMIDIInputModule::SplitDeviceChannel (c.text, ignored);
        if (c.channelBefore != 0)
            m.SetDeviceChannel (name, c.channelBefore);
        EXPECT_EQ (m.ParseDeviceChannel (c.text), c.opened) << c.text;
        EXPECT_EQ (m.GetDeviceChannel (name), c.channelAfter) << c.text;
        EXPECT_EQ (m.FindOpenDevice ("Keys") >= 0, c.opened) << c.text;
        EXPECT_EQ (m.CountOpenInputs(), c.opened ? 1 : 0) << c.text;
    }
}

TEST (MidiInputDevices, CloseDeviceLeavesTheOtherChosen)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys", "Pedal" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
    ASSERT_TRUE (m.ParseDeviceChannel ("Pedal (2)"));
    EXPECT_EQ (m.GetDeviceSelector().Get(), 1);
    m.CloseDevice ("Keys (4)");
    EXPECT_EQ (m.GetDeviceChannel ("Keys"), 4) << "the channel is recorded on closing too";
    EXPECT_EQ (m.GetOpenDeviceNames(), (std::vector<std::string> { "Pedal" }));
    // FindOpenDevice returns a position among the entries, closed ones included. Pedal therefore
    // stays at 1 although it is the one open input, and an index held across a close still fits.
    EXPECT_EQ (m.FindOpenDevice ("Pedal"), 1) << "the closed entry stays, empty";
    EXPECT_EQ (m.GetDeviceSelector().Get(), 3);
    m.CloseDevice ("Absent");
    EXPECT_EQ (m.CountOpenInputs(), 1);
}

TEST (MidiInputDevices, DeviceViewSelectors)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
    auto& m = f.Make();
    AbstractMIDIInputModule::DeviceEnabledSelector enabled (m, "Keys");
    AbstractMIDIInputModule::ProgramChangeSelector programs (m, "Keys");
    AbstractMIDIInputModule::ChannelSelector channel (m, "Keys");
    EXPECT_EQ (enabled.GetItemText (1), "Enabled");
    EXPECT_EQ (programs.GetItemText (1), "Receive Program Change");
    // The index is the channel number itself, with 0 for any channel, so no offset is needed.
    EXPECT_EQ (channel.GetItemText (0), "Any Channel (OMNI)");
    EXPECT_EQ (channel.GetItemText (16), "MIDI Channel 16");
    EXPECT_EQ (enabled.Get(), 0);
    enabled.Set (1);
    EXPECT_EQ (enabled.Get(), 1);
    channel.Set (16);
    EXPECT_EQ (m.GetDeviceChannel ("Keys"), 16);
    EXPECT_EQ (channel.Get(), 16);
    programs.Set (1);
    EXPECT_TRUE (m.GetProgramChange ("Keys"));
    enabled.Set (0);
    EXPECT_EQ (m.CountOpenInputs(), 0);
}

TEST (MidiInputDevices, UnpluggedDeviceWhileAnyIsChosenReopensFromTheNewList)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys", "Pedal" });
    auto& m = f.Make();
    m.SelectDevices ("Any MIDI Controller");
    ASSERT_EQ (m.CountOpenInputs(), 2);
    f.fake->SetInputs ({ "Pedal", "Drums" });
    MidiDeviceListConnection::PollNow();
    // The standing "Any" choice is applied to the new list, so Drums opens without having been
    // named.
    EXPECT_EQ (m.GetOpenDeviceNames(), (std::vector<std::string> { "Pedal", "Drums" }));
    EXPECT_EQ (f.fake->CountOpenPorts(), 2);
    EXPECT_EQ (Labels (m.GetDeviceSelector()).back(), "Drums");
}

TEST (MidiInputDevices, DeviceViewRowsAndChoices)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys", "Pedal" });
    auto& m = f.Make();
    ASSERT_TRUE (m.ParseDeviceChannel ("Pedal"));
    AbstractMIDIInputModule::DeviceViewModel view (m);
    EXPECT_EQ (view.RowCount (0), 4);
    // Column 1 has two rows, then OMNI, then the sixteen channels: channel n is row n + 2, so row
    // 18 is channel 16.
    EXPECT_EQ (view.RowCount (1), 19);
    EXPECT_EQ (view.RowText (0, 0), " ");
    EXPECT_EQ (view.RowText (2, 0), "Keys");
    EXPECT_FLOAT_EQ (view.RowGrey (2, 0), 0.3f);
    EXPECT_FLOAT_EQ (view.RowGrey (3, 0), 1.0f) << "Pedal is open";
    EXPECT_EQ (view.RowText (0, 1), "") << "no device configured yet";

    ASSERT_TRUE (view.Choose (2, 0));
    EXPECT_EQ (view.device, "Keys");
    ASSERT_NE (view.enabled, nullptr);
    EXPECT_EQ (m.FindOpenDevice ("Keys"), -1) << "choosing the row does not open it";
    EXPECT_EQ (view.RowText (0, 1), "Keys");
    EXPECT_EQ (view.RowText (2, 1), "Any MIDI Channel (OMNI)");
    EXPECT_EQ (view.RowText (18, 1), "MIDI Channel 16");
    EXPECT_FLOAT_EQ (view.RowGrey (2, 1), 1.0f) << "no entry: OMNI is lit";
    EXPECT_FLOAT_EQ (view.RowGrey (0, 1), 0.35f);

    view.Choose (18, 1); // channel 16: recorded, and the device opens
    EXPECT_EQ (m.GetDeviceChannel ("Keys"), 16);
    EXPECT_GE (m.FindOpenDevice ("Keys"), 0);
    EXPECT_FLOAT_EQ (view.RowGrey (18, 1), 1.0f);
    EXPECT_FLOAT_EQ (view.RowGrey (0, 1), 1.0f);

    // Row 1 stands for no device: the name is emptied and view.enabled is null again, so code
    // using that pointer has to check it.
    view.Choose (1, 0);
    EXPECT_EQ (view.device, "");
    EXPECT_EQ (view.enabled, nullptr);
    EXPECT_EQ (m.CountOpenInputs(), 2) << "the view's rows open and close nothing by themselves";

    // In units of 38, the box is 4 * 38 = 152 high and centred in 600: (600 - 152) / 2 gives y =
    // 224. Its left edge is 8 * 38 = 304.
    const Rect box = AbstractMIDIInputModule::DeviceDetailBox (600.0f, 1.0f, 96.0f);
    EXPECT_FLOAT_EQ (box.x, 8.0f * 38.0f);
    EXPECT_FLOAT_EQ (box.h, 4.0f * 38.0f);
    EXPECT_FLOAT_EQ (box.y, (600.0f - 152.0f) * 0.5f);
}

// --- filters -----------------------------------------------------------------------------------

struct FilterCase
{
    const char* name;
    int deviceChannel;    // 0: no entry
    bool receivePrograms;
    std::vector<std::uint8_t> bytes;
    bool passes;
};

// The low half of the status byte is the channel less one: 0xb1 is a controller on channel 2, 0xb0
// on channel 1. Notes and pitch bend are dropped even with any channel allowed, and a program
// change needs both its channel and the receive switch to fit.
TEST (MidiInputDevices, ChannelAndProgramChangeFilter)
{
    const FilterCase cases[] = {
        { "cc on the device's channel", 2, false, { 0xb1, 7, 100 }, true },
        { "cc on another channel", 2, false, { 0xb0, 7, 100 }, false },
        { "cc, any channel", 0, false, { 0xb5, 7, 100 }, true },
        { "note on", 0, true, { 0x90, 60, 100 }, false },
        { "note off", 0, true, { 0x80, 60, 0 }, false },
        { "pitch bend", 0, true, { 0xe0, 0, 64 }, false },
        { "program, receiving", 0, true, { 0xc0, 5 }, true },
        { "program, not receiving", 0, false, { 0xc0, 5 }, false },
        { "program on another channel", 3, true, { 0xc0, 5 }, false },
    };
    for (const auto& c : cases)
    {
        MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys" });
        auto& m = f.Make();
        if (c.deviceChannel != 0)
            m.SetDeviceChannel ("Keys", c.deviceChannel);
        m.SetProgramChange ("Keys", c.receivePrograms);
        ASSERT_TRUE (m.ParseDeviceChannel ("Keys"));
        // One delivery is expected in the rejected cases too: the filters sit behind the port, not
        // in it.
        EXPECT_EQ (f.fake->InjectBytes ("Keys", c.bytes.data(), (int) c.bytes.size()), 1) << c.name;
        MIDIControlModule::QueuedMidi queued;
        EXPECT_EQ (m.GetProcessor().midiQueue.TryPop (queued), c.passes) << c.name;
    }
}

TEST (MidiInputDevices, DeviceNamesWithQuotesAreComparedClean)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Big \"Red\" Pedal" });
    auto& m = f.Make();
    EXPECT_TRUE (m.ParseDeviceChannel ("Big Red Pedal (2)"));
    EXPECT_EQ (m.GetDeviceChannel ("Big \"Red\" Pedal"), 2);
    // Sent on channel 2, the one just stored; on another channel the filter would stop it. Value
    // 127 comes out as 1.0.
    f.CC ("Big \"Red\" Pedal", 2, 3, 127);
    f.Run();
    EXPECT_FLOAT_EQ (m.GetProcessor().Newest (3), 1.0f);
}

// --- hex lines and the file-fed fake port --------------------------------------------------------

struct HexCase
{
    const char* line;
    bool ok;
    std::vector<std::uint8_t> bytes;
};

// A line must hold exactly one complete message. The status byte sets the length: b0 needs two
// data bytes, c1 one, f8 none, and f0 runs to its f7. Blanks, commas or nothing may part the
// bytes.
TEST (MidiInputDevices, HexLines)
{
    const HexCase cases[] = {
        { "b0 40 7f", true, { 0xb0, 0x40, 0x7f } },
        { "B0407F", true, { 0xb0, 0x40, 0x7f } },
        { "c1,05", true, { 0xc1, 0x05 } },
        { "f0 01 02 f7", true, { 0xf0, 1, 2, 0xf7 } },
        { "f8", true, { 0xf8 } },
        { "", false, {} },
        { "b0 40", false, {} },      // incomplete
        { "b0 40 7f 01", false, {} }, // trailing byte
        { "40 7f", false, {} },       // running status
        { "b0 4", false, {} },        // odd digits
        { "b0 zz 00", false, {} },
        { "f0 01 02", false, {} },    // unterminated
        { "f7", false, {} },
    };
    for (const auto& c : cases)
    {
        juce::MidiMessage message;
        ASSERT_EQ (ParseMidiHexLine (c.line, message), c.ok) << c.line;
        if (! c.ok)
            continue;
        const std::vector<std::uint8_t> bytes (message.getRawData(), message.getRawData() + message.getRawDataSize());
        EXPECT_EQ (bytes, c.bytes) << c.line;
    }
}

TEST (MidiInputDevices, FilePortDeliversAppendedLines)
{
    const auto folder = juce::File::createTempFile ("midiin");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("Keys.txt");
    file.replaceWithText ("b0 07 7f\n"); // before the opening: not delivered
    // Declared ahead of the port that reports to it, so that it outlives the port. The lock is
    // needed because messages arrive while the test polls the vector.
    struct Recorder : MidiInputReceiver
    {
        std::mutex lock;
        std::vector<int> values;
        void HandleIncomingMidi (const std::string&, const juce::MidiMessage& m) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            values.push_back (m.getControllerValue());
        }
    } recorder;
    {
        FakeMidiInputBackend backend ({ "Keys" }, folder.getFullPathName().toStdString());
        auto port = backend.Open ("fakein:Keys", recorder);
        ASSERT_NE (port, nullptr);
        port->Start();
        // Two good lines, one that does not parse and one without its line end. The bad line must
        // not stop the reading, or 0x20 would never arrive.
        file.appendText ("b0 07 10\nnot hex\nb0 07 20\nb0 07", false, false, "\n");
        for (int i = 0; i < 250; ++i)
        {
            {
                const std::lock_guard<std::mutex> guard (recorder.lock);
                if (recorder.values.size() >= 2)
                    break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        // Gives a wrongly delivered third value time to show up before the port goes.
        std::this_thread::sleep_for (std::chrono::milliseconds (60));
    }
    // Read without the lock, as the port is destroyed at the end of the block above.
    EXPECT_EQ (recorder.values, (std::vector<int> { 0x10, 0x20 })) << "the unfinished last line waits";
    folder.deleteRecursively();
}

// Two input threads push while blocks run: every controller message arrives or is counted as
// dropped, and the queue's order per port is kept (each port's values only rise).
TEST (MidiInputDevices, TwoInputThreadsWhileBlocksRun)
{
    MidiControlFixture f (Wrapper::wrapperType_Standalone, { "Keys", "Pedal" });
    auto& m = f.Make();
    m.SelectDevices ("Any MIDI Controller");
    std::atomic<bool> go { false };
    auto sender = [&] (const char* port, int controller) {
        while (! go.load())
            std::this_thread::yield();
        // Integer division spreads 0 to 127 over the 2000 messages: i = 1000 gives 63 and the
        // last, 1999, gives exactly 127.
        for (int i = 0; i < 2000; ++i)
            f.CC (port, 1, controller, (i * 127) / 1999);
    };
    std::thread a (sender, "Keys", 20);
    std::thread b (sender, "Pedal", 21);
    go.store (true);
    float last20 = 0.0f, last21 = 0.0f;
    bool rising = true;
    for (int block = 0; block < 400; ++block)
    {
        f.Run();
        rising = rising && m.GetProcessor().Newest (20) >= last20 && m.GetProcessor().Newest (21) >= last21;
        last20 = m.GetProcessor().Newest (20);
        last21 = m.GetProcessor().Newest (21);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    a.join();
    b.join();
    // Both senders are done, so this block takes in what they queued after the last one in the
    // loop.
    f.Run();
    EXPECT_TRUE (rising);
    // The final 127 may be among dropped messages, so the end value is checked only when none were
    // dropped.
    if (m.GetProcessor().droppedMidi.load() == 0)
    {
        EXPECT_FLOAT_EQ (m.GetProcessor().Newest (20), 1.0f);
        EXPECT_FLOAT_EQ (m.GetProcessor().Newest (21), 1.0f);
    }
}
} // namespace midi_input_module_tests
