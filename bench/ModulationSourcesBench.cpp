// The modulation sources: one kind of modulator evaluated for 8 voices over a 128-sample block
// (each voice a run of 128 values, as a consumer evaluating per sample asks), one block of the
// "Code" module with 8 voices, and one build of the band-noise table. Real-time factor against
// one 128-sample block at 48 kHz (2.67 ms).

#include "bench/RealTimeFactor.h"
#include "framework/BandNoiseTable.h"
#include "hosting/CodeModule.h"
#include "tests/ModulatorsFixture.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace modulation_sources_bench
{
void BM_ModulatorEvaluate (benchmark::State& state)
{
    tonvexa::test::ModulatorsFixture fixture;
    auto& module = fixture.Make();
    const int item = (int) state.range (0);
    module.GetSelector (0).Set (item);
    fixture.Publish();
    state.SetLabel (ModulatorsModule::Kind (item).label);
    DedoridFrame::Voice voices[8];
    for (int v = 0; v < 8; ++v)
        voices[v].Start (v + 1, 48 + 3 * v, (float) (48 + 3 * v), 40.0f + 8.0f * (float) v, 0.4f, 0, v % 6);
    const ModulationNode& node = fixture.Live()[0];
    float out[128];
    int block = 0;
    for (auto _ : state)
    {
        ++block;
        for (auto& voice : voices)
        {
            node.EvaluateWithNote (&voice, out, 128, block * 128, 48000.0f, (float) block * 0.005f);
            benchmark::DoNotOptimize (out);
        }
    }
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}
BENCHMARK (BM_ModulatorEvaluate)->DenseRange (0, ModulatorsModule::kKindCount - 1);

void BM_CodeModuleBlock (benchmark::State& state)
{
    tonvexa::test::SlotFixture fixture (8);
    CodeModule module (*fixture.api, LoadData {});
    module.SetKind (CodeModule::PianoType);
    fixture.Stored (8)[CodeModule::kSwitchParameter].StoreValue (1.0f);
    fixture.Publish();
    module.Prepare (0, 48000, 128);
    DedoridFrame in;
    in.Clear();
    in.blockMs = 128.0f / 48.0f;
    int next = 1;
    int block = 0;
    for (auto _ : state)
    {
        // Every fourth block one note ends and a new one starts: the fade and the weakest-out
        // paths run with 8 voices.
        if (++block % 4 == 0 && in.voiceCount > 0)
            in.RemoveVoiceAt (0);
        while (in.voiceCount < 8)
        {
            auto& v = in.voices[in.voiceCount++];
            v.Start (next, 40 + next % 40, (float) (40 + next % 40), 90.0f, 0.5f, 0, next % 6);
            ++next;
        }
        benchmark::DoNotOptimize (module.Process (&in));
        for (int i = 0; i < in.voiceCount; ++i)
            in.voices[i].PushValues (0.0f, in.voices[i].pitch.Current(), 80.0f, 0.5f);
    }
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}
BENCHMARK (BM_CodeModuleBlock);

void BM_NoiseTableBuild (benchmark::State& state)
{
    std::vector<float> table (BandNoiseTable::kSize);
    const BandNoiseTable::Harmonic band { 1.0f, 0.001f, 1200.0f };
    for (auto _ : state)
    {
        BandNoiseTable builder (7u);
        builder.Build (44100.0 / 256.0, { &band, 1 }, 1.0f, 1.0f, table.data());
        benchmark::DoNotOptimize (table.data());
    }
}
BENCHMARK (BM_NoiseTableBuild)->Unit (benchmark::kMillisecond);
} // namespace modulation_sources_bench
