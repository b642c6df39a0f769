// One 128-sample block at 44.1 kHz (2.902 ms) through each grid module, with every cell of the
// playing page active and a six-note chord held, against a transport running at 120 BPM (looping
// every 16 bars): the sequencer's cells alternate soft and loud, so every row strikes at every
// step; the arpeggiator and the shredder draw their rows at every bar start. Time per block, and
// the real-time factor against the block's 2.902 ms.

#include "bench/RealTimeFactor.h"
#include "bench/ScratchDataFolder.h"
#include "modules/midi/ArpeggiatorModule.h"
#include "modules/midi/SequencerModule.h"
#include "modules/midi/ShredderModule.h"
#include "tests/GridModulesFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace grid_modules_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;

// Makes the module, fills page 0 with `value (row, step)`, switches it on and plays blocks.
template <class M, class Value>
void Run (benchmark::State& state, Value value)
{
    const tonvexa::bench::ScratchDataFolder scratch ("tonvexa-grid-bench");
    {
        tonvexa::test::GridDriver d;
        M& module = d.f.template Make<M> (nullptr);
        for (int r = 0; r < M::kRows; ++r)
            for (int s = 0; s < M::kSteps; ++s)
                module.SetEditedCell (0, r, s, value (r, s));
        module.SeedRandom (1);
        d.f.SetParameter (0, 1.0f);
        for (int v = 0; v < 6; ++v)
            d.notes.Strike (7000 + v, 40 + 5 * v, 90.0f, v, 40.1f + 5.0f * (float) v);
        d.Start (0.0);
        for (auto _ : state)
        {
            benchmark::DoNotOptimize (d.Block());
            if (d.beat >= 64.0)
                d.beat -= 64.0;
        }
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
void SequencerFullPageBlock (benchmark::State& state)
{
    Run<SequencerModule> (state, [] (int, int s) { return 1 + s % 2; });
}
BENCHMARK (SequencerFullPageBlock);

void ArpeggiatorFullPageBlock (benchmark::State& state)
{
    Run<ArpeggiatorModule> (state, [] (int, int) { return 1; });
}
BENCHMARK (ArpeggiatorFullPageBlock);

void ShredderFullPageBlock (benchmark::State& state)
{
    Run<ShredderModule> (state, [] (int, int) { return 1; });
}
BENCHMARK (ShredderFullPageBlock);
} // namespace grid_modules_bench
