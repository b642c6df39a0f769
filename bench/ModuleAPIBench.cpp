#include <benchmark/benchmark.h>

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridQueue.h"
#include "app/MotherModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "tests/HostApiFixture.h"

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
} // namespace module_api_bench
