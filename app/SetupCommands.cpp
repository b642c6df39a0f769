/*
 * Runs the set-up commands that open the audio device, scan for plug-ins, hand a file to a slot
 * and pick a recording file. The ones that ask the user open a chooser in Invoke and return an
 * empty message at once. The answer arrives later in a callback on the command itself, and each
 * path through it must end in Finish, or the command would stay pending. A chooser that cannot be
 * opened finishes the command directly.
 */
#include "app/SetupCommands.h"

#include "app/PluginScanner.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "app/MotherModuleAPI.h"
#include "framework/ScriptedProcessor.h"
#include "patch/AppDataFolder.h"

juce::String TonvexaInterface::SetupDedicatedAudioCommand::Invoke()
{
    controller->OpenDedicatedAudio();
    return {};
}

// --- plug-in scans ---------------------------------------------------------------------------

TonvexaInterface::ScanForPluginsCommand::ScanForPluginsCommand (bool clear, bool scanner, const juce::String& folder)
    : clearCache (clear), useScanner (scanner), folderSetting (folder)
{
}

juce::String TonvexaInterface::ScanForPluginsCommand::Invoke()
{
    // The setting key doubles as the switch: without one nobody is asked, and the scan gets an
    // empty folder.
    if (folderSetting.isEmpty())
    {
        controller->ScanForPlugins (clearCache, useScanner, {});
        Finish();
        return {};
    }
    ChooserRequest request;
    request.title = "Select a folder";
    request.pattern = "*";
    request.flags = ChooserFlags::foldersTree;
    chooser = CommandChooser::Get().Open (request, [this] (const juce::Array<juce::URL>& results) {
        if (! results.isEmpty() && results[0].isLocalFile())
        {
            const auto path = results[0].getLocalFile().getFullPathName();
            controller->GetModuleAPI().StoreString (folderSetting.toStdString(), path.toStdString());
            // Started before Finish, so that once IsDone holds, Finished has this scan's state to
            // look at. A cancelled choice skips both the store and the scan.
            controller->ScanForPlugins (clearCache, useScanner, path);
        }
        Finish();
    });
    if (chooser == nullptr)
        Finish(); // no browser on this system: as if cancelled
    return {};
}

bool TonvexaInterface::ScanForPluginsCommand::Finished (juce::String&)
{
    // While the chooser is open no scan has begun, and a null or finished scanner would wrongly
    // read as completion.
    if (! IsDone())
        return false;
    const auto scanner = controller->GetPluginScanner();
    return scanner == nullptr || scanner->IsFinished();
}

// --- resources for a slot --------------------------------------------------------------------

TonvexaInterface::BrowseResourceCommand::BrowseResourceCommand (int n, const juce::String& filePattern)
    : juce::Thread ("browseresource"), slotIndex (n), pattern (filePattern)
{
}

TonvexaInterface::BrowseResourceCommand::~BrowseResourceCommand()
{
    // The chooser goes first, so that its callback cannot start the thread after the stop. The -1
    // waits without a time limit, because run uses this object's members.
    chooser.reset();
    stopThread (-1);
}

juce::String TonvexaInterface::BrowseResourceCommand::Invoke()
{
    ChooserRequest request;
    request.title = "Select a file";
    request.pattern = pattern;
    request.flags = ChooserFlags::openFiles;
    chooser = CommandChooser::Get().Open (request, [this] (const juce::Array<juce::URL>& results) {
        if (results.isEmpty() || ! results[0].isLocalFile())
        {
            Finish();
            return;
        }
        // Set before the thread starts, so run can read it without a lock.
        chosenPath = results[0].getLocalFile().getFullPathName();
        startThread();
    });
    if (chooser == nullptr)
        Finish(); // no browser on this system: as if cancelled
    return {};
}

void TonvexaInterface::BrowseResourceCommand::run()
{
    // The shared pointer keeps the processor alive during TakeResource, even if the slot lets go
    // of it meanwhile.
    std::shared_ptr<VSTHostProcessor> processor;
    auto* player = controller->GetPlayer();
    if (player != nullptr && slotIndex >= 0 && slotIndex < MotherModuleAPI::kSlotCount)
        processor = player->GetSlot (slotIndex).GetProcessor();
    // Called on the worker thread. A missing player, an index outside 0 to kSlotCount - 1 and an
    // empty slot all end in the same fallback message.
    Finish (processor != nullptr ? juce::String (processor->TakeResource (chosenPath.toStdString()))
                                 : juce::String ("Loading resource to noone"));
}

// --- recording file --------------------------------------------------------------------------

TonvexaInterface::SelectWavCommand::SelectWavCommand (const juce::String& key) : settingKey (key) {}

juce::String TonvexaInterface::SelectWavCommand::Invoke()
{
    ChooserRequest request;
    request.title = "Save .wav file";
    request.start = juce::File (juce::String (getAppDataFolder ("Recordings")));
    request.pattern = "*.wav";
    request.flags = ChooserFlags::saveFileWarn;
    chooser = CommandChooser::Get().Open (request, [this] (const juce::Array<juce::URL>& results) {
        if (! results.isEmpty() && results[0].isLocalFile())
        {
            // The user agreed to overwrite it: the recording starts from an empty file.
            const auto file = results[0].getLocalFile();
            if (file.existsAsFile())
                file.deleteFile();
            // Reached only with a local file; cancelling keeps the stored path as it was.
            controller->GetModuleAPI().StoreString (settingKey.toStdString(), file.getFullPathName().toStdString());
        }
        Finish();
    });
    if (chooser == nullptr)
        Finish(); // no browser on this system: as if cancelled
    return {};
}
