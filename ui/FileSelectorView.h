#pragma once

#include "ui/ListView.h"

#include <string>
#include <vector>

class RenderLoop;

// A popup list that browses a small folder tree in up to three columns: pane 0 the entries
// directly inside a root folder, pane 1 one level down, pane 2 two levels down. It reads no
// folder itself: it is handed a flat list of file and folder paths below the root, in display
// order, and derives the columns from the paths (compared byte for byte, as the file system
// compares names). A click hands the entry to Choose, which subclasses implement; moving the
// selection onto a folder opens it in the next column.
//
// Holding the button on an entry for more than two seconds moves it to the desktop's trash,
// but only when it lies inside the program's data folder: elsewhere (a user's sample library)
// the hold does nothing. Every move is logged. The list of all files is not changed, so a
// moved entry stays listed until SetFiles is called again.
//
// GL thread; the paths are worked out when the list is set, not per frame. [gl]
class FileSelectorView : public ListView
{
public:
    static constexpr int kPanes = 3;
    // Seconds of holding that move an entry to the trash.
    static constexpr float kHoldSeconds = 2.0f;
    static constexpr float kFolderGrey = 0.6f;
    static constexpr float kFileGrey = 1.0f;
    static constexpr int kTextFlags = 1;
    static constexpr int kTextFont = 1;
    // Names shorter than this are drawn without the row's black fill.
    static constexpr size_t kFilledNameLength = 3;

    FileSelectorView (ModuleAPI& hostApi, RenderLoop& root);
    FileSelectorView (ModuleAPI& hostApi, RenderLoop& root, const std::vector<std::string>& files,
                      const std::string& rootPath, const std::string& currentPath, bool moveRoot);
    ~FileSelectorView() override;

    // Shows another list: `rootPath` is the folder of pane 0; a current path that is not
    // absolute stands for the root itself. A current path deeper than two levels below the
    // root moves the root to its grandparent; one outside the root moves the root to its
    // parent when `moveRoot` is set. The panes open on the current path's level with it
    // selected.
    void SetFiles (const std::vector<std::string>& files, const std::string& rootPath, const std::string& currentPath,
                   bool moveRoot);
    // The entry whose level the panes show: its siblings and, for a folder, its content.
    void SetCurrent (const std::string& path);
    // The chosen entry; true keeps the list open and moves into the entry, false closes it.
    virtual bool Choose (const std::string& entry) = 0;

    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    bool ItemClicked (int index, int pane, float x) override;
    bool ItemHeld (int index, int pane, float x, float seconds) override;
    bool SelectionMoved (int index, int pane) override;
    int ItemCount (int pane) override;
    int FindItem (int pane, int start, const std::string& text) override;

    const std::vector<std::string>& GetEntries (int pane) const;
    const std::string& GetRootFolder() const noexcept { return rootFolder; }
    const std::string& GetCurrentFile() const noexcept { return currentFile; }
    const std::vector<std::string>& GetFiles() const noexcept { return allFiles; }

    // The folder that holds `path` ("/a/b" -> "/a"); empty for a path without a folder. [any]
    static std::string ParentOf (const std::string& path);
    // The entry's name as a row shows it: the file name without extension, "/" after a folder.
    static std::string DisplayName (const std::string& path);

protected:
    RenderLoop& root;

private:
    // The entry of a pane at an index; empty outside.
    std::string EntryAt (int pane, int index) const;
    // Whether `path` lies (at any depth) below `folder`.
    static bool IsBelow (const std::string& path, const std::string& folder);

    std::vector<std::string> allFiles;
    // Parent, grandparent and great-grandparent of each entry of allFiles.
    std::vector<std::string> parents[3];
    std::vector<std::string> paneEntries[kPanes];
    std::string currentFile;
    std::string rootFolder;
    std::string heldFile;
    float holdTime = 0.0f;
};
