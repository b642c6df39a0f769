// Time per call of the grip and shaping code and of the best-path search, all of which run off
// the audio thread: every fingering of a six-string grip, placing six pitches on the neck, one
// search (its 100,000-node pool made and zeroed, then a 200-item list cut into segments), the
// pool alone, and the whole offline voicing walk.

#include "livetracks/BestPathSearch.h"
#include "livetracks/ChordGrip.h"
#include "livetracks/NoteGroup.h"
#include "livetracks/VoicingWalk.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace grip_bench
{
// Every fingering of the open E major grip (six strings).
void GripAllFingerings(benchmark::State& state)
{
    const ChordGrip* e = FindChordGrip("E");
    std::size_t found = 0;
    for (auto _ : state)
    {
        const std::vector<ChordGrip> all = e->AllFingerings();
        found = all.size();
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["fingerings"] = static_cast<double>(found);
}
BENCHMARK(GripAllFingerings);

// The depth-first placement of the six notes of an E major chord on an empty group.
void GroupPlaceSixNotes(benchmark::State& state)
{
    const std::uint8_t pitches[6] = {40, 47, 52, 56, 59, 64};
    const std::uint8_t velocities[6] = {100, 100, 100, 100, 100, 100};
    for (auto _ : state)
    {
        NoteGroup g;
        const bool placed = g.PlaceNotes(pitches, velocities, 6);
        benchmark::DoNotOptimize(placed);
    }
}
BENCHMARK(GroupPlaceSixNotes);

// A list of 200 small integers cut into segments of one to three items whose sums lie near
// 10; the state the annotation passes search over has the same shape.
struct Cut
{
    const std::vector<int>* values = nullptr;
    int first = -1;
    int last = -1;

    bool IsGoal() const { return last == static_cast<int>(values->size()) - 1; }
    bool SameState(const Cut& o) const { return first == o.first && last == o.last; }
    float Estimate(const Cut&) const { return 0.0f; }
    float StepCost(const Cut& next) const
    {
        int sum = 0;
        for (int i = next.first; i <= next.last; ++i)
            sum += (*values)[static_cast<std::size_t>(i)];
        return static_cast<float>((sum - 10) * (sum - 10) + 1);
    }
    void AddSuccessors(BestPathSearch<Cut>& search) const
    {
        for (int length = 1; length <= 3; ++length)
            if (last + length < static_cast<int>(values->size()))
                search.PushSuccessor(Cut{values, last + 1, last + length});
    }
};

void SearchCutOf200(benchmark::State& state)
{
    std::vector<int> values;
    std::uint32_t seed = 7;
    for (int i = 0; i < 200; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        values.push_back(static_cast<int>((seed >> 16) % 9) + 1);
    }
    int steps = 0;
    for (auto _ : state)
    {
        BestPathSearch<Cut> search;
        search.Begin(Cut{&values}, Cut{&values, -2, 199});
        steps = 0;
        while (search.Step() == SearchState::searching)
            ++steps;
        search.ReleasePath();
        benchmark::DoNotOptimize(search.NodesInUse());
    }
    state.counters["steps"] = steps;
    state.counters["pool_bytes"] =
        static_cast<double>(sizeof(BestPathSearch<Cut>::Node)) * BestPathSearch<Cut>::kDefaultPoolSize;
}
BENCHMARK(SearchCutOf200)->Unit(benchmark::kMillisecond);

// The search object alone: its pool made, zeroed and linked, then freed.
void SearchPoolOnly(benchmark::State& state)
{
    for (auto _ : state)
    {
        BestPathSearch<Cut> search;
        benchmark::DoNotOptimize(search.PoolSize());
    }
}
BENCHMARK(SearchPoolOnly)->Unit(benchmark::kMillisecond);

// The whole voicing walk from nothing, counting the voicings it accepts.
void WalkEveryVoicing(benchmark::State& state)
{
    long visited = 0;
    for (auto _ : state)
    {
        visited = 0;
        WalkAllVoicings(StringTuning(), [&visited](const WalkedVoicing&) { ++visited; });
    }
    state.counters["voicings"] = static_cast<double>(visited);
}
BENCHMARK(WalkEveryVoicing)->Unit(benchmark::kMillisecond);
} // namespace grip_bench
