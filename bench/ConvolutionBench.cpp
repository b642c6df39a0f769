// The convolution engine and its modules, 128-sample blocks at 48 kHz:
// - ConvolverProcessorBlock/<IR>: one stereo block through a ConvolverProcessor over a stereo
//   impulse response of 485 samples (a cabinet) or 3 s (a long reverb), both at 44.1 kHz and so
//   resampled. The time is the audio thread's; the late tail part runs on the threads "v"
//   (counter late_tail_blocks: tail blocks they did not finish in time; the benchmark runs far
//   faster than real time, so any are an upper bound). Counter realtime_factor: 2.67 ms (one
//   block at 48 kHz) per time per block.
// - ConvolverTailBlock: the background step of the 3 s response, one 8192-sample block
//   (counter per_audio_block_s: its share of one 128-sample block, 1/64).
// - ReverbProcessAudio: the reverb module's whole audio operation (default seed, 19456
//   samples at 44.1 kHz).
// - ReverbSynthesis/<b7>: synthesising the reverb's response of room byte b7 (255: the
//   longest, 130560 samples per channel).
// - CabinetEvolution: the evolution's candidates per second (one second's search per
//   iteration).

#include "app/MotherModuleAPI.h"
#include "bench/EngineHost.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/convolution/ConvolverProcessor.h"
#include "modules/audio/convolution/NoiseImpulseResponse.h"
#include "modules/audio/convolution/PartitionedConvolver.h"
#include "modules/audio/convolution/ReverbModule.h"
#include "modules/audio/convolution/ReverbSynthesis.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

namespace convolution_bench
{
constexpr double kBlockSeconds = 128.0 / 48000.0;

juce::AudioBuffer<float> DecayingStereo (int samples)
{
    juce::AudioBuffer<float> ir (2, samples);
    juce::Random random (samples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            ir.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-6.9f * (float) i / (float) samples));
    return ir;
}

void ConvolverProcessorBlock (benchmark::State& state)
{
    const auto ir = DecayingStereo ((int) state.range (0));
    ConvolverProcessor processor (&ir, 44100);
    processor.setPlayConfigDetails (2, 2, 48000.0, 128);
    processor.prepareToPlay (48000.0, 128);
    std::vector<float> left (128), right (128);
    juce::Random random (1);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 128; ++i)
        {
            left[(size_t) i] = random.nextFloat() - 0.5f;
            right[(size_t) i] = random.nextFloat() - 0.5f;
        }
        state.ResumeTiming();
        processor.Process (left.data(), right.data(), 128);
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["late_tail_blocks"] = (double) processor.GetLateTailBlocks();
    state.counters["realtime_factor"] = benchmark::Counter (double (state.iterations()) * kBlockSeconds,
                                                            benchmark::Counter::kIsRate);
}

void ConvolverTailBlock (benchmark::State& state)
{
    // The part of a 3 s response beyond two tail blocks, in 8192-sample partitions.
    const auto ir = DecayingStereo (132300);
    PartitionedConvolver tail;
    tail.Init (8192, ir.getReadPointer (0) + 16384, (std::size_t) ir.getNumSamples() - 16384);
    std::vector<float> input (8192), output (8192);
    juce::Random random (2);
    for (auto& v : input)
        v = random.nextFloat() - 0.5f;
    for (auto _ : state)
    {
        tail.Process (input.data(), output.data(), input.size());
        benchmark::DoNotOptimize (output.data());
    }
    state.counters["per_audio_block_s"] = benchmark::Counter (double (state.iterations()) * 64.0,
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using Host = tonvexa::bench::EngineHost;

void ReverbProcessAudio (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Host host;
    SecretModuleAPI slotApi (*host.api, 5);
    {
        ReverbModule reverb (slotApi, LoadData {});
        for (int i = 0; i < 20; ++i)
            host.player->GetLiveBank()[5][i] = host.player->GetStoredBank()[5][i];
        DedoridAudioBlock block (128);
        auto* stereo = block.MakeStereo();
        juce::Random random (3);
        for (auto _ : state)
        {
            state.PauseTiming();
            block.format = DedoridAudioBlock::Stereo;
            for (int i = 0; i < 128; ++i)
                stereo->left[i] = stereo->right[i] = random.nextFloat() - 0.5f;
            state.ResumeTiming();
            reverb.ProcessAudio (&block, nullptr);
            benchmark::DoNotOptimize (stereo->left);
        }
        state.counters["realtime_factor"] = benchmark::Counter (double (state.iterations()) * kBlockSeconds,
                                                                benchmark::Counter::kIsRate);
    }
}

void ReverbSynthesis (benchmark::State& state)
{
    const auto seed = ((std::uint64_t) state.range (0) << 56) | 0x00303f8fa0deaab4ull;
    juce::AudioBuffer<float> ir;
    for (auto _ : state)
    {
        SynthesizeReverbImpulseResponse (seed, 48000, ir);
        benchmark::DoNotOptimize (ir.getReadPointer (0));
    }
    state.counters["samples"] = ir.getNumSamples();
}

void CabinetEvolution (benchmark::State& state)
{
    juce::AudioBuffer<float> liked, buffer (1, 512);
    GenerateCabinetImpulseResponse (777, liked);
    float target[256];
    ImpulseResponseSpectrum (liked, target);
    int candidates = 0;
    for (auto _ : state)
    {
        int tried = 0;
        benchmark::DoNotOptimize (FindSimilarNoiseSeed (1, target, 1, buffer, &tried));
        candidates += tried;
    }
    state.counters["candidates_per_s"] = benchmark::Counter (candidates, benchmark::Counter::kIsRate);
}
} // namespace convolution_bench

BENCHMARK (convolution_bench::ConvolverProcessorBlock)->Arg (485)->Arg (132300)->Unit (benchmark::kMicrosecond);
BENCHMARK (convolution_bench::ConvolverTailBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (convolution_bench::ReverbProcessAudio)->Unit (benchmark::kMicrosecond);
BENCHMARK (convolution_bench::ReverbSynthesis)->Arg (38)->Arg (255)->Unit (benchmark::kMillisecond);
BENCHMARK (convolution_bench::CabinetEvolution)->Iterations (2)->Unit (benchmark::kMillisecond);
