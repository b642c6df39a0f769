# Sources of render/, listed one per line.
target_sources(tonvexa_core PRIVATE
    render/Colour.cpp
    render/DrawList.cpp
    render/DrawWidgets.cpp
    render/KeyState.cpp
    render/LevelHelpers.cpp
    render/ModuleStyle.cpp
    render/ShaderVisualSources.cpp
    render/Sprite.cpp
    render/Texture.cpp
)
