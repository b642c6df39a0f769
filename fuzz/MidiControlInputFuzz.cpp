// MIDI bytes from a device into the "MIDI Control" module: the input's framing of raw bytes,
// the channel and program-change filter of the MIDI callback, the processor's blocks, learning
// and patch steps, and the fake port's hex-line reader on the same bytes taken as text.
//
// Input: byte 0 sets the device's channel (low 5 bits, 0..16 used, 17+ none) and whether it
// receives program changes (bit 5) and whether rows 3 and 8 learn (bit 6); the rest is MIDI,
// cut into blocks at every 0xFE byte (active sensing: a message of its own, which the filter
// drops).

#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "fuzz/FuzzSupport.h"
#include "tests/MidiControlFixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
// The engine, player, host API and fake input of the whole run. Building a player (its
// parameter banks are megabytes, zeroed and first touched under the sanitizers) took about
// 60 ms, almost all of an input; each input makes its module anew on them instead, from the
// slot parameters a new player holds, without preferences files and at the same fake time,
// so a finding replays from its input alone. Never destroyed: JUCE stays up until the
// process ends.
tonvexa::test::MidiControlFixture& Ground()
{
    static auto* fixture = [] {
        tonvexa::fuzz::UseScratchDataFolder();
        static auto* juce = new juce::ScopedJuceInitialiser_GUI();
        (void) juce;
        return new tonvexa::test::MidiControlFixture (juce::AudioProcessor::wrapperType_Standalone, { "Keys" });
    }();
    return *fixture;
}

// The module's stored nodes reach its live block, as the player publishes them.
void Publish (tonvexa::test::MidiControlFixture& fixture)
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
    fixture.TakeCommands();
    tonvexa::test::MidiControlFixture::RemovePreferences();
    tonvexa::test::FakeNow().store (1'000'000);
    tonvexa::fuzz::ResetSlot (*fixture.player, fixture.slot);
    fixture.module = std::make_unique<MIDIControlModule> (*fixture.api, *fixture.engine, LoadData {});
    auto& module = *fixture.module;
    module.SetClock (&tonvexa::test::FakeClock);
    module.Prepare (0, 48000, 128);
    Publish (fixture);
    const int channel = data[0] & 0x1f;
    if (channel <= 16)
        module.SetDeviceChannel ("Keys", channel);
    module.SetProgramChange ("Keys", (data[0] & 0x20) != 0);
    if ((data[0] & 0x40) != 0)
    {
        module.GetSelector (2 + 3).Set (0);
        module.GetSelector (2 + 8).Set (0);
        Publish (fixture);
    }
    if (! module.ParseDeviceChannel ("Keys"))
        std::abort();

    size_t start = 1;
    for (size_t i = 1; i <= size; ++i)
        if (i == size || data[i] == 0xfe)
        {
            fixture.fake->InjectBytes ("Keys", data + start, (int) (i - start));
            DedoridFrame empty;
            module.ProcessAudio (&fixture.block, &empty);
            module.ObserveFrame (&empty);
            module.ApplyLearnedRows();
            Publish (fixture);
            tonvexa::test::FakeNow() += 700;
            start = i + 1;
        }
    for (int c = 0; c < 128; ++c)
    {
        const float v = module.GetProcessor().Newest (c);
        if (! (v >= 0.0f && v <= 1.0f))
            std::abort();
        const float latched = module.GetProcessor().History (c, true)[MIDIControlModule::kHistory - 1];
        if (latched != 0.0f && latched != 1.0f)
            std::abort();
    }
    for (int row = 0; row < MIDIControlModule::kRowCount; ++row)
        if (module.RowChoice (row) < 0 || module.RowChoice (row) >= MIDIControlModule::kChoiceCount)
            std::abort();
    fixture.TakeCommands();

    // The same bytes as the text lines of a fake port's file.
    const std::string text (reinterpret_cast<const char*> (data), size);
    size_t lineStart = 0;
    while (lineStart <= text.size())
    {
        auto end = text.find ('\n', lineStart);
        if (end == std::string::npos)
            end = text.size();
        juce::MidiMessage message;
        if (ParseMidiHexLine (text.substr (lineStart, end - lineStart), message)
            && CompleteMidiMessageSize (message.getRawData(), message.getRawDataSize()) != message.getRawDataSize())
            std::abort();
        lineStart = end + 1;
    }
    return 0;
}
