# Sources of livetracks/, listed one per line.
target_sources(tonvexa_core PRIVATE
    livetracks/StringTuning.cpp
)
