// One 128-sample block at 48 kHz through the MIDI troubleshooter: six MPE voices bending,
// pressing and brightening, converted to MIDI and read back into the display values. The
// real-time factor is against the block's 2.67 ms.

#include "bench/RealTimeFactor.h"
#include "tests/MIDITroubleshootFixture.h"

#include <benchmark/benchmark.h>

namespace midi_troubleshoot_bench
{
using tonvexa::test::MIDITroubleshootFixture;

void BM_MIDITroubleshoot_Block (benchmark::State& state)
{
    MIDITroubleshootFixture f;
    auto& module = f.Make();
    f.Stored()[4].levelA = f.Stored()[4].levelC = 1.0f; // CC 74 follows the brightness
    f.Publish();
    DedoridFrame frame;
    MIDITroubleshootFixture::SixBendingStrings (frame, 0);
    f.Run (frame);
    int step = 0;
    for (auto _ : state)
    {
        MIDITroubleshootFixture::SixBendingStrings (frame, ++step);
        benchmark::DoNotOptimize (f.Run (frame));
        benchmark::DoNotOptimize (module.Shown (1).bend);
    }
    state.SetItemsProcessed (state.iterations());
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}
BENCHMARK (BM_MIDITroubleshoot_Block);
} // namespace midi_troubleshoot_bench
