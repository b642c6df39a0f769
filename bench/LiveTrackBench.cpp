// The live take: one playback block of a 10,000-note take (real-time factor against the 2.67 ms
// of a 128-sample block at 48 kHz), building the grip dictionary, rating a selection over it,
// and inserting a note into a 100,000-note list.

#include "bench/RealTimeFactor.h"
#include "livetracks/LiveTrack.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace live_track_bench
{
constexpr float kBlockMs = 128.0f / 48000.0f * 1000.0f;

// Inserts notes through a command so that the worker pass publishes them for playback.
class Fill : public LiveTrackCommand
{
public:
    Fill(LiveTrack& t, int count) : track(t), notes(count) {}
    void Undo() override {}
    void Perform() override
    {
        for (int i = 0; i < notes; ++i)
        {
            LiveNote n;
            n.start = n.grid = i * 30;
            n.pitch = 40 + i % 40;
            n.string = i % 6;
            n.length = 20 + i % 100;
            n.velocity = 64;
            track.InsertNote(n);
        }
    }

private:
    LiveTrack& track;
    int notes;
};

void LiveTrackPlaybackBlock(benchmark::State& state)
{
    HandOverReader reader;
    LiveTrack track(reader, false);
    track.Post(std::make_unique<Fill>(track, 10000));
    track.RunPass();
    track.RequestPlay();
    track.ApplyRequestsNow();
    DedoridFrame frame;
    frame.blockMs = kBlockMs;
    for (auto _ : state)
    {
        track.Process(frame);
        benchmark::DoNotOptimize(track.GetOutputFrame().voiceCount);
        if (track.GetPosition() > 300000.0) // past the take: back to its start
        {
            state.PauseTiming();
            track.RequestSeek(0);
            track.ApplyRequestsNow();
            state.ResumeTiming();
        }
    }
    tonvexa::bench::SetRealTimeFactor(state, kBlockMs);
}
BENCHMARK(LiveTrackPlaybackBlock);

void LiveTrackBuildGripDictionary(benchmark::State& state)
{
    for (auto _ : state)
    {
        GripDictionary dictionary;
        LiveTrack::BuildGripDictionary(dictionary);
        benchmark::DoNotOptimize(dictionary.size());
    }
}
BENCHMARK(LiveTrackBuildGripDictionary)->Unit(benchmark::kMillisecond);

void LiveTrackRateSelection(benchmark::State& state)
{
    HandOverReader reader;
    LiveTrack track(reader, false);
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    // A barre F major: six strings, so every grip of the dictionary is compared.
    track.PasteGrip(0, ChordGrip("F", 1, 3, 3, 2, 1, 1));
    track.SetSelection(0, track.Notes().Count());
    for (auto _ : state)
    {
        track.RateSelection();
        benchmark::DoNotOptimize(track.GetSelectedGrip());
    }
}
BENCHMARK(LiveTrackRateSelection);

void LiveTrackInsertInto100000(benchmark::State& state)
{
    LiveNoteList list;
    for (int i = 0; i < 100000; ++i)
    {
        LiveNote n;
        n.start = n.grid = i * 10;
        n.pitch = 40 + i % 40;
        list.InsertNote(n);
    }
    int k = 0;
    for (auto _ : state)
    {
        LiveNote n;
        n.start = n.grid = (k * 7919) % 1000000;
        n.pitch = 60;
        const int at = list.FirstNoteAtOrAfter(n.start, true, false);
        benchmark::DoNotOptimize(list.InsertNote(n));
        state.PauseTiming();
        list.EraseNote(n); // keep the list at 100,000 notes
        ++k;
        benchmark::DoNotOptimize(at);
        state.ResumeTiming();
    }
}
BENCHMARK(LiveTrackInsertInto100000);
} // namespace live_track_bench
