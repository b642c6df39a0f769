# Sources of modules/sampler/, listed one per line.
target_sources(tonvexa_core PRIVATE
)
