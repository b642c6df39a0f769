// The Lua module's block on the audio thread, interpreter only (the compiler is off for
// scripts): a pass-through script over 6 voices, and a block in which the script's Render
// writes 1,000 records. "rt_factor" is the block's real-time budget at 48 kHz (2.667 ms) over
// the time per block. And the block in which a hostile script is stopped, on the system's
// clocks (BM_LuaHostileBlock/<case>): its time, and the worst of all iterations ("worst_ms"
// wall, "worst_cpu_ms" the thread's CPU), against the block period at 44.1 kHz (2.9 ms).

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/script/LuaModule.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>

namespace lua_bench
{
// One Lua module on a fixture host, with the frame and mono block it is fed. The member order
// matters: `api` is built from `host`, so `host` comes first, and since members go in reverse
// order, the module is gone before the file, `api` and `host` are.
struct ScriptHost
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 3 };
    juce::TemporaryFile file { ".lua" };
    std::unique_ptr<LuaModule> module;
    DedoridFrame frame;
    DedoridAudioBlock block { 128 };

    explicit ScriptHost (const char* script)
    {
        // The module gets a path and not the text, so the script has to be on disk before the
        // module is made.
        file.getFile().replaceWithText (script);
        module = std::make_unique<LuaModule> (api, file.getFile().getFullPathName().toStdString(), LoadData {});
        frame.Clear();
        // Six voices at 40, 45, 50, 55, 60 and 65, each with pushed values 0.1 above that, so
        // voice 2 has 50 and 50.1.
        for (int v = 0; v < 6; ++v)
        {
            frame.AddVoice (100 + v, v, 40 + 5 * v, 60.0f, 0);
            frame.voices[v].PushValues (40.1f + 5 * v, 40.1f + 5 * v, 60.0f, 0.5f);
        }
        block.MakeMono();
    }

    // The frame that Process returns goes straight into ProcessAudio, so one call covers both
    // halves of a block. The same input frame and audio block serve each call.
    void Block()
    {
        auto* out = module->Process (&frame);
        benchmark::DoNotOptimize (module->ProcessAudio (&block, out));
    }
};

void BM_LuaProcess (benchmark::State& state)
{
    ScriptHost host ("function Initialize () end\nfunction Render () end\n"
                     "function Process (time, beat, notes) return notes end\n");
    for (auto _ : state)
        host.Block();
    // A failed script would make the measured time meaningless, so its error is reported in place
    // of a result.
    if (host.module->HasFailed())
        state.SkipWithError (host.module->ErrorText().c_str());
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / 48000.0);
}
BENCHMARK (BM_LuaProcess)->Unit (benchmark::kMicrosecond);

void BM_LuaRender (benchmark::State& state)
{
    ScriptHost host ("function Initialize () canvas = Texture (0, 'canvas') end\n"
                     "function Process (time, beat, notes) return notes end\n"
                     "function Render () for i = 1, 1000 do Draw (canvas, i / 1000, 0, 0.001, 1) end end\n");
    LuaSprite record;
    for (auto _ : state)
    {
        // Asked for anew before each block, so that the script's Render is part of the time
        // measured.
        host.module->RequestRender (4.0f, 0.5f, 0.5f, 0);
        host.Block();
        state.PauseTiming();
        // Empties what the block drew with the clock stopped, so that records don't pile up from
        // one iteration to the next.
        while (host.module->TakeSprite (record))
        {
        }
        state.ResumeTiming();
    }
    if (host.module->HasFailed())
        state.SkipWithError (host.module->ErrorText().c_str());
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / 48000.0);
}
BENCHMARK (BM_LuaRender)->Unit (benchmark::kMicrosecond);

// Pieces of Lua that BM_LuaHostileBlock joins into one script. An empty piece gives an empty
// function body, or no chunk code for `setup`.
struct Hostile
{
    const char* name;
    // Runs outside the functions; what it assigns without `local` is global, so `process` and
    // `render` can use it.
    const char* setup;   // the script's chunk
    const char* process; // Process's body (a Render request comes with every block)
    const char* render;
};

// The index here is the benchmark's argument. Some cases depend on their numbers: `doubling`
// reaches 2^20 characters after 20 rounds; the strings of `less_1mb` differ only in length, so the
// comparison has to go through the whole common part; '.-b' finds no b among 300 a's and tries
// again from each start; and each insert at 1 in `shift_big_table` moves 100,000 entries.
const Hostile kHostile[] = {
    { "endless_loop", "", "while true do end", "" },
    { "endless_render", "", "return notes", "while true do end" },
    { "table_growth_render", "", "return notes", "local t, i = {}, 1 while true do t[i] = i i = i + 1 end" },
    { "doubling", "", "local s = 'x' while true do s = s .. s end", "" },
    { "deep_recursion", "", "local function f (n) return 1 + f (n + 1) end return { f (1) }", "" },
    { "bounded_finds", "", "local s = string.rep ('a', 300) while true do s:find ('.-b') end", "" },
    { "sort_big_table", "big = {} for i = 1, 100000 do big[i] = (i * 7919) % 100000 end", "table.sort (big) return notes", "" },
    { "shift_big_table", "big = {} for i = 1, 100000 do big[i] = i end",
      "while true do table.insert (big, 1, 0) table.remove (big, 1) end", "" },
    { "less_1mb", "a = string.rep ('x', 2^20) b = string.rep ('x', 2^20 - 1)", "while true do local c = a < b end", "" },
    { "less_1mb_render", "a = string.rep ('x', 2^20) b = string.rep ('x', 2^20 - 1)", "return notes", "while true do local c = a < b end" },
    { "concat_existing_1mb", "a = string.rep ('x', 2^20 - 1) kept = a .. 'y'", "while true do local c = a .. 'y' end", "" },
    { "upper_1mb", "a = string.rep ('x', 2^20) kept = a:upper ()", "while true do local c = a:upper () end", "" },
    { "lower_1mb", "a = string.rep ('X', 2^20) kept = a:lower ()", "while true do local c = a:lower () end", "" },
    { "rep_1mb", "a = string.rep ('x', 2^20)", "while true do local c = string.rep ('x', 2^20) end", "" },
    { "format_1mb", "a = string.rep ('x', 2^20 - 1) kept = a .. '.'", "while true do local c = string.format ('%s.', a) end", "" },
    { "format_q_60kb", "q = string.rep ('x', 60000) kept = string.format ('%q', q)",
      "while true do local c = string.format ('%q', q) end", "" },
    { "gsub_64kb", "s = string.rep ('x', 65536)", "while true do local c = s:gsub ('x', 'x') end", "" },
    { "find_64kb", "s = string.rep ('x', 65536)", "while true do local c = s:find ('xy', 1, true) end", "" },
    { "tonumber_1mb", "a = string.rep (' ', 2^20)", "while true do local c = tonumber (a) end", "" },
};

// CPU time of the calling thread in ms, without the time it was not running: 2 s and 500,000,000
// ns give 2500.
double ThreadMs()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

void BM_LuaHostileBlock (benchmark::State& state)
{
    const auto& h = kHostile[state.range (0)];
    const std::string script = std::string (h.setup) + "\nfunction Initialize () end\n"
                               + "function Process (time, beat, notes) " + h.process + " end\n"
                               + "function Render () " + h.render + " end\n";
    double worst = 0.0, worstCpu = 0.0;
    std::string error;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A new host for each iteration, so that a script stopped in one block leaves no state for
        // the next.
        auto host = std::make_unique<ScriptHost> (script.c_str());
        host->module->RequestRender (4.0f, 0.5f, 0.5f, 0);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        // Read inside the wall clock's span, so the wall time also holds both CPU clock reads.
        const double cpuStarted = ThreadMs();
        host->Block();
        const double cpu = ThreadMs() - cpuStarted;
        const double wall = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        worst = std::max (worst, wall);
        worstCpu = std::max (worstCpu, cpu);
        // The reverse of the other benchmarks' check: here a script that has not failed after its
        // block is the error.
        if (! host->module->HasFailed())
            error = "the script was not stopped";
        // Destroyed while the clock is stopped; left to the end of the loop body, it would be
        // timed.
        host.reset();
        state.ResumeTiming();
    }
    state.SetLabel (h.name);
    state.counters["worst_ms"] = worst;
    state.counters["worst_cpu_ms"] = worstCpu;
    if (! error.empty())
        state.SkipWithError (error.c_str());
}
// DenseRange includes its upper end, hence the minus one: 19 cases give 0 to 18, and a case added
// to the table is picked up by itself. The fixed count takes each worst value over equally many
// blocks.
BENCHMARK (BM_LuaHostileBlock)
    ->DenseRange (0, (int) (sizeof (kHostile) / sizeof (kHostile[0])) - 1)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (30);
} // namespace lua_bench
