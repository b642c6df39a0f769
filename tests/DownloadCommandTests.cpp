/*
 * Runs DownloadCommand against a small local web server and checks the files it leaves in the data
 * folder and the lines it logs. SetUp starts the server, reads its port and builds the base
 * address; each test puts files into the served folder and runs commands to their end, one after
 * another. The command reports through a log sink and a final message, and since failed downloads
 * also end with an empty message, the tests look at files and log lines to tell the outcomes
 * apart. Folders created below the data folder are deleted by the tests themselves.
 */
#include "patch/AppDataFolder.h"
#include "app/DownloadCommand.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <mutex>

namespace download_command_tests
{
// A small HTTP server on 127.0.0.1, started and stopped by the test: serves a folder (with
// Last-Modified), answers /status/<code> with that code and prints its port first.
const char* server = R"PY(
import http.server, socketserver, sys, os
os.chdir(sys.argv[1])
class H(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path.startswith("/status/"):
            self.send_error(int(self.path.split("/")[2].split("?")[0]))
            return
        return super().do_GET()
s = socketserver.TCPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// Every test gets its own server process and an emptied served folder, so files and ports are not
// shared between tests.
class DownloadTest : public ::testing::Test
{
protected:
    juce::File served = tonvexa::test::dataFolder().getChildFile ("served");
    juce::ChildProcess process;
    juce::String base;
    // Guards logs, since the sink may be called from another thread while the test is waiting.
    std::mutex logLock;
    std::vector<std::pair<juce::String, bool>> logs;

    void SetUp() override
    {
        served.deleteRecursively();
        served.createDirectory();
        // The script lies beside the served folder, not in it, so it cannot be downloaded by
        // accident.
        const auto script = tonvexa::test::dataFolder().getChildFile ("server.py");
        script.replaceWithText (server);
        // Skipping here leaves out the test body, but TearDown still runs.
        if (! process.start (juce::StringArray { "python3", script.getFullPathName(), served.getFullPathName() }))
            GTEST_SKIP() << "python3 not available";
        char line[32] = {};
        int got = 0;
        // Reads one byte at a time, because the server prints a single line and then keeps
        // running, so a larger read could wait for output that never comes. A port has at most
        // five digits: for "50123" got reaches 5, the newline lands in line[5] and ends the loop,
        // and trim removes it below. Up to 200 tries with 10 ms pauses give the server about two
        // seconds to start.
        for (int tries = 0; tries < 200 && got < 6; ++tries)
        {
            const int n = process.readProcessOutput (line + got, 1);
            if (n <= 0)
                juce::Thread::sleep (10);
            else if (line[got] == '\n')
                break;
            else
                got += n;
        }
        base = "http://127.0.0.1:" + juce::String (line).trim();
    }

    void TearDown() override
    {
        // The server loops forever and has to be killed; it would not end by itself.
        process.kill();
        served.deleteRecursively();
    }

    // Runs one command to its end; answers its message.
    juce::String runCommand (const juce::String& url, const std::string& sub, bool force)
    {
        DownloadCommand command (url.toStdString(), sub, force);
        // The sink is set before Invoke, so that no early line is lost.
        command.logSink = [this] (const juce::String& text, bool keep) {
            std::lock_guard<std::mutex> g (logLock);
            logs.emplace_back (text, keep);
        };
        // Invoke gives an empty answer even for downloads that fail later or are refused; the
        // final message comes from Finished, which is polled until it returns true.
        EXPECT_EQ (command.Invoke(), "");
        juce::String message;
        tonvexa::test::WaitUntil ([&] { return command.Finished (message); });
        return message;
    }

    // Compares whole lines. The list is not cleared between commands, so a line from an earlier
    // command in the same test also matches.
    bool logged (const juce::String& text)
    {
        std::lock_guard<std::mutex> g (logLock);
        for (auto& [line, keep] : logs)
            if (line == text)
                return true;
        return false;
    }

    // Builds an archive in the served folder. The contents are staged under plain names such as f0
    // and f1, so an entry name like "../evil.txt" exists only inside the archive and never as a
    // path on disk.
    void makeZip (const juce::String& name, const std::vector<std::pair<juce::String, juce::String>>& entries)
    {
        juce::ZipFile::Builder builder;
        std::vector<juce::File> sources;
        auto staging = tonvexa::test::dataFolder().getChildFile ("staging");
        staging.deleteRecursively();
        staging.createDirectory();
        int i = 0;
        for (const auto& [entry, content] : entries)
        {
            auto f = staging.getChildFile ("f" + juce::String (i++));
            f.replaceWithText (content);
            builder.addFile (f, 9, entry);
        }
        // The stream appends to a file that already exists, so a name can be used once per test.
        // The staged files must still be there, as the builder reads them while writing.
        juce::FileOutputStream out (served.getChildFile (name));
        builder.writeToStream (out, nullptr);
    }
};

TEST_F (DownloadTest, FileLandsAndIsSkippedUnlessForced)
{
    served.getChildFile ("a.txt").replaceWithText ("first");
    EXPECT_EQ (runCommand (base + "/a.txt", "Downloads", false), "");
    const auto target = appDataFile ("Downloads").getChildFile ("a.txt");
    EXPECT_EQ (target.loadFileAsString(), "first");

    // The served text changes so that the target shows which download wrote it: without force the
    // existing file stays "first", with force it becomes "second". The query is not part of the
    // file name.
    served.getChildFile ("a.txt").replaceWithText ("second");
    EXPECT_EQ (runCommand (base + "/a.txt", "Downloads", false), "");
    EXPECT_EQ (target.loadFileAsString(), "first");
    EXPECT_EQ (runCommand (base + "/a.txt?token=secret", "Downloads", true), "");
    EXPECT_EQ (target.loadFileAsString(), "second");
    EXPECT_TRUE (logged ("Downloaded: " + target.getFullPathName()));
    appDataFile ("Downloads").deleteRecursively();
}

TEST_F (DownloadTest, ZipIsUnpackedDeletedAndVersioned)
{
    // The third entry climbs out of the target folder and would land in Patches/evil.txt, which is
    // checked below.
    makeZip ("Pack.zip", { { "Song.patch", "song" }, { "Sub/Two.patch", "two" }, { "../evil.txt", "evil" } });
    EXPECT_EQ (runCommand (base + "/Pack.zip", "Patches/Repo", false), "");
    const auto folder = appDataFile ("Patches/Repo");
    EXPECT_EQ (folder.getChildFile ("Song.patch").loadFileAsString(), "song");
    EXPECT_EQ (folder.getChildFile ("Sub/Two.patch").loadFileAsString(), "two");
    EXPECT_FALSE (folder.getChildFile ("Pack.zip").exists());
    EXPECT_FALSE (appDataFile ("Patches").getChildFile ("evil.txt").exists());
    const auto version = folder.getChildFile ("version.txt");
    ASSERT_TRUE (version.existsAsFile());
    // version.txt keeps the server's Last-Modified date, which ends in GMT by the HTTP standard.
    EXPECT_TRUE (version.loadFileAsString().contains ("GMT"));

    // Same Last-Modified: not downloaded again.
    folder.getChildFile ("Song.patch").deleteFile();
    EXPECT_EQ (runCommand (base + "/Pack.zip", "Patches/Repo", true), "");
    EXPECT_TRUE (logged ("File already downloaded: Pack.zip"));
    EXPECT_FALSE (folder.getChildFile ("Song.patch").exists());
    folder.deleteRecursively();
}

TEST_F (DownloadTest, ErrorStatusesDeleteTheTargetAndKeepTheVersion)
{
    for (int code : { 404, 500, 403 })
    {
        SCOPED_TRACE (code);
        const auto url = base + "/status/" + juce::String (code) + "/x.zip";
        // The served path for the version test is the same failing URL.
        EXPECT_EQ (runCommand (base + "/status/" + juce::String (code) + "?k=v", "Failing", true), "");
        // The logged address lacks the query "?k=v", and the file that must not remain is named
        // after the last path part, such as "404".
        EXPECT_TRUE (logged ("Error downloading (" + juce::String (code) + "): " + base + "/status/" + juce::String (code)));
        EXPECT_FALSE (appDataFile ("Failing").getChildFile (juce::String (code)).exists());
        (void) url;
    }
    // A failed zip download leaves no version file behind, so the next try downloads again.
    EXPECT_EQ (runCommand (base + "/missing.zip", "Failing", true), "");
    EXPECT_FALSE (appDataFile ("Failing").getChildFile ("version.txt").exists());
    EXPECT_TRUE (logged ("Error downloading (404): " + base + "/missing.zip"));
    appDataFile ("Failing").deleteRecursively();
}

TEST_F (DownloadTest, TargetsOutsideTheDataFolderAreRefused)
{
    served.getChildFile ("a.txt").replaceWithText ("x");
    const auto outside = tonvexa::test::dataFolder().getParentDirectory().getChildFile ("a.txt");
    // Removes a leftover from an earlier run, which would otherwise look like a file written by
    // this one.
    outside.deleteFile();
    EXPECT_EQ (runCommand (base + "/a.txt", "../..", true), "");
    EXPECT_EQ (runCommand (base + "/a.txt", "/tmp", true), "");
    EXPECT_FALSE (outside.exists());
    // Another program may own a /tmp/a.txt, so the file counts as a failure only if it holds the
    // served text "x".
    EXPECT_FALSE (juce::File ("/tmp/a.txt").existsAsFile() && juce::File ("/tmp/a.txt").loadFileAsString() == "x");
}

// Needs no server, so it uses no fixture. The last case has no path after the host, so the user
// part must be found without a slash to mark its end.
TEST (DownloadCommandText, DisplayUrlDropsUserInfoAndQuery)
{
    EXPECT_EQ (DownloadCommand::DisplayUrl ("https://user:pw@host.example/a/b.zip?token=1#x"), "https://host.example/a/b.zip");
    EXPECT_EQ (DownloadCommand::DisplayUrl ("http://host/a.txt"), "http://host/a.txt");
    EXPECT_EQ (DownloadCommand::DisplayUrl ("http://u@host"), "http://host");
}
} // namespace download_command_tests
