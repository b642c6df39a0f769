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

// A push into a full queue, which moves the oldest command to the discard list (the reader
// deletes it later, on the message thread).
static void BM_CommandFifoPushFull (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto fifo = std::make_unique<CommandFifo>();
        for (uint32_t i = 0; i + 1 < CommandFifo::capacity; ++i)
            fifo->Push (new command_fifo_bench::Empty());
        auto* newest = new command_fifo_bench::Empty();
        state.ResumeTiming();
        fifo->Push (newest);
        state.PauseTiming();
        fifo.reset(); // deletes the queued and the discarded commands
        state.ResumeTiming();
    }
}
BENCHMARK (BM_CommandFifoPushFull);
