# Sources of ui/, listed one per line.
target_sources(tonvexa_core PRIVATE
    ui/RenderComponent.cpp
    ui/UIRoot.cpp
)
