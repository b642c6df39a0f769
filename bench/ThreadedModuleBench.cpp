// The audio-thread side of a threaded tracker: ModuleHostProcessor::ProcessAudio on 128-sample
// engine blocks (copy into the sample rings, frame drain, underrun accounting) with a tracker
// that analyses nothing, mono and eight-channel input; the worker's wake and the audio thread's
// log line on their own.
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "app/MotherModuleAPI.h"
#include "framework/RealtimeThread.h"
#include "framework/ThreadedDedoridModule.h"
#include "framework/WorkerWake.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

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

// What waking a waiting worker costs the audio thread: the worker wake (an atomic exchange and
// a semaphore post) against a framework event (a mutex and a condition variable), the wake the
// tracker's worker had before. A worker thread waits and is woken again and again.
template <typename Wake>
void WakeAWaitingWorker (benchmark::State& state, Wake& wake, std::function<void()> give, std::function<void()> waitOnce)
{
    std::atomic<bool> stop { false };
    std::thread worker ([&] {
        while (! stop.load())
            waitOnce();
    });
    for (auto _ : state)
        give();
    stop = true;
    give();
    worker.join();
    benchmark::DoNotOptimize (&wake);
}

void WakeWorker (benchmark::State& state)
{
    if (state.range (0) == 0)
    {
        WorkerWake wake;
        WakeAWaitingWorker (state, wake, [&] { wake.Wake(); }, [&] { wake.Wait (10); });
    }
    else
    {
        juce::WaitableEvent event;
        WakeAWaitingWorker (state, event, [&] { event.signal(); }, [&] { event.wait (10); });
    }
    state.SetLabel (state.range (0) == 0 ? "worker wake" : "framework event");
}
BENCHMARK (WakeWorker)->Arg (0)->Arg (1);

// One log line from the audio thread: into the real-time queue (copied, never waiting), against
// the log ring the other threads write (a lock that yields while another thread holds it). The
// lines are drained off the clock.
void AudioThreadLogLine (benchmark::State& state)
{
    MotherModuleAPI mother (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    const bool realtime = state.range (0) == 0;
    std::optional<RealtimeThreadScope> scope;
    if (realtime)
        scope.emplace();
    char c = 0;
    int lines = 0;
    for (auto _ : state)
    {
        mother.Log ("Tracking underrun 12 (128, 512,640)", true);
        if (++lines == 200)
        {
            state.PauseTiming();
            scope.reset();
            while (mother.ReadLogByte (&c))
            {
            }
            if (realtime)
                scope.emplace();
            lines = 0;
            state.ResumeTiming();
        }
    }
    state.SetLabel (realtime ? "real-time queue" : "log ring");
}
BENCHMARK (AudioThreadLogLine)->Arg (0)->Arg (1);
} // namespace threaded_module_bench
