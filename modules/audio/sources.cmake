# Sources of modules/audio/, listed one per line.
target_sources(tonvexa_core PRIVATE
    modules/audio/MixerModule.cpp
    modules/audio/PitchShifterSlot.cpp
)
