# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    CommandFifoTests.cpp
    CommandsTests.cpp
    SelectFolderCommandTests.cpp
    HalfBandConvertersTests.cpp
    HarnessTests.cpp
    HostLikeRoadTests.cpp
    HostApiResourcesTests.cpp
    PatchLoadingTests.cpp
    PatchRoundTripTests.cpp
    TonvexaInterfaceTests.cpp
    TonvexaLogTests.cpp
    RefusalNoticeTests.cpp
    TonvexaPreferencesTests.cpp
    Tv2AudioProcessorTests.cpp
    MotherModuleAPITests.cpp
    ModuleAPIParametersTests.cpp
    ModuleCatalogueTests.cpp
    ModuleFactoryTests.cpp
    DownloadCommandTests.cpp
    EditorTests.cpp
    WindowPlacementTests.cpp
    RenderSwitchComponentTests.cpp
    RenderSwitchInputTests.cpp
    ExternalModuleFactoryTests.cpp
)
tonvexa_use_module_library_fixtures(${exe})
# The host-like run hosts a scanned test plug-in.
tonvexa_use_scan_test_plugins(${exe})
