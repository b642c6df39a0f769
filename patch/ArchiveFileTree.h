#pragma once

#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"

#include <map>

// The file tree that lives in memory and is stored as one zstd frame: patch files, the plug-in
// builds' host state, model files and spectral archives.
//
// Stored form before compression (little-endian int32): 704, 514, then the root's level:
// entry count, and per entry in unsigned byte order of the names: 1111, the name and a zero
// byte, the data length, the data, the entry's own level.
//
// Every node may hold bytes and entries at once; entries are never removed. Nodes handed out
// by OpenFolder/FindFolder are owned by their parent. One thread at a time. [any]
class ArchiveFileTree final : public FileTree
{
public:
    // Deeper archives read as none: a crafted file must not overflow the stack.
    static constexpr int maxReadDepth = 64;
    // The largest stored form read back (1 GiB): a patch with all its assets stays far below,
    // and a frame claiming more is refused before anything is decoded.
    static constexpr uint32_t maxStoredSize = 1u << 30;

    ArchiveFileTree() = default;
    ~ArchiveFileTree() override = default;

    // Writes the stored form to a temporary sibling, then replaces the file, so a failed
    // write keeps the old archive. Error text.
    std::string Save (const std::string& path) override;
    void Serialise (ByteBuffer& out) override;
    std::string GetRelativePath() const override { return {}; }
    std::string GetPath() const override { return {}; }
    bool Exists (const std::string& name) const override;
    bool IsFolder (const std::string& name) const override;
    int List (std::vector<std::string>& list, bool recursive, const std::string& ending) override;
    std::shared_ptr<FileTree> OpenFolder (const std::string& name, bool create) override;
    std::shared_ptr<FileTree> FindFolder (const std::string& name) override;
    bool HasChildren() const override { return ! entries.empty(); }
    bool WriteBlock (const std::string& name, const juce::MemoryBlock& block) override;
    // Fills the entry only when it holds no bytes yet; always true.
    bool WriteFile (const std::string& name, const void* bytes, int64_t size) override;
    std::unique_ptr<PatchNode> ReadSettings (const std::string& name) override;
    // Appends the entry's bytes; empty text also when there is no such entry.
    std::string ReadFile (const std::string& name, ByteBuffer& buffer) override;
    ByteBuffer* GetData() override { return &bytes; }

    // The entry of that name, added empty when missing.
    ArchiveFileTree& Entry (const std::string& name);
    const std::map<std::string, std::shared_ptr<ArchiveFileTree>>& Entries() const { return entries; }

    // The uncompressed stored form (header and root level).
    void WriteUncompressed (ByteBuffer& out) const;
    // Reads a level from [pos, end); false when the data ends early or nests too deep.
    bool ReadLevel (const uint8_t*& pos, const uint8_t* end, int depth);

private:
    // std::string orders by unsigned bytes, a prefix first.
    std::map<std::string, std::shared_ptr<ArchiveFileTree>> entries;
    ByteBuffer bytes;

    void WriteNode (ByteBuffer& out) const;
    // The stored form compressed at zstd's strongest level; false when compression failed.
    bool Compress (ByteBuffer& out) const;
};

// A new empty root. [any]
std::shared_ptr<ArchiveFileTree> newArchiveFileTree();
// The archive stored in a file (zstd-compressed); null when it is none. [any]
std::shared_ptr<ArchiveFileTree> readArchiveFile (const juce::File& file);
// The archive of uncompressed stored bytes; null when it is none. [any]
std::shared_ptr<ArchiveFileTree> readArchiveFromBlock (const void* data, size_t size);
