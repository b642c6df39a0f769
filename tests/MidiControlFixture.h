#pragma once

// A "MIDI Control" module in player slot 32 of a real engine and player, behind a per-module
// host API, with fake MIDI inputs and a fake clock. The build (standalone or plug-in) follows
// the wrapper type given.

#include "framework/LoadData.h"
#include "framework/PatchStepRequests.h"
#include "modules/midi/MIDIControlModule.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "tests/SlotPlayerFixture.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
// The fake clock of every fixture (milliseconds); tests move it.
inline std::atomic<std::int64_t>& FakeNow()
{
    static std::atomic<std::int64_t> now { 1'000'000 };
    return now;
}
inline std::int64_t FakeClock() noexcept { return FakeNow().load(); }

struct MidiControlFixture : SlotPlayerFixture
{
    static constexpr int kSlot = 32;

    FakeMidiInputBackend* fake = nullptr;
    std::unique_ptr<MIDIControlModule> module;

    explicit MidiControlFixture (Wrapper wrapper = Wrapper::wrapperType_Standalone, std::vector<std::string> inputs = {})
        : SlotPlayerFixture (wrapper, kSlot)
    {
        auto backend = std::make_unique<FakeMidiInputBackend> (std::move (inputs));
        fake = backend.get();
        MidiInputBackend::Install (std::move (backend));
        // The device-list watcher also lists outputs: no system MIDI behind them either.
        MidiOutputBackend::Install (std::make_unique<FakeMidiOutputBackend>());
        FakeNow().store (1'000'000);
        // The module as in a process without a user interface: a UI root made by an earlier
        // test installed its views and its overlay test process-wide and left them. A test that
        // wants them installs them itself.
        MIDIControlModule::SetEditorViewMaker (nullptr);
        MIDIControlModule::SetPatchStepperTest (nullptr);
        AbstractMIDIInputModule::SetDeviceViewMaker (nullptr);
    }

    // The engine (and its device-list watcher) goes before the fake inputs do.
    ~MidiControlFixture()
    {
        module.reset();
        api.reset();
        engine.reset();
        MidiInputBackend::Install (nullptr);
        RemovePreferences();
    }

    static void RemovePreferences()
    {
        const auto folder = appDataFile ("Preferences");
        folder.getChildFile ("midicontrol.txt").deleteFile();
        folder.getChildFile ("midicontroldaw.txt").deleteFile();
    }

    // Empty on success, else the writer's error.
    static std::string WritePreferences (const std::string& path, const std::string& text)
    {
        return writeAppDataTextFile (path, text, true);
    }

    MIDIControlModule& Make (const char* lines = nullptr)
    {
        LoadData data;
        if (lines != nullptr)
        {
            settings = ParseSettings (lines);
            data.settings = settings.get();
        }
        module = std::make_unique<MIDIControlModule> (*api, *engine, data);
        module->SetClock (&FakeClock);
        module->Prepare (0, 48000, 128);
        Publish();
        return *module;
    }

    // One block: the processor and the queues, then the frame observed.
    void Run (DedoridFrame* frame = nullptr)
    {
        DedoridFrame empty;
        DedoridFrame* f = frame != nullptr ? frame : &empty;
        module->ProcessAudio (&block, f);
        module->ObserveFrame (f);
    }

    // The value of a row as a linked parameter receives it (the live node, no voice).
    float RowValue (int row) { return Live()[row].Evaluate (0.0f); }

    std::vector<std::string> TakeCommands() { return engine->GetPatchStepRequests().TakeCommands(); }

    void CC (const std::string& port, int channel, int number, int value)
    {
        fake->Inject (port, juce::MidiMessage::controllerEvent (channel, number, value));
    }

    // The settings writer pads values with blanks that readers drop: the texts are compared
    // without them.
    static std::string WithoutPadding (std::string text)
    {
        for (const char* end : { " \n", " \r" })
            for (auto at = text.find (end); at != std::string::npos; at = text.find (end))
                text.erase (at, 1);
        return text;
    }

    std::string SaveText()
    {
        ByteBuffer out;
        module->Save (out);
        return WithoutPadding (out.ToIndentedString());
    }
};
} // namespace tonvexa::test
