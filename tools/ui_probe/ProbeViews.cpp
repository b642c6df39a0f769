// The views the UI probe opens by name. A view's own work adds its row here.

#include "tools/ui_probe/UiProbe.h"

#include "tests/SlotTestProcessors.h"
#include "ui/GenericPluginView.h"
#include "ui/GraphView.h"
#include "ui/MainComponent.h"
#include "ui/ModulesView.h"
#include "ui/WarningView.h"

#include <memory>

namespace tonvexa::probe
{
// RunProbe compares the requested name with each row exactly, so case matters, and it scans to the
// end, so with two rows of one name the later would win. A row's function returns a raw pointer
// that RunProbe passes on to the root's OpenView; a null return is reported as a view this build
// does not make.
const std::vector<ProbeView>& ProbeViews()
{
    // Built on the first call and kept until the program ends, so the pointer to a row that
    // RunProbe holds while it makes the view stays valid.
    static const std::vector<ProbeView> views = {
        { "warning", "a message box with an OK button (--message)",
          [] (MainComponent&, ModuleAPI& api, const ProbeOptions& options) -> View* {
              return new WarningView (api, nullptr, options.message);
          } },
        { "save-warning", "the question before the patch is cleared",
          [] (MainComponent& root, ModuleAPI& api, const ProbeOptions&) -> View* {
              return new SaveWarningView (api, root);
          } },
        { "preferences", "the view factory's kind 1",
          [] (MainComponent& root, ModuleAPI&, const ProbeOptions&) { return root.CreateView (1, 0); } },
        { "audio-devices", "the view factory's kind 4",
          [] (MainComponent& root, ModuleAPI&, const ProbeOptions&) { return root.CreateView (4, 0); } },
        { "plugin-parameters", "the generic parameter view of a built-in processor with six parameters",
          [] (MainComponent&, ModuleAPI& api, const ProbeOptions&) -> View* {
              // The prefix is set before the move, because the local pointer is empty afterwards.
              auto processor = std::make_shared<test::ParameterProcessor> ("Demo Piano", 6, 0.5);
              processor->parameterPrefix = "Param ";
              return new GenericPluginView (api, std::move (processor), 0);
          } },
        { "modules", "the rack's modules view over the player's patch (empty in the probe: its background)",
          [] (MainComponent& root, ModuleAPI& api, const ProbeOptions&) -> View* { return new ModulesView (api, root, 0, 0.85f); } },
        { "graph", "the rack's graph view over the player's patch",
          [] (MainComponent& root, ModuleAPI& api, const ProbeOptions&) -> View* { return new GraphView (api, root, 0, 0.85f); } },
    };
    return views;
}
} // namespace tonvexa::probe
