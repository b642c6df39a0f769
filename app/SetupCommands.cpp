#include "app/SetupCommands.h"

#include "app/PluginScanner.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/MotherModuleAPI.h"
#include "framework/ScriptedProcessor.h"
#include "patch/AppDataFolder.h"

juce::String TonvexaInterface::SetupDedicatedAudioCommand::Invoke()
{
    controller->OpenDedicatedAudio();
    done.store (true);
    return {};
}

bool TonvexaInterface::SetupDedicatedAudioCommand::Finished (juce::String&)
{
    return done.load();
}

// --- plug-in scans ---------------------------------------------------------------------------

TonvexaInterface::ScanForPluginsCommand::ScanForPluginsCommand (bool clear, bool scanner, const juce::String& folder)
    : clearCache (clear), useScanner (scanner), folderSetting (folder)
{
}

juce::String TonvexaInterface::ScanForPluginsCommand::Invoke()
{
    if (folderSetting.isEmpty())
    {
        controller->ScanForPlugins (clearCache, useScanner, {});
        done.store (true);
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
            controller->ScanForPlugins (clearCache, useScanner, path);
        }
        done.store (true, std::memory_order_release);
    });
    if (chooser == nullptr)
        done.store (true); // no browser on this system: as if cancelled
    return {};
}

bool TonvexaInterface::ScanForPluginsCommand::Finished (juce::String&)
{
    if (! done.load (std::memory_order_acquire))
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
            done.store (true, std::memory_order_release);
            return;
        }
        chosenPath = results[0].getLocalFile().getFullPathName();
        startThread();
    });
    if (chooser == nullptr)
        done.store (true); // no browser on this system: as if cancelled
    return {};
}

void TonvexaInterface::BrowseResourceCommand::run()
{
    std::shared_ptr<VSTHostProcessor> processor;
    auto* player = controller->GetPlayer();
    if (player != nullptr && slotIndex >= 0 && slotIndex < MotherModuleAPI::kSlotCount)
        processor = player->GetSlot (slotIndex).GetProcessor();
    resultMessage = processor != nullptr ? juce::String (processor->TakeResource (chosenPath.toStdString()))
                                         : juce::String ("Loading resource to noone");
    done.store (true, std::memory_order_release);
}

bool TonvexaInterface::BrowseResourceCommand::Finished (juce::String& message)
{
    if (! done.load (std::memory_order_acquire))
        return false;
    message = resultMessage;
    return true;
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
            controller->GetModuleAPI().StoreString (settingKey.toStdString(), file.getFullPathName().toStdString());
        }
        done.store (true, std::memory_order_release);
    });
    if (chooser == nullptr)
        done.store (true); // no browser on this system: as if cancelled
    return {};
}

bool TonvexaInterface::SelectWavCommand::Finished (juce::String&)
{
    return done.load (std::memory_order_acquire);
}
