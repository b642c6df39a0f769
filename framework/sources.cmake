# Sources of framework/, listed one per line.
target_sources(tonvexa_core PRIVATE
    framework/NetworkPackets.cpp
    framework/VectorKernels.cpp
    framework/UdpSocket.cpp
    framework/Processor2.cpp
    framework/WorkerWake.cpp
    framework/RealtimeThread.cpp
    framework/RealtimeLogQueue.cpp
    framework/RefusalReport.cpp
    framework/HeardInput.cpp
    framework/SaveResourceLocation.cpp
    framework/PluginDisplayName.cpp
    framework/SlotRecord.cpp
    framework/ParameterCable.cpp
    framework/StateLine.cpp
    framework/PatchSettingsModule.cpp
    framework/PatchSettingsModulePanel.cpp
    framework/ModulationNode.cpp
    framework/ParameterBlock.cpp
    framework/ChainModule.cpp
    framework/FileBasedDedoridModule.cpp
    framework/DedoridQueue.cpp
    framework/SecretModuleAPI.cpp
    framework/DedoridModule.cpp
    framework/DedoridModulePanel.cpp
    framework/DedoridModuleControls.cpp
    framework/SlotMachineSelector.cpp
    framework/SelectorPopup.cpp
    framework/ParameterControls.cpp
    framework/StringLevels.cpp
    framework/DedoridFrame.cpp
    framework/VoiceHarmonics.cpp
    framework/FFT.cpp
    framework/ResonatorBank.cpp
    framework/SpectralPeaks.cpp
    framework/DedoridAudioBlock.cpp
    framework/MusicHelpers.cpp
    framework/QuantizeFrame.cpp
    framework/IncomingNotes.cpp
    framework/DedoridAudioBlockMono.cpp
    framework/ScriptedProcessor.cpp
    framework/ModuleHostProcessor.cpp
    framework/ExternalModuleProcessor.cpp
    framework/SampleRing.cpp
    framework/ForeignCodeSection.cpp
    framework/FrameQueue.cpp
    framework/HandOver.cpp
    framework/SweptHandOver.cpp
    framework/ThreadedDedoridModule.cpp
    framework/DirectInputThreadedDedoridModule.cpp
    framework/BuiltInModuleProcessor.cpp
    framework/SystemShell.cpp
    framework/BandNoiseTable.cpp
    framework/NoiseTableStore.cpp
    framework/XYPadState.cpp
)
# The sound-file opening and the MP3 reader include C decoder headers (libFLAC, libmpg123):
# compiled apart, outside the unity batches.
target_sources(tonvexa_core PRIVATE framework/AudioFileReading.cpp framework/Mpg123AudioFormat.cpp)
set_source_files_properties(framework/AudioFileReading.cpp framework/Mpg123AudioFormat.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION TRUE)
# The FFT's magnitudes run for every analysis hop of every tracker: at -O2 whatever the build
# type (outside the unity batches).
set_source_files_properties(framework/FFT.cpp PROPERTIES COMPILE_OPTIONS -O2)
