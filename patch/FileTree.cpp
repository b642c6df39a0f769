/*
 * Gives folders on disk and zip files one common tree interface, with names relative to the tree.
 * openFileTree picks the kind of tree from the name and flags, and callers then work through
 * FileTree without knowing what holds the bytes. In a folder tree the operations that take a name
 * first pass the containment check, then act directly on the disk. A zip tree has no real folders:
 * it scans the entry list on each call and narrows it with a text prefix, and its sub-trees share
 * one opened zip. Failures come back as false, null or an error text, where an empty text means
 * success.
 */
#include "patch/FileTree.h"

#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace file_tree_detail
{
// The byte length is passed along, so the text needs no terminating NUL.
juce::String utf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

// True when a relative name stays inside its tree: not absolute, no home shortcut, no "..".
bool staysInside (const std::string& name)
{
    if (name.empty())
        return true;
    // A backslash counts as a separator here and in the loop below, so names written in either
    // style meet the same rule.
    if (name[0] == '/' || name[0] == '~' || name[0] == '\\')
        return false;
    size_t start = 0;
    // Checks one element at a time: "a/../b" gives "a", then ".." at 2 to 4, and is refused, while
    // "a/..b" passes because its element is three characters long. The start may equal the size (a
    // name ending in "/"), which compares an empty element; beyond that, compare would throw.
    while (start <= name.size())
    {
        size_t end = name.find_first_of ("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare (start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters stay as they are and the length
// is kept, so an offset found in the lowered text also fits the original.
std::string lower (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c + 32);
    return text;
}
} // namespace file_tree_detail

std::unique_ptr<PatchNode> readSettingsFromTree (FileTree& tree, const std::string& name)
{
    ByteBuffer buffer;
    // A non-empty result is an error text, so the parser runs only on bytes that were read without
    // an error.
    if (! tree.ReadFile (name, buffer).empty())
        return nullptr;
    PatchParser parser (buffer.Chars(), buffer.used);
    return parser.ParseNode();
}

// ---------------------------------------------------------------------------------------------
// FileFileTree

FileFileTree::FileFileTree (const juce::File& parent, const std::string& name, bool create)
    : path (std::make_unique<juce::File> (name.empty() ? parent : parent.getChildFile (file_tree_detail::utf8 (name))))
{
    // Whatever already exists at the path, a plain file included, is left alone. The name is not
    // checked here: OpenFolder does that before constructing, while openFileTree passes its name
    // on as given.
    if (create && ! path->exists())
        path->createDirectory();
}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the full types.
FileFileTree::~FileFileTree() = default;

// The gate for names given to this tree. `child` is set only when the answer is true, and an empty
// name stands for the tree's own path, so Exists with an empty name tests the folder itself.
bool FileFileTree::ChildOf (const std::string& name, juce::File& child) const
{
    if (! file_tree_detail::staysInside (name))
        return false;
    child = name.empty() ? *path : path->getChildFile (file_tree_detail::utf8 (name));
    return true;
}

// WriteFile puts its bytes on disk at once, so nothing is left to save; the empty text reports no
// error.
std::string FileFileTree::Save (const std::string&) { return {}; }
void FileFileTree::Serialise (ByteBuffer&) {}

std::string FileFileTree::GetRelativePath() const
{
    return path->getRelativePathFrom (appDataFile ({})).toStdString();
}

std::string FileFileTree::GetPath() const { return path->getFullPathName().toStdString(); }

bool FileFileTree::Exists (const std::string& name) const
{
    juce::File child;
    return ChildOf (name, child) && child.exists();
}

bool FileFileTree::IsFolder (const std::string& name) const
{
    juce::File child;
    return ! name.empty() && ChildOf (name, child) && child.isDirectory();
}

int FileFileTree::List (std::vector<std::string>& list, bool recursive, const std::string& pattern)
{
    auto items = ListFolder (*path, FolderListing::filesAndFolders, recursive, file_tree_detail::utf8 (pattern));
    // Sorts on the full path without regard to case, since the system's listing order is
    // arbitrary.
    std::sort (items.begin(), items.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    // The first pass takes folders, the second everything else, each in sorted order: "b.txt",
    // "Kits" and "amps" (the last two folders) come out as "amps", "Kits", "b.txt". Names starting
    // with a dot are left out.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& item : items)
            if (item.isDirectory() == (pass == 0) && ! item.getFileName().startsWithChar ('.'))
                list.push_back (item.getRelativePathFrom (*path).toStdString());
    return (int) list.size();
}

// Null means only that the name was refused. With `create` off, a missing folder still gives a
// tree, so callers that care must ask HasChildren or Exists with an empty name.
std::shared_ptr<FileTree> FileFileTree::OpenFolder (const std::string& name, bool create)
{
    if (! file_tree_detail::staysInside (name))
        return nullptr;
    return std::make_shared<FileFileTree> (*path, name, create);
}

std::shared_ptr<FileTree> FileFileTree::FindFolder (const std::string& name)
{
    return OpenFolder (name, false);
}

bool FileFileTree::HasChildren() const { return path->isDirectory(); }

bool FileFileTree::WriteBlock (const std::string& name, const juce::MemoryBlock& block)
{
    return WriteFile (name, block.getData(), (int64_t) block.getSize());
}

bool FileFileTree::WriteFile (const std::string& name, const void* bytes, int64_t size)
{
    juce::File target;
    if (name.empty() || ! ChildOf (name, target))
        return false;
    // The bytes are appended below, so an old file has to go first or its content would stay in
    // front of the new.
    if (target.existsAsFile())
        target.deleteFile();
    // Still something there: a folder of that name, or a file that could not be deleted.
    if (target.exists())
        return false;
    // With no bytes to write the call ends here, after the old file was removed and without making
    // a new one.
    if (size <= 0)
        return true;
    // Makes missing folders on the way, so a name such as "a/b/c.txt" works in an empty tree. If
    // that fails, appendData cannot open the file and the answer is false.
    target.getParentDirectory().createDirectory();
    return target.appendData (bytes, (size_t) size);
}

std::unique_ptr<PatchNode> FileFileTree::ReadSettings (const std::string& name)
{
    return readSettingsFromTree (*this, name);
}

std::string FileFileTree::ReadFile (const std::string& name, ByteBuffer& buffer)
{
    juce::File child;
    if (! ChildOf (name, child))
        return "Invalid file name: " + name;
    // The reader reports the kind it met through this argument; it is not needed here.
    int kind = 0;
    return readFileDecompressed (child, buffer, kind);
}

ByteBuffer* FileFileTree::GetData()
{
    if (! dataLoaded)
    {
        // Set before the attempt, so a failed read is not tried again and later calls return the
        // same buffer, or null. The buffer belongs to the tree, and later changes on disk do not
        // show in it.
        dataLoaded = true;
        juce::MemoryBlock bytes;
        if (path->existsAsFile() && path->loadFileAsData (bytes) && bytes.getSize() > 0 && bytes.getSize() < 0x7fffff00u)
        {
            cachedBytes = std::make_unique<ByteBuffer>();
            cachedBytes->WriteBytes (bytes.getData(), (int) bytes.getSize());
        }
    }
    return cachedBytes.get();
}

// ---------------------------------------------------------------------------------------------
// ZipFileTree

ZipFileTree::ZipFileTree (const juce::File& file, std::string zipPrefix)
    : zipPath (std::make_unique<juce::File> (file)),
      zip (std::make_shared<juce::ZipFile> (file)),
      prefix (std::move (zipPrefix))
{
}

// For sub-trees: they share the opened zip rather than reading its directory again, and it lives
// until the last tree using it is gone.
ZipFileTree::ZipFileTree (std::shared_ptr<juce::ZipFile> sharedZip, std::unique_ptr<juce::File> file, std::string zipPrefix)
    : zipPath (std::move (file)), zip (std::move (sharedZip)), prefix (std::move (zipPrefix))
{
}

ZipFileTree::~ZipFileTree() = default;

std::string ZipFileTree::Save (const std::string&) { return {}; }
void ZipFileTree::Serialise (ByteBuffer&) {}
std::string ZipFileTree::GetRelativePath() const { return {}; }
std::string ZipFileTree::GetPath() const { return prefix; }

bool ZipFileTree::Exists (const std::string& name) const
{
    // Letter case counts here. Folder entries end in "/", hence the second comparison below; a
    // folder known only through its files, as "kits" from "kits/a.txt", is not found by name, but
    // FindFolder on it followed by Exists with an empty name finds it.
    const std::string wanted = prefix + name;
    for (int i = 0; i < zip->getNumEntries(); ++i)
    {
        const auto entryName = zip->getEntry (i)->filename.toStdString();
        if (name.empty() ? entryName.rfind (prefix, 0) == 0 : (entryName == wanted || entryName == wanted + "/"))
            return true;
    }
    return false;
}

bool ZipFileTree::IsFolder (const std::string&) const { return false; }

// Entries of all depths below the prefix are listed, whatever the recursive argument says, and the
// pattern is compared with the end of the name rather than as a wildcard.
int ZipFileTree::List (std::vector<std::string>& list, bool, const std::string& pattern)
{
    const auto lowerPrefix = file_tree_detail::lower (prefix);
    for (int i = 0; i < zip->getNumEntries(); ++i)
    {
        const auto name = zip->getEntry (i)->filename.toStdString();
        if (name.rfind (prefix, 0) != 0)
            continue;
        const auto slash = name.find_last_of ('/');
        const auto leaf = slash == std::string::npos ? name : name.substr (slash + 1);
        if (! leaf.empty() && leaf[0] == '.')
            continue;
        if (! endsWith (name, pattern, true))
            continue;
        // Cuts the prefix off: with prefix "kits/", the entry "kits/a/b.txt" is listed as
        // "a/b.txt".
        const auto at = file_tree_detail::lower (name).find (lowerPrefix);
        list.push_back (name.substr (at == std::string::npos ? 0 : at + prefix.size()));
    }
    return (int) list.size();
}

std::shared_ptr<FileTree> ZipFileTree::OpenFolder (const std::string&, bool) { return nullptr; }

std::shared_ptr<FileTree> ZipFileTree::FindFolder (const std::string& name)
{
    // Does not look whether such entries exist, so the result is never null. Prefixes add up: "b"
    // below "a/" gives "a/b/".
    return std::shared_ptr<FileTree> (new ZipFileTree (zip, std::make_unique<juce::File> (*zipPath), prefix + name + "/"));
}

bool ZipFileTree::HasChildren() const { return false; }
bool ZipFileTree::WriteBlock (const std::string&, const juce::MemoryBlock&) { return false; }
bool ZipFileTree::WriteFile (const std::string&, const void*, int64_t) { return false; }
std::unique_ptr<PatchNode> ZipFileTree::ReadSettings (const std::string&) { return nullptr; }

std::string ZipFileTree::ReadFile (const std::string& name, ByteBuffer& buffer)
{
    const auto wanted = file_tree_detail::lower (name);
    for (int i = 0; i < zip->getNumEntries(); ++i)
    {
        const auto* entry = zip->getEntry (i);
        const auto entryName = file_tree_detail::lower (entry->filename.toStdString());
        // The added "/" makes the match start at a whole element: "a.txt" finds "kits/A.txt" but
        // not "kits/ba.txt".
        if (entryName != wanted && ! endsWith (entryName, "/" + wanted, false))
            continue;
        std::unique_ptr<juce::InputStream> stream (zip->createStreamForEntry (i));
        if (stream == nullptr)
            continue;
        const auto total = stream->getTotalLength();
        // Passes over empty entries and those of unknown length (-1). The upper bound keeps the
        // size within the 32-bit `used` field.
        if (total <= 0 || total >= 0x7fffff00)
            continue;
        // The size is the archive's claim: the store grows with the bytes actually read
        // (doubling, never past the claim), and an entry whose data falls short of it is damaged.
        buffer.Clear();
        int64_t got = 0;
        while (got < total)
        {
            // One byte beyond the data is kept free. With a capacity of 0 and a claim of 100000
            // bytes, 65536 is asked for first; at a capacity of 65536, the remaining 34465 up to
            // 100001. Inside this branch the capacity is at most `total`, so the request is at
            // least 1.
            if (got + 1 >= buffer.capacity)
            {
                const auto room = std::min<int64_t> (std::max<int64_t> (buffer.capacity, 1 << 16), total + 1 - buffer.capacity);
                if (! buffer.Reserve (room))
                    break;
            }
            const auto wanted = std::min<int64_t> (total - got, (int64_t) buffer.capacity - 1 - got);
            const int n = stream->read (buffer.data + got, (int) wanted);
            if (n <= 0)
                break;
            got += n;
        }
        // Only a complete entry counts; after a short read the search goes on with the next
        // matching entry.
        if (got == total)
        {
            buffer.used = (int32_t) total;
            return {};
        }
    }
    return "Zip file read error";
}

ByteBuffer* ZipFileTree::GetData() { return nullptr; }

// ---------------------------------------------------------------------------------------------
// Factories

std::shared_ptr<FileTree> openAppDataTree()
{
    const auto root = getAppDataFolder ({});
    if (root.empty())
        return nullptr;
    return std::make_shared<FileFileTree> (juce::File (file_tree_detail::utf8 (root)), std::string(), false);
}

std::shared_ptr<FileTree> openFileTree (const std::string& name, bool asArchive, bool create)
{
    if (name.empty())
        return openAppDataTree();
    // Tested before `asArchive`, so a ".zip" name gives a zip tree even when an archive was asked
    // for. `create` matters only for the folder case at the end.
    if (endsWith (name, ".zip", true))
        return std::make_shared<ZipFileTree> (appDataFile ({}).getChildFile (file_tree_detail::utf8 (name)));
    if (asArchive)
        return readArchiveFile (appDataFile ({}).getChildFile (file_tree_detail::utf8 (name)));
    const auto root = getAppDataFolder ({});
    if (root.empty())
        return nullptr;
    // Opening a user-chosen absolute path is this function's job, so no containment check.
    return std::make_shared<FileFileTree> (juce::File (file_tree_detail::utf8 (root)), name, create);
}
