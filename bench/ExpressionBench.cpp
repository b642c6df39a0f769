// One 128-sample block at 48 kHz with six voices through the expression, gain, dynamics and
// mixer paths: Whammy + Harmonics + Unison on a deep block, String Gain on an eight-channel
// block, Dynamics holding eight voices, and the Mixer with its waveform tracking. Real-time
// factor against one block (2.67 ms).

#include "bench/RealTimeFactor.h"
#include "framework/DedoridAudioBlock.h"
#include "modules/audio/MixerModule.h"
#include "modules/audio/effects/DynamicsModule.h"
#include "modules/audio/effects/GainModule.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "tests/ExpressionTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace expression_bench
{
// Times four module paths on synthetic voices and audio, with no engine chain driving them. Each
// benchmark builds its modules, sets parameters and prepares a frame and a block outside the timed
// loop, then calls the modules by hand in the order frame step, audio, observation. SixVoices and
// FillEightChannel supply the shared input, and every result is set against the same block length.
constexpr double kBlockMs = 128.0 / 48.0;

// Returns the frame by value, so each benchmark works on its own copy. The voices get notes 40,
// 45, 50, 55, 60 and 65, and all six are in place before the single StepFrame.
DedoridFrame SixVoices()
{
    DedoridFrame frame;
    frame.Clear();
    frame.blockMs = (float) kBlockMs;
    for (int i = 0; i < 6; ++i)
        tonvexa::test::AddTestVoice (frame, 100 + i, 40 + 5 * i, 60.0f, i);
    tonvexa::test::StepFrame (frame);
    return frame;
}

// Also creates the eight channels, so callers need no other setup. Pair p runs at p + 1 times the
// base step, 0.03 to 0.12 rad per sample for the first channels, so the pairs differ. The phase
// restarts at k = 0, which makes each refill identical.
void FillEightChannel (DedoridAudioBlock& block)
{
    auto* d = block.MakeEightChannel();
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 128; ++k)
        {
            d->pairs[p].first[k] = 0.2f * std::sin (0.03f * (float) (k * (p + 1)));
            d->pairs[p].second[k] = 0.2f * std::cos (0.05f * (float) (k * (p + 1)));
        }
}

void BM_DeepExpressionBlock (benchmark::State& state)
{
    tonvexa::test::ModuleSlotFixture<DeepWhammyModule> whammy;
    tonvexa::test::ModuleSlotFixture<DeepHarmonicsModule> harmonics;
    tonvexa::test::ModuleSlotFixture<DeepUnisonModule> unison;
    auto& w = whammy.Make();
    auto& h = harmonics.Make();
    auto& u = unison.Make();
    whammy.Set (1, 0.75f);
    DedoridFrame frame = SixVoices();
    int contextWord = 0;
    auto* context = reinterpret_cast<ChainContext*> (&contextWord);
    DedoridAudioBlock block { 128 };
    tonvexa::test::MakeMonoBlock (block);
    for (auto _ : state)
    {
        // Each module's Process must yield the frame before its audio call can use it, and that
        // call's returned frame feeds the next module. Unison takes part with its audio call only.
        DedoridFrame* out = w.ProcessAudioBlock (&block, w.Process (&frame), context);
        out = h.ProcessAudioBlock (&block, h.Process (out), context);
        h.ObserveFrame (out);
        benchmark::DoNotOptimize (u.ProcessAudioBlock (&block, out, context));
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_DeepExpressionBlock);

void BM_StringGainEightChannelBlock (benchmark::State& state)
{
    tonvexa::test::ModuleSlotFixture<StringGainModule> fixture;
    auto& m = fixture.Make();
    // Gives the six strings different values, 0.5, 0.55 and so on up to 0.75, rather than one
    // shared setting.
    for (int i = 0; i < 6; ++i)
        fixture.Set (StringGainModule::kFirstStringParameter + i, 0.5f + 0.05f * (float) i);
    DedoridFrame frame = SixVoices();
    DedoridAudioBlock block { 128 };
    FillEightChannel (block);
    for (auto _ : state)
        benchmark::DoNotOptimize (m.ProcessAudio (&block, m.Process (&frame)));
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_StringGainEightChannelBlock);

void BM_DynamicsEightHeldVoices (benchmark::State& state)
{
    tonvexa::test::ModuleSlotFixture<DynamicsModule> fixture;
    auto& m = fixture.Make();
    fixture.Set (3, 0.5f);
    fixture.Set (4, 0.7f);
    DedoridFrame frame;
    frame.Clear();
    frame.blockMs = (float) kBlockMs;
    // With i % 6 the last two voices reuse the values 0 and 1 of the first two.
    for (int i = 0; i < 8; ++i)
        tonvexa::test::AddTestVoice (frame, 200 + i, 40 + 3 * i, 60.0f, i % 6);
    // Takes the new voices in once before timing, then steps the frame, so the loop measures
    // voices already held and not their start.
    m.Process (&frame);
    tonvexa::test::StepFrame (frame);
    for (auto _ : state)
        benchmark::DoNotOptimize (m.Process (&frame));
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_DynamicsEightHeldVoices);

void BM_MixerWithWaveformTracking (benchmark::State& state)
{
    tonvexa::test::HostApiFixture host;
    // The slot number 26 appears in the API, the mixer and both banks below, and has to be the
    // same in all of them.
    SecretModuleAPI slotApi { *host.api, 26 };
    Mixer::MixerModule mixer { slotApi, 26, LoadData {} };
    mixer.Prepare (0, 48000, 128);
    for (int i = 0; i < 7; ++i)
        host.Live()[26][i] = host.Stored()[26][i];
    DedoridFrame frame = SixVoices();
    DedoridAudioBlock block { 128 };
    // The mixer leaves the block in stereo: each iteration refills the eight channels (about a
    // thousand floats, counted in the time).
    for (auto _ : state)
    {
        FillEightChannel (block);
        mixer.ProcessAudio (&block, &frame);
        mixer.ObserveFrame (&frame);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_MixerWithWaveformTracking);
} // namespace expression_bench
