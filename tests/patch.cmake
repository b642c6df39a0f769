# Test sources for this folder; ${exe} is the group executable.
target_sources(${exe} PRIVATE
    BuiltInScriptsTests.cpp
    ByteBufferTests.cpp
    CompressionTests.cpp
    DownloadCommandTests.cpp
    EmbeddedResourcesTests.cpp
    FileTreeTests.cpp
    ParameterCableTests.cpp
    PatchParserTests.cpp
    PatchSettingsModuleTests.cpp
    PatchPlayerTests.cpp
    PatchWriterTests.cpp
    ResourceLocationTests.cpp
)
