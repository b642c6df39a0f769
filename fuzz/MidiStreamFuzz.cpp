// Bytes from a MIDI controller into the external tracker: cut into whole messages as an input
// port frames them, queued as the MIDI callback queues them and turned into notes by its
// blocks. Byte 0 picks the format (bits 0..1), the stringed flag (bit 2), the audio feed (bit
// 3) and the bend ranges (bits 4..7); every 0xFE byte ends a block.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "modules/midi/MidiInputDevices.h"
#include "recognition/ExternalTrackerModule.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
void CheckFrame (const DedoridFrame* frame)
{
    if (frame == nullptr || frame->voiceCount < 0 || frame->voiceCount > DedoridFrame::kMaxAddedVoices)
        std::abort();
    for (int i = 0; i < frame->voiceCount; ++i)
    {
        const auto& v = frame->voices[i];
        if (v.note < 2 || v.note > 127 || v.string < -1 || v.string > 5 || ! std::isfinite (v.pitch.Current()))
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::UseScratchDataFolder();
    if (size == 0)
        return 0;
    auto& host = tonvexa::fuzz::SharedEngineHost();
    static auto* api = new SecretModuleAPI (*host.api, 0);
    ExternalTrackerModule tracker (*api, *host.engine, LoadData {}, false);
    tracker.StartTracking (48000);
    constexpr int ranges[5] = { 0, 2, 4, 12, 48 };
    tracker.format.store ((data[0] & 3) % 3);
    tracker.stringed.store ((data[0] >> 2) & 1);
    tracker.audioFeed.store ((data[0] >> 3) & 1);
    tracker.bendRange = ranges[((data[0] >> 4) & 3) + 1];
    tracker.masterBendRange = ranges[(data[0] >> 6) & 3];
    DedoridAudioBlock block (128);
    auto* mono = block.MakeMono();
    for (int i = 0; i < 128; ++i)
        mono->samples[i] = 0.3f * std::sin (0.07f * (float) i);
    CheckFrame (tracker.TrackBlock128 (&block));

    size_t i = 1;
    while (i < size)
    {
        if (data[i] == 0xFE)
        {
            CheckFrame (tracker.TrackBlock128 (&block));
            ++i;
            continue;
        }
        const int length = CompleteMidiMessageSize (data + i, (int) (size - i));
        if (length <= 0)
        {
            ++i;
            continue;
        }
        if (length <= 3)
            tracker.HandleIncomingMidi ("Keys", juce::MidiMessage (data + i, length));
        i += (size_t) length;
    }
    CheckFrame (tracker.TrackBlock128 (&block));
    return 0;
}
