# Sources of ui/, listed one per line.
target_sources(tonvexa_core PRIVATE
    ui/BackgroundJob.cpp
    ui/Cable.cpp
    ui/GenericPluginView.cpp
    ui/GLServer.cpp
    ui/GraphView.cpp
    ui/KeyCodes.cpp
    ui/Layout.cpp
    ui/ListView.cpp
    ui/Layouter.cpp
    ui/LinkPicking.cpp
    ui/MainComponent.cpp
    ui/ModuleEditing.cpp
    ui/ModulesView.cpp
    ui/ModuleView.cpp
    ui/PluginView.cpp
    ui/RenderComponent.cpp
    ui/RootFrame.cpp
    ui/Screenshot.cpp
    ui/SlotMachineSelectorView.cpp
    ui/UIRoot.cpp
    ui/View.cpp
    ui/ViewTable.cpp
    ui/TrackerSelectorView.cpp
    ui/WarningView.cpp
)
