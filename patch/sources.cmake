# Sources of patch/, listed one per line.
target_sources(tonvexa_core PRIVATE
    patch/ChainLayout.cpp
    patch/AppDataFolder.cpp
    patch/ArchiveFileTree.cpp
    patch/BuiltInScripts.cpp
    patch/ByteBuffer.cpp
    patch/Compression.cpp
    patch/EmbeddedResources.cpp
    patch/FileDownload.cpp
    patch/FileTree.cpp
    patch/FolderListing.cpp
    patch/OutsideText.cpp
    patch/PatchParser.cpp
    patch/PatchWriter.cpp
    patch/RepositoryIndex.cpp
    patch/ResourceLocation.cpp
    patch/StringFifo.cpp
)

# The embedded file set: a build-time tool makes the generated files (factory zip, sample
# sets, packed font) with the archive writer and writes a source that pulls every file in
# with .incbin. Fonts come from Debian's free font packages (scripts/setup.sh).
add_executable(tonvexa_embed
    patch/tools/EmbedTool.cpp
    patch/AppDataFolder.cpp
    patch/ArchiveFileTree.cpp
    patch/ByteBuffer.cpp
    patch/Compression.cpp
    patch/FileTree.cpp
    patch/FolderListing.cpp
    patch/OutsideText.cpp
    patch/PatchParser.cpp
)
set_target_properties(tonvexa_embed PROPERTIES UNITY_BUILD OFF)
target_include_directories(tonvexa_embed PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tonvexa_embed PRIVATE juce_modules zstd::libzstd_shared)
set(TONVEXA_EMBEDDED_INPUTS
    "patch/resources/KV Logo bars.svg"
    "patch/resources/README.md"
    "patch/resources/factory/Guitars/Clarinety Guitar.txt"
    "patch/resources/factory/Guitars/Edgy Guitar Solo.txt"
    "patch/resources/factory/Guitars/Edgy Guitar.txt"
    "patch/resources/factory/Guitars/Fluty Guitar.txt"
    "patch/resources/factory/Guitars/Reedy Guitar.txt"
    "patch/resources/factory/Guitars/Sustain Guitar.txt"
    "patch/resources/factory/Guitars/Thunder Pad 1.txt"
    "patch/resources/factory/Guitars/Thunder Pad 2.txt"
    "patch/resources/factory/Keys/Acoustic Piano.txt"
    "patch/resources/factory/Keys/Groovy Organ.txt"
    "patch/resources/factory/Keys/Rhodee.txt"
    "patch/resources/factory/Synths/Strum Ill Sing for You.txt"
    "patch/resources/factory/Synths/Synth Backing.txt"
    "patch/resources/factory/Synths/The Elephant Told You.txt"
    "patch/resources/sfz/Bassoon.sfz"
    "patch/resources/sfz/Brass.sfz"
    "patch/resources/sfz/Cello.sfz"
    "patch/resources/sfz/Clarinet.sfz"
    "patch/resources/sfz/Flute.sfz"
    "patch/resources/sfz/Sax.sfz"
)
set(TONVEXA_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/embedded/EmbeddedResourceData.cpp)
add_custom_command(
    OUTPUT ${TONVEXA_EMBEDDED_SOURCE}
    COMMAND tonvexa_embed ${CMAKE_BINARY_DIR}/embedded ${CMAKE_CURRENT_SOURCE_DIR}/patch/resources
    DEPENDS tonvexa_embed ${TONVEXA_EMBEDDED_INPUTS}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Making the embedded file set"
    VERBATIM)
set_source_files_properties(${TONVEXA_EMBEDDED_SOURCE} PROPERTIES GENERATED TRUE SKIP_UNITY_BUILD_INCLUSION TRUE)
target_sources(tonvexa_core PRIVATE ${TONVEXA_EMBEDDED_SOURCE})
