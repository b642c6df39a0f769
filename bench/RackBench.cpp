#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "bench/RoadBenchSupport.h"
#include "ui/ConsoleView.h"
#include "ui/MainComponent.h"
#include "ui/Rack.h"
#include "ui/RootFrame.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace rack_bench
{
// One frame of the root with the rack as its base view over the controller's start patch at
// 1320 x 900, as the sprite server runs it without the GL work: background, light, audio
// status, overlays, content view and keys. Against the 16.7 ms of a 60 Hz frame.
void BM_RackFrame (benchmark::State& state)
{
    (void) tonvexa::bench::DataFolder();
    TonvexaInterface controller ("Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_Standalone,
                                 juce::String(), 0, juce::String());
    controller.stopTimer();
    MainComponent root (controller, nullptr, {});
    auto& api = controller.GetModuleAPI();
    api.GetViewState().viewWidth.store (1320);
    api.GetViewState().viewHeight.store (900);
    root.OpenView (new Rack (api, root, MainComponent::kProductTitle, true));
    root.ApplyViewChanges();
    int frame = 0;
    for (auto _ : state)
    {
        root.RecordPointerMove ((frame * 37) % 1320, (frame * 23) % 900);
        RunRootFrame (root, 1320, 900, false, nullptr);
        root.IncrementFrameCounter();
        ++frame;
    }
    state.counters["sprites"] = root.GetView (0) != nullptr ? (double) root.GetView (0)->GetSprites().size() : 0.0;
}
BENCHMARK (BM_RackFrame)->Unit (benchmark::kMicrosecond);

// One console frame with the whole 9999-byte tail to read: each iteration first logs 100 lines
// of 100 bytes (included in the time), then the console reads 9999 bytes one at a time, draws
// its four lines of glyph sprites and trims its buffer. Against the 16.7 ms frame.
void BM_ConsoleFrame (benchmark::State& state)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    api.GetViewState().viewWidth.store (1320);
    api.GetViewState().viewHeight.store (900);
    ConsoleView console (api, Rack::kConsoleLines);
    const Sprite area = Sprite::FromSize (1320, 300);
    std::string line (99, 'x');
    line += '\n';
    MouseState mouse;
    KeyState keys;
    for (auto _ : state)
    {
        for (int i = 0; i < 100; ++i)
            api.GetLogRing().Push (line.data(), line.size(), false);
        benchmark::DoNotOptimize (console.Frame (area, Sprite(), mouse, keys));
    }
    state.counters["glyphs"] = (double) console.GetSprites().size();
}
BENCHMARK (BM_ConsoleFrame)->Unit (benchmark::kMicrosecond);
} // namespace rack_bench
