// One 128-sample block at 48 kHz through the scripted harmonic effects: "Diza Ruvidarav" with one
// and with six sounding voices, and the harmonic engine alone (no script entries) with six.
// Real-time factor against one block (2.67 ms); the difference between one and six voices is
// the cost per voice (eight band-passes, eight followers and the script's voice call per sample).

#include "bench/RealTimeFactor.h"
#include "framework/DedoridAudioBlock.h"
#include "modules/audio/expression/DeepExpressorModule.h"
#include "modules/audio/expression/ScriptedEffect.h"
#include "tests/ExpressionTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace scripted_effect_bench
{
constexpr double kBlockMs = 128.0 / 48.0;

DedoridFrame Voices (int count)
{
    DedoridFrame frame;
    frame.Clear();
    frame.blockMs = (float) kBlockMs;
    for (int i = 0; i < count; ++i)
        tonvexa::test::AddTestVoice (frame, 100 + i, 40 + 5 * i, 60.0f, i);
    tonvexa::test::StepFrame (frame);
    return frame;
}

// Fills the block's mono buffer with a chord-like signal; `phase` runs on between blocks.
void Fill (DedoridAudioBlock& block, int& phase)
{
    MonoBuffer* mono = block.MakeMono();
    for (int i = 0; i < 128; ++i, ++phase)
        mono->samples[i] = 0.2f * std::sin (0.0144f * (float) phase) + 0.1f * std::sin (0.0393f * (float) phase);
}

void BM_DizaBlock (benchmark::State& state)
{
    tonvexa::test::ModuleSlotFixture<DeepExpressorModule> fixture;
    auto& module = fixture.Make();
    module.Prepare (0, 48000, 128);
    module.SetScriptParameterValue (ExpressorScript::Edge, 0.3);
    DedoridFrame frame = Voices ((int) state.range (0));
    DedoridAudioBlock block { 128 };
    block.MakeStereo();
    int phase = 0;
    for (auto _ : state)
    {
        Fill (block, phase);
        benchmark::DoNotOptimize (module.ProcessAudio (&block, &frame));
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_DizaBlock)->Arg (1)->Arg (6);

void BM_HarmonicEngineSixVoices (benchmark::State& state)
{
    ScriptedNHXEffect engine (0);
    engine.PrepareEffect (48000);
    DedoridFrame frame = Voices (6);
    DedoridAudioBlock block { 128 };
    block.MakeStereo();
    int phase = 0;
    for (auto _ : state)
    {
        Fill (block, phase);
        benchmark::DoNotOptimize (engine.ProcessEffect (&block, &frame));
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_HarmonicEngineSixVoices);
} // namespace scripted_effect_bench
