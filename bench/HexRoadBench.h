#pragma once

// Benchmarks shared by the hexaphonic trackers: one tracker block of the six open strings sounding
// together (plucked strings, one per channel with -30 dB crosstalk), and the whole road on the
// road-test cases (BM_WholeRoad/<prefix>_<case>_<source>_<rate>), with generated plucks and dry
// fluidsynth renders (GM programs 24 to 27, zero-based: nylon and steel string, jazz and clean
// electric guitar; one render per string); besides BM_WholeRoad's counters the onsets within
// 100 ms (AddWideOnsetCounters).

#include "framework/DedoridAudioBlock.h"
#include "tests/HexPlucks.h"
#include "tools/harness/RoadScore.h"

#include "bench/RealTimeFactor.h"
#include "bench/RoadBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tonvexa::bench
{
// Times `track` (the tracker's own block analysis) on `Block`-sample eight-channel blocks of
// the chord's first 0.6 s, over and over after it has started; "rt_factor" is the block's
// real-time budget over the time per block.
template <int Block, typename Track>
void TimeHexTrackerBlocks (benchmark::State& state, int rate, Track&& track)
{
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsThenChord(), rate);
    const auto first = static_cast<std::size_t> (tonvexa::test::HexChordOnset() * rate) / Block;
    const auto last = first + static_cast<std::size_t> (0.6 * rate) / Block;
    DedoridAudioBlock block (Block);
    auto* data = block.MakeEightChannel();
    std::size_t index = first - 4;
    auto next = [&] {
        if (++index >= last)
            index = first + 8;
        for (int c = 0; c < 8; ++c)
            std::copy_n (channels[(std::size_t) c].data() + index * Block, Block, EightChannelSamples (*data, c));
        return track (&block);
    };
    for (int i = 0; i < 16; ++i)
        next();
    for (auto _ : state)
        benchmark::DoNotOptimize (next());
    SetRealTimeFactor (state, Block * 1000.0 / rate);
}

// program < 0: the plucked-string generator; else fluidsynth, dry, that GM program, one render
// per string channel.
inline void BM_WholeRoadHexTracker (benchmark::State& state, std::vector<tonvexa::test::HexNote> (*scoreOf)(),
                                    double rate, int program, std::string prefix, std::string trackerLine)
{
    const auto notes = scoreOf();
    std::vector<tonvexa::road::ReferenceNote> truth;
    double end = 0.0;
    for (const auto& n : notes)
    {
        truth.push_back ({ n.note.onsetSeconds, n.note.onsetSeconds + n.note.durationSeconds, n.note.midiNote });
        end = std::max (end, n.note.onsetSeconds + n.note.durationSeconds);
    }
    std::vector<std::vector<float>> channels;
    if (program < 0)
        channels = tonvexa::test::RenderHexChannels (notes, rate);
    else
    {
        std::vector<std::vector<float>> strings (6);
        for (int s = 0; s < 6; ++s)
        {
            std::vector<ScoreNote> own;
            for (const auto& n : notes)
                if (n.string == s)
                    own.push_back ({ n.note.onsetSeconds, n.note.onsetSeconds + n.note.durationSeconds,
                                     (int) n.note.midiNote, n.note.level });
            if (own.empty())
            {
                strings[(size_t) s].assign ((size_t) ((end + 0.6) * rate), 0.0f);
                continue;
            }
            if (auto error = RenderFluid (own, program, rate, end + 0.6,
                                                           prefix + "_gm" + std::to_string (program) + "_string"
                                                               + std::to_string (s),
                                                           strings[(size_t) s]);
                ! error.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
        }
        channels = tonvexa::test::MixHexChannels (strings);
    }
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore score;
    if (RunWholeRoad (state, channels, rate, WriteRoadPatch (trackerLine), truth, program < 0, run, score))
        AddWideOnsetCounters (state, truth, run.notes);
}

// Registers BM_WholeRoad/<prefix>_<case>_<source>_<rate> for a patch with `trackerLine`.
inline bool RegisterHexRoadBenchmarks (const std::string& prefix, const std::string& trackerLine)
{
    struct RoadCase
    {
        const char* name;
        std::vector<tonvexa::test::HexNote> (*score)();
    };
    const RoadCase cases[] = { { "singles", tonvexa::test::HexOpenStringsOneByOne },
                               { "chord", tonvexa::test::HexOpenStringsTogether },
                               { "e3", tonvexa::test::HexE3OnStrings1And2 } };
    // program < 0: the generator's plucks; else that GM program rendered by fluidsynth.
    const std::pair<const char*, int> sources[] = { { "pluck", -1 }, { "gm24", 24 }, { "gm25", 25 },
                                                    { "gm26", 26 }, { "gm27", 27 } };
    for (const auto& c : cases)
        for (const auto& [source, program] : sources)
            for (const double rate : { 44100.0, 48000.0 })
            {
                const std::string name = "BM_WholeRoad/" + prefix + "_" + c.name + "_" + source + "_"
                                         + std::to_string ((int) rate);
                benchmark::RegisterBenchmark (name.c_str(), BM_WholeRoadHexTracker, c.score, rate, program, prefix,
                                              trackerLine)
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
            }
    return true;
}
} // namespace tonvexa::bench
