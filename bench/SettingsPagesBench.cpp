#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "bench/RoadBenchSupport.h"
#include "ui/AudioDevicesView.h"
#include "ui/DirectoriesView.h"
#include "ui/FirstRunViews.h"
#include "ui/GraphicsSettingsView.h"
#include "ui/MainComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

// One frame of each first-run and settings page as the root draws it (without the GL work),
// the pointer moving over the page, against the 16.7 ms of a 60 Hz frame.
namespace settings_pages_bench
{
constexpr int kWidth = 1320;
constexpr int kHeight = 900;

struct Program
{
    Program()
    {
        (void) tonvexa::bench::DataFolder();
        controller.stopTimer();
        auto& view = controller.GetModuleAPI().GetViewState();
        view.viewWidth.store (kWidth);
        view.viewHeight.store (kHeight);
        view.displayDensity.store (96.0f);
    }
    TonvexaInterface controller { "Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_Standalone,
                                  juce::String(), 0, juce::String() };
    MainComponent root { controller, nullptr, {} };
};

void RunFrames (benchmark::State& state, View& view)
{
    const Sprite screen = Sprite::FromSize (kWidth, kHeight);
    KeyState keys;
    int frame = 0;
    for (auto _ : state)
    {
        MouseState mouse;
        mouse.x = (frame * 37) % kWidth;
        mouse.y = (frame * 23) % kHeight;
        benchmark::DoNotOptimize (view.Frame (screen, Sprite(), mouse, keys));
        ++frame;
    }
    state.counters["sprites"] = (double) view.GetSprites().size();
}

// The terms page with an instrument chosen: the icon row and the glyph grid of the terms,
// scrolled by the pointer.
void BM_TermsFrame (benchmark::State& state)
{
    Program program;
    program.controller.GetModuleAPI().SetInstrumentKind (10);
    EULAView view (program.controller.GetModuleAPI(), program.root);
    RunFrames (state, view);
    program.controller.GetModuleAPI().SetInstrumentKind (0);
}
BENCHMARK (BM_TermsFrame)->Unit (benchmark::kMicrosecond);

// The folders page in the mode with every row (counts are made when the page opens).
void BM_FoldersFrame (benchmark::State& state)
{
    Program program;
    program.controller.SetSetting ("show experimental", "enabled");
    DirectoriesView view (program.root, program.controller);
    RunFrames (state, view);
}
BENCHMARK (BM_FoldersFrame)->Unit (benchmark::kMicrosecond);

// The graphics page over a list of 300 typefaces.
void BM_GraphicsSettingsFrame (benchmark::State& state)
{
    Program program;
    std::vector<std::string> typefaces;
    for (int i = 0; i < 300; ++i)
        typefaces.push_back ("Typeface " + std::to_string (i));
    GraphicsSettingsView view (program.controller.GetModuleAPI(), program.root, program.controller, typefaces);
    RunFrames (state, view);
}
BENCHMARK (BM_GraphicsSettingsFrame)->Unit (benchmark::kMicrosecond);

// The audio devices page over the controller's devices (none on a machine without sound).
void BM_AudioDevicesFrame (benchmark::State& state)
{
    Program program;
    AudioDevicesView view (program.root, program.controller, false);
    RunFrames (state, view);
}
BENCHMARK (BM_AudioDevicesFrame)->Unit (benchmark::kMicrosecond);
} // namespace settings_pages_bench
