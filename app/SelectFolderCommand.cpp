#include "app/SelectFolderCommand.h"

#include "app/MotherModuleAPI.h"
#include "framework/SaveResourceLocation.h"
#include "patch/AppDataFolder.h"

namespace select_folder_detail
{
// One flag for the process: there is one controller per window and the folders view of any of
// them redraws. Release/acquire: the saved files are visible to whoever sees the flag.
std::atomic<bool> resourcesChanged { false };
} // namespace select_folder_detail

TonvexaInterface::SelectFolderCommand::SelectFolderCommand (const std::string& key) : folderKey (key) {}

bool TonvexaInterface::SelectFolderCommand::TakeResourcesChanged() noexcept
{
    return select_folder_detail::resourcesChanged.exchange (false, std::memory_order_acq_rel);
}

juce::String TonvexaInterface::SelectFolderCommand::Invoke()
{
    ChooserRequest request;
    request.title = kTitle;
    request.start = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    request.pattern = "*";
    request.flags = kFlags;
    // A new chooser replaces (and closes) one the command may still hold.
    chooser.reset();
    chooser = CommandChooser::Get().Open (request, [this] (const juce::Array<juce::URL>& results) { FolderChosen (results); });
    if (chooser == nullptr)
        Finish(); // no browser on this system: as if cancelled
    return {};
}

void TonvexaInterface::SelectFolderCommand::FolderChosen (const juce::Array<juce::URL>& results)
{
    if (results.isEmpty() || ! results[0].isLocalFile() || ! results[0].getLocalFile().isDirectory())
    {
        Finish();
        return;
    }
    const auto path = results[0].getLocalFile().getFullPathName().toStdString();
    auto& api = controller->GetModuleAPI();
    if (folderKey == kDataFolderKey)
    {
        // Recorded for the next start first; a folder that cannot be recorded is not taken at
        // all, so this run and the next one agree.
        const auto error = writeDataFolderOverride (path);
        if (! error.empty())
        {
            api.Log (error, true);
            Finish (juce::String::fromUTF8 (error.c_str()));
            return;
        }
        setAppDataFolder (path);
    }
    std::atomic<bool> saved { false };
    (void) saveResourceLocation (api, folderKey, path, &saved);
    // The log line is part of the record, whatever the log's verbosity.
    api.Log ("Resource location saved: " + folderKey + " => " + path, true);
    controller->SetSetting (folderKey, path);
    select_folder_detail::resourcesChanged.store (true, std::memory_order_release);
    Finish();
}
