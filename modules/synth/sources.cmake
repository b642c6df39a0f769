# Sources of modules/synth/, listed one per line.
target_sources(tonvexa_core PRIVATE
)
