# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    BandSpectrumTests.cpp
    BraskelWiringTests.cpp
    RevOvovuWiringTests.cpp
    DedicatedInputDeviceTests.cpp
    DedoridEngineTests.cpp
    DedoridPlayerTests.cpp
    DedoridPlayerLiveTrackTests.cpp
    EndToEndTests.cpp
    ProcessorSlotTests.cpp
    ExternalAudioSystemTests.cpp
    JuceAudioSystemTests.cpp
    MidiMessageFifoTests.cpp
    PlatformTests.cpp
    PluckedStringTests.cpp
    ResynthEQTests.cpp
    RoadScoreTests.cpp
    PatchPlayerTests.cpp
)
