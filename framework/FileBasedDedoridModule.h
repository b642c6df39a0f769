#pragma once

#include "framework/DedoridModule.h"

#include <atomic>
#include <string>
#include <vector>

class ByteBuffer;
class FileTree;
class PatchNode;

// The base of every module whose content is one file chosen by the user (impulse responses,
// neural amp models, sample banks, backing tracks, media, scripts). It keeps the candidate
// files of the module kind's resource folder, offers them through a rolling selector and
// hands each chosen path to the subclass (LoadFile). It also writes the file into a patch (by
// reference, or embedded in the patch archive) and finds it again when the patch loads.
struct FileBasedDedoridModule : DedoridModule
{
    // The rolling selector over the file list.
    struct FileSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit FileSelector (FileBasedDedoridModule& owner) : owner (owner) {}
        int GetCount() override { return (int) owner.fileList.size(); }
        // The entry's file name without folder and last extension (".bookmark" removed first);
        // the placeholder outside the list.
        std::string GetItemText (int index) override;
        // The user asked for the browser: the next render opens it instead of rolling.
        bool OnClick (const Sprite&, const MouseState&) override;
        // Loads the entry (inside the list); clears the synchronised flag and answers it.
        void Set (int index) override;
        bool Select (int index);
        // The first index whose entry equals the current file, else 0.
        int Get() override;

        FileBasedDedoridModule& owner;
        std::atomic<bool> synchronised { false };
    };

    // [message or loader] kind: 1 sample banks, 2 reverb, cabinet, neural amp, live tracks,
    // 3 media, Lua and web pages.
    FileBasedDedoridModule (ModuleAPI& api, PluginKind kind, std::string fileFilter, std::string hint, int selectorRows);
    ~FileBasedDedoridModule() override;

    // The subclass loads the file (or its named built-in content) and sets currentFile.
    virtual void LoadFile (const std::string& path) = 0;

    // [message or loader] Sets the browse root and, the first time or with force, rebuilds
    // both lists; `kind` becomes "tunings" unless it is a known resource kind.
    void RefreshFileLists (std::string& kind, const std::string& builtInName, bool force);

    // [message] Writes the "file" reference line: the full path, or with embedding the file's
    // name after adding its bytes to `assets`. False (no line) without a current file or
    // when the file does not exist.
    bool SaveFile (ByteBuffer& out, FileTree* assets, bool embed, const std::string& extension, int sizeLimit);
    // [message] Adds the bytes to the tree under the name, or under "name (n).ext" when the
    // tree holds other bytes of that name, and writes the reference line with the name used.
    void WriteEmbeddedFile (ByteBuffer& out, const std::string& key, const std::string& fileName, const void* data,
                            int size, FileTree* assets);
    // [loader] The path to load from the module's "file" node: an absolute reference as it
    // is, else the copy restored from the archive, else (when `searchFolders` are given) the
    // reference taken against each of those folders in order, the first that holds the file.
    // Empty when there is none; a reference that names a file nobody finds is reported as a
    // refusal (framework/RefusalReport.h) naming `restoreFolder` (the module kind), the
    // reference and the places looked in.
    std::string ResolveFile (const PatchNode* node, FileTree* assets, const std::string& restoreFolder,
                             const std::string& extension, const std::vector<std::string>& searchFolders = {});
    // [loader] The folder of the patch being loaded (of the current patch's file); empty for a
    // patch that is not a file (a built-in one).
    std::string PatchFolder();

    std::string fileFilter;
    int selectorRows = 1;
    float selectorTop = 0.11f;
    std::string placeholder;
    std::vector<std::string> fileList;
    std::vector<std::string> browseList;
    bool browserRequested = false;
    std::string hint;
    std::string currentFile;
    std::string browseRoot;
    FileSelector selector;
    Texture* selectorTexture = nullptr;
    std::atomic<bool> resyncSelector { false };
    bool listsBuilt = false;
};

// The restored copy of an embedded file: "Temp/<folder>/<name>" in the data folder, written
// from the tree's entry. Empty for a name that is not a plain file name, a name without the
// extension (case ignored; an empty extension matches all), a missing or empty entry or a
// failed write. [loader]
std::string RestoreEmbeddedFile (const std::string& folder, const std::string& reference, const std::string& extension,
                                 FileTree* assets);
