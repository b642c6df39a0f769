#include "patch/DownloadCommand.h"

#include "app/TonvexaInterface.h"
#include "patch/AppDataFolder.h"

namespace download_command_detail
{
// A relative sub-path with no ".." element.
bool isSafeSubFolder (const std::string& sub)
{
    if (! sub.empty() && (sub[0] == '/' || sub[0] == '\\' || sub[0] == '~'))
        return false;
    juce::StringArray parts;
    parts.addTokens (juce::String::fromUTF8 (sub.c_str()), "/\\", "");
    return ! parts.contains ("..");
}

bool isSafeFileName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

bool isSuccessStatus (int code) { return code >= 200 && code < 300; }
} // namespace download_command_detail

DownloadCommand::DownloadCommand (std::string address, std::string subFolder, bool forceDownload)
    : juce::Thread ("downloadfile"),
      url (juce::String::fromUTF8 (address.c_str())),
      targetSubFolder (std::move (subFolder)),
      force (forceDownload)
{
}

DownloadCommand::~DownloadCommand()
{
    stopThread (10000);
    task.reset();
}

juce::String DownloadCommand::Invoke()
{
    startThread();
    return {};
}

juce::String DownloadCommand::DisplayUrl (const juce::String& address)
{
    auto shown = address.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const int scheme = shown.indexOf ("://");
    if (scheme >= 0)
    {
        const int hostStart = scheme + 3;
        const int pathStart = shown.indexOfChar (hostStart, '/');
        const auto authority = shown.substring (hostStart, pathStart < 0 ? shown.length() : pathStart);
        const int at = authority.lastIndexOfChar ('@');
        if (at >= 0)
            shown = shown.substring (0, hostStart) + authority.substring (at + 1)
                    + (pathStart < 0 ? juce::String() : shown.substring (pathStart));
    }
    return shown;
}

void DownloadCommand::Log (const juce::String& text, bool keep)
{
    if (logSink)
        logSink (text, keep);
    else if (controller != nullptr)
        controller->Log (text, keep);
}

void DownloadCommand::run()
{
    juce::URL address (url);
    const auto fileName = address.getFileName();
    if (! download_command_detail::isSafeSubFolder (targetSubFolder) || ! download_command_detail::isSafeFileName (fileName))
    {
        Log ("Download refused, target outside the data folder: " + DisplayUrl (url), true);
        Finish();
        return;
    }
    const auto folder = appDataFile (targetSubFolder);
    target = folder.getChildFile (fileName);
    if (! target.isAChildOf (appDataFile ({})))
    {
        Log ("Download refused, target outside the data folder: " + DisplayUrl (url), true);
        Finish();
        return;
    }
    if (! force && target.exists())
    {
        Finish();
        return;
    }

    isZip = fileName.endsWithIgnoreCase (".zip");
    juce::StringPairArray headers;
    if (auto stream = address.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                     .withConnectionTimeoutMs (10000)
                                                     .withResponseHeaders (&headers)))
    {
        if (isZip)
        {
            lastModified = headers.getValue ("Last-Modified", {});
            const auto sidecar = folder.getChildFile ("version.txt");
            if (sidecar.existsAsFile() && sidecar.loadFileAsString() == lastModified)
            {
                Log ("File already downloaded: " + fileName, true);
                Finish();
                return;
            }
        }
    }
    if (threadShouldExit())
    {
        Finish();
        return;
    }

    if (! target.deleteFile())
    {
        Finish ("Prevented from downloading: " + DisplayUrl (url));
        return;
    }
    task = address.downloadToFile (target, juce::URL::DownloadTaskOptions().withListener (this));
    if (task == nullptr)
    {
        Log ("No internet for downloading: " + fileName, true);
        Finish();
    }
}

bool DownloadCommand::Unpack (const juce::File& zipFile)
{
    juce::ZipFile zip (zipFile);
    const auto folder = zipFile.getParentDirectory();
    bool ok = zip.getNumEntries() > 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto name = entry->filename;
        const auto destination = folder.getChildFile (name);
        if (entry->isSymbolicLink || juce::File::isAbsolutePath (name) || name.startsWithChar ('~')
            || ! destination.isAChildOf (folder))
        {
            Log ("Skipped zip entry outside its folder: " + name, true);
            continue;
        }
        if (zip.uncompressEntry (i, folder, true).failed())
            ok = false;
    }
    return ok;
}

void DownloadCommand::finished (juce::URL::DownloadTask* downloadTask, bool success)
{
    if (downloadTask == nullptr)
    {
        Finish();
        return;
    }
    const int status = downloadTask->statusCode();
    if (status != 0 && ! download_command_detail::isSuccessStatus (status))
    {
        target.deleteFile();
        Log ("Error downloading (" + juce::String (status) + "): " + DisplayUrl (url), true);
    }
    else if (downloadTask->hadError() || ! success)
    {
        target.deleteFile();
        Log ("Error downloading: " + DisplayUrl (url), true);
    }
    else
    {
        Log ("Downloaded: " + target.getFullPathName(), false);
        bool current = true;
        if (isZip)
        {
            current = Unpack (target);
            if (! current)
                Log ("Could not unpack: " + target.getFileName(), true);
            target.deleteFile();
        }
        // Recorded only now: a failed download or unpack is tried again next time.
        if (isZip && current)
            target.getParentDirectory().getChildFile ("version.txt").replaceWithText (lastModified, false, false, "\r\n");
    }
    Finish();
}
