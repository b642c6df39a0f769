# Sources of modules/audio/, listed one per line.
target_sources(tonvexa_core PRIVATE
)
