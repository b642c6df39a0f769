# Sources of modules/midi/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/midi/FrameToMidi.cpp
)
