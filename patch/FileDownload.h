#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

// Fetches one file over HTTP(S) into a sub-folder of the data folder and unpacks a ".zip"
// there, skipping a zip whose server "Last-Modified" matches the one recorded at the last
// successful download ("version.txt" beside it).
//
// Threads: Start on the caller's thread (the message thread); the fetch on its own thread
// "downloadfile"; the listener callback on the framework's download thread. Exactly one of
// those two ends the transfer by calling the done function once, with an empty text or an
// error message for the user.
//
// Safety: the target must stay inside the data folder (no absolute sub-folder, no ".."
// element, no separator in the file name), and zip entries that would land outside the
// target folder are not extracted. URLs are shown and logged without user info and query.
class FileDownload final : private juce::Thread,
                           private juce::URL::DownloadTaskListener
{
public:
    // (text, keep in the message list)
    using LogFunction = std::function<void (const juce::String&, bool)>;
    using DoneFunction = std::function<void (const juce::String&)>;

    // `log` and `done` are called on the transfer's threads and must stay callable until the
    // transfer is destroyed.
    FileDownload (std::string url, std::string targetSubFolder, bool force, LogFunction log, DoneFunction done);
    // Waits for the fetch thread (which makes the download task), then deletes the task, which
    // waits for the download's own thread.
    ~FileDownload() override;

    FileDownload (const FileDownload&) = delete;
    FileDownload& operator= (const FileDownload&) = delete;

    // [message] Starts the fetch thread.
    void Start();

    // The URL as shown and logged: without user info and query. [any]
    static juce::String DisplayUrl (const juce::String& url);

    // Unpacks the zip into its folder, skipping (and logging) entries that would leave it;
    // false on failure. [download thread]
    static bool Unpack (const juce::File& zip, const LogFunction& log);

private:
    void run() override;
    void finished (juce::URL::DownloadTask* task, bool success) override;

    const juce::String url;
    const std::string targetSubFolder;
    const bool force;
    const LogFunction log;
    const DoneFunction done;
    std::unique_ptr<juce::URL::DownloadTask> task;
    juce::File target;
    juce::String lastModified; // written to "version.txt" after a successful download
    bool isZip = false;
};
