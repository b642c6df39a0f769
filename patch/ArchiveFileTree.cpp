/*
 * Holds an archive in memory as a tree of named entries, where an entry can have both bytes and
 * children, and converts it to and from one zstd-compressed file. For loading, readArchiveFile
 * decompresses the file, the header is checked, and ReadLevel rebuilds the tree by calling itself
 * for each entry's children. For saving, WriteNode walks the tree in the same layout, Compress
 * packs the result and Save puts it in place of the target. ReadLevel and WriteNode must change
 * together, because the layout has no field that would let a reader skip unknown parts.
 */
#include "patch/ArchiveFileTree.h"

#include "patch/AppDataFolder.h"
#include "patch/PatchParser.h"

#include <juce_core/juce_core.h>
#include <zstd.h>

#include <cstring>
#include <new>

namespace archive_file_tree_detail
{
constexpr int32_t headerWord1 = 704;
constexpr int32_t headerWord2 = 514;
constexpr int32_t entryMarker = 1111;
constexpr int compressionLevel = 100;  // zstd caps it at its strongest level

// Puts the value together from the lowest byte up, whatever the host's byte order: C0 02 00 00 is
// 192 + 2 * 256 = 704. On a short read `pos` stays where it was.
bool readInt32 (const uint8_t*& pos, const uint8_t* end, uint32_t& value)
{
    if (end - pos < 4)
        return false;
    value = (uint32_t) pos[0] | ((uint32_t) pos[1] << 8) | ((uint32_t) pos[2] << 16) | ((uint32_t) pos[3] << 24);
    pos += 4;
    return true;
}

std::shared_ptr<ArchiveFileTree> readStoredBytes (const uint8_t* data, size_t size)
{
    const uint8_t* pos = data;
    const uint8_t* end = data + size;
    uint32_t word1 = 0, word2 = 0;
    // The second word is read to step past it, but its value is not compared. Bytes left over
    // after the root level are ignored.
    if (! readInt32 (pos, end, word1) || ! readInt32 (pos, end, word2) || (int32_t) word1 != headerWord1)
        return nullptr;
    auto root = std::make_shared<ArchiveFileTree>();
    if (! root->ReadLevel (pos, end, 0))
        return nullptr;
    return root;
}
} // namespace archive_file_tree_detail

// Finds or creates: the map lookup adds an empty pointer for a new name, which is filled at once,
// so other methods can follow the stored pointers without a null test.
ArchiveFileTree& ArchiveFileTree::Entry (const std::string& name)
{
    auto& slot = entries[name];
    if (slot == nullptr)
        slot = std::make_shared<ArchiveFileTree>();
    return *slot;
}

bool ArchiveFileTree::Exists (const std::string& name) const { return entries.count (name) != 0; }

// Having children is what makes a folder, so an entry just made by OpenFolder does not count as
// one until something is put in it.
bool ArchiveFileTree::IsFolder (const std::string& name) const
{
    if (name.empty())
        return false;
    const auto it = entries.find (name);
    return it != entries.end() && it->second->HasChildren();
}

// Names are added after those already in `list`, and the count returned includes the earlier ones.
// The unnamed flag has no effect.
int ArchiveFileTree::List (std::vector<std::string>& list, bool, const std::string& ending)
{
    for (const auto& [name, entry] : entries)
        if (endsWith (name, ending, true))
            list.push_back (name);
    return (int) list.size();
}

// Creates the entry when it is absent, unlike FindFolder, which returns null. The result shares
// ownership with this tree, so changes made through it show up here.
std::shared_ptr<FileTree> ArchiveFileTree::OpenFolder (const std::string& name, bool)
{
    Entry (name);
    return entries[name];
}

std::shared_ptr<FileTree> ArchiveFileTree::FindFolder (const std::string& name)
{
    const auto it = entries.find (name);
    return it == entries.end() ? nullptr : it->second;
}

bool ArchiveFileTree::WriteBlock (const std::string& name, const juce::MemoryBlock& block)
{
    return WriteFile (name, block.getData(), (int64_t) block.getSize());
}

bool ArchiveFileTree::WriteFile (const std::string& name, const void* data, int64_t size)
{
    auto& entry = Entry (name);
    // The first bytes stored under a name stay; a later write does not replace them. The entry
    // itself is created even when the size is zero.
    if (entry.bytes.used == 0 && size > 0 && size < 0x7fffff00)
        entry.bytes.WriteBytes (data, (int) size);
    return true;
}

std::unique_ptr<PatchNode> ArchiveFileTree::ReadSettings (const std::string& name)
{
    return readSettingsFromTree (*this, name);
}

// An unknown name leaves the buffer as it was and also returns empty text, so the caller has to
// look at the buffer to notice.
std::string ArchiveFileTree::ReadFile (const std::string& name, ByteBuffer& buffer)
{
    const auto it = entries.find (name);
    if (it != entries.end())
        buffer.WriteBytes (it->second->bytes.data, it->second->bytes.used);
    return {};
}

// An entry without children still writes its own level, a count of 0, which ReadLevel expects
// after the entry's bytes.
void ArchiveFileTree::WriteNode (ByteBuffer& out) const
{
    out.WriteInt32 ((int32_t) entries.size());
    for (const auto& [name, entry] : entries)
    {
        out.WriteInt32 (archive_file_tree_detail::entryMarker);
        out.AppendString (name.c_str());
        out.WriteInt32 (entry->bytes.used);
        out.WriteBytes (entry->bytes.data, entry->bytes.used);
        entry->WriteNode (out);
    }
}

void ArchiveFileTree::WriteUncompressed (ByteBuffer& out) const
{
    out.WriteInt32 (archive_file_tree_detail::headerWord1);
    out.WriteInt32 (archive_file_tree_detail::headerWord2);
    WriteNode (out);
}

// A level is a count, then for each entry a marker, a zero-ended name, a length, the bytes and the
// child level. One entry "a" with 2 bytes and no children takes 4 + 4 + 2 + 4 + 2 + 4 = 20 bytes.
// False at any depth makes the whole read fail.
bool ArchiveFileTree::ReadLevel (const uint8_t*& pos, const uint8_t* end, int depth)
{
    using archive_file_tree_detail::readInt32;
    // Bounds the recursion, so deeply nested data cannot use up the stack.
    if (depth > maxReadDepth)
        return false;
    uint32_t count = 0;
    if (! readInt32 (pos, end, count))
        return false;
    // A count of 2^31 or more turns negative and reads as an empty level. Nothing is reserved from
    // the count, so one that is too large simply fails when the data runs out.
    for (int32_t i = 0; i < (int32_t) count; ++i)
    {
        uint32_t marker = 0;  // not checked
        if (! readInt32 (pos, end, marker))
            return false;
        // The name runs to the next zero byte, or to the end of the data.
        const auto* zero = static_cast<const uint8_t*> (std::memchr (pos, 0, (size_t) (end - pos)));
        const uint8_t* nameEnd = zero != nullptr ? zero : end;
        std::string name (reinterpret_cast<const char*> (pos), (size_t) (nameEnd - pos));
        // A name without a zero byte moves `pos` to the end, so the length read below fails.
        pos = zero != nullptr ? zero + 1 : end;
        auto& entry = Entry (name);
        uint32_t length = 0;
        if (! readInt32 (pos, end, length))
            return false;
        if (length != 0)
        {
            // Checked before `pos` moves, which keeps it from passing `end`; the upper limit lets
            // the length fit an int.
            if ((uint64_t) (end - pos) < length || length >= 0x7fffff00u)
                return false;
            entry.bytes.WriteBytes (pos, (int) length);
            pos += length;
        }
        if (! entry.ReadLevel (pos, end, depth + 1))
            return false;
    }
    return true;
}

bool ArchiveFileTree::Compress (ByteBuffer& out) const
{
    ByteBuffer stored;
    WriteUncompressed (stored);
    // The bound is the largest size the compressed data can reach, so one allocation is enough.
    // `out` is not touched until compression has succeeded.
    const size_t bound = ZSTD_compressBound ((size_t) stored.used);
    if (ZSTD_isError (bound) || bound >= 0x7fffff00u)
        return false;
    std::unique_ptr<uint8_t[]> compressed (new (std::nothrow) uint8_t[bound]);
    if (compressed == nullptr)
        return false;
    const size_t size = ZSTD_compress (compressed.get(), bound, stored.data, (size_t) stored.used,
                                       archive_file_tree_detail::compressionLevel);
    if (ZSTD_isError (size))
        return false;
    out.WriteBytes (compressed.get(), (int) size);
    return true;
}

void ArchiveFileTree::Serialise (ByteBuffer& out) { Compress (out); }

std::string ArchiveFileTree::Save (const std::string& path)
{
    const juce::File target (juce::String::fromUTF8 (path.c_str()));
    const auto fullPath = target.getFullPathName().toStdString();
    ByteBuffer compressed;
    // Compressing comes before any disk work, so a failure here leaves the target as it was.
    if (! Compress (compressed))
        return "Cannot write to file " + fullPath;
    if (target.isDirectory())
        return "Cannot save file " + fullPath;
    // Written beside the old file first and then moved over it: a failed write keeps the old one.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    // On an early return the TemporaryFile destructor deletes the unfinished sibling.
    if (! temporary.getFile().replaceWithData (compressed.data, (size_t) compressed.used))
        return "Cannot write to file " + fullPath;
    if (! temporary.overwriteTargetFileWithTemporary())
        return "Cannot save file " + fullPath;
    return {};
}

std::shared_ptr<ArchiveFileTree> newArchiveFileTree() { return std::make_shared<ArchiveFileTree>(); }

std::shared_ptr<ArchiveFileTree> readArchiveFile (const juce::File& file)
{
    ByteBuffer buffer;
    int kind = 0;
    // Plain and xz files are refused even when their content has the right layout. The name need
    // not end in ".zst", because ZSTD_compress records the content size by which the reader
    // recognises the frame.
    if (! readFileDecompressed (file, buffer, kind, ArchiveFileTree::maxStoredSize).empty() || kind != 1)
        return nullptr;
    return archive_file_tree_detail::readStoredBytes (buffer.data, (size_t) buffer.used);
}

// Expects the stored layout already decompressed; a compressed block fails the header test.
std::shared_ptr<ArchiveFileTree> readArchiveFromBlock (const void* data, size_t size)
{
    if (data == nullptr)
        return nullptr;
    return archive_file_tree_detail::readStoredBytes (static_cast<const uint8_t*> (data), size);
}
