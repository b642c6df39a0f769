// The drive and modulation effects at 48 kHz on a 128-sample stereo block: Overdrive, Delay,
// Chorus, Flanger, Tube Amp and ZidudIdez through their audio call. Each reports its real-time factor: the block's
// 2.67 ms over the time it takes.

#include "app/MotherModuleAPI.h"
#include "bench/EngineHost.h"
#include "bench/RealTimeFactor.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/amp/AmpSetup.h"
#include "modules/audio/amp/PreAmpModule.h"
#include "modules/audio/effects/ATKChorusModule.h"
#include "modules/audio/effects/ATKDelayModule.h"
#include "modules/audio/effects/FlangerModule.h"
#include "modules/audio/effects/OverdriveModule.h"
#include "modules/audio/effects/ZidudIdezModule.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace effects_bench
{
// Measures six effects under the same conditions, and a triode stage on its own. Each effect
// benchmark only supplies a lambda that builds its module; RunEffect makes the host, loads the
// stored settings, prepares the module, then times the sine fill and the audio call together.
// TriodeStageIterations needs no host and reports a counter instead of a real-time factor.
constexpr double kBlockMs = 128.0 / 48.0;

using Host = tonvexa::bench::EngineHost;

template <typename Make>
void RunEffect (benchmark::State& state, Make make)
{
    // Declared first so that it is destroyed last, after the module and the host.
    juce::ScopedJuceInitialiser_GUI juce;
    Host host;
    SecretModuleAPI slotApi (*host.api, 5);
    {
        // Takes ownership of the lambda's raw pointer; the inner scope destroys the module while
        // slotApi and host still exist.
        std::unique_ptr<DedoridModule> module (make (slotApi));
        // Starts the effect from its stored settings; the bank index 5 must match the slot given
        // to slotApi.
        for (int i = 0; i < 20; ++i)
            host.player->GetLiveBank()[5][i] = host.player->GetStoredBank()[5][i];
        module->Prepare (0, 48000, 128);
        DedoridAudioBlock block (128);
        StereoBuffer* stereo = block.MakeStereo();
        int t = 0;
        for (auto _ : state)
        {
            // t runs on across blocks, so the sine has no jump at block edges: 0.0577 rad per
            // sample at 48 kHz is about 441 Hz. Refilling keeps the module from being fed what the
            // last pass left in the block.
            for (int k = 0; k < 128; ++k, ++t)
                stereo->left[k] = stereo->right[k] = 0.5f * (float) std::sin (0.0577 * t);
            module->ProcessAudio (&block, nullptr);
            benchmark::DoNotOptimize (stereo->left);
        }
        tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
    }
}

void Overdrive (benchmark::State& state)
{
    RunEffect (state, [] (ModuleAPI& api) { return new OverdriveModule (api); });
}
void Delay (benchmark::State& state)
{
    RunEffect (state, [] (ModuleAPI& api) { return new ATKDelayModule (api, LoadData {}); });
}
void Chorus (benchmark::State& state)
{
    RunEffect (state, [] (ModuleAPI& api) { return new ATKChorusModule (api); });
}
void Flanger (benchmark::State& state)
{
    RunEffect (state, [] (ModuleAPI& api) { return new FlangerModule (api); });
}

// The triode stage at twice the rate is the heaviest part; the counter reports its Newton
// iterations per stage sample.
void TubeAmp (benchmark::State& state)
{
    RunEffect (state, [] (ModuleAPI& api) { return new PreAmpModule (api, 1, LoadData {}); });
}

void ZidudIdezStrip (benchmark::State& state)
{
    RunEffect (state, [] (ModuleAPI& api) { return new ZidudIdez::ZidudIdezModule (api, LoadData {}); });
}

void TriodeStageIterations (benchmark::State& state)
{
    TriodeStage triode;
    triode.Reset (96000.0);
    // 256 samples at 96 kHz last as long as 128 at 48 kHz.
    double x[256];
    int t = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 256; ++k, ++t)
            x[k] = 50.0 * std::sin (0.0289 * t);
        // Input and output are the same array, so x has to be written anew before each call.
        triode.Process (x, x, 256);
        benchmark::DoNotOptimize (x);
    }
    // An average over the whole run: 1536 iterations over 512 samples give 3. The max guards
    // against dividing by zero.
    state.counters["iterations_per_sample"] = (double) triode.IterationCount() / (double) std::max (1LL, triode.SampleCount());
}

BENCHMARK (Overdrive)->Name ("Effects/Overdrive");
BENCHMARK (Delay)->Name ("Effects/Delay");
BENCHMARK (Chorus)->Name ("Effects/Chorus");
BENCHMARK (Flanger)->Name ("Effects/Flanger");
BENCHMARK (TubeAmp)->Name ("Effects/TubeAmp");
BENCHMARK (ZidudIdezStrip)->Name ("Effects/ZidudIdez");
BENCHMARK (TriodeStageIterations)->Name ("Effects/TriodeStage256");
} // namespace effects_bench
