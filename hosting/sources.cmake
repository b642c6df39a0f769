# Sources of hosting/, listed one per line.
target_sources(tonvexa_core PRIVATE
    hosting/ExternalVSTProcessor.cpp
    hosting/ParameterSelectorView.cpp
    hosting/PluginWindow.cpp
    hosting/CodeModule.cpp
    hosting/CodePanel.cpp
    hosting/SkinEditor.cpp
    hosting/PluginScanOperations.cpp
)
set_source_files_properties(hosting/PluginScanOperations.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION TRUE)
