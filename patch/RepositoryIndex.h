#pragma once

// A patch repository's index ("korvane.txt"), fetched from a repository's location: settings
// text whose root "<name> : Repository" holds groups of download addresses,
//
//     Mine : Repository { Rock : { "https://example.org/a.patch" } }
//
// Every patch it lists is downloaded into "Patches/<product>/<repository>/<group>" of the data
// folder, so the names become folder names: the index is checked whole before anything is
// queued. The repositories page checks a fetched index with it, and the host API's repository
// download walks only a checked index.

#include <string>
#include <utility>
#include <vector>

// The largest index text read; a longer one is refused.
inline constexpr int kMaxRepositoryIndexBytes = 1 << 20;
// The longest repository or group name.
inline constexpr int kMaxRepositoryName = 100;

// What an index says, once checked: its name and every (group, address) line.
struct RepositoryIndex
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> lines;
    std::string error; // empty when the index can be used
};

// One safe folder name: letters, digits, blank, "_", ".", "-"; not empty, not longer than
// kMaxRepositoryName, no "..", not "." and not starting or ending with a blank. [any]
bool IsSafeRepositoryName (const std::string& name);

// Checks an index text (its first kMaxRepositoryIndexBytes): the root "<name> : Repository"
// with a safe name, groups with safe names, every address "https://" and more, without blanks,
// control bytes or double quotes, and at least one address. Otherwise the error says what was
// refused ("Not a repository index", "Repository name refused: <name>", "Group name refused:
// <name>", "Download address refused: <address>", "The repository lists no patches"). [any]
RepositoryIndex ReadRepositoryIndex (const std::string& text);

// One download a checked index asks for: the address, and the data-folder folder it goes to,
// "Patches/<product>/<repository>/<group>".
struct RepositoryDownload
{
    std::string repository;
    std::string group;
    std::string address;
    std::string folder;
};

// The downloads of an index text, one per (group, address) line in order, when
// ReadRepositoryIndex accepts it whole; none, with its error in `error`, otherwise (so nothing
// of a refused index is queued). [any]
std::vector<RepositoryDownload> PlanRepositoryDownloads (const std::string& text, const std::string& productName,
                                                         std::string& error);
