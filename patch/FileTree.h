#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class File;
class MemoryBlock;
class ZipFile;
}
class ByteBuffer;
class PatchNode;

// A tree of named files, whatever holds it: a folder on disk (FileFileTree), a zip file
// (ZipFileTree) or an in-memory archive stored as one compressed file (ArchiveFileTree).
// Every node is itself a tree. Names are paths relative to the tree, "/" between folders.
//
// Trees are handed out as std::shared_ptr; a node of an archive is owned by its parent (and
// shared with whoever asked for it). A tree has no lock: one thread at a time (a patch load
// or save command thread, a module constructor, or the message thread). [any]
class FileTree
{
public:
    FileTree() = default;
    FileTree (const FileTree&) = delete;
    FileTree& operator= (const FileTree&) = delete;
    virtual ~FileTree() = default;

    // Archive: compresses and writes the archive file; others do nothing. Error text.
    [[nodiscard]] virtual std::string Save (const std::string& path) = 0;
    // Archive: appends the compressed archive bytes; others do nothing.
    virtual void Serialise (ByteBuffer& out) = 0;
    // Folder: its path relative to the data folder; others empty.
    virtual std::string GetRelativePath() const = 0;
    // Folder: its full path; zip: the prefix; archive: empty.
    virtual std::string GetPath() const = 0;
    virtual bool Exists (const std::string& name) const = 0;
    virtual bool IsFolder (const std::string& name) const = 0;
    // Appends matching names to `list`; returns the list's size afterwards.
    virtual int List (std::vector<std::string>& list, bool recursive, const std::string& pattern) = 0;
    virtual std::shared_ptr<FileTree> OpenFolder (const std::string& name, bool create) = 0;
    virtual std::shared_ptr<FileTree> FindFolder (const std::string& name) = 0;
    virtual bool HasChildren() const = 0;
    virtual bool WriteBlock (const std::string& name, const juce::MemoryBlock& block) = 0;
    virtual bool WriteFile (const std::string& name, const void* bytes, int64_t size) = 0;
    // The named settings file parsed into a tree; null when it cannot be read.
    virtual std::unique_ptr<PatchNode> ReadSettings (const std::string& name) = 0;
    // Appends (zip: writes at the start) the named file's bytes. Error text.
    [[nodiscard]] virtual std::string ReadFile (const std::string& name, ByteBuffer& buffer) = 0;
    // The node's own bytes; folder and zip trees may give null.
    virtual ByteBuffer* GetData() = 0;
};

// The shared settings reader: ReadFile into a fresh buffer, then one ParseNode over it.
std::unique_ptr<PatchNode> readSettingsFromTree (FileTree& tree, const std::string& name);

// A folder on disk. Member operations take names relative to the tree: an absolute name, one
// starting with "~" or one holding a ".." element is refused (a patch text must not reach
// files outside its tree).
class FileFileTree final : public FileTree
{
public:
    // The parent's child `name` (an absolute name stands for itself); created as a folder when
    // `create` is set and nothing exists there.
    FileFileTree (const juce::File& parent, const std::string& name, bool create);
    ~FileFileTree() override;

    std::string Save (const std::string& path) override;
    void Serialise (ByteBuffer& out) override;
    std::string GetRelativePath() const override;
    std::string GetPath() const override;
    bool Exists (const std::string& name) const override;
    bool IsFolder (const std::string& name) const override;
    int List (std::vector<std::string>& list, bool recursive, const std::string& pattern) override;
    std::shared_ptr<FileTree> OpenFolder (const std::string& name, bool create) override;
    std::shared_ptr<FileTree> FindFolder (const std::string& name) override;
    bool HasChildren() const override;
    bool WriteBlock (const std::string& name, const juce::MemoryBlock& block) override;
    bool WriteFile (const std::string& name, const void* bytes, int64_t size) override;
    std::unique_ptr<PatchNode> ReadSettings (const std::string& name) override;
    std::string ReadFile (const std::string& name, ByteBuffer& buffer) override;
    ByteBuffer* GetData() override;

    const juce::File& GetFile() const { return *path; }

private:
    std::unique_ptr<juce::File> path;
    std::unique_ptr<ByteBuffer> cachedBytes;
    bool dataLoaded = false;

    // The child path of a relative name; false for names that would leave the tree.
    bool ChildOf (const std::string& name, juce::File& child) const;
};

// A zip file, read only. A sub-tree's prefix is the parent's prefix + name + "/".
class ZipFileTree final : public FileTree
{
public:
    ZipFileTree (const juce::File& zipPath, std::string prefix = {});
    ~ZipFileTree() override;

    std::string Save (const std::string& path) override;
    void Serialise (ByteBuffer& out) override;
    std::string GetRelativePath() const override;
    std::string GetPath() const override;
    // With an empty name: whether any entry lies below the prefix; otherwise whether the
    // entry prefix + name (or that name as a folder entry) exists.
    bool Exists (const std::string& name) const override;
    bool IsFolder (const std::string& name) const override;
    int List (std::vector<std::string>& list, bool recursive, const std::string& pattern) override;
    std::shared_ptr<FileTree> OpenFolder (const std::string& name, bool create) override;
    std::shared_ptr<FileTree> FindFolder (const std::string& name) override;
    bool HasChildren() const override;
    bool WriteBlock (const std::string& name, const juce::MemoryBlock& block) override;
    bool WriteFile (const std::string& name, const void* bytes, int64_t size) override;
    std::unique_ptr<PatchNode> ReadSettings (const std::string& name) override;
    // The first entry equal to the name, or ending with "/" + name (ignoring case) that reads.
    std::string ReadFile (const std::string& name, ByteBuffer& buffer) override;
    ByteBuffer* GetData() override;

private:
    ZipFileTree (std::shared_ptr<juce::ZipFile> zip, std::unique_ptr<juce::File> zipPath, std::string prefix);
    std::unique_ptr<juce::File> zipPath;
    std::shared_ptr<juce::ZipFile> zip;
    std::string prefix;
};

// A folder tree over the data folder; null when its path is empty. [any]
std::shared_ptr<FileTree> openAppDataTree();
// No name: the data-folder tree. A name ending in ".zip" (any case): a zip tree. With
// `asArchive`: the archive read from that file (null when it is none). Otherwise the data
// folder's child of that name (an absolute path is used unchanged), created as a folder when
// `create` is set. [any]
std::shared_ptr<FileTree> openFileTree (const std::string& name, bool asArchive, bool create);
