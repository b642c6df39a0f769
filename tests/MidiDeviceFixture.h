#pragma once

// A "MIDI Device" module in player slot 6 of a real engine and player, behind a per-module host
// API, with fake MIDI inputs (and fake outputs for the device-list watcher).

#include "framework/LoadData.h"
#include "modules/midi/MIDIDeviceModule.h"
#include "patch/ByteBuffer.h"
#include "tests/SlotPlayerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct MidiDeviceFixture : SlotPlayerFixture
{
    static constexpr int kSlot = 6;

    FakeMidiInputBackend* fake = nullptr;
    std::unique_ptr<MIDIDeviceModule> module;

    explicit MidiDeviceFixture (std::vector<std::string> inputs = { "Keys" })
        : SlotPlayerFixture (Wrapper::wrapperType_Standalone, kSlot)
    {
        auto backend = std::make_unique<FakeMidiInputBackend> (std::move (inputs));
        fake = backend.get();
        MidiInputBackend::Install (std::move (backend));
        MidiOutputBackend::Install (std::make_unique<FakeMidiOutputBackend>());
    }
    ~MidiDeviceFixture()
    {
        module.reset();
        api.reset();
        engine.reset();
        MidiInputBackend::Install (nullptr);
    }

    MIDIDeviceModule& Make (const char* lines = "device : \"Keys\"")
    {
        LoadData data;
        if (lines != nullptr)
        {
            settings = ParseSettings (lines);
            data.settings = settings.get();
        }
        module = std::make_unique<MIDIDeviceModule> (*api, data, *engine);
        Publish();
        return *module;
    }

    // Hex lines ("90 3c 64") into a port, each one message.
    void Send (const std::vector<std::string>& lines, const std::string& port = "Keys")
    {
        for (const auto& line : lines)
        {
            juce::MidiMessage message;
            ASSERT_TRUE (ParseMidiHexLine (line, message)) << line;
            fake->Inject (port, message);
        }
    }

    // One block with the upstream frame (empty when none); the learned rows applied as the GL
    // thread would and published as the player would.
    const DedoridFrame& Run (DedoridFrame* upstream = nullptr)
    {
        DedoridFrame* in = upstream != nullptr ? upstream : &empty;
        const DedoridFrame* out = module->Process (in);
        module->ObserveFrame (out);
        module->ApplyLearnedRows();
        Publish();
        return *out;
    }

    float RowValue (int row) { return Live()[row].Evaluate (0.0f); }

    std::string SaveText()
    {
        ByteBuffer out;
        module->Save (out);
        return out.ToIndentedString();
    }

    DedoridFrame empty;
};

} // namespace tonvexa::test
