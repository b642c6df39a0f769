# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    BuiltInScriptsTests.cpp
    ByteBufferTests.cpp
    CompressionTests.cpp
    DataFolderOverrideTests.cpp
    EmbeddedResourcesTests.cpp
    FileTreeTests.cpp
    FolderListingTests.cpp
    OutsideTextTests.cpp
    PatchParserTests.cpp
    PatchWriterTests.cpp
    ResourceLocationTests.cpp
    ChainLayoutTests.cpp
)
