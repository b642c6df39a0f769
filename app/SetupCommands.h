#pragma once

#include "app/CommandSeams.h"
#include "app/TonvexaInterface.h"

#include <memory>
#include <string>

// Opens the dedicated input device. Made by a host state restore and on the editor's first
// show. Finishes on the tick that invoked it.
class TonvexaInterface::SetupDedicatedAudioCommand final : public TonvexaCommand
{
public:
    // [message]
    juce::String Invoke() override;
};

// Optional folder choice (stored under the setting key), then a plug-in scan or a catalogue
// refresh. Stays pending until a scan it started has finished.
class TonvexaInterface::ScanForPluginsCommand final : public AsyncCommand
{
public:
    ScanForPluginsCommand (bool clearCache, bool useScanner, const juce::String& folderSetting = {});

    // [message]
    juce::String Invoke() override;
    // [message] Done once the chooser has answered and a scan it started has ended.
    bool Finished (juce::String& message) override;

    const bool clearCache;
    const bool useScanner;
    const juce::String folderSetting;

private:
    std::unique_ptr<CommandChooser::Handle> chooser;
};

// Lets the user pick a file and hands its path to the processor of a slot of player 0 (its
// resource operation), on the thread "browseresource".
class TonvexaInterface::BrowseResourceCommand final : public AsyncCommand, private juce::Thread
{
public:
    BrowseResourceCommand (int slotIndex, const juce::String& pattern);
    ~BrowseResourceCommand() override;
    // [message] Opens the chooser; finishes with the processor's answer.
    juce::String Invoke() override;

    const int slotIndex;
    const juce::String pattern;

private:
    void run() override;

    juce::String chosenPath;
    std::unique_ptr<CommandChooser::Handle> chooser;
};

// Asks for the ".wav" file a recording is saved to and stores its path under a setting key.
class TonvexaInterface::SelectWavCommand final : public AsyncCommand
{
public:
    explicit SelectWavCommand (const juce::String& settingKey);
    juce::String Invoke() override;

    const juce::String settingKey;

private:
    std::unique_ptr<CommandChooser::Handle> chooser;
};
