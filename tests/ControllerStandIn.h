#pragma once

// What the user interface's tests and the UI probe use in place of a running program: a real
// controller whose timer is stopped, so that the commands views post stay queued and are read
// back as descriptions, with the outside world replaced (addresses opened and remote texts
// fetched are recorded, nothing reaches the network), and helpers that shape the data folder
// (TONVEXA_DATA_DIR) for the first-view choice.

#include "app/TonvexaInterface.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MotherModuleAPI;
struct HostViewState;

namespace tonvexa::test
{
// A one-line description of a queued controller command ("save patch ''", "clear patch",
// "load patch 'STARTUP'", "download", ...), "other" for a kind it does not know.
std::string DescribeCommand (TonvexaCommand& command);

class ControllerStandIn
{
public:
    // A controller of the wrapper type (standalone by default) with its timer stopped; the
    // system shell records opened addresses and answers remote fetches from `remoteTexts`.
    explicit ControllerStandIn (int wrapperType = (int) juce::AudioProcessor::wrapperType_Standalone);
    // Restores the system shell.
    ~ControllerStandIn();

    ControllerStandIn (const ControllerStandIn&) = delete;
    ControllerStandIn& operator= (const ControllerStandIn&) = delete;

    TonvexaInterface& Controller() noexcept { return *controller; }
    MotherModuleAPI& Api() noexcept;
    HostViewState& Display() noexcept;

    // [message] Busy: a command waits in the queue, so the controller is not idle.
    void SetBusy (bool busy);
    // [message] The queued commands, oldest first, described and deleted (the busy marker
    // stays queued). Downloads are read separately.
    std::vector<std::string> TakeCommands();
    // [message] How many downloads are queued; they are deleted.
    int TakeDownloadCount();
    // [any] The lines written to the host API's log ring since the last call.
    std::vector<std::string> TakeLogLines();
    // The settings with a value.
    std::map<std::string, std::string> Settings();
    // [any] The display record: view size in pixels, dots per inch and frame rate.
    void SetDisplay (int width, int height, float dpi, int framesPerSecond);

    // Addresses opened in the browser, and remote locations fetched, since the last call.
    std::vector<std::string> TakeOpenedAddresses();
    std::vector<std::string> TakeFetchedAddresses();
    // Remote texts by address; an unknown address answers the empty text. A hook, when set,
    // runs on every fetch before it answers (tests hold a fetch with it).
    void SetRemoteText (const std::string& address, const std::string& text);
    void SetFetchHook (std::function<void (const std::string&)> hook);

private:
    std::unique_ptr<TonvexaInterface> controller;
    TonvexaCommand* busyMarker = nullptr; // owned by the queue while queued
    std::mutex seamLock;                   // the shell's functions run on other threads
    std::vector<std::string> opened;
    std::vector<std::string> fetched;
    std::map<std::string, std::string> remoteTexts;
    std::function<void (const std::string&)> fetchHook;
    std::string partialLogLine;
};

// The data folder the first-view choice looks at (the process's TONVEXA_DATA_DIR), put into one
// of its states; the destructor leaves the terms folder as a fresh start finds it (absent).
class DataFolderScenario
{
public:
    DataFolderScenario();
    ~DataFolderScenario();

    DataFolderScenario (const DataFolderScenario&) = delete;
    DataFolderScenario& operator= (const DataFolderScenario&) = delete;

    // A fresh start: no terms folder, no repository list.
    void Fresh();
    // The terms of `version` accepted: the marker file in "EULA/<product>".
    void Accepted (const std::string& product = "Tonvexa 3", const std::string& version = "3.0.75");
    // The terms folder cannot be made: a plain file stands where the folder "EULA" belongs.
    void Unusable();
    // "Preferences/repositories.txt" naming each repository with its location.
    void Repositories (const std::vector<std::pair<std::string, std::string>>& nameAndLocation);
    // A local repository folder holding "korvane.txt" as the index of `name` with one patch
    // address per group; answers the folder's path.
    std::string LocalRepository (const std::string& name, const std::vector<std::string>& groups);

    juce::File Root() const;
};
} // namespace tonvexa::test
