# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ExternalVSTModuleTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostedPluginTests.cpp
)
tonvexa_use_test_plugins(${exe})
