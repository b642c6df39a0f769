# Sources of livetracks/, listed one per line.
target_sources(tonvexa_core PRIVATE
    livetracks/StringTuning.cpp
    livetracks/Fingering.cpp
    livetracks/FingerGrid.cpp
    livetracks/ChordDetection.cpp
    livetracks/ChordClassifier.cpp
    livetracks/ChordRoots.cpp
    livetracks/NoteGroup.cpp
    livetracks/NoteGroupNaming.cpp
    livetracks/NoteGroupShaping.cpp
    livetracks/ChordGrip.cpp
    livetracks/ChordGripTable.cpp
    livetracks/VoicingWalk.cpp
    livetracks/Song.cpp
    livetracks/Track.cpp
    livetracks/TrackPin.cpp
    livetracks/TrackQuantize.cpp
    livetracks/GripAnnotator.cpp
    livetracks/FingerAnnotator.cpp
    livetracks/LiveNote.cpp
    livetracks/LiveNoteList.cpp
    livetracks/LiveTrackHistory.cpp
)
