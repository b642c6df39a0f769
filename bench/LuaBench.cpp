// The Lua module's block on the audio thread, interpreter only (the compiler is off for
// scripts): a pass-through script over 6 voices, and a block in which the script's Render
// writes 1,000 records. "rt_factor" is the block's real-time budget at 48 kHz (2.667 ms) over
// the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/script/LuaModule.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace lua_bench
{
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
        file.getFile().replaceWithText (script);
        module = std::make_unique<LuaModule> (api, file.getFile().getFullPathName().toStdString(), LoadData {});
        frame.Clear();
        for (int v = 0; v < 6; ++v)
        {
            frame.AddVoice (100 + v, v, 40 + 5 * v, 60.0f, 0);
            frame.voices[v].PushValues (40.1f + 5 * v, 40.1f + 5 * v, 60.0f, 0.5f);
        }
        block.MakeMono();
    }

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
        host.module->RequestRender (4.0f, 0.5f, 0.5f, 0);
        host.Block();
        state.PauseTiming();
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
} // namespace lua_bench
