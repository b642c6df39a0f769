// The neural amp at 48 kHz in 128-sample blocks: the model processor with a 64-tap Linear model
// and a Dense model (window 32, 16 hidden units), each run directly and resampled (a 44.1 kHz
// model); one circuit tone stack; and the audio-thread side of the module (the ring exchange
// only: the worker's share is off the clock). Each reports its real-time factor: the block's
// 2.67 ms over the time it takes.
//
// BM_NamStandardWaveNet and BM_NamLstm run public-format model files (random weights of the
// standard WaveNet's shape, 13802 weights; an LSTM of 1 layer and 16 or 24 hidden units) through
// the model processor at their own 48 kHz rate: "cpu_per_audio_s" is the CPU time one audio
// second takes (the worker's share of one core), "allocs_per_block" the heap allocations of a
// block after loading, "model_kB" the heap the loaded model keeps.

#include "app/MotherModuleAPI.h"
#include "bench/RealTimeFactor.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/audio/amp/NAMModule.h"
#include "modules/audio/amp/NAMProcessor.h"
#include "modules/audio/amp/ToneStack.h"
#include "tests/NamReference.h"
#include "tools/harness/ThreadCounter.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace neural_amp_bench
{
constexpr int kBlock = 128;
constexpr double kBlockMs = 128.0 / 48.0;

// A folder of this process for the model files (and the data folder when none is set).
const juce::File& Folder()
{
    struct Scratch
    {
        juce::File folder = juce::File::createTempFile ("tonvexa-neural-amp-bench");
        Scratch()
        {
            folder.createDirectory();
            if (std::getenv ("TONVEXA_DATA_DIR") == nullptr)
                setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        }
        ~Scratch() { folder.deleteRecursively(); }
    };
    static Scratch scratch;
    return scratch.folder;
}

std::string Numbers (int count, float value)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "" : ", ") + std::to_string (value * (float) ((i % 7) - 3));
    return text;
}

// The model file: architecture 0 Linear (64 taps), 1 Dense (window 32, 16 hidden); its own
// rate 48000 or 44100.
std::string ModelFile (int architecture, int rate)
{
    const std::string config = architecture == 0 ? "\"Linear\", \"config\": { \"receptive_field\": 64 }"
                                                 : "\"Dense\", \"config\": { \"receptive_field\": 32, \"hidden_size\": 16 }";
    const int weights = architecture == 0 ? 64 : 16 * 32 + 2 * 16 + 1;
    const auto text = "{ \"version\": \"1.0.0\", \"architecture\": " + config + ", \"weights\": [ "
                      + Numbers (weights, 0.01f) + " ], \"sample_rate\": " + std::to_string (rate)
                      + ", \"loudness\": -12 }";
    const auto file = Folder().getChildFile ("model" + std::to_string (architecture) + "_" + std::to_string (rate) + ".nam");
    file.replaceWithText (text);
    return file.getFullPathName().toStdString();
}

void NAMProcessorProcess (benchmark::State& state)
{
    const int architecture = (int) state.range (0);
    const bool resampled = state.range (1) != 0;
    nam_processor::NAMProcessor processor;
    processor.Prepare (48000.0, kBlock);
    if (! processor.LoadModel (ModelFile (architecture, resampled ? 44100 : 48000)))
    {
        state.SkipWithError ("the model did not load");
        return;
    }
    std::vector<float> input (kBlock), output (kBlock);
    int n = 0;
    for (auto _ : state)
    {
        for (auto& s : input)
            s = 0.3f * std::sin (0.05f * (float) n++);
        processor.Process (input.data(), output.data(), kBlock);
        benchmark::DoNotOptimize (output.data());
    }
    state.SetLabel (std::string (architecture == 0 ? "Linear 64" : "Dense 32x16") + (resampled ? ", 44.1 kHz model" : ", direct"));
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (NAMProcessorProcess)->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 1, 0 })->Args ({ 1, 1 });

// A public-format model through the processor at 48 kHz in 128-sample blocks of a guitar-like
// signal (a decaying pluck and noise), with the counters described at the top.
void RunPublicModel (benchmark::State& state, const tonvexa::test::nam_reference::ModelSpec& spec, const std::string& name)
{
    const auto file = Folder().getChildFile (name + ".nam");
    file.replaceWithText (tonvexa::test::nam_reference::FileText (spec, ", \"sample_rate\": 48000"));
    const auto before = mallinfo2().uordblks;
    auto processor = std::make_unique<nam_processor::NAMProcessor>();
    processor->Prepare (48000.0, kBlock);
    if (! processor->LoadModel (file.getFullPathName().toStdString()))
    {
        state.SkipWithError ("the model did not load");
        return;
    }
    std::vector<float> input (kBlock), output (kBlock);
    processor->Process (input.data(), output.data(), kBlock); // takes the model over
    const auto kept = mallinfo2().uordblks - before;

    std::uint64_t seed = 1;
    int n = 0;
    std::int64_t allocations = 0, blocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto& s : input)
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const float noise = (float) (seed >> 40) / (float) (1 << 24) - 0.5f;
            s = 0.4f * std::exp (-0.0001f * (float) (n % 48000)) * std::sin (0.0171f * (float) n) + 0.01f * noise;
            ++n;
        }
        state.ResumeTiming();
        tonvexa::counting::ThreadCounter counter;
        processor->Process (input.data(), output.data(), kBlock);
        allocations += counter.Read().allocations;
        ++blocks;
        benchmark::DoNotOptimize (output.data());
    }
    state.counters["cpu_per_audio_s"] = benchmark::Counter ((double) state.iterations() * kBlock / 48000.0,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
    state.counters["model_kB"] = (double) kept / 1024.0;
}

void BM_NamStandardWaveNet (benchmark::State& state)
{
    RunPublicModel (state, tonvexa::test::nam_reference::StandardWaveNet (7), "standard-wavenet");
}
BENCHMARK (BM_NamStandardWaveNet);

void BM_NamLstm (benchmark::State& state)
{
    auto spec = tonvexa::test::nam_reference::SmallLstm (8);
    if (state.range (0) != spec.hidden)
    {
        spec.hidden = (int) state.range (0);
        spec.weights.assign ((std::size_t) tonvexa::test::nam_reference::WeightCount (spec), 0.05f);
    }
    RunPublicModel (state, spec, "lstm-" + std::to_string (spec.hidden));
}
BENCHMARK (BM_NamLstm)->Arg (16)->Arg (24);

void ToneStackProcess (benchmark::State& state)
{
    ToneStack stack (48000.0, 0);
    std::vector<float> block (kBlock);
    int n = 0;
    for (auto _ : state)
    {
        for (auto& s : block)
            s = 0.3f * std::sin (0.05f * (float) n++);
        stack.SetParams (0.5f, 0.5f, 0.5f);
        stack.Process (block.data(), kBlock);
        benchmark::DoNotOptimize (block.data());
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (ToneStackProcess);

// The audio thread's part: push the block into the input ring, pop the previous result. A
// prompt worker is played off the clock: the input is drained and a result queued per block.
void NAMModuleProcessAudio (benchmark::State& state)
{
    Folder();
    MotherModuleAPI mother (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    ModuleHostProcessor processor (mother, "Neural Amp", 6);
    auto* module = new NAMModule (processor.api, {}, LoadData {});
    processor.AttachModule (module);
    if (auto* live = mother.GetLiveParameters (6))
        (*live)[0].StoreValue (1.0f);
    DedoridAudioBlock block (kBlock);
    auto* mono = block.MakeMono();
    DedoridFrame frame;
    float sink[2 * kBlock] {};
    for (auto _ : state)
    {
        state.PauseTiming();
        while (module->audioQueue->Read (sink, 2 * kBlock))
        {
        }
        module->audioQueue->WriteResult (sink, 2 * kBlock);
        for (int i = 0; i < kBlock; ++i)
            mono->samples[i] = 0.01f * (float) (i % 7);
        state.ResumeTiming();
        processor.ProcessAudio (block, &frame, nullptr);
        benchmark::DoNotOptimize (mono->samples);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (NAMModuleProcessAudio);
} // namespace neural_amp_bench
