#pragma once

// A MIDI output module in player slot 5 of a real engine and player, behind a per-module host
// API, with fake MIDI output ports. The host kind follows the wrapper type given (VST3 by
// default, as the harness runs the processor).

#include "framework/LoadData.h"
#include "modules/midi/MIDIOutputModule.h"
#include "patch/ByteBuffer.h"
#include "tests/MidiTestHelpers.h"
#include "tests/SlotPlayerFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct MidiOutputFixture : SlotPlayerFixture
{
    static constexpr int kSlot = 5;

    FakeMidiOutputBackend* fake = nullptr;
    std::unique_ptr<MIDIOutputModule> module;

    explicit MidiOutputFixture (Wrapper wrapper = Wrapper::wrapperType_VST3, std::vector<std::string> outputs = {})
        : SlotPlayerFixture (wrapper, kSlot)
    {
        auto backend = std::make_unique<FakeMidiOutputBackend> (std::move (outputs));
        fake = backend.get();
        MidiOutputBackend::Install (std::move (backend));
    }

    // Makes the module from settings lines (none: no settings node), then publishes the stored
    // parameters to the live block as the player would.
    MIDIOutputModule& Make (const char* lines = nullptr)
    {
        LoadData data;
        if (lines != nullptr)
        {
            settings = ParseSettings (lines);
            data.settings = settings.get();
        }
        juce::PluginDescription description;
        description.name = "MIDI Output";
        module = std::make_unique<MIDIOutputModule> (*api, kSlot, *engine, description, data);
        module->Prepare (0, 48000, 128);
        Publish();
        return *module;
    }

    // One block through the module; answers this block's MIDI as message lines.
    std::vector<std::string> Run (const std::vector<VoiceSpec>& voices)
    {
        DedoridFrame frame = MakeFrame (voices);
        DedoridFrame* taken = module->Process (&frame);
        module->ProcessAudio (&block, taken);
        return DescribeMidi (module->processor->midi);
    }

    std::string SaveText()
    {
        ByteBuffer out;
        module->SaveWithFiles (out, nullptr, false);
        return out.ToIndentedString();
    }

    // Index of a device name in the module's list, -1 when absent.
    int IndexOf (const std::string& name) const
    {
        const auto list = module->GetDeviceList();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == name)
                return (int) i;
        return -1;
    }
};

// The set-up lines of the first block of a module, by format.
inline std::vector<std::string> SetupLines (bool mpe, int bendRange)
{
    std::vector<std::string> lines;
    for (int c = 1; c <= 16; ++c)
        lines.push_back ("cc " + std::to_string (c) + " 120 0");
    for (int c = 1; c <= 16; ++c)
        lines.push_back ("cc " + std::to_string (c) + " 121 0");
    for (const char* line : { "cc 1 100 6", "cc 1 101 0", "cc 1 6 0", "cc 16 100 6", "cc 16 101 0", "cc 16 6 0" })
        lines.push_back (line);
    const std::string range = std::to_string (bendRange);
    using Lines = std::vector<std::string>;
    if (mpe)
        for (const auto& line : Lines { "cc 1 100 6", "cc 1 101 0", "cc 1 6 8", "cc 2 100 0", "cc 2 101 0",
                                        "cc 2 6 " + range, "cc 1 100 0", "cc 1 101 0", "cc 1 6 2" })
            lines.push_back (line);
    else
        for (const auto& line :
             Lines { "cc 1 101 0", "cc 1 100 0", "cc 1 6 " + range, "cc 1 38 0", "cc 1 101 127", "cc 1 100 127" })
            lines.push_back (line);
    return lines;
}

inline std::vector<std::string> Concat (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace tonvexa::test
