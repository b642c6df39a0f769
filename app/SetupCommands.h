#pragma once

#include "app/TonvexaInterface.h"

// Opens the dedicated input device. Made by a host state restore and on the editor's first
// show.
class TonvexaInterface::SetupDedicatedAudioCommand final : public TonvexaCommand
{
public:
    // [message] Finishes at once.
    juce::String Invoke() override;
};

// Optional folder choice, then a plug-in scan or a catalogue refresh.
class TonvexaInterface::ScanForPluginsCommand final : public TonvexaCommand
{
public:
    ScanForPluginsCommand (bool clearCache, bool useScanner, const juce::String& folderSetting = {});

    // [message] Finishes at once.
    juce::String Invoke() override;

    const bool clearCache;
    const bool useScanner;
    const juce::String folderSetting;
};
