/*
 * Builds the rows of the patch list and turns the chosen row into a patch command. The fixed rows
 * are written as paths inside the patch folder although they stand for actions or built-in
 * patches, so Choose recognises them by the name at the end of the path and must test those names
 * before it looks at the extension. The constructor collects folder, product, instrument kind and
 * user entries, and BuildList orders them without touching the host. In Choose, false follows a
 * queued command, while true leaves the list open.
 */
#include "ui/PatchSelectorView.h"

#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ResourceLocation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>

namespace patch_selector_detail
{
// Every product line of the instrument editions.
constexpr const char* kInstrumentLines[] = { "Tonvexa", "Quellor", "Aerivo", "Serinth", "Cordaro", "Plenwire" };

// Searching backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned. Case matters.
bool StartsWith (const std::string& text, const char* start)
{
    return text.rfind (start, 0) == 0;
}

std::string Join (const std::string& folder, const std::string& name)
{
    return juce::File (juce::String (folder)).getChildFile (juce::String (name)).getFullPathName().toStdString();
}
} // namespace patch_selector_detail

// Expects the bare name without ".patch", in exactly this case. A demo row added to BuildList
// needs its name here too, or Choose would post its path instead of its name.
bool PatchSelectorView::IsBuiltInName (const std::string& name)
{
    // The wind edition's demo is built in like the others, not a file in the patch folder.
    for (const char* builtIn : { "TONVEXA MINI", "QUELLOR MINI", "CORDARO MINI", "AERIVO MINI", "INTRODUCTION",
                                 "STRING SEPARATION" })
        if (name == builtIn)
            return true;
    return false;
}

// For example, a product named "Tonvexa" with kind 17 and one user file gives eight rows: new
// patch, introduction, two demos, separator, the user file, separator, import entry.
std::vector<std::string> PatchSelectorView::BuildList (const std::string& folder, const std::string& productName,
                                                       int instrumentKind, const std::vector<std::string>& userEntries)
{
    namespace d = patch_selector_detail;
    std::vector<std::string> list;
    list.push_back (d::Join (folder, std::string (kNewPatch) + ".patch"));
    list.push_back (d::Join (folder, "INTRODUCTION.patch"));

    bool instrumentProduct = false;
    for (const char* line : d::kInstrumentLines)
        instrumentProduct = instrumentProduct || d::StartsWith (productName, line);
    if (instrumentProduct)
    {
        switch (instrumentKind)
        {
            case 10: list.push_back (d::Join (folder, "TONVEXA MINI.patch")); break;
            case 17:
                list.push_back (d::Join (folder, "TONVEXA MINI.patch"));
                list.push_back (d::Join (folder, "STRING SEPARATION.patch"));
                break;
            case 20: list.push_back (d::Join (folder, "QUELLOR MINI.patch")); break;
            case 30: list.push_back (d::Join (folder, "CORDARO MINI.patch")); break;
            case 50: list.push_back (d::Join (folder, "AERIVO MINI.patch")); break;
            default: break;
        }
    }
    const std::string separator = d::Join (folder, std::string (kSeparator) + ".patch");
    list.push_back (separator);
    list.insert (list.end(), userEntries.begin(), userEntries.end());
    // "Tonvexa Hex" is left out whatever the case of its suffix, and other product lines fail the
    // prefix test.
    if (! juce::String (productName).endsWithIgnoreCase (" Hex") && d::StartsWith (productName, "Tonvexa"))
    {
        list.push_back (separator);
        list.push_back (d::Join (folder, kImportEntry));
    }
    return list;
}

PatchSelectorView::PatchSelectorView (ModuleAPI& hostApi, RenderLoop& rootToUse) : FileSelectorView (hostApi, rootToUse)
{
    std::unique_ptr<WindowsResourceLocation> location (api->CreateResourceLocation ("patches", 0));
    std::string folder = location != nullptr ? location->GetFolderPath() : std::string();
    std::vector<std::string> userEntries;
    // The folder is empty when there is no location or when it has no path. The fallback then
    // shows the fixed rows without user files. The else branch needs no null check, because a
    // non-empty folder can only have come from the location.
    if (folder.empty())
        folder = patchesFolderPath();
    else
        location->ListFiles (userEntries, "*.patch", true);

    const auto list = BuildList (folder, api->GetProductName(), api->GetInstrumentKind(), userEntries);
    const PatchInfo* patch = api->GetPatchInfo();
    SetFiles (list, folder, patch != nullptr ? patch->name : std::string(), false);
}

bool PatchSelectorView::Choose (const std::string& entry)
{
    // The fixed rows are built as full paths, so an entry that is not absolute matches none of
    // them and keeps the list open.
    if (! juce::File::isAbsolutePath (entry))
        return true;
    const juce::File file { juce::String (entry) };
    const std::string name = file.getFileNameWithoutExtension().toStdString();
    if (name == kNewPatch)
    {
        api->PostPatchCommand (0, kClearPatchCommand, {});
        return false;
    }
    if (IsBuiltInName (name))
    {
        api->PostPatchCommand (0, kLoadPatchCommand, name);
        return false;
    }
    // A separator loads nothing: asking for it by path would find no file, and the loader's
    // fallback would replace the user's unsaved patch by the default one.
    if (name == kSeparator)
        return true;
    // Compares the whole file name, since this row is built without an extension; a user file
    // "TONVEXA 2 IMPORT.patch" therefore goes on to the load below.
    if (file.getFileName() == kImportEntry)
    {
        const juce::File older (juce::String (getAppDataFolder ("")) + "/Patches");
        if (older.isDirectory())
        {
            std::vector<std::string> files;
            for (const auto& found : ListFolder (older, FolderListing::files, true, "*.opatch"))
                files.push_back (found.getFullPathName().toStdString());
            // Orders by full path, byte by byte, so upper case sorts before lower case.
            std::sort (files.begin(), files.end());
            const PatchInfo* patch = api->GetPatchInfo();
            SetFiles (files, older.getFullPathName().toStdString(), patch != nullptr ? patch->name : std::string(),
                      false);
        }
        // Runs even if the older folder does not exist; the rows then stay as they were.
        InvalidateRows();
        return true;
    }
    if (file.hasFileExtension ("patch;opatch")) // either case
    {
        api->PostPatchCommand (0, kLoadPatchCommand, entry);
        return false;
    }
    // Whatever is left, such as a folder, queues nothing.
    return true;
}
