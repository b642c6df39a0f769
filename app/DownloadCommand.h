#pragma once

#include "app/CommandFifo.h"
#include "patch/FileDownload.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

// The controller's command for one download (FileDownload does the transfer). Queued on the
// controller's download queue (one download at a time); the controller invokes it, polls
// Finished and deletes it. The transfer ends the command through Finish, which stores the
// message before the done flag.
class DownloadCommand final : public AsyncCommand
{
public:
    // Log sink (text, keep in the message list); the controller's Log when not set.
    using LogFunction = FileDownload::LogFunction;

    DownloadCommand (std::string url, std::string targetSubFolder, bool force);

    // [message] Starts the transfer; answers the empty text.
    juce::String Invoke() override;
    LogFunction logSink;

    // The URL as shown and logged: without user info and query. [any]
    static juce::String DisplayUrl (const juce::String& url) { return FileDownload::DisplayUrl (url); }

private:
    // [transfer threads]
    void Log (const juce::String& text, bool keep);

    // Last member: destroyed first, so its threads stop before anything they call goes.
    FileDownload download;
};
