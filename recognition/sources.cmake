# Sources of recognition/, listed one per line.
target_sources(tonvexa_core PRIVATE
    recognition/SpectralHelpers.cpp
    recognition/StringAssignment.cpp
    recognition/NoteHypothesis.cpp
    recognition/MonophonicFilter.cpp
    recognition/NonRealTimeFilter.cpp
    recognition/TemporalTracking.cpp
    recognition/GuitarRecognitionProcessor7.cpp
    recognition/STFT.cpp
    recognition/GuitarSpectrumProcessor.cpp
    recognition/SpectrumFrame.cpp
    recognition/GuitarMonoRecognitionProcessor.cpp
    recognition/PitchCandidateSearch.cpp
    recognition/HarmonicSumKernels.cpp
    recognition/HarmonicTests.cpp
    recognition/NoteConfirmation.cpp
    recognition/DFTModule.cpp
    recognition/RetriggerTrackerModule2.cpp
    recognition/HighwayHypothesisFitting.cpp
    recognition/HighwayTrackerModule.cpp
    recognition/HighwayTrackingBlock.cpp
    recognition/TrackerNoteDisplay.cpp
    recognition/Tonvexa2Module.cpp
    recognition/Tonvexa2ModulePanel.cpp
)
