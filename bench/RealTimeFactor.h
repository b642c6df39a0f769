#pragma once

#include <benchmark/benchmark.h>

namespace tonvexa::bench
{
// Sets the "rt_factor" counter: the real-time budget of one iteration (the audio it processes,
// in milliseconds) over the time one iteration took.
inline void SetRealTimeFactor (benchmark::State& state, double budgetMs)
{
    state.counters["rt_factor"] = benchmark::Counter (budgetMs / 1000.0 * static_cast<double> (state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
} // namespace tonvexa::bench
