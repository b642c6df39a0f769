#include "app/SetupCommands.h"

// No dedicated input device is mounted in this build: nothing to open.
juce::String TonvexaInterface::SetupDedicatedAudioCommand::Invoke()
{
    return {};
}

TonvexaInterface::ScanForPluginsCommand::ScanForPluginsCommand (bool clear, bool scanner, const juce::String& folder)
    : clearCache (clear), useScanner (scanner), folderSetting (folder)
{
}

// The module catalogue has no plug-in lists to refresh yet.
juce::String TonvexaInterface::ScanForPluginsCommand::Invoke()
{
    return {};
}
