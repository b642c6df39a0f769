# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    ExsBankTests.cpp
    FingerprintTests.cpp
    MediaModuleTests.cpp
    NoteSeriesBankTests.cpp
    OpenSamplerBankTests.cpp
    SampleBankFuzzSeeds.cpp
    SampleBankTests.cpp
    SampleGroupTests.cpp
    SfzBankTests.cpp
)
