# Sources of framework/, listed one per line.
target_sources(tonvexa_core PRIVATE
    framework/ModulationNode.cpp
    framework/ParameterBlock.cpp
    framework/ChainLayout.cpp
    framework/DedoridQueue.cpp
    framework/SecretModuleAPI.cpp
    framework/MotherModuleAPI.cpp
    framework/MotherModuleAPIParameters.cpp
    framework/DedoridModule.cpp
    framework/DedoridModulePanel.cpp
    framework/DedoridFrame.cpp
    framework/VoiceHarmonics.cpp
    framework/FFT.cpp
    framework/DedoridAudioBlock.cpp
    framework/MusicHelpers.cpp
    framework/QuantizeFrame.cpp
    framework/IncomingNotes.cpp
    framework/DedoridAudioBlockMono.cpp
    framework/ScriptedProcessor.cpp
    framework/ModuleHostProcessor.cpp
    framework/SampleRing.cpp
    framework/FrameQueue.cpp
    framework/ThreadedDedoridModule.cpp
    framework/DirectInputThreadedDedoridModule.cpp
)
