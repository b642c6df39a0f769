#pragma once

#include "app/CommandFifo.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

// Fetches one file over HTTP(S) into a sub-folder of the data folder and unpacks a ".zip"
// there. Queued on the controller's download queue (one download at a time); the controller
// invokes it, polls Finished and deletes it.
//
// Threads: Invoke and Finished on the message thread; the run on its own thread
// "downloadfile"; the listener callback on the framework's download thread. The run or the
// listener ends the command through Finish, which stores the message before the done flag.
//
// Safety: the target must stay inside the data folder (no absolute sub-folder, no ".."
// element, no separator in the file name), and zip entries that would land outside the
// target folder are not extracted. URLs are shown and logged without user info and query.
class DownloadCommand final : public AsyncCommand,
                              private juce::Thread,
                              private juce::URL::DownloadTaskListener
{
public:
    // Log sink (text, keep in the message list); the controller's Log when not set.
    using LogFunction = std::function<void (const juce::String&, bool)>;

    DownloadCommand (std::string url, std::string targetSubFolder, bool force);
    // Waits for the run (which makes the download task), then deletes the task, which waits
    // for the download's own thread.
    ~DownloadCommand() override;

    // [message] Starts the thread; answers the empty text.
    juce::String Invoke() override;
    LogFunction logSink;

    // The URL as shown and logged: without user info and query. [any]
    static juce::String DisplayUrl (const juce::String& url);

private:
    void run() override;
    void finished (juce::URL::DownloadTask* task, bool success) override;

    void Log (const juce::String& text, bool keep);
    // Unpacks the zip into its folder, skipping entries that would leave it; false on failure.
    bool Unpack (const juce::File& zip);

    const juce::String url;
    const std::string targetSubFolder;
    const bool force;
    std::unique_ptr<juce::URL::DownloadTask> task;
    juce::File target;
    juce::String lastModified;  // written to "version.txt" after a successful download
    bool isZip = false;
};
