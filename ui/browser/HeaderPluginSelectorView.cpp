/*
 * Fills the category pane of PluginSelectorView with a list filtered by settings and instrument
 * kind, and registers this browser as the one chain modules open. InstallModuleBrowser passes on a
 * factory function, and each call of that function makes a new browser. Drawing an item is left to
 * the base class.
 */
#include "ui/browser/HeaderPluginSelectorView.h"

#include "framework/ChainModule.h"
#include "framework/ModuleAPI.h"

namespace header_plugin_selector_detail
{
View* MakeModuleBrowser (ModuleAPI& api, RenderLoop& loop, const ChainLayout* chain, int position)
{
    return new HeaderPluginSelectorView (api, loop, chain, position);
}
} // namespace header_plugin_selector_detail

void InstallModuleBrowser() noexcept
{
    SetModuleBrowserMaker (&header_plugin_selector_detail::MakeModuleBrowser);
}

HeaderPluginSelectorView::HeaderPluginSelectorView (ModuleAPI& api, RenderLoop& ownerToUse, const ChainLayout* chainToUse,
                                                    int positionToUse)
    : PluginSelectorView (api, ownerToUse, chainToUse, positionToUse)
{
    const bool all = ! onlyCoreModules;
    struct Row
    {
        const char* name;
        bool present;
    };
    // The pane keeps this order. With only core modules, no experimental ones and another
    // instrument kind, four rows remain: "Remove module", the blank row, "Essentials" and "Pitch".
    // "Sampler" needs both settings in its favour.
    const Row rows[] = {
        { "Remove module", true },
        { "", true },
        { "Essentials", true },
        { "Hexaphonic", hostApi.GetInstrumentKind() == kHexInstrument },
        { "Instruments", all },
        { "MIDI FX", all },
        { "Sampler", all && showExperimental },
        { "Velmora", all },
        { "Pitch", true },
        { "Sequencers", showExperimental },
        { "Note Filters", all },
        { "Audio FX", all },
        { "Neural Amps", all },
        { "Cabinet IR", all },
        { "Reverb IR", all },
        { "Backing Tracks", all },
        { "Tunings", all },
        { "Tools", all },
        { "Lua Scripts", all },
    };
    // The base constructor has already run, so its members can be read above, and any categories
    // it added are dropped here.
    categories.clear();
    for (const auto& row : rows)
        if (row.present)
            categories.push_back ({ row.name, {}, 1, 1 });
}

HeaderPluginSelectorView::~HeaderPluginSelectorView() = default;

bool HeaderPluginSelectorView::DrawItem (Texture* texture, int index, int pane, std::uint32_t colour)
{
    return PluginSelectorView::DrawItem (texture, index, pane, colour);
}
