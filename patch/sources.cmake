# Sources of patch/, listed one per line.
target_sources(tonvexa_core PRIVATE
    patch/AppDataFolder.cpp
    patch/ArchiveFileTree.cpp
    patch/BuiltInScripts.cpp
    patch/ByteBuffer.cpp
    patch/Compression.cpp
    patch/FileTree.cpp
    patch/ParameterCable.cpp
    patch/PatchParser.cpp
    patch/PatchWriter.cpp
    patch/PlayerPatchSource.cpp
    patch/ResourceLocation.cpp
    patch/StringFifo.cpp
)
