#include "framework/SaveResourceLocation.h"

#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ResourceLocation.h"

#include <juce_core/juce_core.h>

bool saveResourceLocation (ModuleAPI& api, const std::string& kind, const std::string& folderPath,
                           std::atomic<bool>* settingsChanged)
{
    const auto path = juce::File (juce::String::fromUTF8 (folderPath.data(), (int) folderPath.size()))
                          .getFullPathName()
                          .toStdString();
    api.Log ("Resource location saved: " + kind + " => " + path, false);
    api.StoreString (kind, path);
    const auto bookmark = resourceBookmarkFile (kind);
    // A fresh data folder may hold an empty folder of the kind's name (the bookmark path is
    // made through the folder helper); replacing that is part of saving. Whatever names it holds
    // are removed by their bytes, as the plug-in cache is.
    if (DeleteFolderTree (bookmark))
    {
        api.Log ("Bookmark:" + bookmarkFilePath ({}) + "/" + kind, false);
        bookmark.replaceWithText (juce::String::fromUTF8 (path.data(), (int) path.size()), false, false, "\r\n");
    }
    if (settingsChanged != nullptr)
        settingsChanged->store (true);
    return true;
}
