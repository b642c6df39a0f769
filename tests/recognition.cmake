# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    SpectralHelpersTests.cpp
    StringAssignmentTests.cpp
    NoteHypothesisTests.cpp
    RecognizerTests.cpp
    TemporalTrackingTests.cpp
    HoldOffTests.cpp
    STFTTests.cpp
    SpectrumFrontEndTests.cpp
    PitchCandidateSearchTests.cpp
    PickedToneSearchTests.cpp
    RecognitionAudioTests.cpp
    HarmonicTestsTests.cpp
    DFTModuleTests.cpp
    HighwayTrackerTests.cpp
    Tonvexa2ModuleTests.cpp
    Tonvexa2AudioTests.cpp
    Tonvexa31CoreTests.cpp
    Tonvexa31TrackingTests.cpp
    Tonvexa31ModuleTests.cpp
    Tonvexa32CoreTests.cpp
    Tonvexa32CoreBlockTests.cpp
    Tonvexa32CoreAudioTests.cpp
    MinimalTrackingTests.cpp
    MonoTrackingTests.cpp
    BaseTrackerModuleTests.cpp
)
