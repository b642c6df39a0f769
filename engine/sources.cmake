# Sources of engine/, listed one per line.
target_sources(tonvexa_core PRIVATE
    engine/DedoridEngineObserver.cpp
    engine/DedoridPlayer.cpp
    engine/Processor2.cpp
)
