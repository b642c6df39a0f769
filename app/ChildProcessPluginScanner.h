#pragma once

// The graphical program's plug-in scan: its thread "Plugin scanner thread" runs the program's
// own executable as a child process with `scan` [folder] (the console scan) and reads the
// child's output until it ends. A plug-in that crashes or hangs the child ends only the child:
//  - while screened plug-ins without a cache file remain and the last child validated at
//    least one plug-in, the child is started again (at most once per screened plug-in), so
//    the plug-ins behind a crasher are validated in the same scan;
//  - a child that prints nothing for the silence time-out is killed; its current plug-in keeps
//    its empty cache file, which marks it as failed;
//  - the stop request (abort, the controller going) kills the child at once.
// The key that each ended child was validating is kept as failed (GetFailedKeys).

#include "app/PluginScanner.h"

#include <juce_core/juce_core.h>

class ChildProcessPluginScanner final : public PluginScanner, private juce::Thread
{
public:
    // The default silence time-out of a child, in milliseconds.
    static constexpr int kDefaultSilenceTimeoutMs = 60000;

    // [any] The clock the silence is measured with, in milliseconds (wrapping like
    // juce::Time::getMillisecondCounter, the default).
    using Clock = juce::uint32 (*)();

    // `executable` is the program to start with `scan`; a file that is not an existing
    // executable program (the plug-in builds, whose own file is a library) ends the scan at
    // once with nothing validated. Tests give a clock of their own, so that a child is silent
    // for exactly as long as they say, whatever the machine's load.
    explicit ChildProcessPluginScanner (const juce::File& executable, int silenceTimeoutMs = kDefaultSilenceTimeoutMs,
                                        Clock clock = nullptr);
    // [message] Kills a running child and joins the thread.
    ~ChildProcessPluginScanner() override;

    // [message] The executable the standalone program would start: the running program itself,
    // none inside a plug-in.
    static juce::File OwnExecutable();

    // [any] How many children the scan started.
    int GetChildrenStarted() const noexcept { return childrenStarted.load (std::memory_order_relaxed); }

private:
    void Begin() override;
    // [scanner]
    void run() override;

    struct ChildRun
    {
        bool started = false;
        bool completed = false;   // the child printed "Scan complete!"
        bool validatedAny = false;
        juce::String lastKey;     // the last "Validating" key it printed
    };
    // [scanner] Runs one child until its output ends, it falls silent too long or a stop is
    // requested (then it is killed).
    ChildRun RunChild();

    const juce::File program;
    const int silenceTimeoutMs;
    const Clock now;
    std::atomic<int> childrenStarted { 0 };
};
