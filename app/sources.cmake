# Sources of app/, listed one per line.
target_sources(tonvexa_core PRIVATE
    app/MotherModuleAPI.cpp
    app/MotherModuleAPIParameters.cpp
    app/MotherModuleAPIResources.cpp
    app/ModuleCatalogue.cpp
    app/ModuleFactory.cpp
    app/ModuleFactoryTable.cpp
    app/DownloadCommand.cpp
    app/CommandFifo.cpp
    app/CommandSeams.cpp
    app/HalfBandConverters.cpp
    app/MessageFifo.cpp
    app/PatchCommands.cpp
    app/PluginCommands.cpp
    app/PluginFactory.cpp
    app/SetupCommands.cpp
    app/StandaloneShell.cpp
    app/TonvexaInterface.cpp
    app/TonvexaInterfacePatch.cpp
    app/TonvexaInterfacePatchFiles.cpp
    app/TonvexaPreferences.cpp
    app/Tv2AudioProcessor.cpp
)
