// MIDI bytes from a device into the "MIDI Device" module: the input's framing of raw bytes,
// the MIDI callback's filter, the processor's voices, histories and learning, and the merge
// with an upstream frame.
//
// Input: byte 0 sets how many upstream voices each block carries (low 4 bits, 0..8 used) and
// whether rows 0 and 2 learn (bit 4); the rest is MIDI, cut into blocks at every 0xFE byte.

#include "framework/LoadData.h"
#include "fuzz/FuzzSupport.h"
#include "tests/MidiDeviceFixture.h"
#include "tests/MidiTestHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// The engine, player, host API and fake input of the whole run. Building a player (its
// parameter banks are megabytes, zeroed and first touched under the sanitizers) took about
// 60 ms, almost all of an input; each input makes its module anew on them instead, from the
// slot parameters a new player holds, so a finding replays from its input alone. Never
// destroyed: JUCE stays up until the process ends.
tonvexa::test::MidiDeviceFixture& Ground()
{
    static auto* fixture = [] {
        tonvexa::fuzz::UseScratchDataFolder();
        static auto* juce = new juce::ScopedJuceInitialiser_GUI();
        (void) juce;
        return new tonvexa::test::MidiDeviceFixture();
    }();
    return *fixture;
}

// The module's stored nodes reach its live block, as the player publishes them.
void Publish (tonvexa::test::MidiDeviceFixture& fixture)
{
    tonvexa::fuzz::PublishSlot (fixture.player->GetLiveBank(), fixture.player->GetStoredBank(), fixture.slot);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    auto& fixture = Ground();
    fixture.module.reset();
    tonvexa::fuzz::ResetSlot (*fixture.player, fixture.slot);
    fixture.settings = tonvexa::test::SlotPlayerFixture::ParseSettings ("device : \"Keys\"");
    LoadData load;
    load.settings = fixture.settings.get();
    fixture.module = std::make_unique<MIDIDeviceModule> (*fixture.api, load, *fixture.engine);
    auto& module = *fixture.module;
    Publish (fixture);
    if ((data[0] & 0x10) != 0)
    {
        module.GetCCSelector (0).Set (0);
        module.GetCCSelector (2).Set (0);
        Publish (fixture);
    }
    std::vector<tonvexa::test::VoiceSpec> specs;
    for (int i = 0; i < std::min (data[0] & 0x0f, 8); ++i)
        specs.push_back ({ 90000 + i, 30 + i, 30.0f + (float) i, 1 });

    size_t start = 1;
    for (size_t i = 1; i <= size; ++i)
        if (i == size || data[i] == 0xfe)
        {
            fixture.fake->InjectBytes ("Keys", data + start, (int) (i - start));
            auto upstream = tonvexa::test::MakeFrame (specs);
            for (auto& spec : specs)
                ++spec.age;
            // One block, the learned rows applied as the GL thread would and published as the
            // player would.
            const DedoridFrame& out = *module.Process (&upstream);
            module.ObserveFrame (&out);
            module.ApplyLearnedRows();
            Publish (fixture);
            if (out.voiceCount < 0 || out.voiceCount > DedoridFrame::kMaxAddedVoices)
                std::abort();
            if (module.GetProcessor().voices.voiceCount > MIDIDeviceModule::kMaxDeviceVoices)
                std::abort();
            for (int v = 0; v < out.voiceCount; ++v)
                if (out.voices[v].note < 2 || out.voices[v].note > 127)
                    std::abort();
            start = i + 1;
        }
    for (int c = 0; c < 128; ++c)
    {
        const float v = module.GetProcessor().History (c, false)[MIDIDeviceModule::kHistory - 1];
        const float latched = module.GetProcessor().History (c, true)[MIDIDeviceModule::kHistory - 1];
        if (! (v >= 0.0f && v <= 1.0f) || (latched != 0.0f && latched != 1.0f))
            std::abort();
    }
    for (int row = 0; row < MIDIDeviceModule::kRowCount; ++row)
        if (module.RowController (row) < 0 || module.RowController (row) > 127)
            std::abort();
    return 0;
}
