#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "bench/RoadBenchSupport.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "tests/SlotTestProcessors.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "ui/Layouter.h"
#include "ui/MainComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace layout_bench
{
// A 20-module patch at 1320 x 900: a tracker and a chain of 19 modules, each `width` panel
// units wide, in the player's slots 1 to 20, laid out per frame as the modules view does.
struct Patch
{
    TonvexaInterface controller { "Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_Standalone,
                                  juce::String(), 0, juce::String() };
    MainComponent root { controller, nullptr, {} };
    ChainLayout tree;
    LayoutSlots slots;
    MouseState mouse;
    KeyState keys;

    explicit Patch (float width)
    {
        controller.stopTimer();
        auto& api = controller.GetModuleAPI();
        api.GetViewState().viewWidth.store (1320);
        api.GetViewState().viewHeight.store (900);
        auto* player = controller.GetPlayer();
        tree.SetChild (0, 1);
        tree.EnsureChild (1);
        for (int id = 1; id <= 20; ++id)
        {
            player->GetSlot (id).SetProcessor (std::make_shared<tonvexa::test::TestProcessor>());
            auto& record = player->GetSlotRecord (id);
            record.slot = id;
            record.loadName = id == 2 ? "Chain" : "Module";
            record.panelLayout.width = width;
            record.moduleId = id;
            if (id >= 2)
                tree.GetChild (1).SetChild (id - 2, id);
        }
    }
    ~Patch()
    {
        for (int id = 1; id <= 20; ++id)
            controller.GetPlayer()->GetSlot (id).SetProcessor (nullptr);
    }
    LayoutFrame Frame()
    {
        LayoutFrame frame;
        frame.view = Sprite::FromSize (1320, 900);
        frame.root = &tree;
        frame.slots = &slots;
        frame.loop = &root;
        frame.mouse = &mouse;
        frame.keys = &keys;
        return frame;
    }
};

// The zoom search and the drawing of one frame in zoom mode, in the worst case: panels so wide
// that no zoom fits, so all 31 steps of the search run. Against the 16.7 ms of a 60 Hz frame.
void BM_AdaptiveLayout (benchmark::State& state)
{
    (void) tonvexa::bench::DataFolder();
    Patch patch (30.0f);
    AdaptiveLayouter layouter (patch.controller.GetModuleAPI());
    auto frame = patch.Frame();
    for (auto _ : state)
    {
        patch.slots.Fill (layouter.GetAPI());
        frame.zoom = layouter.FindZoom (frame);
        frame.firstRow = Sprite::At (frame.view, 0.0f, 0.2f / (0.5f + frame.zoom), 1.0f, 1.0f / (0.5f + frame.zoom));
        layouter.GetAPI().ResetDrawList();
        layouter.Draw (frame);
        benchmark::DoNotOptimize (layouter.GetAPI().GetSprites().data());
    }
    state.counters["zoom"] = frame.zoom;
}
BENCHMARK (BM_AdaptiveLayout)->Unit (benchmark::kMicrosecond);

// The width measure and the drawing of one frame in one row, with gaps.
void BM_ChainLayout (benchmark::State& state)
{
    (void) tonvexa::bench::DataFolder();
    Patch patch (2.0f);
    ChainLayouter layouter (patch.controller.GetModuleAPI());
    auto frame = patch.Frame();
    frame.firstRow = Sprite::At (frame.view, 0.0f, 0.1f, 1.0f, 0.3f);
    frame.gap = true;
    float width = 0.0f;
    for (auto _ : state)
    {
        patch.slots.Fill (layouter.GetAPI());
        width = layouter.TotalWidth (patch.tree, patch.slots, 1, frame.scale, true);
        layouter.GetAPI().ResetDrawList();
        layouter.Draw (frame);
        benchmark::DoNotOptimize (layouter.GetAPI().GetSprites().data());
    }
    state.counters["units"] = width;
}
BENCHMARK (BM_ChainLayout)->Unit (benchmark::kMicrosecond);
} // namespace layout_bench
