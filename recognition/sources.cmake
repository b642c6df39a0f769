# Sources of recognition/, listed one per line.
target_sources(tonvexa_core PRIVATE
    recognition/SpectralHelpers.cpp
    recognition/StringAssignment.cpp
)
