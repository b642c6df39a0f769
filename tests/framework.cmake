# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    BandNoiseTableTests.cpp
    DedoridFrameTests.cpp
    SampleRingTests.cpp
    QuantizeFrameTests.cpp
    IncomingNotesTests.cpp
    DedoridAudioBlockTests.cpp
    MusicHelpersTests.cpp
    FFTTests.cpp
    ModulationNodeTests.cpp
    ChainModuleTests.cpp
    FileBasedDedoridModuleTests.cpp
    AudioBlockOperationsTests.cpp
    DedoridQueueTests.cpp
    HandOverTests.cpp
    RealtimeHelpersTests.cpp
    ModuleAPITableTests.cpp
    SecretModuleAPITests.cpp
    DedoridModuleTests.cpp
    ProcessorHierarchyTests.cpp
    StateLineTests.cpp
    ThreadedModuleTests.cpp
    DirectInputModuleTests.cpp
    ParameterCableTests.cpp
    PatchSettingsModuleTests.cpp
    ResonatorBankTests.cpp
    ExternalModuleProcessorTests.cpp
    PanelControlsTests.cpp
    AudioFileReadingTests.cpp
)
tonvexa_use_module_library_fixtures(${exe})

# A library built apart from the system, like an external module library: it may call the
# host API only through its table (no system symbol is linked).
add_library(tonvexa_external_module_fixture SHARED fixtures/ExternalModuleLibrary.cpp)
target_include_directories(tonvexa_external_module_fixture PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(tonvexa_external_module_fixture PRIVATE ${TONVEXA_MODULE_LIBRARY_NO_UNDEFINED})
set_target_properties(tonvexa_external_module_fixture PROPERTIES CXX_VISIBILITY_PRESET hidden)
add_dependencies(${exe} tonvexa_external_module_fixture)
tonvexa_use_test_binaries(${exe})
