#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace juce
{
class File;
class String;
}
class ByteBuffer;
class PatchNode;

// The program's data folder and the helpers that name, read and write files in it.
//
// The data folder is, in this order: the environment variable TONVEXA_DATA_DIR when it is set
// and not empty (tests and the headless harness point it at a temporary folder); the folder
// named by the override file "DataFolder.txt" in the default location, when that is an
// existing writable folder; the default location, the user's application-data folder +
// "/Korvane". It is worked out once per process and replaced by setAppDataFolder.
//
// Sub-paths are relative to the data folder, UTF-8, with "/" between folders.

// True when outside text (a name from a patch, a path from a saved state) can reach JUCE's
// strings and the file calls: valid UTF-8 without an embedded NUL, shorter than 2^31 bytes. [any]
bool IsUtf8Text (const std::string& text) noexcept;

// Outside text as a JUCE string; text that fails IsUtf8Text gives an empty string, as JUCE's
// decoder would read past the end of a malformed sequence. [any]
juce::String utf8Text (const std::string& text);

// Full path of the data folder's sub-folder (the data folder itself for an empty one), without
// a trailing separator; the folder is created with its parents when nothing exists there
// (a failure prints "error creating dir " on standard output). [any]
std::string getAppDataFolder (const std::string& subFolder);
// The default location of the data folder (application-data folder + "/Korvane", or the
// folder set by setDefaultDataFolderLocation). [any]
juce::File defaultDataFolderLocation();
// Points the default location elsewhere (tests); an empty file restores the real one. [message]
void setDefaultDataFolderLocation (const juce::File& folder);
// The name of the override file in the default location: the chosen data folder's path.
inline constexpr const char* kDataFolderOverrideFileName = "DataFolder.txt";
// Why `path` cannot be the data folder (not UTF-8 text, not absolute, contains a control
// character, not an existing folder, not writable); empty when it can. [any]
std::string dataFolderProblem (const std::string& path);
// Works the data folder out anew in the order above, creating the default location when it
// is used. A broken or missing override is passed over; `note` then tells why (empty when
// there is no override file or it was used). [any]
std::string resolveDataFolder (std::string& note);
// Records `path` in the override file at the default location: a temporary sibling is written
// and then renamed over the old file, so the file is whole or unchanged. The path is checked
// first (dataFolderProblem). Error text, empty on success; nothing changes on an error. [message]
[[nodiscard]] std::string writeDataFolderOverride (const std::string& path);
// Every later use of the data folder in this run goes to `path` (no check). [message]
void setAppDataFolder (const std::string& path);
// Same as getAppDataFolder. [any]
std::string getAppDataFolderFor (std::string subPath);
// The plug-in cache folder, getAppDataFolder ("Plugins"). [any]
juce::File getPluginCacheFolder();
// getAppDataFolder (subPath) as a file; the data folder itself for the empty sub-path. [any]
juce::File appDataFile (const std::string& subPath);
// The thumbnail of a hosted plug-in's editor: "Temp/PluginThumbs/" + the name made a legal
// file name + ".png" in the data folder. The empty file when the name leaves the folder or
// is empty. [any]
juce::File pluginThumbnailFile (const juce::String& pluginName);

// Product name without the edition number ("Tonvexa") and the deliverable's wrapper type
// ("Standalone", "VST3" or "VST"). Set once by the controller before other threads start;
// the defaults are "Tonvexa" and "Standalone". [message]
void setAppDataProductName (const std::string& name);
void setAppDataWrapperType (const std::string& wrapperType);
const std::string& appDataProductName();
const std::string& appDataWrapperType();

// "Patches/" + product name, created when missing. [any]
std::string patchesFolderPath();
// The bookmark folder "Bookmarks/<product>/<wrapper type>", plus "/" + kind when the kind is
// not empty; created when missing. [any]
std::string bookmarkFilePath (const std::string& kind);
// When `path` is absolute and lies in (or is) the data sub-folder `folderName`, sets
// `relative` to its path below that folder and returns true; otherwise false. [any]
bool relativeToAppDataFolder (const std::string& folderName, const std::string& path, std::string& relative);
// Suffix test; with ignoreCase the bytes are compared in ASCII lower case. [any]
bool endsWith (const std::string& text, const std::string& ending, bool ignoreCase);

// Reads a file whole into `buffer`, decompressing zstd (".zst" or a zstd frame that records
// its size) and xz (".xz"). kind: 0 plain, 1 zstd, 2 xz. Error text, empty on success; the
// buffer is unchanged on failure. `limit`: the most content the caller takes, as for
// decompressBuffer. [any]
[[nodiscard]] std::string readFileDecompressed (const juce::File& file, ByteBuffer& buffer, int& kind,
                                                uint32_t limit = 0x7FFFFFFFu);
// readFileDecompressed of the data folder's child at the sub-path. [any]
[[nodiscard]] std::string readAppDataFile (const std::string& subPath, ByteBuffer& buffer);
// A settings file of the data folder parsed into a tree; null when it cannot be read. [any]
std::unique_ptr<PatchNode> readAppDataSettings (const std::string& subPath);
// Writes the data's used bytes as a new file (the sub-path may be absolute). Refuses an
// existing file unless `replace` is set, and always refuses a folder. [any]
[[nodiscard]] std::string installAppDataFile (const std::string& subPath, const ByteBuffer& data, bool replace);
// Writes a text file with CR LF line ends, no byte-order mark; same refusal rules. [any]
[[nodiscard]] std::string writeAppDataTextFile (const std::string& subPath, const std::string& text, bool replace);
