// Time per call of the track operations, none of which runs on the audio thread: annotating a
// 64-bar track of chords and single notes (grips, fingers, roots), quantizing it, finding the
// repeated bars of a 64-bar track, and pinning a bar of a three-track song of 64 bars.

#include "livetracks/Song.h"
#include "livetracks/Track.h"
#include "livetracks/TrackAnnotators.h"
#include "livetracks/TrackPin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace track_bench
{
using Frets = std::vector<std::pair<int, int>>;

constexpr int kBars = 64;
constexpr int kBarLength = 2000; // ms

// Open and barre chords of a pop progression, and single notes in the second position.
const std::vector<Frets> kChords{
    {{1, 3}, {2, 2}, {3, 0}, {4, 1}, {5, 0}},                 // C
    {{0, 3}, {1, 2}, {2, 0}, {3, 0}, {4, 0}, {5, 3}},         // G
    {{1, 0}, {2, 2}, {3, 2}, {4, 1}, {5, 0}},                 // A minor
    {{0, 1}, {1, 3}, {2, 3}, {3, 2}, {4, 1}, {5, 1}},         // F barre
    {{0, 0}, {1, 2}, {2, 2}, {3, 0}, {4, 0}, {5, 0}},         // E minor
    {{2, 0}, {3, 2}, {4, 3}, {5, 2}},                         // D
};
const Frets kMelody{{3, 2}, {3, 4}, {4, 3}, {4, 5}, {5, 3}, {4, 3}, {3, 4}, {2, 5}};

NoteGroup Group(int time, float position, const Frets& frets)
{
    NoteGroup g;
    g.time = time;
    g.position = position;
    for (const auto& [string, fret] : frets)
    {
        StringPosition p(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret));
        p.velocity = 96;
        g.AddCopy(p);
    }
    return g;
}

NoteGroup Marker(int time, int bar)
{
    NoteGroup g;
    g.kind = NoteGroup::kBarMarker;
    g.time = time;
    g.root = static_cast<std::uint16_t>(bar);
    g.quality = 4;
    return g;
}

// 64 bars, each a chord on beats 1 and 3 and single notes on the off-beats (577 groups), or,
// with repeats, the same four-bar phrase over and over.
void Fill(Track& track, bool repeating)
{
    for (int bar = 0; bar < kBars; ++bar)
    {
        const int start = bar * kBarLength;
        const int phrase = repeating ? bar % 4 : bar;
        track.InsertGroup(Marker(start, bar));
        for (int k = 0; k < 2; ++k)
        {
            const float chordAt = 0.5f * static_cast<float>(k);
            const auto& chord = kChords[static_cast<std::size_t>(phrase * 2 + k) % kChords.size()];
            track.InsertGroup(Group(start + static_cast<int>(std::lround(chordAt * kBarLength)), chordAt, chord));
            for (int n = 1; n < 4; ++n)
            {
                const float at = chordAt + 0.125f * static_cast<float>(n);
                const auto& note = kMelody[static_cast<std::size_t>(phrase * 3 + k * 4 + n) % kMelody.size()];
                track.InsertGroup(Group(start + static_cast<int>(std::lround(at * kBarLength)), at, {note}));
            }
        }
    }
    track.InsertGroup(Marker(kBars * kBarLength, kBars)); // the end of the last bar
}

void CopyGroups(const Track& from, Track& to)
{
    to.groups.clear(true);
    for (const NoteGroup* g : from.groups)
        to.AppendGroup(*g);
}

void AnnotateTrack64Bars(benchmark::State& state)
{
    Track source(120);
    Fill(source, false);
    Track track(120);
    bool annotated = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        CopyGroups(source, track); // fresh: no grips, no fingers
        state.ResumeTiming();
        annotated = AnnotateTrack(track, false, false, false);
        benchmark::DoNotOptimize(annotated);
    }
    state.counters["groups"] = source.groups.size();
    state.counters["grips"] = track.grips.size();
    state.counters["annotated"] = annotated ? 1 : 0;
}
BENCHMARK(AnnotateTrack64Bars)->Unit(benchmark::kMillisecond);

void QuantizeTrack64Bars(benchmark::State& state)
{
    Track source(120);
    Fill(source, false);
    Track track(120);
    for (auto _ : state)
    {
        state.PauseTiming();
        CopyGroups(source, track);
        state.ResumeTiming();
        track.Quantize();
        benchmark::DoNotOptimize(track.groups.size());
    }
    state.counters["groups_out"] = track.groups.size();
}
BENCHMARK(QuantizeTrack64Bars)->Unit(benchmark::kMicrosecond);

void FindRepeatedBars64Bars(benchmark::State& state)
{
    Track track(120);
    Fill(track, true);
    std::size_t found = 0;
    for (auto _ : state)
    {
        Track::BarClusters clusters;
        track.FindRepeatedBars(clusters);
        found = clusters.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["clusters"] = static_cast<double>(found);
}
BENCHMARK(FindRepeatedBars64Bars)->Unit(benchmark::kMicrosecond);

// Pins bar 40 of the first track (bars 10 and 50 pinned, so both stretches run) a little later
// and, untimed, takes it back.
void PinBarThreeTracks64Bars(benchmark::State& state)
{
    Song song;
    for (int t = 0; t < 3; ++t)
        Fill(*song.NewTrack(120), false);
    Track& track = *song.tracks[0];
    const auto markerOf = [&track](int bar) {
        for (int i = 0; i < track.groups.size(); ++i)
            if (track.groups[i]->kind == NoteGroup::kBarMarker && bar-- == 0)
                return i;
        return -1;
    };
    track.Pin(markerOf(10), 10 * kBarLength);
    track.Pin(markerOf(50), 50 * kBarLength);
    const int bar40 = markerOf(40);
    bool pinned = false;
    for (auto _ : state)
    {
        pinned = track.Pin(bar40, 40 * kBarLength + 300);
        benchmark::DoNotOptimize(pinned);
        state.PauseTiming();
        song.history.back()->Undo();
        song.history.pop_back();
        state.ResumeTiming();
    }
    state.counters["pinned"] = pinned ? 1 : 0;
}
BENCHMARK(PinBarThreeTracks64Bars)->Unit(benchmark::kMicrosecond);
} // namespace track_bench
