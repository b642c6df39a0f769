# Sources of app/, listed one per line.
target_sources(tonvexa_core PRIVATE
    app/PluginFactory.cpp
    app/Tv2AudioProcessor.cpp
)
