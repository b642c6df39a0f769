#pragma once

// A "MIDI Control" module in player slot 32 of a real engine and player, behind a per-module
// host API, with fake MIDI inputs and a fake clock. The build (standalone or plug-in) follows
// the wrapper type given.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/PatchStepRequests.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/MIDIControlModule.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>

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

struct MidiControlFixture
{
    static constexpr int kSlot = 32;
    using Wrapper = juce::AudioProcessor::WrapperType;

    std::unique_ptr<MotherModuleAPI> mother;
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    FakeMidiInputBackend* fake = nullptr;
    std::unique_ptr<PatchNode> settings;
    std::unique_ptr<MIDIControlModule> module;
    DedoridAudioBlock block { 128 };

    explicit MidiControlFixture (Wrapper wrapper = Wrapper::wrapperType_Standalone, std::vector<std::string> inputs = {})
        : mother (std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) wrapper))
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, kSlot);
        auto backend = std::make_unique<FakeMidiInputBackend> (std::move (inputs));
        fake = backend.get();
        MidiInputBackend::Install (std::move (backend));
        // The device-list watcher also lists outputs: no system MIDI behind them either.
        MidiOutputBackend::Install (std::make_unique<FakeMidiOutputBackend>());
        block.format = DedoridAudioBlock::Mono;
        block.mono = new MonoBuffer;
        block.mono->sampleCount = 128;
        FakeNow().store (1'000'000);
    }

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
        appDataFile ("Preferences/midicontrol.txt").deleteFile();
        appDataFile ("Preferences/midicontroldaw.txt").deleteFile();
    }

    // Empty on success, else the writer's error.
    static std::string WritePreferences (const std::string& path, const std::string& text)
    {
        return writeAppDataTextFile (path, text, true);
    }

    static std::unique_ptr<PatchNode> ParseSettings (const std::string& lines)
    {
        const std::string text = "settings :\n{\n" + lines + "\n}\n";
        PatchParser parser (text.c_str(), (int32_t) text.size());
        return parser.ParseNode();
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

    // The player's copy: stored to live (rows written since are seen from the next block).
    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }

    ParameterBlock& Stored() { return player->GetStoredBank()[kSlot]; }
    ParameterBlock& Live() { return player->GetLiveBank()[kSlot]; }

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
