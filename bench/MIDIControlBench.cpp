// One block of the "MIDI Control" module: 32 controller messages queued from a MIDI input,
// then the processor (histories of 128 controllers, latching, learning, pedals), the patch-step
// queues and the frame observation. Real-time factor against one 128-sample block at 48 kHz
// (2.67 ms).

#include "bench/RealTimeFactor.h"
#include "tests/MidiControlFixture.h"

#include <benchmark/benchmark.h>

namespace midi_control_bench
{
void BM_MIDIControlBlock (benchmark::State& state)
{
    tonvexa::test::MidiControlFixture fixture;
    auto& module = fixture.Make();
    DedoridFrame frame;
    frame.AddVoice (TakeNoteId(), 0, 52, 60.0f, 0);
    auto& queue = module.GetProcessor().midiQueue;
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        for (int i = 0; i < 32; ++i)
            queue.TryPush ({ { 0xb0, (std::uint8_t) (1 + (i * 4 + step) % 127), (std::uint8_t) ((step + i) & 127) }, 3 });
        module.ProcessAudio (&fixture.block, &frame);
        module.ObserveFrame (&frame);
    }
    fixture.TakeCommands();
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}
BENCHMARK (BM_MIDIControlBlock);
} // namespace midi_control_bench
