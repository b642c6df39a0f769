// The whole road: a 41-note score through the processor a VST3 host creates, the tracker, a
// chain and MIDI output to the host, in host blocks of 128 samples, by the harness's own road
// as an offline render (the processor's non-realtime flag set: modules wait for their workers
// within the block, so the notes do not depend on the machine's speed).
//
// Files, one benchmark each (BM_WholeRoad/<file>):
//   pluck_44100, pluck_48000  the score as Karplus-Strong strings, damped with a 15 ms time
//                             constant at each note's end; scored with note-offs too
//   bright_44100,             the same with bright strings (PluckTone::Bright: a noise burst
//   bright_48000              through the pick-position comb, 3 s decay, upper harmonics as
//                             strong and long-lived as the note)
//   gm27_44100, gm26_44100,   the score's MIDI file rendered dry by fluidsynth with Debian's
//   gm25_44100, gm24_44100    FluidR3 GM soundfont, GM programs 27, 26, 25 and 24 (zero-based:
//   (and the same _48000)     clean, jazz, steel and nylon guitar); these ring past their
//                             note-offs, so only onsets are scored. Skipped when fluidsynth or
//                             the soundfont is missing.
//   singles_44100,            49 single plucks E2 to E6 (Karplus-Strong strings, 0.4 s each,
//   singles_48000             0.1 s apart); scored with note-offs too
//   pluck_44100_live          pluck_44100 with live rules (nothing waits; the harness drains
//                             the trackers' workers after each host block instead)
//
// Counters: onset-only precision, recall and F (onset 10 ms before to 50 ms after, pitch
// within 50 cents); F with offsets (note-off 30 ms before to 300 ms after the note's end);
// F_100ms, lat100_med_ms and heard_per_note (F and median latency with onsets up to 100 ms
// late, and the notes heard per note played); median and 95th-percentile latency in ms (end of
// the host block holding the note-on minus the true onset), over all matched notes and over those below D3; CPU seconds of the whole
// process (all threads) per second of audio and its inverse, the render speed; audio-thread allocations per host block after
// the first second (mean and largest, and how many blocks were counted; the goal is 0). The
// label counts the extra note-ons by their interval to the played note (ExtraNotesLabel).
#include "bench/RoadBenchSupport.h"
#include "bench/RoadScore41.h"
#include "tests/PluckedString.h"
#include "tools/harness/HarnessRoad.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace end_to_end_bench
{
constexpr double dampingSeconds = 0.015; // a plucked string's time constant after its note ends

// The extra (unmatched) note-ons by their interval in semitones to the played note they most
// likely came from: of the notes struck up to 200 ms before them (and not ended more than 0.5 s
// earlier), the one closest in pitch. 0 is a note heard late or twice; +12, +19 are harmonics
// reported as notes, -12, -19 notes whose harmonic was played. As "extra -19 x2, 0 x5, +12".
std::string ExtraNotesLabel (const std::vector<tonvexa::road::ReferenceNote>& truth,
                             const std::vector<tonvexa::road::PlayedNote>& heard, const std::vector<int>& extra)
{
    std::map<int, int> intervals;
    for (int j : extra)
    {
        const auto& note = heard[(size_t) j];
        int interval = 999;
        for (const auto& r : truth)
            if (r.onset >= note.on - 0.2 && r.onset <= note.on + 0.010 && note.on <= r.end + 0.5)
            {
                const int i = (int) std::lround (note.pitch - r.pitch);
                if (std::abs (i) < std::abs (interval))
                    interval = i;
            }
        if (interval != 999)
            ++intervals[interval];
    }
    std::string label;
    for (const auto& [interval, count] : intervals)
        label += (label.empty() ? "extra" : ",") + std::string (interval > 0 ? " +" : " ") + std::to_string (interval)
                 + (count > 1 ? " x" + std::to_string (count) : "");
    return label;
}

std::vector<float> RenderPlucks (double rate, tonvexa::test::PluckTone tone = tonvexa::test::PluckTone::Picked)
{
    std::vector<tonvexa::test::PluckedNote> plucks;
    for (const auto& note : tonvexa::bench::Score41())
        plucks.push_back ({ note.onset, (double) note.pitch, note.end - note.onset, note.level, dampingSeconds, tone });
    return tonvexa::test::RenderPluckedStrings (plucks, rate, tonvexa::bench::Score41Seconds());
}

// Single plucks E2 to E6 (49 notes), 0.4 s each, 0.1 s apart, damped 60 dB in 50 ms, as the
// end-to-end tests pluck them: the reference notes and the audio.
std::vector<float> RenderSingles (double rate, std::vector<tonvexa::road::ReferenceNote>& truth)
{
    std::vector<tonvexa::test::PluckedNote> plucks;
    double t = 0.2;
    for (int note = 40; note <= 88; ++note, t += 0.5)
    {
        plucks.push_back ({ t, (double) note, 0.4, 0.5f });
        truth.push_back ({ t, t + 0.4, (double) note });
    }
    return tonvexa::test::RenderPluckedStrings (plucks, rate, t + 0.5);
}

constexpr int singlesFile = -2;
constexpr int brightFile = -3;

// program -1: the Karplus-Strong file at `rate`; brightFile: the same with bright strings;
// singlesFile: the single plucks; else
// fluidsynth with that GM program. `offline` false: the road with live rules (modules never
// wait for their workers).
void BM_WholeRoad (benchmark::State& state, double rate, int program, bool offline)
{
    auto truth = tonvexa::bench::Truth (tonvexa::bench::Score41());
    std::vector<float> audio;
    if (program == singlesFile)
    {
        truth.clear();
        audio = RenderSingles (rate, truth);
    }
    else if (program == brightFile)
        audio = RenderPlucks (rate, tonvexa::test::PluckTone::Bright);
    else if (program < 0)
        audio = RenderPlucks (rate);
    else if (auto error = tonvexa::bench::RenderFluid (tonvexa::bench::Score41(), program, rate, tonvexa::bench::Score41Seconds(),
                                                        "score41_gm" + std::to_string (program), audio);
             ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore result;
    if (tonvexa::bench::RunWholeRoad (state, audio, rate, tonvexa::bench::WriteRoadPatch(), truth, program < 0, run, result,
                                      offline))
    {
        state.SetLabel (ExtraNotesLabel (truth, run.notes, result.extraPlayed));
        tonvexa::bench::AddWideOnsetCounters (state, truth, run.notes);
    }
}

// The same score through the road driven as a host drives it (the road's host-like mode): the
// audio on a thread of its own at real-time pace, automation from a third thread, the patch
// reloaded at a third of the run and the audio device switched (host blocks 128 -> 256) at two
// thirds. Counters: the audio thread's longest processBlock over the run and after its first
// second, against the period of a 128-sample block (2.9 ms at 44.1 kHz), the blocks that took
// longer than their period, and the audio thread's allocations, frees and blocking calls after
// the first second (the goal is 0); F as in BM_WholeRoad. The block times are wall times (a
// preempted audio thread shows); worst_block_cpu_ms is the audio thread's own CPU time in its
// costliest block. Real time: it lasts as long as the score.
void BM_HostLikeRoad (benchmark::State& state)
{
    constexpr double rate = 44100.0;
    const auto truth = tonvexa::bench::Truth (tonvexa::bench::Score41());
    const auto audio = RenderPlucks (rate);
    const double seconds = (double) audio.size() / rate;
    tonvexa::road::RoadOptions options;
    options.rate = rate;
    options.block = 128;
    options.patch = tonvexa::bench::WriteRoadPatch();
    options.hostLike.enabled = true;
    options.hostLike.reloadAtSeconds = seconds / 3.0;
    options.hostLike.switchAtSeconds = 2.0 * seconds / 3.0;
    options.hostLike.switchBlock = 256;
    tonvexa::road::RoadRun run;
    for (auto _ : state)
        run = tonvexa::road::RunRoad (audio, options);
    if (! run.error.empty() || ! run.patchLoaded)
    {
        state.SkipWithError (("road not run: " + run.error + " " + run.patchMessage).c_str());
        return;
    }
    const auto& thread = run.audioThread;
    state.counters["worst_block_ms"] = thread.worstBlockMs;
    state.counters["worst_block_at_s"] = thread.worstBlockAtSeconds;
    state.counters["worst_block_cpu_ms"] = thread.worstBlockCpuMs;
    state.counters["worst_after_1s_ms"] = thread.worstCountedBlockMs;
    state.counters["period_ms"] = thread.periodMs;
    state.counters["late_blocks"] = (double) thread.lateBlocks;
    state.counters["allocs"] = (double) thread.allocations;
    state.counters["frees"] = (double) thread.frees;
    state.counters["waits"] = (double) thread.waits;
    state.counters["counted_blocks"] = (double) thread.countedBlocks;
    state.counters["F"] = tonvexa::road::ScoreNotes (truth, run.notes).f;
    state.counters["cpu_per_audio_s"] = run.cpuSeconds / run.audioSeconds;
}

[[maybe_unused]] const bool registered = []
{
    struct File
    {
        const char* name;
        double rate;
        int program;
    };
    for (const auto& file : { File { "pluck_44100", 44100.0, -1 }, File { "pluck_48000", 48000.0, -1 },
                              File { "bright_44100", 44100.0, brightFile }, File { "bright_48000", 48000.0, brightFile },
                              File { "gm27_44100", 44100.0, 27 }, File { "gm26_44100", 44100.0, 26 },
                              File { "gm25_44100", 44100.0, 25 }, File { "gm24_44100", 44100.0, 24 },
                              File { "gm27_48000", 48000.0, 27 }, File { "gm26_48000", 48000.0, 26 },
                              File { "gm25_48000", 48000.0, 25 }, File { "gm24_48000", 48000.0, 24 },
                              File { "singles_44100", 44100.0, singlesFile }, File { "singles_48000", 48000.0, singlesFile } })
        benchmark::RegisterBenchmark ((std::string ("BM_WholeRoad/") + file.name).c_str(), BM_WholeRoad, file.rate, file.program,
                                      true)
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_WholeRoad/pluck_44100_live", BM_WholeRoad, 44100.0, -1, false)
        ->Iterations (1)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_HostLikeRoad/pluck_44100", BM_HostLikeRoad)->Iterations (1)->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace end_to_end_bench
