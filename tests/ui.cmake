# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    RenderComponentTests.cpp
    UiTestViews.cpp
    MainComponentTests.cpp
    ViewTests.cpp
    WarningViewTests.cpp
    KeyCodesTests.cpp
    TrackerSelectorViewTests.cpp
    ModuleBrowserTests.cpp
    ModuleBrowserRackTests.cpp
    UiProbeTests.cpp
    GLServerTests.cpp
    ListViewTests.cpp
    PluginViewTests.cpp
    LayouterTests.cpp
    CableTests.cpp
    ModuleEditingTests.cpp
    ModulesViewTests.cpp
    GraphViewTests.cpp
    RackTests.cpp
    RackSelectorTests.cpp
    ConsoleViewTests.cpp
    PreferencesViewTests.cpp
    GraphicsSettingsViewTests.cpp
    AudioDevicesViewTests.cpp
    MIDIControlViewsTests.cpp
    FirstRunViewsTests.cpp
    PluginBrowserViewTests.cpp
    FactoriesViewTests.cpp
    DirectoriesViewTests.cpp
)
# The controller stand-in and the draw-stream reader come with the UI probe's library.
target_link_libraries(${exe} PRIVATE tonvexa_ui_probe)
