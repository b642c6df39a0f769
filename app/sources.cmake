# Sources of app/, listed one per line.
target_sources(tonvexa_core PRIVATE
    app/MotherModuleAPI.cpp
    app/MotherModuleAPIParameters.cpp
    app/MotherModuleAPIResources.cpp
    app/ModuleCatalogue.cpp
    app/ModuleFactory.cpp
    app/ModuleFactoryTable.cpp
    app/ExternalModuleFactory.cpp
    app/DownloadCommand.cpp
    app/CommandFifo.cpp
    app/CommandSeams.cpp
    app/HalfBandConverters.cpp
    app/MessageFifo.cpp
    app/PatchCommands.cpp
    app/PluginCommands.cpp
    app/PluginFactory.cpp
    app/SetupCommands.cpp
    app/SelectFolderCommand.cpp
    app/StandaloneShell.cpp
    app/WindowPlacement.cpp
    app/ConsoleScan.cpp
    app/PluginScanner.cpp
    app/ChildProcessPluginScanner.cpp
    app/AudioSettingsDialog.cpp
    app/RenderSwitchComponent.cpp
    app/RenderSwitchInput.cpp
    app/Tv2AudioProcessorEditor.cpp
    app/TvLookAndFeel.cpp
    app/TonvexaInterface.cpp
    app/TonvexaInterfacePatch.cpp
    app/TonvexaInterfacePatchFiles.cpp
    app/TonvexaPreferences.cpp
    app/Tv2AudioProcessor.cpp
)
# The scanner's files are compiled on their own, so the unity batches of the files listed
# after them keep their composition.
set_source_files_properties(app/ConsoleScan.cpp app/PluginScanner.cpp app/ChildProcessPluginScanner.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION TRUE)
