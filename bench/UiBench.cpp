#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "bench/RoadBenchSupport.h"
#include "framework/ModuleAPI.h"
#include "render/Texture.h"
#include "ui/MainComponent.h"
#include "ui/RootFrame.h"
#include "framework/ModulationNode.h"
#include "framework/ParameterControls.h"
#include "framework/SecretModuleAPI.h"
#include "ui/ListView.h"
#include "ui/View.h"
#include "ui/WarningView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace ui_bench
{
// A base view as busy as a small rack: a background and 8 x 6 textured panels, with a
// hovered one raised.
class PanelGridView final : public View
{
public:
    explicit PanelGridView (ModuleAPI& api) : View (api, 0)
    {
        slideOffset = 0.0f;
        for (auto*& texture : panels)
        {
            texture = this->api->CreateTexture (1);
            if (texture != nullptr)
                texture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.3f);
        }
    }

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&) override
    {
        SetSpriteColour (0xff242424);
        api->AddSprite (sprite);
        SetSpriteColour (0xffffffff);
        Sprite added;
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column)
            {
                Sprite cell = sprite.Row (row, (float) kRows).Column (column, kColumns).ScaleCentred (0.9f);
                cell.depth = mouse.IsOver (cell) ? 1.0f : 0.0f;
                DrawTextureSprite (added, cell, panels[(size_t) (row * kColumns + column)]);
            }
        return true;
    }

private:
    static constexpr int kRows = 6;
    static constexpr int kColumns = 8;
    std::array<Texture*, kRows * kColumns> panels {};
};

// One frame of the root as the sprite server runs it (without the GL work) at 1320 x 900,
// with the panel grid as the base view and a message box over it. The goal is far below the
// 16.7 ms of a 60 Hz frame.
void BM_RootFrame (benchmark::State& state)
{
    (void) tonvexa::bench::DataFolder();
    TonvexaInterface controller ("Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_Standalone,
                                 juce::String(), 0, juce::String());
    controller.stopTimer();
    MainComponent root (controller, nullptr, {});
    auto& api = controller.GetModuleAPI();
    api.GetViewState().viewWidth.store (1320);
    api.GetViewState().viewHeight.store (900);
    root.OpenView (new PanelGridView (api));
    root.OpenView (new WarningView (api, nullptr, "Benchmark\nTwo lines"));
    root.ApplyViewChanges();
    int frame = 0;
    for (auto _ : state)
    {
        root.RecordPointerMove ((frame * 37) % 1320, (frame * 23) % 900);
        RunRootFrame (root, 1320, 900, false, nullptr);
        root.IncrementFrameCounter();
        ++frame;
    }
    state.counters["views"] = root.GetViewCount();
}
BENCHMARK (BM_RootFrame)->Unit (benchmark::kMicrosecond);
// A list whose rows hold short texts.
class BenchList final : public ListView
{
public:
    BenchList (ModuleAPI& api, int items) : ListView (api, 3, false), count (items) { slideOffset = 0.0f; }
    bool DrawItem (Texture* texture, int index, int, std::uint32_t) override
    {
        if (texture != nullptr)
            texture->Text (index % 2 == 0 ? "Even row" : "Odd row", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.7f, 1, 1);
        return true;
    }
    bool ItemClicked (int, int, float) override { return true; }
    int ItemCount (int) override { return count; }

private:
    int count;
};

// One frame of a three-pane list of 50 rows per screen while a pane is dragged up and down
// (rows coming into view are drawn into their cache slots). Against the 16.7 ms frame.
void BM_ListViewFrame (benchmark::State& state)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    api.GetViewState().viewWidth.store (1320);
    api.GetViewState().viewHeight.store (2000);
    api.GetViewState().displayDensity = 96.0f;
    BenchList list (api, 400);
    const Sprite screen = Sprite::FromSize (1320, 2000);
    KeyState keys;
    int frame = 0;
    for (auto _ : state)
    {
        const int stroke = frame / 25, k = frame % 25;
        MouseState mouse;
        mouse.x = 100 + 302 * (stroke % 3);
        mouse.y = 1000;
        mouse.buttonDown = 1;
        mouse.pressed = k == 0 ? 1 : 0;
        mouse.dragging = k == 0 ? 0 : 1;
        mouse.dragStepY = k == 0 ? 0 : (stroke / 3) % 2 == 0 ? -20 : 20;
        mouse.dragY = mouse.dragStepY * k;
        benchmark::DoNotOptimize (list.Frame (screen, Sprite(), mouse, keys));
        ++frame;
    }
    state.counters["rows"] = list.GetRowsPerScreen();
}
BENCHMARK (BM_ListViewFrame)->Unit (benchmark::kMicrosecond);

// One frame of a knob being dragged: the relative drag law and the node write.
void BM_DragParameter (benchmark::State& state)
{
    MotherModuleAPI main (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    main.GetViewState().displayDensity = 96.0f;
    SecretModuleAPI api (main, 4);
    ModulationNode node {};
    const Sprite knob = Sprite::FromSize (100, 100);
    MouseState mouse;
    mouse.x = mouse.y = 50;
    mouse.buttonDown = 1;
    int frame = 0;
    for (auto _ : state)
    {
        mouse.pressed = frame % 200 == 0 ? 1 : 0;
        mouse.dragging = mouse.pressed != 0 ? 0 : 1;
        mouse.dragY = -(frame % 200);
        benchmark::DoNotOptimize (DragParameter (api, knob, 3, node, mouse));
        ++frame;
    }
}
BENCHMARK (BM_DragParameter)->Unit (benchmark::kNanosecond);
} // namespace ui_bench
