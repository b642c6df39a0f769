# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    ExsBankTests.cpp
    NoteSeriesBankTests.cpp
    OpenSamplerBankTests.cpp
    SampleBankFuzzSeeds.cpp
    SampleBankTests.cpp
    SfzBankTests.cpp
    SampleGroupTests.cpp
    FingerprintTests.cpp
    MediaModuleTests.cpp
    LooperModuleTests.cpp
    RecorderModuleTests.cpp
    VideoWindowTests.cpp
    SamplerModuleTests.cpp
    StandInSamplesTests.cpp
    SamplerLadderFilterTests.cpp
    SamplerPanelTests.cpp
    DamagedAudioFileTests.cpp
)
