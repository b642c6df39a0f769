/*
 * Scans plug-ins in child processes and restarts the child when it dies partway. The scanner
 * thread loops in run: RunChild forks the program, collects its output through a pipe and reports
 * how far it got, and run then compares the screening table with the cache files to decide on
 * another round. The cache folder is the state shared between children, so a later child goes on
 * where the last one ended.
 */
#include "app/ChildProcessPluginScanner.h"

#include "hosting/PluginScanOperations.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/OutsideText.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace child_scanner_detail
{
// The screening table the child wrote ("screening.txt": key line, identifier line).
juce::StringPairArray ReadScreening()
{
    juce::MemoryBlock bytes;
    if (! getPluginCacheFolder().getChildFile ("screening.txt").loadFileAsData (bytes))
        return ParseScreeningText ({});
    return ParseScreeningText (TextFromOutside (bytes.getData(), bytes.getSize()));
}

// A missing file is not a failure; one that exists with at most four characters is, so an empty
// file counts.
bool CacheFileFailed (const juce::String& key)
{
    const auto file = getPluginCacheFolder().getChildFile (key + ".txt");
    return file.existsAsFile() && file.loadFileAsString().length() <= 4;
}

// The keys of the "\nValidating <key>...\n" lines of the output.
void ReadValidatingLines (const juce::String& output, bool& any, juce::String& last)
{
    juce::StringArray lines;
    lines.addLines (output);
    for (const auto& line : lines)
        if (line.startsWith ("Validating ") && line.endsWith ("..."))
        {
            any = true;
            // Drops the 11 characters of "Validating " and the three dots: "Validating abc..." has
            // 17 characters, and 11 to 14 leaves "abc". Later lines overwrite earlier ones, so the
            // key left is the one in progress when the output ended.
            last = line.substring (11, line.length() - 3);
        }
}
} // namespace child_scanner_detail

ChildProcessPluginScanner::ChildProcessPluginScanner (const juce::File& executable, int silenceTimeout, Clock clock)
    : juce::Thread ("Plugin scanner thread"), program (executable), silenceTimeoutMs (silenceTimeout),
      now (clock != nullptr ? clock : &juce::Time::getMillisecondCounter)
{
}

ChildProcessPluginScanner::~ChildProcessPluginScanner()
{
    // The thread uses this class's members, so it must be joined before they go. The wait has no
    // limit; RunChild notices the stop at its next poll and kills the child.
    RequestStop();
    stopThread (-1);
}

juce::File ChildProcessPluginScanner::OwnExecutable()
{
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        return {};
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

void ChildProcessPluginScanner::Begin()
{
    startThread();
}

void ChildProcessPluginScanner::run()
{
    using namespace child_scanner_detail;
    // A scan asked to clear the cache starts from an empty one.
    if (clearCacheFlag)
        DeleteFolderTree (getPluginCacheFolder());
    int restarts = 0;
    for (;;)
    {
        const auto child = RunChild();
        // A stop leaves before the failure check, so a plug-in interrupted by an abort is not
        // reported as failed.
        if (! child.started || child.completed || IsStopRequested() || threadShouldExit())
            break;
        // The child died (crash or time-out) inside the plug-in it was validating: that
        // plug-in keeps its empty cache file and counts as failed.
        if (child.lastKey.isNotEmpty() && CacheFileFailed (child.lastKey))
        {
            AddFailedKey (child.lastKey);
            Post ("Failed: " + child.lastKey);
        }
        const auto table = ReadScreening();
        const bool remaining = nextUnscannedPlugin (table).first.isNotEmpty();
        // A child that validated nothing would do the same again. With 3 table entries the fourth
        // increment ends the loop, so at most four children run.
        if (! remaining || ! child.validatedAny || ++restarts > table.size())
            break;
    }
    MarkFinished();
}

ChildProcessPluginScanner::ChildRun ChildProcessPluginScanner::RunChild()
{
    using namespace child_scanner_detail;
    ChildRun result;
    const auto path = program.getFullPathName().toStdString();
    if (! program.existsAsFile() || program.hasFileExtension (".so") || ::access (path.c_str(), X_OK) != 0)
        return result;

    std::vector<std::string> arguments { path, "scan" };
    if (scanFolder.isNotEmpty())
        arguments.push_back (scanFolder.toStdString());
    // These pointers point into the strings, so the argument list must be complete first: growing
    // it could move them. It is built before the fork because the child may not allocate.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    int fds[2];
    // Both pipe ends close at exec; the copies made by dup2 do not inherit the flag, so the child
    // keeps just its output streams.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return result;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return result;
    }
    if (pid == 0)
    {
        // The child: only async-signal-safe calls until exec. It dies with this thread's
        // process, so a killed program leaves no scan running behind it.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id shows that.
        if (::getppid() != parent)
            ::_exit (127);
        ::dup2 (fds[1], STDOUT_FILENO);
        ::dup2 (fds[1], STDERR_FILENO);
        const int devNull = ::open ("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2 (devNull, STDIN_FILENO);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    ::close (fds[1]);
    childrenStarted.fetch_add (1, std::memory_order_relaxed);
    result.started = true;
    Post ("Scanning for plugins... Please wait...");

    juce::String output;
    std::string pending;
    auto lastOutput = now();
    bool killed = false;
    char buffer[4096];
    for (;;)
    {
        // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
        // After a kill the loop still reads on until the pipe ends.
        if (! killed && (IsStopRequested() || threadShouldExit()
                         || now() - lastOutput > (juce::uint32) silenceTimeoutMs))
        {
            ::kill (pid, SIGKILL);
            killed = true;
        }
        pollfd poller { fds[0], POLLIN, 0 };
        // The 100 ms limit lets the stop and silence checks run even while the child prints
        // nothing.
        const int ready = ::poll (&poller, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const auto n = ::read (fds[0], buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        // End of output comes only once no write end is open, which is why the parent closed its
        // own after the fork.
        if (n <= 0)
            break;
        // Kept as raw bytes until the end, so a multi-byte character split between two reads is
        // decoded whole.
        pending.append (buffer, (size_t) n);
        lastOutput = now();
    }
    ::close (fds[0]);
    int status = 0;
    // Reaps the child. Until then its pid cannot be reused, so the kill above cannot hit another
    // process.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    // The child prints plug-in names and paths as it meets them.
    output = TextFromOutside (pending.data(), pending.size());
    ReadValidatingLines (output, result.validatedAny, result.lastKey);
    result.completed = ! killed && output.contains ("Scan complete!");
    return result;
}
