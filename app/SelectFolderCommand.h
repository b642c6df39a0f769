#pragma once

#include "app/CommandFifo.h"
#include "app/CommandSeams.h"
#include "app/TonvexaInterface.h"

#include <atomic>
#include <memory>
#include <string>

// Asks the user for the folder of one folder kind ("samplebanks", "reverbs", "datafolder", ...)
// and records the choice: the kind's setting, its bookmark file in the data folder and a log
// line "Resource location saved: <key> => <path>". A "datafolder" choice is first written to
// the override file that start-up reads and then becomes this run's data folder; when the
// file cannot be written (or the folder is not writable) the error is logged and shown and
// nothing changes. The chooser is asynchronous: the command
// stays pending (the controller busy, running no other command) until it has answered, so a
// second chooser waits for the first. Cancelling changes nothing and still completes. [message]
class TonvexaInterface::SelectFolderCommand final : public AsyncCommand
{
public:
    static constexpr const char* kTitle = "Select a folder";
    static constexpr const char* kDataFolderKey = "datafolder";
    // Open mode, folders selectable, shown as a tree: the framework's own browser needs a mode.
    static constexpr int kFlags = ChooserFlags::openFile | ChooserFlags::canSelectDirectories | ChooserFlags::useTreeView;

    explicit SelectFolderCommand (const std::string& folderKey);
    // [message] Opens the chooser; the empty message.
    juce::String Invoke() override;
    // [message] The chooser's answer: no location cancels; a folder is recorded.
    void FolderChosen (const juce::Array<juce::URL>& results);

    // [any] Raised by every saved choice and cleared by the reader (the folders view redraws
    // its rows then).
    static bool TakeResourcesChanged() noexcept;

    const std::string folderKey;

private:
    std::unique_ptr<CommandChooser::Handle> chooser;
};
