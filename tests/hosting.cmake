# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    ExternalVSTModuleTests.cpp
    HostedPluginTests.cpp
    ParameterSelectorViewTests.cpp
)
tonvexa_use_test_plugins(${exe})
