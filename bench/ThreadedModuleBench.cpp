// The audio-thread side of a threaded tracker: ModuleHostProcessor::ProcessAudio on 128-sample
// engine blocks (copy into the sample rings, frame drain, underrun accounting) with a tracker
// that analyses nothing. Mono and eight-channel input.
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "app/MotherModuleAPI.h"
#include "framework/ThreadedDedoridModule.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace threaded_module_bench
{
struct NoOpTracker : ThreadedDedoridModule
{
    NoOpTracker (ModuleAPI& api, int channels) : ThreadedDedoridModule (api, 6, channels, true) {}
    void StartTracking (int) override {}
};

void ThreadedProcessAudio (benchmark::State& state)
{
    const bool eight = state.range (0) == 8;
    MotherModuleAPI mother (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    ModuleHostProcessor processor (mother, "Tracker", 4);
    auto* tracker = new NoOpTracker (processor.api, eight ? 8 : 1);
    processor.AttachModule (tracker);

    DedoridAudioBlock block (128);
    if (eight)
    {
        auto* data = block.MakeEightChannel();
        for (auto& pair : data->pairs)
            for (int i = 0; i < 128; ++i)
                pair.first[i] = pair.second[i] = 0.01f * (float) (i % 7);
    }
    else
    {
        auto* mono = block.MakeMono();
        for (int i = 0; i < 128; ++i)
            mono->samples[i] = 0.01f * (float) (i % 7);
    }
    DedoridFrame in;
    DedoridFrame result;
    char c = 0;
    int blocks = 0;
    for (auto _ : state)
    {
        // The worker's share stays off the clock: the rings are emptied and a frame queued
        // every second block, as a prompt worker would do.
        state.PauseTiming();
        float sink[256];
        for (auto& ring : tracker->inputRings)
            while (ring.Read (sink, 256) > 0)
            {
            }
        if (++blocks % 2 == 0)
            tracker->frameQueue.Push (result);
        while (mother.ReadLogByte (&c))
        {
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize (processor.ProcessAudio (block, &in, nullptr));
    }
}
BENCHMARK (ThreadedProcessAudio)->Arg (1)->Arg (8);
} // namespace threaded_module_bench
