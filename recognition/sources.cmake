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
    recognition/HexTrackerModule.cpp
    recognition/HexTrackerMerge.cpp
    recognition/HexTrackerModulePanel.cpp
    recognition/TrackerPanel.cpp
    recognition/Tonvexa31Core.cpp
    recognition/Tonvexa31CoreAnalysis.cpp
    recognition/Tonvexa31CoreTracking.cpp
    recognition/Tonvexa31Module.cpp
    recognition/ExternalTrackerModule.cpp
    recognition/ExternalTrackerModulePanel.cpp
    recognition/PlenwireModule.cpp
    recognition/PlenwireModulePanel.cpp
    recognition/FinalTrackerModule.cpp
    recognition/FinalTrackerSpectra.cpp
    recognition/Tonvexa32Core.cpp
    recognition/Tonvexa32CoreSpectra.cpp
    recognition/Tonvexa32CoreTracks.cpp
    recognition/StringSelectorTables.cpp
    recognition/HexStrings.cpp
    recognition/Aerivo3Module.cpp
    recognition/Aerivo3ModulePanel.cpp
    recognition/HexTracker2Module.cpp
    recognition/HexTracker2ModulePanel.cpp
    recognition/TrackerInput.cpp
    recognition/CandidateSet.cpp
    recognition/MinimalTrackingModule.cpp
    recognition/MonoTrackingModule.cpp
    recognition/DuoTrackingModule.cpp
    recognition/BaseTrackerModule.cpp
    recognition/BaseTrackerModulePanel.cpp
    recognition/Level1AnalysisCore.cpp
    recognition/Level1TrackingModule.cpp
    recognition/Level1TrackingModulePanel.cpp
    recognition/Quellor3Module.cpp
    recognition/FinalTracker3Module.cpp
    recognition/FinalTracker3Spectra.cpp
    recognition/FinalTracker3Hypotheses.cpp
    recognition/FinalTracker3Voices.cpp
    recognition/Serinth1Module.cpp
)
# The 3.2 core's analysis and its short-time transforms run six times per block in the
# hexaphonic flash tracker: at -O2 whatever the build type (the same arithmetic, so the same
# results; a per-file option also keeps them out of the unity batches).
set_source_files_properties(recognition/STFT.cpp recognition/Tonvexa32Core.cpp
    recognition/Tonvexa32CoreSpectra.cpp recognition/Tonvexa32CoreTracks.cpp PROPERTIES COMPILE_OPTIONS -O2)
