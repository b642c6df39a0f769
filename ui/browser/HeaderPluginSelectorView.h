#pragma once

#include "ui/browser/PluginSelectorView.h"

// The module browser as the chain and Lua modules open it: PluginSelectorView with its category
// pane (pane 0) filled from the settings "only core modules" and "show experimental" and the
// instrument kind. Adds no state. [gl]
class HeaderPluginSelectorView : public PluginSelectorView
{
public:
    // [gl] The browser for child `position` of `chain` (a node of the published layout, valid
    // during this call only: the browser remembers the chain by its path and members), on the
    // opener's host API.
    HeaderPluginSelectorView (ModuleAPI& hostApi, RenderLoop& owner, const ChainLayout* chain, int position);
    ~HeaderPluginSelectorView() override;

    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
};

// [message] Installs the module browser as what a chain module's position click opens.
void InstallModuleBrowser() noexcept;
