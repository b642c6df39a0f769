// processBlock of the audio processor with the engine, its player and an empty chain, as a
// host calls it: time per host block, and the fraction of real time that block takes
// ("realtime" below 1 means faster than real time).
#include "app/Tv2AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace processor_bench_detail
{
void ProcessBlock (benchmark::State& state, double rate)
{
    const int block = (int) state.range (0);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);

    // The input: a sine over a whole number of host blocks, copied in before every block
    // (the copy is part of the measured time, as in a host).
    constexpr int numBlocks = 64;
    juce::AudioBuffer<float> source (1, block * numBlocks);
    for (int i = 0; i < source.getNumSamples(); ++i)
        source.setSample (0, i, 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 110.0 * i / rate));
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    int next = 0;

    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, source, 0, next * block, block);
        next = (next + 1) % numBlocks;
        midi.clear();
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // The share of real time one block takes: elapsed time over the audio time processed.
    // The library prints inverted rates with a time unit: "1.1m" means 0.0011.
    state.counters["realtime"] = benchmark::Counter (block / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    processor->releaseResources();
}

void ProcessBlock44k (benchmark::State& state) { ProcessBlock (state, 44100.0); }
void ProcessBlock96k (benchmark::State& state) { ProcessBlock (state, 96000.0); }
} // namespace processor_bench_detail

BENCHMARK (processor_bench_detail::ProcessBlock44k)->Arg (128)->Arg (256)->Arg (441);
BENCHMARK (processor_bench_detail::ProcessBlock96k)->Arg (256)->Arg (441)->Arg (512);
