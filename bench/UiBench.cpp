#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "bench/RoadBenchSupport.h"
#include "framework/ModuleAPI.h"
#include "render/Texture.h"
#include "ui/MainComponent.h"
#include "ui/RootFrame.h"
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
} // namespace ui_bench
