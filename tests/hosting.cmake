# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    CodeModuleTests.cpp
    ExternalVSTModuleTests.cpp
    HostedPluginTests.cpp
    ParameterSelectorViewTests.cpp
    SkinEditorTests.cpp
)
tonvexa_use_test_plugins(${exe})
