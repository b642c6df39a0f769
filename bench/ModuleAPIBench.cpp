#include <benchmark/benchmark.h>

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridQueue.h"
#include "app/MotherModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "tests/HostApiFixture.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ExternalModuleProcessor.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "tests/fixtures/GainFixtureModule.h"

#include <cmath>
#include <memory>

namespace module_api_bench
{
// The host API over a real engine and player 0, without a controller.
using Host = tonvexa::test::HostApiFixture;

// Relinking one parameter while every one of the 36 searched slots already holds a link:
// each link checks all 10,000 stored nodes for loops and shared inputs.
void LinkParametersAllSlotsLinked (benchmark::State& state)
{
    Host host;
    for (int s = 0; s < 36; ++s)
        host.api->LinkParameters (s == 35 ? 0 : s + 1, 1, s, 2);
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (host.api->LinkParameters (40, 3 + (i & 7), 36, 2));
        ++i;
    }
}
BENCHMARK (LinkParametersAllSlotsLinked)->Unit (benchmark::kMicrosecond);

// The audio-thread reads of a parameter through the per-module API.
void GetParameterValueThroughSlotApi (benchmark::State& state)
{
    Host host;
    SecretModuleAPI api (*host.api, 12);
    for (auto _ : state)
        benchmark::DoNotOptimize (api.GetParameterValue (0, 3));
}
BENCHMARK (GetParameterValueThroughSlotApi);

// One 128-sample block through the queue, written and read back.
void QueueBlockRoundTrip (benchmark::State& state)
{
    auto queue = MakeDedoridQueue (1);
    float block[128] = {};
    for (auto _ : state)
    {
        queue->Write (block, 128);
        queue->Read (block, 128);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (QueueBlockRoundTrip);

// One 128-sample block at 48 kHz (a period of 2.67 ms) through a module processor's frame and
// audio steps: the fixture's gain module from its library, or the same class built into the
// program. The difference is the cost of calling across the library boundary.
enum class GainFrom
{
    Library,
    Program
};

template <GainFrom from>
void ModuleProcessAudio (benchmark::State& state)
{
    constexpr int slot = 12;
    Host host;
    std::unique_ptr<ModuleHostProcessor> processor;
    if constexpr (from == GainFrom::Library)
    {
#ifdef TONVEXA_FIXTURE_GAIN
        auto external = std::make_unique<ExternalModuleProcessor> (*host.api, TONVEXA_FIXTURE_GAIN, slot);
        const auto error = external->Open (LoadData());
        if (! error.empty())
        {
            state.SkipWithError (error.c_str());
            return;
        }
        processor = std::move (external);
#else
        state.SkipWithError ("the fixture library is built with the tests");
        return;
#endif
    }
    else
    {
        processor = std::make_unique<ModuleHostProcessor> (*host.api, "Gain", slot);
        processor->AttachModule (new gain_fixture::GainModule (processor->api, nullptr));
    }
    processor->PrepareToRun (48000, 128);
    host.Live()[slot][gain_fixture::kGainParameter].StoreValue (0.5f);
    DedoridAudioBlock block (128);
    block.format = DedoridAudioBlock::Mono;
    block.mono = new MonoBuffer;
    block.mono->sampleCount = 128;
    for (int i = 0; i < 128; ++i)
        block.mono->samples[i] = 0.25f * std::sin (0.06f * (float) i);
    DedoridFrame frame;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (processor->ProcessAudio (block, processor->ProcessFrame (&frame), nullptr));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations());
}

void BM_ExternalModuleProcessAudio (benchmark::State& state) { ModuleProcessAudio<GainFrom::Library> (state); }
void BM_BuiltInModuleProcessAudio (benchmark::State& state) { ModuleProcessAudio<GainFrom::Program> (state); }
BENCHMARK (BM_ExternalModuleProcessAudio);
BENCHMARK (BM_BuiltInModuleProcessAudio);
} // namespace module_api_bench
