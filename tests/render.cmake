# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    SafePngTests.cpp
    DrawStreamDecoder.cpp
    DrawListTests.cpp
    DrawWidgetTests.cpp
    TextureTests.cpp
    SpriteTests.cpp
    ColourTests.cpp
    MouseStateTests.cpp
    RenderLoopTests.cpp
    RasteriserTests.cpp
    RasterStreamTests.cpp
    RasterTextTests.cpp
    PixelEffectsTests.cpp
    TextureAtlasTests.cpp
    SmoothValueTests.cpp
    SpriteBatchTests.cpp
    SpriteRenderersTests.cpp
)
