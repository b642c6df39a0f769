# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    SynthCoreTests.cpp
    DX10CoreTests.cpp
    JX10CoreTests.cpp
    SynthModuleTests.cpp
    SynthModuleSettingsTests.cpp
    SynthAllocationTests.cpp
    VALadderTests.cpp
    OversamplingTests.cpp
    BaseMODTests.cpp
    WernerMoogTests.cpp
    TestSynthTests.cpp
    PianoCoreTests.cpp
    PianoSynthTests.cpp
)
