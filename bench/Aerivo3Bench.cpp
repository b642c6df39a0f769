// The wind tracker's block: one 128-sample block of a blown phrase through the whole tracking
// pass (mono mix, gain, the 3.2 core, the display), for the lowest notes 40 and 28 at 44.1 and
// 48 kHz. "rt_factor" is the block's real-time budget (2.902 ms at 44.1 kHz, 2.667 ms at 48 kHz)
// over the time per block. Then BM_WholeRoad/aerivo_<case>_<source>_<rate>: the road with the
// wind tracker on its road-test cases, generated blown tones and dry fluidsynth renders (GM
// programs 71 and 73, zero-based).

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/Aerivo3Module.h"
#include "tests/BlownTone.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace aerivo3_bench
{
using tonvexa::test::PluckedNote;

std::vector<PluckedNote> Phrase (double from, double step, int count, double length, double gap)
{
    std::vector<PluckedNote> out;
    double onset = 0.3;
    for (int i = 0; i < count; ++i)
    {
        out.push_back ({ onset, from + step * i, length, 0.5f });
        onset += length + gap;
    }
    return out;
}

void BM_Aerivo3TrackBlock128 (benchmark::State& state)
{
    const int lowest = static_cast<int> (state.range (0));
    const int rate = static_cast<int> (state.range (1));
    tonvexa::test::HostApiFixture host;
    host.api->SetStringNote (0, lowest);
    SecretModuleAPI api { *host.api, 1 };
    Aerivo3Module tracker (api, host.engine.get(), Aerivo3Module::kLowestFrequency, false);
    tracker.StartTracking (rate);
    // Notes from the lowest up in fourths, sounding most of the time.
    const auto audio = tonvexa::test::RenderBlownTones (Phrase (lowest, 5.0, 6, 0.5, 0.05), rate, 3.6);
    const std::size_t blocks = audio.size() / 128;
    DedoridAudioBlock block (128);
    auto* mono = block.MakeMono();
    std::size_t index = 0;
    auto next = [&] {
        if (++index >= blocks)
            index = 0;
        std::copy_n (audio.data() + index * 128, 128, mono->samples);
        block.format = DedoridAudioBlock::Mono;
        return tracker.TrackBlock128 (&block);
    };
    for (int i = 0; i < 16; ++i)
        next();
    for (auto _ : state)
        benchmark::DoNotOptimize (next());
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / rate);
}
BENCHMARK (BM_Aerivo3TrackBlock128)
    ->Args ({ 40, 44100 })
    ->Args ({ 40, 48000 })
    ->Args ({ 28, 44100 })
    ->Args ({ 28, 48000 })
    ->Unit (benchmark::kMicrosecond);
} // namespace aerivo3_bench

// --- the whole road ------------------------------------------------------------------------------------

#include "bench/RoadBenchSupport.h"
#include "tools/harness/RoadScore.h"

#include <juce_core/juce_core.h>

namespace aerivo3_bench
{
std::vector<PluckedNote> Isolated() { return Phrase (40.0, 3.0, 13, 0.4, 0.2); }
std::vector<PluckedNote> Rising() { return Phrase (45.0, 6.0, 5, 0.35, 0.0); }
std::vector<PluckedNote> Falling() { return Phrase (69.0, -6.0, 5, 0.35, 0.0); }

// The host's string-0 note (the wind tracker's lowest note) for the road's processors, through
// the preferences file of the data folder.
void SetLowestNote (int note)
{
    const auto file = juce::File (tonvexa::bench::DataFolder()).getChildFile ("Preferences/tonvexa 3.txt");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("tonvexa 3 : Tonvexa 3\n{\nstring tuning : " + juce::String (note) + ",45,50,55,59,64\n}\n");
}

// The notes as a benchmark score, and their audio: program < 0, the blown-tone generator; else
// fluidsynth, dry, that GM program (zero-based). False (the benchmark skipped) when the render
// failed.
bool RenderScore (benchmark::State& state, const std::vector<PluckedNote>& notes, int program, double rate,
                  const std::string& name, std::vector<tonvexa::bench::ScoreNote>& score, std::vector<float>& audio)
{
    double end = 0.0;
    for (const auto& n : notes)
    {
        score.push_back ({ n.onsetSeconds, n.onsetSeconds + n.durationSeconds, (int) n.midiNote, n.level });
        end = std::max (end, n.onsetSeconds + n.durationSeconds);
    }
    if (program < 0)
    {
        audio = tonvexa::test::RenderBlownTones (notes, rate, end + 0.6);
        return true;
    }
    if (auto error = tonvexa::bench::RenderFluid (score, program, rate, end + 0.6, name, audio); ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return false;
    }
    return true;
}

// program < 0: the blown-tone generator; else fluidsynth, dry, that GM program. The host's
// default lowest note, E2.
void BM_WholeRoadAerivo (benchmark::State& state, std::vector<PluckedNote> (*scoreOf)(), double rate, int program)
{
    std::vector<tonvexa::bench::ScoreNote> score;
    std::vector<float> audio;
    if (! RenderScore (state, scoreOf(), program, rate, "aerivo", score, audio))
        return;
    SetLowestNote (40);
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore result;
    tonvexa::bench::RunWholeRoad (state, audio, rate, tonvexa::bench::WriteRoadPatch ("host 1 : Aerivo 3"),
                                  tonvexa::bench::Truth (score), true, run, result);
}

[[maybe_unused]] const bool registered = []
{
    struct RoadCase
    {
        const char* name;
        std::vector<PluckedNote> (*score)();
    };
    const RoadCase cases[] = { { "isolated", Isolated }, { "rising", Rising }, { "falling", Falling } };
    for (const auto& c : cases)
        for (const auto& [source, program] : { std::pair<const char*, int> { "blown", -1 }, { "gm71", 71 }, { "gm73", 73 } })
            for (const double rate : { 44100.0, 48000.0 })
            {
                const std::string name = std::string ("BM_WholeRoad/aerivo_") + c.name + "_" + source + "_"
                                         + std::to_string ((int) rate);
                benchmark::RegisterBenchmark (name.c_str(), BM_WholeRoadAerivo, c.score, rate, program)
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
            }
    return true;
}();
} // namespace aerivo3_bench

// --- the wind instruments' own scores ------------------------------------------------------------
//
// BM_WholeRoad/aerivo_<instrument>_<rate>: the road with the wind tracker, its lowest note set
// to the instrument's lowest (within the tracker's choice of E1 .. G3), on a score made from the
// instrument's range: single notes from the lowest to the highest in major thirds (0.4 s each,
// 0.2 s apart), a legato run from the middle of the range (semitones, tones and a third up and
// back down, 0.25 s each), and the middle note repeated four times (0.2 s, 0.1 s apart).
// Sources: the blown-tone generator, or fluidsynth renders (dry) of the GM saxophones, clarinet
// and flute. Counters as BM_WholeRoad's, and: F_100ms (onsets within 100 ms), out_per_note
// (notes heard per note played) and extra_per_note (unmatched notes heard per note played).

#include "bench/RoadScore41.h"

namespace aerivo3_bench
{
struct WindInstrument
{
    const char* name;
    int program; // zero-based GM program; < 0: the blown-tone generator
    int lowest, highest;
};

std::vector<PluckedNote> InstrumentScore (const WindInstrument& w)
{
    std::vector<PluckedNote> out;
    double t = 0.3;
    for (int n = w.lowest; n <= w.highest; n += 4)
    {
        out.push_back ({ t, double (n), 0.4, 0.5f });
        t += 0.6;
    }
    t += 0.3;
    const int middle = (w.lowest + w.highest) / 2;
    for (int step : { 0, 1, 2, 4, 5, 7, 5, 4, 2, 1, 0 })
    {
        out.push_back ({ t, double (middle + step), 0.25, 0.5f });
        t += 0.25;
    }
    t += 0.3;
    for (int i = 0; i < 4; ++i)
    {
        out.push_back ({ t, double (middle), 0.2, 0.5f });
        t += 0.3;
    }
    return out;
}

void BM_WholeRoadWind (benchmark::State& state, WindInstrument w, double rate)
{
    std::vector<tonvexa::bench::ScoreNote> score;
    std::vector<float> audio;
    if (! RenderScore (state, InstrumentScore (w), w.program, rate, std::string ("aerivo_") + w.name, score, audio))
        return;
    SetLowestNote (std::clamp (w.lowest, 28, 55));
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore result;
    const auto truth = tonvexa::bench::Truth (score);
    if (! tonvexa::bench::RunWholeRoad (state, audio, rate, tonvexa::bench::WriteRoadPatch ("host 1 : Aerivo 3"), truth,
                                        false, run, result))
        return;
    tonvexa::road::ScoreWindows late;
    late.onsetLate = 0.100;
    const auto within100 = tonvexa::road::ScoreNotes (truth, run.notes, late);
    state.counters["F_100ms"] = within100.f;
    state.counters["out_per_note"] = double (result.played) / double (std::max (result.references, 1));
    state.counters["extra_per_note"] = double (within100.extraPlayed.size()) / double (std::max (result.references, 1));
    std::vector<double> delays;
    for (double l : within100.latencies)
        delays.push_back (1000.0 * l);
    state.counters["lat100_med_ms"] = tonvexa::bench::Percentile (delays, 0.5);
}

[[maybe_unused]] const bool registeredInstruments = []
{
    const WindInstrument instruments[] = {
        { "blown", -1, 40, 76 },       { "soprano_sax", 64, 56, 87 }, { "alto_sax", 65, 49, 80 },
        { "tenor_sax", 66, 44, 75 },   { "baritone_sax", 67, 36, 68 }, { "clarinet", 71, 50, 91 },
        { "flute", 73, 60, 96 },
    };
    for (const auto& w : instruments)
        for (const double rate : { 44100.0, 48000.0 })
        {
            const std::string name = std::string ("BM_WholeRoad/aerivo_") + w.name + "_" + std::to_string ((int) rate);
            benchmark::RegisterBenchmark (name.c_str(), BM_WholeRoadWind, w, rate)->Iterations (1)->Unit (benchmark::kMillisecond);
        }
    return true;
}();
} // namespace aerivo3_bench
