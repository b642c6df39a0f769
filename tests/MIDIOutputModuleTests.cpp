// The MIDI output module with fake output ports: device lists per host kind, the default rule,
// unplugging, the "device" line, the host-buffer road of the plug-in builds, device swaps
// against running blocks, and allocation-free blocks.

#include "modules/midi/MIDIOutputProcessor.h"
#include "tests/LogRing.h"
#include "tests/MidiOutputFixture.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "render/Sprite.h"
#include "render/MouseState.h"

#include <atomic>
#include <functional>
#include <thread>

namespace midi_output_module_tests
{
using tonvexa::test::Concat;
using tonvexa::test::DescribeMidi;
using tonvexa::test::MidiOutputFixture;
using tonvexa::test::SetupLines;
using Wrapper = juce::AudioProcessor::WrapperType;
using Lines = std::vector<std::string>;

// Puts the raw messages into one buffer at sample 0 so that DescribeMidi can print them. Events
// with equal times keep the order in which they were added, so the text shows the order of
// arrival.
std::vector<std::string> Describe (const std::vector<std::vector<std::uint8_t>>& messages)
{
    juce::MidiBuffer buffer;
    for (const auto& m : messages)
        buffer.addEvent (m.data(), (int) m.size(), 0);
    return DescribeMidi (buffer);
}

struct ListCase
{
    const char* name;
    Wrapper wrapper;
    // What the fake is told about the module's own port; "Tonvexa Virtual" is listed only when
    // this is true and the host is a standalone.
    bool ownPort;
    Lines expected;
    const char* current; // after the timer
};

class DeviceLists : public ::testing::TestWithParam<ListCase>
{
};

TEST_P (DeviceLists, FollowTheHostKind)
{
    const auto& c = GetParam();
    MidiOutputFixture f (c.wrapper, { "Synth A" });
    f.fake->SetOwnPortAvailable (c.ownPort);
    auto& module = f.Make();
    EXPECT_EQ (module.GetDeviceList().size(), c.wrapper == Wrapper::wrapperType_Standalone ? 1u : 2u)
        << "before the timer only the reserved entries";
    EXPECT_EQ (module.GetCurrentDevice(), nullptr);
    // The timer is called by hand: it reads the ports and takes the default device, so nothing is
    // open before this call.
    module.timerCallback();
    EXPECT_EQ (module.GetDeviceList(), c.expected);
    const auto device = module.GetCurrentDevice();
    EXPECT_EQ (device != nullptr ? device->name : std::string ("none"), c.current);
    EXPECT_EQ (module.GetSelector().GetItemText (module.GetSelector().Get()),
               device != nullptr ? device->name : MIDIOutputModule::kNoOutput);
}

// "Synth A" is listed in each row and never taken by itself. The default comes from the own port
// in a standalone and from the direct entry in VST3 and VST2; an Audio Unit lists the direct entry
// but begins with none.
const ListCase listCases[] = {
    { "Standalone", Wrapper::wrapperType_Standalone, true, { "No MIDI output", "Synth A", "Tonvexa Virtual" },
      "Tonvexa Virtual" },
    { "StandaloneWithoutSequencer", Wrapper::wrapperType_Standalone, false, { "No MIDI output", "Synth A" }, "none" },
    { "Vst3", Wrapper::wrapperType_VST3, true, { "No MIDI output", "Direct MIDI output", "Synth A" },
      "Direct MIDI output" },
    { "Vst2", Wrapper::wrapperType_VST, true, { "No MIDI output", "Direct MIDI output", "Synth A" },
      "Direct MIDI output" },
    { "AudioUnitHasNoDefault", Wrapper::wrapperType_AudioUnit, true, { "No MIDI output", "Direct MIDI output", "Synth A" },
      "none" },
};

INSTANTIATE_TEST_SUITE_P (Cases, DeviceLists, ::testing::ValuesIn (listCases),
                          [] (const auto& info) { return std::string (info.param.name); });

struct DefaultCase
{
    const char* name;
    Lines list;
    const char* expected;
};

class DefaultRule : public ::testing::TestWithParam<DefaultCase>
{
};

TEST_P (DefaultRule, TakesTheFirstLoopbackInListOrder)
{
    // A plain function of the list: no module or port is involved, and an empty string means no
    // default.
    EXPECT_EQ (MIDIOutputModule::DefaultDeviceName (GetParam().list), GetParam().expected);
}

// The first matching entry of the list wins, not the first rule: "Tonvexa Virtual" comes before
// LoopBe because it is listed first. The blank after loopMIDI is part of the match, and "loopbe
// Internal" is passed over for its letter case.
const DefaultCase defaultCases[] = {
    { "LoopMidiAnyCaseWithBlank", { "No MIDI output", "Synth", "loopMIDI Port" }, "loopMIDI Port" },
    { "LoopMidiWithoutBlank", { "No MIDI output", "loopMIDIPort" }, "" },
    { "LoopBeIsCaseSensitive", { "loopbe Internal", "LoopBe Internal MIDI" }, "LoopBe Internal MIDI" },
    { "ListOrderNotTestOrder", { "Tonvexa Virtual", "LoopBe Internal MIDI" }, "Tonvexa Virtual" },
    { "NothingMatches", { "No MIDI output", "Synth A" }, "" },
};

INSTANTIATE_TEST_SUITE_P (Cases, DefaultRule, ::testing::ValuesIn (defaultCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// --- the "device" line ------------------------------------------------------------------------

struct DeviceLineCase
{
    const char* name;
    const char* lines;
    const char* opened; // after the timer, in the standalone with "Synth A" and "Synth B"
    const char* saved;  // the device line a save writes, "" for none
};

class DeviceLine : public ::testing::TestWithParam<DeviceLineCase>
{
};

// Takes one settings text the whole way: read by Make, opened by the timer, written by a save. The
// saved line can differ from what is open, as a wanted device that is missing is still written.
TEST_P (DeviceLine, IsReadAndWrittenBack)
{
    const auto& c = GetParam();
    MidiOutputFixture f (Wrapper::wrapperType_Standalone, { "Synth A", "Synth B" });
    // Without this the own port would be taken as the default, and the cases expecting "none"
    // would fail.
    f.fake->SetOwnPortAvailable (false);
    auto& module = f.Make (c.lines);
    module.timerCallback();
    const auto device = module.GetCurrentDevice();
    EXPECT_EQ (device != nullptr ? device->name : std::string ("none"), c.opened);
    const auto text = f.SaveText();
    const auto at = text.find ("device : ");
    // When the device line is the last and has no line break, find gives npos and substr stops at
    // the end of the text.
    const std::string line = at == std::string::npos ? "" : text.substr (at, text.find ('\n', at) - at);
    EXPECT_EQ (line, c.saved);
}

// Lines without quotes, with an empty name or naming "No MIDI output" count as no line: nothing
// opens and nothing is written back. A name that cannot be opened is different and survives the
// save.
const DeviceLineCase deviceLineCases[] = {
    { "Quoted", "device : \"Synth B\"", "Synth B", "device : \"Synth B\"" },
    { "UnquotedIgnored", "device : Synth", "none", "" },
    { "NoOutputIgnored", "device : \"No MIDI output\"", "none", "" },
    { "LaterLineWins", "device : \"Synth A\"\ndevice : \"Synth B\"", "Synth B", "device : \"Synth B\"" },
    { "EmptyIgnored", "device : \"\"", "none", "" },
    // A device that is not installed is kept for the next save.
    { "MissingDeviceKept", "device : \"Synth C\"", "none", "device : \"Synth C\"" },
    { "DirectInStandaloneOpensNothingButIsKept", "device : \"Direct MIDI output\"", "none",
      "device : \"Direct MIDI output\"" },
};

INSTANTIATE_TEST_SUITE_P (Cases, DeviceLine, ::testing::ValuesIn (deviceLineCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiOutputDevice, ChoosingNoOutputSavesNoLineAndSettingsSurviveASaveAndLoad)
{
    std::string saved;
    {
        MidiOutputFixture f (Wrapper::wrapperType_Standalone, { "Synth A" });
        auto& module = f.Make ("mode : multichannel\nbendrange : 24\ndevice : \"Synth A\"");
        module.timerCallback();
        // Taken while Synth A is chosen, since the next choice removes the line.
        saved = f.SaveText();
        EXPECT_NE (saved.find ("device : \"Synth A\""), std::string::npos) << saved;
        module.GetSelector().Set (0);
        EXPECT_EQ (module.GetCurrentDevice(), nullptr);
        EXPECT_EQ (f.SaveText().find ("device"), std::string::npos);
    }
    MidiOutputFixture f (Wrapper::wrapperType_Standalone, { "Synth A" });
    auto& module = f.Make (saved.c_str());
    module.timerCallback();
    EXPECT_EQ (module.GetCurrentDevice()->name, "Synth A");
    EXPECT_EQ (module.processor->bendRange.load(), 24);
    EXPECT_EQ (module.formatSelector.Get(), 1);
    // Saving what was loaded must give the same text, so repeated saves do not drift.
    EXPECT_EQ (f.SaveText(), saved);
}

TEST (MidiOutputDevice, QuotesAndLineBreaksInANameAreDroppedOnSaveAndMatchOnOpen)
{
    const std::string odd = "Odd \"Port\"\nTwo";
    std::string saved;
    {
        MidiOutputFixture f (Wrapper::wrapperType_Standalone, { odd });
        auto& module = f.Make();
        module.timerCallback();
        module.GetSelector().Set (f.IndexOf (odd));
        ASSERT_NE (module.GetCurrentDevice(), nullptr);
        EXPECT_EQ (module.GetCurrentDevice()->name, odd);
        saved = f.SaveText();
        // Both quotes and the line break go without a blank in their place, giving "Odd PortTwo".
        // Left in, a quote would end the quoted name early.
        EXPECT_NE (saved.find ("device : \"Odd PortTwo\""), std::string::npos) << saved;
    }
    MidiOutputFixture f (Wrapper::wrapperType_Standalone, { odd });
    auto& module = f.Make (saved.c_str());
    module.timerCallback();
    ASSERT_NE (module.GetCurrentDevice(), nullptr);
    EXPECT_EQ (module.GetCurrentDevice()->name, odd);
    EXPECT_NE (module.GetCurrentDevice()->output, nullptr);
}

TEST (MidiOutputDevice, ProcessorHostsTheModuleAndItsSettings)
{
    MidiOutputFixture f (Wrapper::wrapperType_VST3);
    juce::PluginDescription description;
    description.name = "MIDI Output";
    auto settings = MidiOutputFixture::ParseSettings ("mode : multichannel\nbendrange : 12\ndevice : \"Direct MIDI output\"");
    LoadData data;
    // A bare pointer: settings keeps the ownership and has to live past the processor's
    // construction.
    data.settings = settings.get();
    MIDIOutputProcessor processor (*f.mother, *f.engine, description, data, MidiOutputFixture::kSlot);
    auto* module = processor.GetMidiOutputModule();
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (processor.GetPluginKind(), 1);
    processor.PrepareToRun (48000, 128);
    f.Publish();
    module->timerCallback();

    DedoridFrame empty;
    processor.ProcessAudio (f.block, processor.ProcessFrame (&empty), nullptr); // set-up
    DedoridFrame frame = tonvexa::test::MakeFrame ({ { 1, 60, 60.0f, 1, 0 } });
    processor.ProcessAudio (f.block, processor.ProcessFrame (&frame), nullptr);
    juce::MidiBuffer host;
    f.engine->TakeMidiOutput (host);
    // Both blocks are taken at once, so the set-up from the empty first block comes ahead of the
    // note. Bend 8192 is the middle of 0 to 16383, as pitch 60.0 lies exactly on key 60.
    EXPECT_EQ (DescribeMidi (host), Concat (SetupLines (false, 12), { "bend 7 8192", "on 7 60 100", "cp 7 100" }))
        << "multi-channel with range 12";

    ByteBuffer out;
    EXPECT_TRUE (processor.Save (out, nullptr, false));
    const auto text = out.ToIndentedString();
    EXPECT_NE (text.find ("mode : multichannel"), std::string::npos) << text;
    EXPECT_NE (text.find ("bendrange : 12"), std::string::npos) << text;
    EXPECT_NE (text.find ("device : \"Direct MIDI output\""), std::string::npos) << text;

    processor.Release();
    EXPECT_EQ (module->GetCurrentDevice(), nullptr);
}

// --- delivery ---------------------------------------------------------------------------------

TEST (MidiOutputDelivery, PluginBuildSendsTheChainsMidiToTheHostBufferSetUpFirst)
{
    MidiOutputFixture f (Wrapper::wrapperType_VST3);
    auto& module = f.Make();
    EXPECT_EQ (module.GetSelector().GetDisplayText (1), "Direct MIDI output to the DAW track");
    f.Run ({ { 1, 60, 60.0f, 1, 0 } }); // before the timer: nowhere to go
    juce::MidiBuffer host;
    f.engine->TakeMidiOutput (host);
    EXPECT_TRUE (host.isEmpty());

    module.timerCallback();
    // Filled with a non-zero value first, or the check for silence at the end would pass on a
    // buffer the module never touched.
    std::fill (std::begin (f.block.mono->samples), std::end (f.block.mono->samples), 0.5f);
    // Voice 1 began in the block that went nowhere, and its note is not sent late; voice 2 is new
    // and sounds. Its bend shows the range of 48: 64.5 is half a key above 64, 0.5 / 48 * 8192 =
    // 85, and 8192 + 85 = 8277.
    f.Run ({ { 1, 60, 60.0f, 2, 0 }, { 2, 64, 64.5f, 1, 5 } });
    f.engine->TakeMidiOutput (host);
    // The receiver starts listening now, so the set-up comes again before the notes.
    EXPECT_EQ (DescribeMidi (host),
               Concat (SetupLines (true, 48), { "bend 2 8277", "cp 2 0", "cp 2 100", "on 2 64 100" }));
    for (float sample : f.block.mono->samples)
        ASSERT_EQ (sample, 0.0f) << "the module's audio is silence";
}

TEST (MidiOutputDelivery, ActivityFollowsTheConvertedFrame)
{
    MidiOutputFixture f;
    auto& module = f.Make();
    MouseState away;
    // The timer has not run, so no output is open: the highlight follows the voices in the frame,
    // not what was sent.
    f.Run ({});
    EXPECT_EQ (module.GetSelector().GetHighlight (Sprite {}, away), 0.0f);
    f.Run ({ { 1, 60, 60.0f, 1 } });
    EXPECT_EQ (module.GetSelector().GetHighlight (Sprite {}, away), 1.0f);
}

TEST (MidiOutputDelivery, UnpluggedDeviceKeepsReceivingAndComesBackWithoutReopening)
{
    MidiOutputFixture f (Wrapper::wrapperType_Standalone, { "Synth A", "Synth B" });
    auto& module = f.Make ("device : \"Synth B\"");
    module.timerCallback();
    // Held from here on, so the same recording can be read while the port is off the list.
    auto recording = f.fake->RecordingOf ("Synth B");
    EXPECT_EQ (recording->openPorts.load(), 1);
    EXPECT_EQ (module.GetSelector().Get(), f.IndexOf ("Synth B"));

    f.fake->SetOutputs ({ "Synth A" });
    MidiDeviceListConnection::PollNow();
    EXPECT_EQ (f.IndexOf ("Synth B"), -1);
    EXPECT_EQ (module.GetSelector().Get(), 0) << "shown as No MIDI output";
    EXPECT_EQ (module.GetSelector().initialised.load(), 0);
    // Cleared so that what is found after the next block was written while the device was
    // unlisted.
    recording->Clear();
    f.Run ({ { 1, 60, 60.0f, 1, 0 } });
    EXPECT_FALSE (recording->Messages().empty()) << "blocks keep writing to the open output";

    f.fake->SetOutputs ({ "Synth A", "Synth B" });
    MidiDeviceListConnection::PollNow();
    EXPECT_EQ (module.GetSelector().Get(), f.IndexOf ("Synth B"));
    EXPECT_EQ (recording->openPorts.load(), 1) << "not reopened";
}

TEST (MidiOutputDelivery, ChoosingADeviceSendsTheSetUpToIt)
{
    MidiOutputFixture f (Wrapper::wrapperType_Standalone, { "Synth A" });
    auto& module = f.Make();
    module.timerCallback();
    f.Run ({});
    f.Run ({ { 1, 60, 60.0f, 1, 0 } });
    // Both blocks before this had no output, so their set-up and the note are gone. The new device
    // gets the set-up in the next block, but no note-on for the voice already held.
    module.GetSelector().Set (f.IndexOf ("Synth A"));
    f.Run ({ { 1, 60, 60.0f, 2, 0 } });
    EXPECT_EQ (Describe (f.fake->RecordingOf ("Synth A")->Messages()), SetupLines (true, 48));
    const auto log = tonvexa::test::ReadLog (*f.mother);
    EXPECT_NE (log.find ("Opening MIDI output: Synth A\n"), std::string::npos) << log;
}

TEST (MidiOutputDelivery, WithoutASequencerNothingOpensAndBlocksRunOn)
{
    MidiOutputFixture f (Wrapper::wrapperType_Standalone);
    // Replaces the fake before Make, so the module asks the system. What that lists depends on the
    // machine, hence only entry 0 is compared.
    MidiOutputBackend::Install (MidiOutputBackend::MakeSystem());
    auto& module = f.Make();
    module.timerCallback();
    const auto list = module.GetDeviceList();
    ASSERT_FALSE (list.empty());
    EXPECT_EQ (list[0], "No MIDI output");
    EXPECT_EQ (module.GetCurrentDevice(), nullptr);
    EXPECT_FALSE (f.Run ({ { 1, 60, 60.0f, 1 } }).empty());
    for (int i = 2; i <= 10; ++i)
        f.Run ({ { 1, 60, 60.0f, i } });
    EXPECT_EQ (module.GetCurrentDevice(), nullptr);
}

TEST (MidiOutputDelivery, ChoiceFromAnotherThreadRunsOnTheMessageThread)
{
    MidiOutputFixture f (Wrapper::wrapperType_Standalone, { "Synth A" });
    auto& module = f.Make();
    module.timerCallback();
    // Runs work on another thread while this one dispatches messages. Set from there is carried
    // out on the message thread, so without the loop both would wait for each other.
    auto onOtherThread = [] (std::function<void()> work) {
        std::atomic<bool> finished { false };
        std::thread other ([&] {
            work();
            finished = true;
        });
        tonvexa::test::WaitUntil ([&] {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            return finished.load();
        });
        other.join();
    };
    onOtherThread ([&] { module.GetSelector().Set (f.IndexOf ("Synth A")); });
    // Checked without a further wait: Set must not return before the choice is made.
    ASSERT_NE (module.GetCurrentDevice(), nullptr);
    EXPECT_EQ (module.GetCurrentDevice()->name, "Synth A");

    // A thread holding the message manager's lock makes the choice at once: waiting for the
    // message thread there would never end.
    onOtherThread ([&] {
        // Taking the lock also needs the dispatch loop, because JUCE grants it by holding the
        // message thread inside a message.
        const juce::MessageManagerLock lock;
        module.GetSelector().Set (0);
    });
    EXPECT_EQ (module.GetCurrentDevice(), nullptr);
}

TEST (MidiOutputDelivery, DeviceSwapsAgainstRunningBlocks)
{
    MidiOutputFixture f (Wrapper::wrapperType_Standalone, { "Synth A", "Synth B" });
    auto& module = f.Make();
    module.timerCallback();
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        for (int i = 1; ! stop; ++i)
            f.Run ({ { 1, 60, 60.0f + (float) (i % 3), i } });
    });
    const int a = f.IndexOf ("Synth A"), b = f.IndexOf ("Synth B");
    // Goes round none, Synth A, Synth B. The last, i = 299, leaves Synth B open, so the null after
    // Stop is Stop's doing.
    for (int i = 0; i < 300; ++i)
        module.GetSelector().Set (i % 3 == 0 ? 0 : (i % 3 == 1 ? a : b));
    stop = true;
    audio.join();
    module.Stop();
    EXPECT_EQ (module.GetCurrentDevice(), nullptr);
}

TEST (MidiOutputDelivery, BlocksAfterTheFirstAllocateNothing)
{
    for (auto wrapper : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone })
    {
        MidiOutputFixture f (wrapper, { "Synth A" });
        auto& module = f.Make();
        module.timerCallback();
        if (wrapper == Wrapper::wrapperType_Standalone)
            module.GetSelector().Set (f.IndexOf ("Synth A"));
        // Built ahead, as making them allocates and must not fall into the counted blocks.
        std::vector<DedoridFrame> frames;
        for (int i = 0; i < 8; ++i)
        {
            std::vector<tonvexa::test::VoiceSpec> voices;
            // Frames 0 to 3 hold ids 100 to 105 and frames 4 to 7 hold 110 to 115, so going round
            // them ends and starts notes in the counted blocks as well as bending held ones.
            for (int v = 0; v < 6; ++v)
                voices.push_back ({ 100 + v + (i / 4) * 10, 50 + v * 3, 50.0f + (float) v * 3.0f + 0.1f * (float) i,
                                    i % 4 + 1, v % 6 });
            frames.push_back (tonvexa::test::MakeFrame (voices));
        }
        DedoridFrame frame = frames[0];
        // The first block may allocate; counting starts after it.
        module.ProcessAudio (&f.block, module.Process (&frame));
        tonvexa::test::AllocationCounter counter;
        for (int i = 1; i <= 1000; ++i)
        {
            frame = frames[(size_t) (i % 8)];
            module.ProcessAudio (&f.block, module.Process (&frame));
        }
        EXPECT_EQ (counter.count(), 0u) << (wrapper == Wrapper::wrapperType_VST3 ? "direct" : "device");
    }
}
} // namespace midi_output_module_tests
