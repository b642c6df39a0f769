# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    CodeModuleTests.cpp
    ExternalVSTModuleTests.cpp
    HostedPluginTests.cpp
    HostileInputTests.cpp
    ParameterSelectorViewTests.cpp
    SkinEditorTests.cpp
    PluginScanTests.cpp
)
tonvexa_use_test_plugins(${exe})
tonvexa_use_scan_test_plugins(${exe})
