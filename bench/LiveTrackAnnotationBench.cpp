// The annotation step of a live take, which the worker re-runs after every batch of notes or
// edits (poll interval 10 ms): the whole step on generated takes of 200, 2,000 and 10,000
// notes with the passes kept between runs as the worker keeps them, the same with fresh passes
// (each search allocating and zeroing its pool), and the onset grouping and chord segmentation
// alone on 2,000 notes.

#include "livetracks/LiveTrack.h"
#include "livetracks/LiveTrackAnnotators.h"

#include <benchmark/benchmark.h>

#include <random>

namespace live_track_annotation_bench
{
// Strummed chords (six strings within 30 ms) alternating with runs of eight single notes.
void FillTake(LiveTrack& track, int count)
{
    std::mt19937 random(static_cast<unsigned>(count));
    track.Notes().Clear();
    int t = 0;
    while (track.Notes().Count() < count)
    {
        if (random() % 2 == 0)
        {
            for (int s = 0; s < 6 && track.Notes().Count() < count; ++s)
            {
                LiveNote n;
                n.start = n.grid = t + s * 6;
                n.pitch = StandardGuitarNote(s, 2 + static_cast<int>(random() % 3));
                n.length = 40;
                n.velocity = 64;
                track.InsertNote(n);
            }
            t += 600;
        }
        else
            for (int i = 0; i < 8 && track.Notes().Count() < count; ++i, t += 150)
            {
                LiveNote n;
                n.start = n.grid = t;
                n.pitch = 55 + static_cast<int>(random() % 12);
                n.length = 26;
                n.velocity = 64;
                track.InsertNote(n);
            }
    }
    const auto needed = static_cast<std::size_t>(count) + 1;
    track.GroupGrips().resize(needed);
    track.ChordPositions().resize(needed, 0);
}

void LiveTrackAnnotateWhole(benchmark::State& state)
{
    HandOverReader reader;
    LiveTrack track(reader, false);
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    FillTake(track, static_cast<int>(state.range(0)));
    LiveTrackPasses passes;
    for (auto _ : state)
    {
        AnnotateLiveTrack(track, passes);
        benchmark::DoNotOptimize(track.Notes()[0].group);
    }
}
BENCHMARK(LiveTrackAnnotateWhole)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void LiveTrackAnnotateWholeFreshPasses(benchmark::State& state)
{
    HandOverReader reader;
    LiveTrack track(reader, false);
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    FillTake(track, static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        AnnotateLiveTrack(track);
        benchmark::DoNotOptimize(track.Notes()[0].group);
    }
}
BENCHMARK(LiveTrackAnnotateWholeFreshPasses)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);

void LiveTrackGripAnnotator2000(benchmark::State& state)
{
    HandOverReader reader;
    LiveTrack track(reader, false);
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    FillTake(track, 2000);
    GripAnnotator pass;
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.run(track));
}
BENCHMARK(LiveTrackGripAnnotator2000)->Unit(benchmark::kMillisecond);

void LiveTrackChordAnnotator2000(benchmark::State& state)
{
    HandOverReader reader;
    LiveTrack track(reader, false);
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    FillTake(track, 2000);
    AnnotateLiveTrack(track); // groups and grids as the step leaves them
    ChordAnnotator pass;
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.run(track));
}
BENCHMARK(LiveTrackChordAnnotator2000)->Unit(benchmark::kMillisecond);
} // namespace live_track_annotation_bench
