#pragma once

#include "ui/FileSelectorView.h"

#include <string>
#include <vector>

// The list from which the user picks a patch (the rack opens it on Return): a file selector
// over the patch folder whose first column starts with built-in entries (a new empty patch,
// the introduction, the edition's small demo patches by instrument kind, a separator), then
// the user's patch files and folders, and for the guitar product an entry that switches the
// list to the ".opatch" files of the previous product version. Choosing an entry queues the
// matching patch command and closes the list. Separator rows do nothing and keep the list.
// [gl]
class PatchSelectorView final : public FileSelectorView
{
public:
    // Patch commands queued through the host API.
    static constexpr int kClearPatchCommand = 2;
    static constexpr int kLoadPatchCommand = 3;
    static constexpr const char* kNewPatch = "NEW PATCH";
    static constexpr const char* kSeparator = "_";
    static constexpr const char* kImportEntry = "TONVEXA 2 IMPORT";

    PatchSelectorView (ModuleAPI& hostApi, RenderLoop& root);

    bool Choose (const std::string& entry) override;

    // The list the constructor shows, for a patch folder, a product name and an instrument
    // kind, and the listed patch files and folders of the folder. [any]
    static std::vector<std::string> BuildList (const std::string& folder, const std::string& productName,
                                               int instrumentKind, const std::vector<std::string>& userEntries);
    // Whether the name is one of the built-in patches the controller loads by name. [any]
    static bool IsBuiltInName (const std::string& name);
};
