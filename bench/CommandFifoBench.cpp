#include "app/CommandFifo.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace command_fifo_bench
{
struct Empty final : public TonvexaCommand
{
    juce::String Invoke() override { return {}; }
};
} // namespace command_fifo_bench

// One push and one pop: the cost a pusher (the audio thread among them) pays per command.
static void BM_CommandFifoPushPop (benchmark::State& state)
{
    CommandFifo fifo;
    command_fifo_bench::Empty command;
    for (auto _ : state)
    {
        fifo.Push (&command);
        benchmark::DoNotOptimize (fifo.Pop());
    }
}
BENCHMARK (BM_CommandFifoPushPop);

// A push into a full queue, which is refused (the pusher keeps the command).
static void BM_CommandFifoPushFull (benchmark::State& state)
{
    CommandFifo fifo;
    command_fifo_bench::Empty waiting, refused;
    for (uint32_t i = 0; i + 1 < CommandFifo::capacity; ++i)
        fifo.Push (&waiting);
    for (auto _ : state)
        benchmark::DoNotOptimize (fifo.Push (&refused));
    while (fifo.Pop() != nullptr)
    {
    }
}
BENCHMARK (BM_CommandFifoPushFull);
