// The network sender's block: 16 voices and an eight-channel 128-sample block at 48 kHz, sent
// as a note packet (1800 bytes) and an audio packet (1544 bytes) to a loopback receiver that
// drains nothing (datagrams past its buffer are dropped by the system). "rt_factor" is the
// block's real-time budget (2.667 ms) over the time per block. The second case builds both
// packets without sending them.

#include "framework/DedoridAudioBlock.h"
#include "framework/NetworkPackets.h"
#include "framework/SecretModuleAPI.h"
#include "framework/UdpSocket.h"
#include "modules/midi/NetworkModule.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace network_sender_bench
{
void FillVoices (DedoridFrame& frame)
{
    frame.Clear();
    for (int v = 0; v < DedoridFrame::kMaxVoices; ++v)
    {
        frame.AddVoice (100 + v, v % 6, 40 + v, 60.0f, 0);
        frame.voices[v].PushValues (40.1f + v, 40.1f + v, 60.0f, 0.5f);
    }
}

void FillBlock (DedoridAudioBlock& block)
{
    auto* data = block.MakeEightChannel();
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 128; ++i)
            EightChannelSamples (*data, c)[i] = 0.5f * std::sin (0.05f * (float) (i + 10 * c));
}

void BM_NetworkSendBlock (benchmark::State& state)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 3 };
    UdpSocket receiver;
    receiver.Open();
    receiver.Bind (0);
    NetworkModule module (api, receiver.LocalPort());
    DedoridFrame frame;
    FillVoices (frame);
    DedoridAudioBlock block (128);
    FillBlock (block);
    module.ObserveFrame (&frame);
    for (auto _ : state)
        benchmark::DoNotOptimize (module.ProcessAudio (&block, &frame));
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / 48000.0);
}
BENCHMARK (BM_NetworkSendBlock)->Unit (benchmark::kMicrosecond);

void BM_NetworkBuildPackets (benchmark::State& state)
{
    DedoridFrame frame;
    FillVoices (frame);
    DedoridAudioBlock block (128);
    FillBlock (block);
    std::array<std::uint8_t, NetworkPackets::kMaxNotePacketBytes> notes {};
    std::array<std::uint8_t, NetworkPackets::kMaxAudioPacketBytes> audio {};
    std::uint32_t number = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (NetworkPackets::WriteNotePacket (frame, number, notes.data()));
        benchmark::DoNotOptimize (NetworkPackets::WriteAudioPacket (number++, block, audio.data()));
        benchmark::ClobberMemory();
    }
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / 48000.0);
}
BENCHMARK (BM_NetworkBuildPackets)->Unit (benchmark::kMicrosecond);
} // namespace network_sender_bench
