#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "bench/RoadBenchSupport.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "tests/SlotTestProcessors.h"
#include "ui/Cable.h"
#include "ui/MainComponent.h"
#include "ui/ModulesView.h"
#include "ui/ViewTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <memory>

namespace modules_view_bench
{
// A panel that draws its rectangle and registers three controls (one link source, two targets).
class SpotPanel final : public View
{
public:
    SpotPanel (ModuleAPI& api, int slotIndex) : View (api, 1), slot (slotIndex) { slideOffset = 0.0f; }
    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        api->AddSprite (sprite);
        api->AddParameterSpot (slot, 0, Sprite::At (sprite, 0.1f, 0.2f, 0.3f, 0.2f));
        api->AddParameterSpot (slot, 1, Sprite::At (sprite, 0.5f, 0.2f, 0.3f, 0.2f));
        api->AddParameterSpot (slot, 2, Sprite::At (sprite, 0.1f, 0.6f, 0.3f, 0.2f));
        return true;
    }

private:
    int slot;
};

// Twenty modules at 1320 x 900 in two rows (a tracker and a chain of 19), with twenty links
// between their controls, so twenty cables hang every frame.
struct Patch
{
    TonvexaInterface controller { "Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_Standalone,
                                  juce::String(), 0, juce::String() };
    std::unique_ptr<MainComponent> root;
    MouseState mouse;
    KeyState keys;

    Patch()
    {
        controller.stopTimer();
        auto& api = controller.GetModuleAPI();
        api.GetViewState().viewWidth.store (1320);
        api.GetViewState().viewHeight.store (900);
        ViewMakers makers;
        makers.pluginParameters = [] (ModuleAPI& hostApi, std::shared_ptr<VSTHostProcessor>, int slot) -> View* {
            return new SpotPanel (hostApi, slot);
        };
        root = std::make_unique<MainComponent> (controller, nullptr, makers);
        auto* player = controller.GetPlayer();
        ChainLayout tree;
        tree.SetChild (0, 1);
        tree.EnsureChild (1);
        for (int id = 1; id <= 20; ++id)
        {
            player->GetSlot (id).SetProcessor (std::make_shared<tonvexa::test::TestProcessor>());
            auto& record = player->GetSlotRecord (id);
            record.slot = id;
            record.loadName = id == 2 ? "Chain" : "Module";
            record.panelLayout.width = 2.0f;
            record.moduleId = id;
            api.SetSlotSetting (id, 1, 1);
            api.SetSlotSetting (id, 2, 1);
            if (id >= 2)
                tree.GetChild (1).SetChild (id - 2, id);
        }
        player->SetChainLayout (tree);
        for (int id = 1; id <= 10; ++id)
        {
            api.LinkParameters (id, 0, id + 10, 1);
            api.LinkParameters (id, 0, id + 10, 2);
        }
        api.GetPatchInfo()->name = "Bench";
        api.GetPatchInfo()->rows = 2;
    }
    ~Patch()
    {
        for (int id = 1; id <= 20; ++id)
            controller.GetPlayer()->GetSlot (id).SetProcessor (nullptr);
    }
};

// One frame of the modules view (layout, twenty panels, twenty cables stepped and drawn, the
// editing layer), against the 16.7 ms of a 60 Hz frame. The whole frame runs inside the player
// lock, so its time is also how long the lock is held per frame: that bounds how long the
// audio thread's try-lock publications of the player state are skipped.
void BM_ModulesViewFrame (benchmark::State& state)
{
    (void) tonvexa::bench::DataFolder();
    Patch patch;
    ModulesView view (patch.controller.GetModuleAPI(), *patch.root, 0, 0.85f);
    const Sprite window = Sprite::FromSize (1320, 900);
    for (int f = 0; f < 5; ++f)
    {
        view.GetAPI().ResetDrawList();
        view.DrawFrame (window, patch.mouse, patch.keys);
    }
    double held = 0.0, longest = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        view.GetAPI().ResetDrawList();
        const auto start = std::chrono::steady_clock::now();
        view.DrawFrame (window, patch.mouse, patch.keys);
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
        held += us;
        longest = std::max (longest, us);
        ++frames;
        benchmark::DoNotOptimize (view.GetAPI().GetSprites().data());
    }
    state.counters["cables"] = view.GetCables().Count();
    state.counters["lock_hold_us"] = frames > 0 ? held / (double) frames : 0.0;
    state.counters["lock_hold_max_us"] = longest;
}
BENCHMARK (BM_ModulesViewFrame)->Unit (benchmark::kMicrosecond);

// The per-frame work of the cables alone: 35 x 20 cables (every linkable parameter linked), one
// Verlet step and six relaxation passes each.
void BM_CableStep (benchmark::State& state)
{
    const int count = (int) state.range (0);
    std::vector<std::unique_ptr<Cable>> cables;
    for (int i = 0; i < count; ++i)
        cables.push_back (Cable::Make ({ 0.01f * (float) (i % 50), 0.3f }, { 0.4f + 0.01f * (float) (i % 50), 0.6f }, false));
    for (auto _ : state)
    {
        for (auto& cable : cables)
            cable->Step();
        benchmark::DoNotOptimize (cables.front()->points[15].y);
    }
    state.counters["cables"] = count;
}
BENCHMARK (BM_CableStep)->Arg (20)->Arg (700)->Unit (benchmark::kMicrosecond);
} // namespace modules_view_bench
