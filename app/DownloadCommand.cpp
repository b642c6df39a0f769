/*
 * Ties a FileDownload to the command: its log lines go through Log, and its closing message goes
 * to Finish, which ends the command.
 */
#include "app/DownloadCommand.h"

#include "app/TonvexaInterface.h"

DownloadCommand::DownloadCommand (std::string url, std::string targetSubFolder, bool force)
    : download (std::move (url), std::move (targetSubFolder), force,
                [this] (const juce::String& text, bool keep) { Log (text, keep); },
                [this] (const juce::String& message) { Finish (message); })
{
}

juce::String DownloadCommand::Invoke()
{
    download.Start();
    return {};
}

void DownloadCommand::Log (const juce::String& text, bool keep)
{
    // Transfer threads read logSink without a lock, so it must be set before Invoke.
    if (logSink)
        logSink (text, keep);
    else if (controller != nullptr)
        controller->Log (text, keep);
}
