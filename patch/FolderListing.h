#pragma once

// Folder listings of our own (opendir and readdir). The framework's own listing turns each
// name into a string by its UTF-8 lead bytes without checking the bytes that follow, so a file
// named with a lone lead byte (such as C0 C0 C0) makes it read and write past the name's end
// before any of our code sees it. Here each name is checked first: a name that is not valid
// UTF-8 cannot become a path that opens the same file again, so it is passed over with a log
// line ("Skipped a file name that is not UTF-8 in <folder>").

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// What a listing returns, as the framework's findChildFiles flags.
enum class FolderListing
{
    files = 2,
    folders = 1,
    filesAndFolders = 3,
};

struct FolderEntry
{
    juce::File file;
    juce::String name; // the file's name, valid UTF-8
    bool isFolder = false;
};

// [any but audio] Calls `visit` for each entry of the folder with a valid UTF-8 name, in the
// order the system lists them ("." and ".." left out, hidden names included). With `recursive`
// a folder is entered right after its own visit when `visit` answers true. Symbolic links to
// folders are followed with `followLinks`; a folder already being walked is never entered
// again. Answers how many names were skipped because they were not UTF-8.
int WalkFolder (const juce::File& folder, bool recursive, const std::function<bool (const FolderEntry&)>& visit,
                bool followLinks = true);

// [any but audio] The entries of the kind asked for whose names match one of the
// ';'-separated wildcards (letter case respected, as the system's names are), as
// juce::File::findChildFiles lists them, without ever handing it a name.
std::vector<juce::File> ListFolder (const juce::File& folder, FolderListing what, bool recursive,
                                    const juce::String& wildcards = "*", bool followLinks = true);

// [any but audio] Deletes the file or folder and, for a folder, everything in it, whatever bytes
// the names hold (a name that is not UTF-8 is deleted too, never made into a string). A symbolic
// link is deleted itself; what it points to stays. True when nothing is left at the path
// (also when there was nothing to delete).
bool DeleteFolderTree (const juce::File& folder);
