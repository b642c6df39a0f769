# Sources of patch/, listed one per line.
target_sources(tonvexa_core PRIVATE
    patch/ByteBuffer.cpp
    patch/PatchParser.cpp
)
