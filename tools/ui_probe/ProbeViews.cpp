// The views the UI probe opens by name. A view's own work adds its row here.

#include "tools/ui_probe/UiProbe.h"

#include "framework/ScriptedProcessor.h"
#include "ui/GenericPluginView.h"
#include "ui/MainComponent.h"
#include "ui/WarningView.h"

#include <array>
#include <atomic>
#include <memory>

namespace tonvexa::probe
{
namespace
{
// A built-in processor of six parameters for the generic parameter view; values stored
// atomically, as the view sets them on the GL thread.
class DemoProcessor final : public VSTHostProcessor
{
public:
    std::string GetName() override { return "Demo Piano"; }
    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return {}; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return (int) values.size(); }
    std::string GetParameterName (int index) override { return "Param " + std::to_string (index + 1); }
    double GetParameterValue (int index) override { return values[(size_t) index].load(); }
    void SetParameterValue (int index, double value) override { values[(size_t) index].store (value); }
    int LoadState (const void*, int) override { return 0; }

private:
    std::array<std::atomic<double>, 6> values { 0.1, 0.3, 0.5, 0.7, 0.9, 0.5 };
};
} // namespace

const std::vector<ProbeView>& ProbeViews()
{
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
              return new GenericPluginView (api, std::make_shared<DemoProcessor>(), 0);
          } },
    };
    return views;
}
} // namespace tonvexa::probe
