# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    StringTuningTests.cpp
    FingeringTests.cpp
    FingerGridTests.cpp
    ChordDetectionTests.cpp
    ChordClassifierTests.cpp
    NoteGroupTests.cpp
    ChordRootsTests.cpp
    ChordGripTests.cpp
    ChordGripTableTests.cpp
    NoteGroupShapingTests.cpp
    VoicingWalkTests.cpp
    BestPathSearchTests.cpp
    TrackTests.cpp
    TrackPinTests.cpp
    TrackQuantizeTests.cpp
    TrackAnnotatorsTests.cpp
    LiveNoteListTests.cpp
    LiveTrackHistoryTests.cpp
    LiveTrackTests.cpp
    LiveTrackCommandsTests.cpp
    LiveAudioTests.cpp
    LiveTrackAnnotationTests.cpp
)
