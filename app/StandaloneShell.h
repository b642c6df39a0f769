#pragma once

// The standalone program around the audio processor: JUCE's plug-in holder (device manager,
// audio player, state saved on quit) in a window with the native title bar, or alone when
// there is no display. Settings live in "Tonvexa 3.settings" in the data folder; the saved
// processor state ("filterState") is restored once at start and then blanked, so a crash in
// that run makes the next start begin afresh.

#include <juce_core/juce_core.h>

#include <memory>

namespace juce
{
class Colour;
class Component;
class DocumentWindow;
class PropertiesFile;
class StandalonePluginHolder;
} // namespace juce

// [message] Colours the native caption of the window holding `component` (caption text
// white). X11 window managers offer no caption colour, so once the window is found nothing
// changes: the window keeps the system's colours.
void SetWindowCaptionColours (juce::Component& component, juce::Colour colour);

namespace StandaloneShell
{
constexpr const char* kApplicationName = "Tonvexa 3";
constexpr const char* kVersion = "3.0.75";
constexpr const char* kMaker = "Korvane";

// The main window's title: "TONVEXA 3  by Korvane (3.0.75).    BETA Testing version."
juce::String WindowTitle();
// [message] The settings file in the data folder (made when missing).
juce::File SettingsFile();
// [message] Opens the settings file as JUCE's properties file.
std::unique_ptr<juce::PropertiesFile> OpenSettings();
// [message] Right after the holder is made (it has opened the devices and restored the
// saved state): presets the processor to 44100 Hz and 256 samples unless a running device
// has already prepared it, publishes the holder's device manager for the controller's
// device audio system (JuceAudioSystem::SetStandaloneDeviceManager) and registers the holder
// for the audio settings dialog (the owner clears both with HolderGone before the holder
// goes), then blanks "filterState" and saves the settings file.
void HolderMade (juce::StandalonePluginHolder& holder, juce::PropertiesFile& settings);
// [message] The registered holder, null without one (the plug-ins).
juce::StandalonePluginHolder* GetHolder();
// [message] Before the registered holder goes: nothing refers to it or its device manager.
void HolderGone();
// [message] Opens the audio settings dialog ("Audio Device Settings") over the registered
// holder's device manager; false, and nothing opens, without a holder (the plug-ins). When
// the dialog closes, `returnFocusTo` (if still there and showing) takes the keyboard focus
// back; without one, the main window's editor does.
bool ShowAudioSettingsDialog (juce::Component* returnFocusTo = nullptr);
// [message] The main window with its holder, as the program shows it (not yet visible):
// title, native title bar, minimise, maximise and close buttons; its saved size and position
// kept on the display it opens on (WindowPlacement), and the warning bar's "Settings..." button
// opening the audio settings dialog above.
std::unique_ptr<juce::DocumentWindow> MakeMainWindow (juce::PropertiesFile& settings);
} // namespace StandaloneShell
