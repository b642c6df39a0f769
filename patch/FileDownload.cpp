/*
 * Fetches one file into the application data folder or a folder below it, on its own thread, and
 * unpacks it there when it is a zip. The thread checks the target, skips what is already present
 * and starts a download task; from then on finished takes over, judging the result, unpacking and
 * cleaning up. The members target, isZip and lastModified carry what run found to finished. Both
 * report their endings through done; failures go to log, except that an old file that cannot be
 * deleted is reported as done's text.
 */
#include "patch/FileDownload.h"
#include "patch/OutsideText.h"

#include "patch/AppDataFolder.h"

namespace file_download_detail
{
// A relative sub-path with no ".." element.
bool isSafeSubFolder (const std::string& sub)
{
    if (! sub.empty() && (sub[0] == '/' || sub[0] == '\\' || sub[0] == '~'))
        return false;
    juce::StringArray parts;
    parts.addTokens (juce::String::fromUTF8 (sub.c_str()), "/\\", "");
    // Whole elements are compared: "a/../b" splits into a, .. and b and is refused, while "a..b"
    // passes.
    return ! parts.contains ("..");
}

bool isSafeFileName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\");
}

bool isSuccessStatus (int code) { return code >= 200 && code < 300; }
} // namespace file_download_detail

FileDownload::FileDownload (std::string address, std::string subFolder, bool forceDownload, LogFunction logTo,
                            DoneFunction doneTo)
    : juce::Thread ("downloadfile"),
      url (juce::String::fromUTF8 (address.c_str())),
      targetSubFolder (std::move (subFolder)),
      force (forceDownload),
      log (std::move (logTo)),
      done (std::move (doneTo))
{
}

FileDownload::~FileDownload()
{
    // The thread assigns task, so it is stopped first, waiting up to 10 seconds; the task goes
    // next, since it holds this object as its listener.
    stopThread (10000);
    task.reset();
}

void FileDownload::Start() { startThread(); }

juce::String FileDownload::DisplayUrl (const juce::String& address)
{
    auto shown = address.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const int scheme = shown.indexOf ("://");
    if (scheme >= 0)
    {
        const int hostStart = scheme + 3;
        const int pathStart = shown.indexOfChar (hostStart, '/');
        const auto authority = shown.substring (hostStart, pathStart < 0 ? shown.length() : pathStart);
        // The last '@' ends the user part, so with "u:p@q@h" everything before h is dropped, even
        // when the password contains '@'.
        const int at = authority.lastIndexOfChar ('@');
        if (at >= 0)
            shown = shown.substring (0, hostStart) + authority.substring (at + 1)
                    + (pathStart < 0 ? juce::String() : shown.substring (pathStart));
    }
    return shown;
}

void FileDownload::run()
{
    juce::URL address (url);
    const auto fileName = address.getFileName();
    if (! file_download_detail::isSafeSubFolder (targetSubFolder) || ! file_download_detail::isSafeFileName (fileName))
    {
        log ("Download refused, target outside the data folder: " + DisplayUrl (url), true);
        done ({});
        return;
    }
    const auto folder = appDataFile (targetSubFolder);
    target = folder.getChildFile (fileName);
    if (! target.isAChildOf (appDataFile ({})))
    {
        log ("Download refused, target outside the data folder: " + DisplayUrl (url), true);
        done ({});
        return;
    }
    // A zip is deleted after unpacking, so for it the version.txt comparison below does this work,
    // and that one applies with force too.
    if (! force && target.exists())
    {
        done ({});
        return;
    }

    isZip = fileName.endsWithIgnoreCase (".zip");
    juce::StringPairArray headers;
    // Opened for the response headers only, and closed again before the download starts; if it
    // cannot be opened, the download is still attempted.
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
                log ("File already downloaded: " + fileName, true);
                done ({});
                return;
            }
        }
    }
    // Last chance to stop before the old file is removed.
    if (threadShouldExit())
    {
        done ({});
        return;
    }

    // deleteFile also succeeds when there is no file, so a first download passes.
    if (! target.deleteFile())
    {
        done ("Prevented from downloading: " + DisplayUrl (url));
        return;
    }
    task = address.downloadToFile (target, juce::URL::DownloadTaskOptions().withListener (this));
    if (task == nullptr)
    {
        log ("No internet for downloading: " + fileName, true);
        done ({});
    }
}

bool FileDownload::Unpack (const juce::File& zipFile, const LogFunction& log)
{
    juce::ZipFile zip (zipFile);
    const auto folder = zipFile.getParentDirectory();
    // An archive that cannot be read has no entries and counts as failed.
    bool ok = zip.getNumEntries() > 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        // The framework keeps an entry's name as stored; its path operations need valid UTF-8.
        if (! IsValidUtf8 (entry->filename.toRawUTF8()))
        {
            log ("Skipped zip entry whose name is not UTF-8: " + TextFromOutside (entry->filename), true);
            continue;
        }
        const auto name = entry->filename;
        const auto destination = folder.getChildFile (name);
        // getChildFile resolves ".." elements, so an entry such as "../x" lands outside the folder
        // and is skipped. Skipping does not make the result false; a failed extraction does,
        // though the remaining entries are still tried.
        if (entry->isSymbolicLink || juce::File::isAbsolutePath (name) || name.startsWithChar ('~')
            || ! destination.isAChildOf (folder))
        {
            log ("Skipped zip entry outside its folder: " + name, true);
            continue;
        }
        if (zip.uncompressEntry (i, folder, true).failed())
            ok = false;
    }
    return ok;
}

void FileDownload::finished (juce::URL::DownloadTask* downloadTask, bool success)
{
    if (downloadTask == nullptr)
    {
        done ({});
        return;
    }
    const int status = downloadTask->statusCode();
    // A status of 0 is not taken as a failure by itself; the error flags below decide.
    if (status != 0 && ! file_download_detail::isSuccessStatus (status))
    {
        // Without this, a partial file would pass the exists test in run and stop a later unforced
        // download.
        target.deleteFile();
        log ("Error downloading (" + juce::String (status) + "): " + DisplayUrl (url), true);
    }
    else if (downloadTask->hadError() || ! success)
    {
        target.deleteFile();
        log ("Error downloading: " + DisplayUrl (url), true);
    }
    else
    {
        log ("Downloaded: " + target.getFullPathName(), false);
        bool current = true;
        if (isZip)
        {
            current = Unpack (target, log);
            if (! current)
                log ("Could not unpack: " + target.getFileName(), true);
            target.deleteFile();
        }
        // Recorded only now: a failed download or unpack is tried again next time.
        if (isZip && current)
            target.getParentDirectory().getChildFile ("version.txt").replaceWithText (lastModified, false, false, "\r\n");
    }
    done ({});
}
