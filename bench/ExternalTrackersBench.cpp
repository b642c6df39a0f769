// The trackers that take their notes from outside, one block each: BM_ExternalTrackBlock128 is
// the external tracker's worker block with six notes sounding and the audio feed on (a
// strummed E major under them); BM_PlenwireProcessAudio the network tracker's audio block with
// one note packet and one mono audio packet waiting on its socket. The "rt_factor" counter is
// the block's real-time budget (2.902 ms for 128 samples at 44.1 kHz) over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/NetworkPackets.h"
#include "framework/SecretModuleAPI.h"
#include "framework/UdpSocket.h"
#include "recognition/ExternalTrackerModule.h"
#include "recognition/PlenwireModule.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace external_trackers_bench
{
void BM_ExternalTrackBlock128 (benchmark::State& state)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 0 };
    ExternalTrackerModule tracker { api, *host.engine, LoadData {}, false };
    tracker.StartTracking (44100);
    tracker.audioFeed.store (1);
    tracker.stringed.store (1);
    const auto notes = tonvexa::test::StrummedEMajor();
    const auto audio = tonvexa::test::RenderPluckedStrings (notes, 44100.0, 1.2);
    DedoridAudioBlock block { 128 };
    MonoBuffer* mono = block.MakeMono();
    tracker.TrackBlock128 (&block);
    for (int s = 0; s < 6; ++s)
    {
        const std::uint8_t on[3] = { (std::uint8_t) (0x90 + (6 - s)), (std::uint8_t) notes[(size_t) s].midiNote, 100 };
        tracker.HandleIncomingMidi ("Keys", juce::MidiMessage (on, 3));
    }
    const int first = (int) (0.3 * 44100) / 128;
    const int last = (int) (0.9 * 44100) / 128;
    int b = first;
    for (auto _ : state)
    {
        std::copy_n (audio.data() + b * 128, 128, mono->samples);
        b = b + 1 < last ? b + 1 : first;
        benchmark::DoNotOptimize (tracker.TrackBlock128 (&block));
    }
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / 44100.0);
}
BENCHMARK (BM_ExternalTrackBlock128)->Unit (benchmark::kMicrosecond);

void BM_PlenwireProcessAudio (benchmark::State& state)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 0 };
    PlenwireModule module { api, 0 };
    UdpSocket sender;
    sender.Open();
    sender.Bind (0);
    const auto to = UdpAddress::Pack (0x7f000001u, module.LocalPort());

    DedoridFrame notes;
    notes.Clear();
    notes.voices[0].Start (4242, 52, 52.0f, 80.0f, 0.5f, 0, 2);
    notes.voiceCount = 1;
    std::uint8_t notePacket[NetworkPackets::kMaxNotePacketBytes];
    const int noteLength = NetworkPackets::WriteNotePacket (notes, 1, notePacket);
    DedoridAudioBlock source { 128 };
    std::fill_n (source.MakeMono()->samples, 128, 0.2f);
    std::uint8_t audioPacket[NetworkPackets::kMaxAudioPacketBytes];
    const int audioLength = NetworkPackets::WriteAudioPacket (1, source, audioPacket);

    DedoridAudioBlock block { 128 };
    block.MakeEightChannel();
    block.MakeStereo();
    block.MakeMono();
    DedoridFrame incoming;
    incoming.Clear();
    for (auto _ : state)
    {
        state.PauseTiming();
        sender.SendTo (to, notePacket, noteLength);
        sender.SendTo (to, audioPacket, audioLength);
        notes.voices[0].age = 2; // later packets update the note
        NetworkPackets::WriteNotePacket (notes, 1, notePacket);
        state.ResumeTiming();
        benchmark::DoNotOptimize (module.ProcessAudio (&block, &incoming));
    }
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / 44100.0);
}
BENCHMARK (BM_PlenwireProcessAudio)->Unit (benchmark::kMicrosecond);
} // namespace external_trackers_bench
