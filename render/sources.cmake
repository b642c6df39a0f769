# Sources of render/, listed one per line.
target_sources(tonvexa_core PRIVATE
    render/SafePng.cpp
    render/AtlasRasterise.cpp
    render/Colour.cpp
    render/DrawGather.cpp
    render/DrawList.cpp
    render/DrawListPlayback.cpp
    render/DrawWidgets.cpp
    render/FontCache.cpp
    render/FrameClock.cpp
    render/GLProgram.cpp
    render/KeyState.cpp
    render/LevelHelpers.cpp
    render/LineRenderer.cpp
    render/LitRenderer.cpp
    render/ModuleStyle.cpp
    render/PixelEffects.cpp
    render/RasterText.cpp
    render/Rasteriser.cpp
    render/ShaderVisualRenderer.cpp
    render/ShaderVisualSources.cpp
    render/SmoothValue.cpp
    render/Sprite.cpp
    render/SpriteBatch.cpp
    render/Texture.cpp
    render/TextureAtlas.cpp
)
