#pragma once

#include <functional>
#include <memory>
#include <string>

struct ModuleAPI;
class RenderLoop;
class TonvexaInterface;
class VSTHostProcessor;
class View;

// The views the UI root makes itself: the first view of a start (data-folder warning, terms or
// rack) and those of its view factory. One row per view, each the view's constructor with the
// arguments the root hands it; a row left empty makes no view (the root then opens nothing).
// Tests and tools fill their own table.
struct ViewMakers
{
    // The warning that the data folder cannot be used (controller, host API, root, the data
    // folder's path).
    std::function<View* (TonvexaInterface&, ModuleAPI&, RenderLoop&, const std::string&)> writeAccessWarning;
    // The terms of use with the choice of instrument (host API, root), while this version's
    // terms have not been accepted.
    std::function<View* (ModuleAPI&, RenderLoop&)> terms;
    // The rack (host API, root, title, standalone program).
    std::function<View* (ModuleAPI&, RenderLoop&, const std::string&, bool)> rack;
    // Factory kind 1: the preferences menu (host API, root, controller).
    std::function<View* (ModuleAPI&, RenderLoop&, TonvexaInterface&)> preferences;
    // Factory kind 4: the audio devices page (root, controller, dedicated input mounted).
    std::function<View* (RenderLoop&, TonvexaInterface&, bool)> audioDevices;
    // Factory kind 3 for a module host that shows its panel (host API, root, controller,
    // processor, slot).
    std::function<View* (ModuleAPI&, RenderLoop&, TonvexaInterface&, std::shared_ptr<VSTHostProcessor>, int)>
        modulePanel;
    // Factory kind 3 for a processor that is no module host: its parameter list (host API,
    // processor, slot).
    std::function<View* (ModuleAPI&, std::shared_ptr<VSTHostProcessor>, int)> pluginParameters;
};

// The program's own table. Each view's work plugs its constructor into its row in
// ui/ViewTable.cpp. [any]
const ViewMakers& ProgramViewMakers();
