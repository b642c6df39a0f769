// The generator instruments and the two ladder filter modules, one 128-sample block at 44.1 kHz
// (2.902 ms of audio): "Test Synth" with six held voices, the generator base's own cost with
// eight held constant voices (the most notes the semitone quantiser starts at once), "VA Ladder"
// and "RADU Rizoro" on a stereo block; plus the 64-table build of "Test Synth", reported in
// seconds. "rt_factor" is the block's duration over the time per block.

#include "bench/RealTimeFactor.h"
#include "modules/synth/BaseMOD.h"
#include "modules/synth/StringsModule.h"
#include "modules/synth/VALadderModule.h"
#include "modules/synth/WernerMoogModule.h"
#include "tests/SynthFilterFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace generator_synth_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;

class ConstantVoice final : public BaseMOD::GeneratorVoice
{
public:
    void SetParameters (const DedoridFrame::Voice*, double, int, int, float, float, float, float) noexcept override {}
    void RenderSample (float* out, double, double) noexcept override { out[0] = out[1] = 0.0f; }
    void RenderBlock (const DedoridFrame::Voice*, StereoBuffer& buffer, const float* level, const float*,
                      int count) noexcept override
    {
        for (int i = 0; i < count; ++i)
            buffer.left[i] = buffer.right[i] = level[i];
    }
    void Restart (const DedoridFrame::Voice&) noexcept override {}
};

class ConstantMOD final : public BaseMOD
{
public:
    explicit ConstantMOD (ModuleAPI& api) : BaseMOD (api, false, 0) { MakeVoicePool(); }
    std::unique_ptr<GeneratorVoice> CreateVoice (const DedoridFrame::Voice&) override
    {
        return std::make_unique<ConstantVoice>();
    }
};

template <class M>
void HeldVoices (benchmark::State& state, int voices)
{
    tonvexa::test::SynthFilterFixture f;
    auto& m = f.Make<M>();
    m.Prepare (0, 44100, 128);
    if constexpr (std::is_same_v<M, StringsModule>)
        m.WaitForTables (44100.0, 60000);
    for (int v = 0; v < voices; ++v)
        f.script.Strike (v + 1, 40 + 5 * v, 100.0f);
    f.Run();
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        f.script.Next();
        for (int v = 0; v < voices; ++v)
            f.script.Glide (v + 1, (float) (40 + 5 * v) + 0.2f * std::sin (0.05f * (float) (step + 7 * v)));
        benchmark::DoNotOptimize (f.Run());
        benchmark::ClobberMemory();
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}

void BM_TestSynthSixVoices (benchmark::State& state)
{
    HeldVoices<StringsModule> (state, 6);
}
BENCHMARK (BM_TestSynthSixVoices);

void BM_GeneratorBaseEightVoices (benchmark::State& state)
{
    HeldVoices<ConstantMOD> (state, 8);
}
BENCHMARK (BM_GeneratorBaseEightVoices);

template <class M>
void StereoFilter (benchmark::State& state)
{
    tonvexa::test::SynthFilterFixture f;
    auto& m = f.Make<M>();
    m.Prepare (0, 44100, 128);
    int step = 0;
    for (auto _ : state)
    {
        auto& s = f.Stereo();
        for (int i = 0; i < 128; ++i)
            s.left[i] = s.right[i] = 0.3f * std::sin (0.03f * (float) (step * 128 + i));
        ++step;
        benchmark::DoNotOptimize (f.Run());
        benchmark::ClobberMemory();
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}

void BM_VALadderStereo (benchmark::State& state)
{
    StereoFilter<VALadderModule> (state);
}
BENCHMARK (BM_VALadderStereo);

void BM_RaduRizoroStereo (benchmark::State& state)
{
    StereoFilter<WernerMoogModule> (state);
}
BENCHMARK (BM_RaduRizoroStereo);

// The 64 wavetables of one rate (a rate no other benchmark holds, so each run builds).
void BM_TestSynthTableBuild (benchmark::State& state)
{
    double rate = 32000.0;
    for (auto _ : state)
    {
        auto tables = StringsTableSet::Acquire (rate);
        benchmark::DoNotOptimize (tables.get());
        rate += 1.0;
    }
}
BENCHMARK (BM_TestSynthTableBuild)->Unit (benchmark::kSecond)->Iterations (1);
} // namespace generator_synth_bench
