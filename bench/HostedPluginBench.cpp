// One 128-sample block at 48 kHz through the hosted-plug-in module: the converter's MIDI, two
// knobs that follow cables, the plug-in's processing and the mix by enable. Over the in-process
// stand-in instance with 1, 2 and 6 channels, and over the VST3 test gain plug-in. The budget of
// a block is 128 / 48000 s = 2.67 ms.

#include "bench/RealTimeFactor.h"
#include "tests/HostedPluginFixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace hosted_plugin_bench
{
using tonvexa::test::HostedModuleFixture;
using tonvexa::test::StandInPlugin;

void RunBlocks (benchmark::State& state, HostedModuleFixture& f)
{
    auto& module = *f.module;
    module.AssignKnobParameter (0, 0, "Gain", 0.5f);
    module.AssignKnobParameter (1, 1, "Constant", 0.0f);
    f.Publish();
    ModulationNode sources[2];
    for (int k = 0; k < 2; ++k)
    {
        sources[k].Init (ModulationNode::Scalar);
        sources[k].levelA = 0.5f;
        auto& node = (*module.liveParameters)[ExternalVSTModule::kFirstWidgetParameter + k];
        node.type = ModulationNode::Link;
        node.linkTarget = &sources[k];
    }
    DedoridFrame frame = tonvexa::test::MakeFrame ({ tonvexa::test::VoiceSpec {} });
    for (auto _ : state)
    {
        f.FillStereo (0.2f, 0.4f);
        module.ProcessAudio (&f.block, module.Process (&frame));
        benchmark::DoNotOptimize (f.block.stereo);
    }
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}

void BM_HostedPluginBlock (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    HostedModuleFixture f;
    const int channels = (int) state.range (0);
    f.Make (std::make_unique<StandInPlugin> (channels, channels));
    RunBlocks (state, f);
}
BENCHMARK (BM_HostedPluginBlock)->Arg (1)->Arg (2)->Arg (6);

#ifdef TVXTESTGAIN_VST3
void BM_HostedPluginBlockVst3 (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    HostedModuleFixture f;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, std::filesystem::weakly_canonical (TVXTESTGAIN_VST3).string());
    juce::String error;
    auto instance = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types[0], 48000.0, 128, error);
    if (instance == nullptr)
    {
        state.SkipWithError ("the VST3 test gain plug-in did not load");
        return;
    }
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 128);
    f.Make (std::move (instance));
    RunBlocks (state, f);
}
BENCHMARK (BM_HostedPluginBlockVst3)->Arg (2);
#endif
} // namespace hosted_plugin_bench
