# Sources of engine/, listed one per line.
target_sources(tonvexa_core PRIVATE
    engine/PlayerPatchSource.cpp
    engine/DedoridPlayerLiveTrack.cpp
    engine/AudioSystemFile.cpp
    engine/AmpUnit.cpp
    engine/BandSpectrum.cpp
    engine/BraskelWiring.cpp
    engine/ResynthEQ.cpp
    engine/DedicatedInputDevice.cpp
    engine/DedoridEngine.cpp
    engine/DedoridEngineObserver.cpp
    engine/DedoridPlayer.cpp
    engine/ProcessorSlot.cpp
    engine/ExternalAudioSystem.cpp
    engine/JuceAudioSystem.cpp
    engine/MidiMessageFifo.cpp
    engine/Platform.cpp
    engine/CafAudioFormat.cpp
)
