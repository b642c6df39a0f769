// One block of "MIDI Device" (64 queued messages: notes keeping 8 voices held and controller
// moves, then voices, histories, learning and the merge) and one of "Audio Device" (the fake
// device's queue read, gain not 1, the level). Real-time factor against one 128-sample block at
// 48 kHz (2.67 ms).

#include "bench/RealTimeFactor.h"
#include "tests/AudioDeviceFixture.h"
#include "tests/MidiDeviceFixture.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace device_modules_bench
{
void BM_MIDIDeviceBlock (benchmark::State& state)
{
    tonvexa::test::MidiDeviceFixture fixture;
    auto& module = fixture.Make();
    auto& queue = module.GetProcessor().midiQueue;
    DedoridFrame upstream;
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        for (int i = 0; i < 8; ++i)
        {
            const auto key = (std::uint8_t) (40 + (step + i) % 24);
            queue.TryPush ({ { 0x80, (std::uint8_t) (40 + (step + i + 23) % 24), 0 }, 3 });
            queue.TryPush ({ { 0x90, key, 100 }, 3 });
        }
        for (int i = 0; i < 48; ++i)
            queue.TryPush ({ { 0xb0, (std::uint8_t) (1 + (i * 3 + step) % 127), (std::uint8_t) ((step + i) & 127) }, 3 });
        const auto* out = module.Process (&upstream);
        module.ObserveFrame (out);
        benchmark::DoNotOptimize (out);
    }
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}
BENCHMARK (BM_MIDIDeviceBlock);

void BM_AudioDeviceBlock (benchmark::State& state)
{
    tonvexa::test::AudioDeviceFixture fixture;
    auto& module = fixture.Make();
    fixture.SetParameter (1, 0.7f);
    module.SetAudioInputDevice ("Line In"); // the fake device fills the queue from its own thread
    DedoridAudioBlock block (128);
    block.MakeMono();
    for (auto _ : state)
    {
        module.ProcessAudio (&block, nullptr);
        benchmark::DoNotOptimize (block.mono->samples[0]);
    }
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}
BENCHMARK (BM_AudioDeviceBlock);
} // namespace device_modules_bench
