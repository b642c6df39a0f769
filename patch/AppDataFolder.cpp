/*
 * Decides where the data folder lives, remembers that path for the process, and builds the other
 * paths and file operations on it. The first getAppDataFolder call works the path out through
 * resolveDataFolder and stores it under a mutex; later calls reuse it until setAppDataFolder
 * replaces it. Reads and writes by sub-path first turn the name into a file with
 * childOfDataFolder, then readers go on to readFileDecompressed and writers to prepareTarget. The
 * default location, product name and wrapper type are plain statics without a lock, so they must
 * be set before other threads read them.
 */
#include "patch/AppDataFolder.h"

#include "patch/ByteBuffer.h"
#include "patch/Compression.h"
#include "patch/PatchParser.h"

#include <juce_core/juce_core.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace app_data_folder_detail
{
// An empty File here means that no other location was chosen. The static lives inside the function
// so that it is built on first use, whatever the start-up order of other globals.
juce::File& defaultLocationOverride()
{
    static juce::File folder;
    return folder;
}

// The process-wide data folder path: empty until worked out on first use.
struct DataFolderPath
{
    // Guards `path`, and stays held while the path is worked out, so two first callers cannot both
    // do that work.
    std::mutex lock;
    std::string path;
};

DataFolderPath& dataFolderPath()
{
    static DataFolderPath state;
    return state;
}

// Runs with the path's lock held by getAppDataFolder. The mutex is not recursive, so nothing
// called from here, the installed logger included, may ask for the data folder on this thread: it
// would wait for itself.
std::string computeDataFolder()
{
    std::string note;
    auto path = resolveDataFolder (note);
    // Worked out before the controller's log exists: the framework's logger takes the line.
    if (! note.empty())
        juce::Logger::writeToLog (juce::String::fromUTF8 (note.c_str()));
    return path;
}

// Handed out by reference through appDataProductName, so a caller that keeps the reference sees a
// later change of name.
std::string& productName()
{
    static std::string name = "Tonvexa";
    return name;
}

std::string& wrapperType()
{
    static std::string type = "Standalone";
    return type;
}

// The data folder's child at the sub-path, or the error for a sub-path that is not UTF-8 text
// (a name from a damaged patch or state): nothing is read or written then.
std::string childOfDataFolder (const std::string& subPath, juce::File& child)
{
    const auto text = utf8Text (subPath);
    // utf8Text gives an empty string both for an empty sub-path and for bad text; the second test
    // tells them apart. The message gives the byte count because the name itself cannot be shown
    // as text.
    if (text.isEmpty() && ! subPath.empty())
        return "File name is not UTF-8 text (" + std::to_string (subPath.size()) + " bytes)";
    // The sub-path is joined here and not passed to appDataFile, which would create a folder with
    // the file's name. An empty sub-path gives the data folder itself, and an absolute one
    // replaces it.
    child = appDataFile ({}).getChildFile (text);
    return {};
}

// Steps 1 to 3 shared by the two writers: the target, freed of an old file when replacing.
std::string prepareTarget (const juce::File& target, bool replace)
{
    // A folder fails existsAsFile, so it is never deleted here.
    if (replace && target.existsAsFile())
        target.deleteFile();
    // Also catches an old file that could not be deleted. Both writers rely on nothing being at
    // the target when this returns empty.
    if (target.exists())
        return "File: " + target.getFullPathName().toStdString() + " already exists!";
    return {};
}
} // namespace app_data_folder_detail

bool IsUtf8Text (const std::string& text) noexcept
{
    // The length is tested first because the validity check takes an int. A NUL is refused because
    // JUCE strings end there: "a\0b" would silently become "a".
    return text.size() < (size_t) std::numeric_limits<int>::max() && text.find ('\0') == std::string::npos
           && juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size());
}

juce::String utf8Text (const std::string& text)
{
    if (! IsUtf8Text (text))
        return {};
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::File defaultDataFolderLocation()
{
    const auto& chosen = app_data_folder_detail::defaultLocationOverride();
    if (chosen != juce::File())
        return chosen;
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Korvane");
}

// Affects the next time the folder is worked out; a path already remembered by getAppDataFolder
// stays as it is.
void setDefaultDataFolderLocation (const juce::File& folder) { app_data_folder_detail::defaultLocationOverride() = folder; }

// The text tests come before the disk tests, so a malformed path never reaches the file system.
// The first problem found is the one returned.
std::string dataFolderProblem (const std::string& path)
{
    const auto text = utf8Text (path);
    if (text.isEmpty())
        return "the path is empty or not UTF-8 text";
    // Without the cast, the bytes of non-ASCII characters would be negative where char is signed
    // and count as control characters: 0xC3 would be -61 instead of 195.
    for (const auto c : path)
        if ((unsigned char) c < 32 || c == 127)
            return "the path contains a control character";
    // JUCE takes a leading "~" as absolute on some platforms and expands it to the home folder,
    // hence the separate test.
    if (! juce::File::isAbsolutePath (text) || text.startsWithChar ('~'))
        return "the path is not absolute";
    const juce::File folder (text);
    if (! folder.isDirectory())
        return "no folder " + path;
    if (! folder.hasWriteAccess())
        return "no write access to " + path;
    return {};
}

std::string resolveDataFolder (std::string& note)
{
    note.clear();
    juce::File folder;
    const char* environmentFolder = std::getenv ("TONVEXA_DATA_DIR");
    // A relative value is resolved against the current working directory, while an absolute one is
    // taken as it is. This branch skips both the override file and dataFolderProblem.
    if (environmentFolder != nullptr && *environmentFolder != 0)
        folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (environmentFolder));
    else
    {
        const auto defaultFolder = defaultDataFolderLocation();
        folder = defaultFolder;
        const auto overrideFile = defaultFolder.getChildFile (kDataFolderOverrideFileName);
        if (overrideFile.existsAsFile())
        {
            // The file holds one path; line ends a text editor may have added are dropped.
            juce::MemoryBlock bytes;
            std::string path;
            // A file above 4096 bytes, or one that fails to load, leaves `path` empty.
            // dataFolderProblem then reports it and the default folder stays in use.
            if (overrideFile.getSize() <= 4096 && overrideFile.loadFileAsData (bytes))
                path.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
            // "/data/tones\r\n" becomes "/data/tones". A line end between two lines stays and is
            // refused as a control character; trailing spaces count as part of the path.
            while (! path.empty() && (path.back() == '\n' || path.back() == '\r'))
                path.pop_back();
            const auto problem = dataFolderProblem (path);
            if (problem.empty())
                folder = juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()));
            else
                note = "Data folder override " + overrideFile.getFullPathName().toStdString() + " not used (" + problem
                       + "); using " + defaultFolder.getFullPathName().toStdString();
        }
    }
    // Concerns the environment's folder and the default one; an override has already been found to
    // exist.
    if (! folder.exists())
        folder.createDirectory();
    return folder.getFullPathName().toStdString();
}

// Leaves the remembered path alone: the running process keeps its folder until setAppDataFolder is
// called. The environment variable still outranks the file when the folder is next worked out.
std::string writeDataFolderOverride (const std::string& path)
{
    if (auto problem = dataFolderProblem (path); ! problem.empty())
        return "Data folder not changed: " + problem;
    const auto folder = defaultDataFolderLocation();
    const auto target = folder.getChildFile (kDataFolderOverrideFileName);
    // The temporary file sits in the same folder because a rename cannot move a file between
    // volumes.
    const auto temporary = folder.getChildFile (juce::String (kDataFolderOverrideFileName) + ".tmp");
    const auto failed = [&target] { return "Data folder not changed: could not write " + target.getFullPathName().toStdString(); };
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return failed();
    // appendData adds to whatever is there, so a leftover from an interrupted write would run
    // together with the new path.
    temporary.deleteFile();
    // rename() replaces the old file in one step: a reader sees the old path or the new one.
    if (! temporary.appendData (path.data(), path.size())
        || std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temporary.deleteFile();
        return failed();
    }
    return {};
}

// An empty path makes the next getAppDataFolder call work the folder out again.
void setAppDataFolder (const std::string& path)
{
    auto& state = app_data_folder_detail::dataFolderPath();
    const std::lock_guard<std::mutex> hold (state.lock);
    state.path = path;
}

std::string getAppDataFolder (const std::string& subFolder)
{
    // Worked out on the first call (made while the processor is built, before worker threads
    // exist); the lock keeps a racing first call and a later switch safe.
    std::string root;
    {
        auto& state = app_data_folder_detail::dataFolderPath();
        const std::lock_guard<std::mutex> hold (state.lock);
        if (state.path.empty())
            state.path = app_data_folder_detail::computeDataFolder();
        // Copied under the lock so that the disk work below can run without it.
        root = state.path;
    }
    if (subFolder.empty())
        return root;
    const auto folder = juce::File (juce::String::fromUTF8 (root.c_str())).getChildFile (juce::String::fromUTF8 (subFolder.c_str()));
    // exists() is also true for a plain file, so a file with this name is left in place and its
    // path returned.
    if (! folder.exists() && ! folder.createDirectory().wasOk())
        std::printf ("error creating dir %s\n", folder.getFullPathName().toRawUTF8());
    return folder.getFullPathName().toStdString();
}

std::string getAppDataFolderFor (std::string subPath) { return getAppDataFolder (subPath); }

juce::File getPluginCacheFolder() { return juce::File (juce::String::fromUTF8 (getAppDataFolder ("Plugins").c_str())); }

juce::File appDataFile (const std::string& subPath)
{
    return juce::File (juce::String::fromUTF8 (getAppDataFolder (subPath).c_str()));
}

void setAppDataProductName (const std::string& name) { app_data_folder_detail::productName() = name; }
void setAppDataWrapperType (const std::string& type) { app_data_folder_detail::wrapperType() = type; }
const std::string& appDataProductName() { return app_data_folder_detail::productName(); }
const std::string& appDataWrapperType() { return app_data_folder_detail::wrapperType(); }

std::string patchesFolderPath() { return getAppDataFolder ("Patches/" + appDataProductName()); }

// With the default names and the kind "Banks" this gives "Bookmarks/Tonvexa/Standalone/Banks" in
// the data folder.
std::string bookmarkFilePath (const std::string& kind)
{
    std::string sub = "Bookmarks/" + appDataProductName() + "/" + appDataWrapperType();
    if (! kind.empty())
        sub += "/" + kind;
    return getAppDataFolder (sub);
}

bool relativeToAppDataFolder (const std::string& folderName, const std::string& path, std::string& relative)
{
    const auto pathText = utf8Text (path);
    if (pathText.isEmpty() || ! juce::File::isAbsolutePath (pathText) || pathText.startsWithChar ('~'))
        return false;
    // Looking up the base also creates it when nothing exists there.
    const auto base = appDataFile (folderName);
    const auto target = juce::File (pathText);
    // With the base "/data/Patches", the path "/data/Patches/Bass/a" gives "Bass/a". A folder is
    // not a child of itself, so the base is matched separately below. `relative` keeps its old
    // value when the result is false.
    if (target.isAChildOf (base))
    {
        relative = target.getRelativePathFrom (base).toStdString();
        return true;
    }
    if (target == base)
    {
        relative.clear();
        return true;
    }
    return false;
}

bool endsWith (const std::string& text, const std::string& ending, bool ignoreCase)
{
    if (text.size() < ending.size())
        return false;
    // The length test above keeps this subtraction from wrapping. For "Pad.ZST" and ".zst" it is 7
    // - 4 = 3, and 'Z' (90) is compared as 122. An empty ending matches any text.
    const size_t start = text.size() - ending.size();
    for (size_t i = 0; i < ending.size(); ++i)
    {
        auto a = (unsigned char) text[start + i];
        auto b = (unsigned char) ending[i];
        if (ignoreCase)
        {
            if (a >= 'A' && a <= 'Z')
                a = (unsigned char) (a + 32);
            if (b >= 'A' && b <= 'Z')
                b = (unsigned char) (b + 32);
        }
        if (a != b)
            return false;
    }
    return true;
}

std::string readFileDecompressed (const juce::File& file, ByteBuffer& buffer, int& kind, uint32_t limit)
{
    kind = 0;
    if (! file.existsAsFile())
        return "File does not exist: " + file.getFullPathName().toStdString();
    // Buffers hold below 2^31 bytes; a larger file is not loaded at all.
    juce::MemoryBlock bytes;
    // The size limit also lets the byte count fit the 32-bit argument below. An empty file is not
    // loaded and goes on as zero bytes.
    if (file.getSize() >= 0x80000000ll || (file.getSize() > 0 && ! file.loadFileAsData (bytes)))
        return "Could not load file: " + file.getFullPathName().toStdString();

    const auto name = file.getFileName().toStdString();
    if (endsWith (name, ".zst", true))
        kind = 1;
    else if (endsWith (name, ".xz", true))
        kind = 2;
    // The name decides first; the content is examined when the ending says nothing. A zstd frame
    // that does not record its size stays kind 0 here.
    if (kind == 0 && bytes.getSize() > 0)
    {
        const auto contentSize = ZSTD_getFrameContentSize (bytes.getData(), bytes.getSize());
        if (contentSize != ZSTD_CONTENTSIZE_UNKNOWN && contentSize != ZSTD_CONTENTSIZE_ERROR)
            kind = 1;
    }
    return decompressBuffer (static_cast<const uint8_t*> (bytes.getData()), (uint32_t) bytes.getSize(), kind, buffer, limit);
}

std::string readAppDataFile (const std::string& subPath, ByteBuffer& buffer)
{
    int kind = 0;
    juce::File file;
    if (auto error = app_data_folder_detail::childOfDataFolder (subPath, file); ! error.empty())
        return error;
    return readFileDecompressed (file, buffer, kind);
}

// The error text is dropped, so a caller cannot tell an absent file from one that failed to
// decompress.
std::unique_ptr<PatchNode> readAppDataSettings (const std::string& subPath)
{
    ByteBuffer buffer;
    if (! readAppDataFile (subPath, buffer).empty())
        return nullptr;
    PatchParser parser (buffer.Chars(), buffer.used);
    return parser.ParseNode();
}

std::string installAppDataFile (const std::string& subPath, const ByteBuffer& data, bool replace)
{
    juce::File target;
    if (auto error = app_data_folder_detail::childOfDataFolder (subPath, target); ! error.empty())
        return error;
    auto error = app_data_folder_detail::prepareTarget (target, replace);
    if (! error.empty())
        return error;
    if (data.used <= 0)
        return {};
    target.getParentDirectory().createDirectory();
    // prepareTarget left nothing at this path, so appending creates a file that holds just these
    // bytes.
    if (! target.appendData (data.data, (size_t) data.used))
        return "Could not write file: " + target.getFullPathName().toStdString();
    return {};
}

std::string writeAppDataTextFile (const std::string& subPath, const std::string& text, bool replace)
{
    juce::File target;
    if (auto error = app_data_folder_detail::childOfDataFolder (subPath, target); ! error.empty())
        return error;
    auto error = app_data_folder_detail::prepareTarget (target, replace);
    if (! error.empty())
        return error;
    target.getParentDirectory().createDirectory();
    // The two false arguments turn off UTF-16 and the byte-order mark.
    if (! target.replaceWithText (juce::String::fromUTF8 (text.data(), (int) text.size()), false, false, "\r\n"))
        return "Could not write file: " + target.getFullPathName().toStdString();
    return {};
}

juce::File pluginThumbnailFile (const juce::String& pluginName)
{
    const auto folder = appDataFile ("Temp/PluginThumbs");
    // Characters such as slashes and colons are removed: "EQ/Comp: 1" becomes "EQComp 1", then
    // "EQComp 1.png". A name made up of such characters ends up empty and is refused.
    const auto legal = juce::File::createLegalFileName (pluginName).trim();
    if (legal.isEmpty() || legal == "." || legal == "..")
        return {};
    const auto file = folder.getChildFile (legal + ".png");
    // Second guard: whatever the cleaned name looks like, the file must sit directly in the
    // thumbnail folder.
    if (file.getParentDirectory() != folder)
        return {};
    return file;
}
