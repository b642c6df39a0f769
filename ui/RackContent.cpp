// The program's rows of the rack's content views: the modules view, the graph view, and the UI
// root's graph-view flag that chooses between them.

#include "ui/GraphView.h"
#include "ui/MainComponent.h"
#include "ui/ModulesView.h"
#include "ui/Rack.h"
#include "ui/RenderComponent.h"

const RackContentMakers& ProgramRackContentMakers()
{
    static const RackContentMakers makers = [] {
        RackContentMakers table;
        table.modulesView = [] (ModuleAPI& api, RenderComponent& root, int flag, float scale) -> View* {
            return new ModulesView (api, root, flag, scale);
        };
        table.graphView = [] (ModuleAPI& api, RenderComponent& root, int flag, float scale) -> View* {
            return new GraphView (api, root, flag, scale);
        };
        table.graphViewFlag = [] (RenderComponent& root) {
            const auto* main = dynamic_cast<const MainComponent*> (&root);
            return main != nullptr && main->GetGraphViewFlag() != 0;
        };
        return table;
    }();
    return makers;
}
