#include <benchmark/benchmark.h>

#include "app/MotherModuleAPI.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ForwardingHostApi.h"
#include "tests/TestRenderLoop.h"
#include "ui/browser/HeaderPluginSelectorView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>
#include <vector>

namespace browser_bench
{
// A host with 2000 plug-ins (400 in each of the five lists the search walks) and 5000 resource
// files (1000 of each searched kind), "show experimental" on so that every list is searched.
struct ListHost : tonvexa::test::ForwardingHostApi
{
    explicit ListHost (ModuleAPI& target) : ForwardingHostApi (target)
    {
        static const char* const words[] = { "Amp", "Delay", "Reverb", "Chorus", "Synth", "Bass", "Organ", "Drive" };
        for (const int kind : { 0, 1, 2, 3, 4 })
            for (int i = 0; i < 400; ++i)
            {
                const std::string name = std::string (words[(i + kind) % 8]) + " " + std::to_string (kind * 1000 + i);
                plugins[kind].push_back ({ name, name, "Maker", i % 3 == 0 ? "Loose" : "Maker/Group" });
            }
        for (const char* kind : { "Sampler", "Nam", "Backing", "Cabinet", "Reverb" })
            for (int i = 0; i < 1000; ++i)
                resources[kind].push_back ("/data/" + std::string (kind) + "/" + words[i % 8] + " take "
                                           + std::to_string (i) + ".wav");
    }

    std::vector<PluginListEntry> GetPluginList (int kind) override
    {
        auto found = plugins.find (kind);
        return found != plugins.end() ? found->second : std::vector<PluginListEntry> {};
    }
    const std::vector<std::string>& GetResourceList (const std::string& kind) override
    {
        static const std::vector<std::string> none;
        auto found = resources.find (kind);
        return found != resources.end() ? found->second : none;
    }
    void StartResourceDiscovery() override {}
    std::string LookupString (const std::string& key) override
    {
        return key == "show experimental" ? "enabled" : std::string();
    }

    std::map<int, std::vector<PluginListEntry>> plugins;
    std::map<std::string, std::vector<std::string>> resources;
};

// The browser with pane 2 open to the benchmark.
struct Browser final : HeaderPluginSelectorView
{
    using HeaderPluginSelectorView::HeaderPluginSelectorView;
    using PluginSelectorView::subEntries;
};

struct Setup
{
    MotherModuleAPI mother { nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone };
    ListHost host { mother };
    tonvexa::test::TestRenderLoop loop;

    Setup()
    {
        mother.GetViewState().viewWidth.store (1320);
        mother.GetViewState().viewHeight.store (900);
        mother.GetViewState().displayDensity = 96.0f;
    }
};

// One keystroke of the search: pane 1 replaced by the hits of the typed text in the five
// plug-in lists and the five resource lists (copied once, at the first keystroke), ranked.
// Against the 16.7 ms frame in which the key arrives.
void BM_BrowserSearch (benchmark::State& state)
{
    Setup setup;
    Browser browser (setup.host, setup.loop, nullptr, 1);
    static const char* const texts[] = { "a", "am", "amp", "am", "a", "r", "re", "rev", "re", "r", "2", "21" };
    browser.FindItem (1, 0, "x");
    size_t k = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (browser.FindItem (1, 0, texts[k]));
        k = (k + 1) % (sizeof texts / sizeof texts[0]);
    }
    state.counters["hits"] = (double) browser.GetList (1).size();
}
BENCHMARK (BM_BrowserSearch)->Unit (benchmark::kMicrosecond);

// One frame of the browser at 1320 x 900 with its three panes full: the categories, the hits
// of a search in pane 1 and 5000 rows in pane 2. Argument 0: the rows are cached; 1: every
// visible row is drawn again, as in the frame after a keystroke. Against the 16.7 ms frame.
void BM_BrowserFrame (benchmark::State& state)
{
    Setup setup;
    Browser browser (setup.host, setup.loop, nullptr, 1);
    browser.FindItem (1, 0, "e");
    for (const auto& resource : setup.host.resources["Nam"])
        for (int copy = 0; copy < 5; ++copy)
            browser.subEntries.push_back ({ BrowserFileName (resource), resource, 1, 0 });
    const bool redraw = state.range (0) != 0;
    const Sprite screen = Sprite::FromSize (1320, 900);
    KeyState keys;
    int frame = 0;
    for (auto _ : state)
    {
        if (redraw)
            browser.InvalidateRows();
        MouseState mouse;
        mouse.x = 100 + (frame * 37) % 600;
        mouse.y = (frame * 23) % 900;
        benchmark::DoNotOptimize (browser.Frame (screen, Sprite(), mouse, keys));
        ++frame;
    }
    state.counters["rows"] = browser.GetRowsPerScreen();
    state.counters["sprites"] = (double) browser.GetAPI().GetSprites().size();
    state.counters["pane1"] = (double) browser.GetList (1).size();
}
BENCHMARK (BM_BrowserFrame)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace browser_bench
