# Sources of render/, listed one per line.
target_sources(tonvexa_core PRIVATE
)
