// The program's table of the views the UI root makes. A row without a maker makes no view: the
// root then shows nothing there. A view's own work fills its row here.

#include "ui/ViewTable.h"

#include "ui/AudioDevicesView.h"
#include "ui/FirstRunViews.h"
#include "ui/GenericPluginView.h"
#include "ui/PluginView.h"
#include "ui/PreferencesView.h"
#include "ui/Rack.h"
#include "ui/RenderComponent.h"

const ViewMakers& ProgramViewMakers()
{
    static const ViewMakers makers = [] {
        ViewMakers table;
        table.writeAccessWarning = [] (TonvexaInterface& controller, ModuleAPI& api, RenderLoop& root,
                                       const std::string& dataFolder) -> View* {
            return new WriteAccessWarningView (controller, api, root, dataFolder);
        };
        table.terms = [] (ModuleAPI& api, RenderLoop& root) -> View* { return new EULAView (api, root); };
        table.rack = [] (ModuleAPI& api, RenderLoop& root, const std::string& title, bool standalone) -> View* {
            // The rack keeps the root's scrolls, which every root of the program has.
            auto* component = dynamic_cast<RenderComponent*> (&root);
            return component != nullptr ? new Rack (api, *component, title, standalone) : nullptr;
        };
        table.preferences = [] (ModuleAPI& api, RenderLoop& root, TonvexaInterface& controller) -> View* {
            return new PreferencesView (api, root, controller);
        };
        table.audioDevices = [] (RenderLoop& root, TonvexaInterface& controller, bool dedicated) -> View* {
            return new AudioDevicesView (root, controller, dedicated);
        };
        table.modulePanel = [] (ModuleAPI& api, RenderLoop& root, TonvexaInterface& controller,
                                std::shared_ptr<VSTHostProcessor> processor, int slot) -> View* {
            return new MeridiaPluginView (api, root, &controller, std::move (processor), slot);
        };
        table.pluginParameters = [] (ModuleAPI& api, std::shared_ptr<VSTHostProcessor> processor, int slot) -> View* {
            return new GenericPluginView (api, std::move (processor), slot);
        };
        return table;
    }();
    return makers;
}
