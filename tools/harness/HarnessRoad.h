#pragma once

// The harness's processing road as a function: a processor made as the VST3 wrapper makes it,
// an optional saved state and patch, mono audio fed in host blocks, and every MIDI message the
// host receives back. The harness program, the tests and the benchmark call it in-process.

#include "tools/harness/RoadScore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Tv2AudioProcessor;
struct ThreadedDedoridModule;

namespace tonvexa::road
{
// What a measurement sees between two host blocks: after processBlock and, in drain mode, after
// the trackers' workers have analysed every whole tracker block, so the modules are at rest.
struct RoadBlockView
{
    std::size_t index = 0;          // host block, from 0
    std::size_t endSample = 0;      // input samples fed so far
    Tv2AudioProcessor* processor = nullptr;
    const std::vector<ThreadedDedoridModule*>* trackers = nullptr; // the patch's threaded modules
};

// The host-like mode: the processor driven as a host drives it. The audio blocks run on a
// thread of their own, each at its time in real time (block n at n x block / rate seconds
// after the start); the calling thread is the message thread and pumps messages meanwhile; a
// third thread automates the nine parameters; mid-run the patch is reloaded (the "RELOAD"
// command, on the controller's own loader thread) and the host switches its audio device (the
// audio thread ends, the processor is released and prepared again, a new audio thread goes on).
// The audio threads count what they must never do (tools/harness/ThreadCounter.h).
struct HostLikeOptions
{
    bool enabled = false;
    double reloadAtSeconds = -1;      // < 0: no reload
    double switchAtSeconds = -1;      // < 0: no device switch
    int switchBlock = 0;              // host block after the switch; 0 keeps it
    std::string switchMidiOutput;     // at the switch each "MIDI Output" moves to this entry ("": stays)
    int automationPeriodMs = 10;      // 0: no automation thread
    double countAfterSeconds = 1.0;   // the audio threads count from this audio time on
};

// What the audio threads of a host-like run did.
struct AudioThreadReport
{
    long long allocations = 0;        // after HostLikeOptions::countAfterSeconds
    long long frees = 0;
    long long waits = 0;              // blocking calls (mutex locks, waits, sleeps, yields)
    long long io = 0;                 // file and socket calls (open, read, write, send, recv, poll ...)
    // The same counts inside hosted plug-ins' blocks (foreign code: the plug-in and the
    // framework's hosting of it), kept apart from the four above.
    long long foreignAllocations = 0, foreignFrees = 0, foreignWaits = 0, foreignIo = 0;
    bool countsEverything = false;    // false: a sanitizer build, only operator new/delete counted
                                      // (the run says so on standard error)
    std::size_t countedBlocks = 0;
    double worstBlockMs = 0;          // the longest processBlock call of the run
    double worstBlockAtSeconds = 0;   // its audio time
    double worstCountedBlockMs = 0;   // the longest after countAfterSeconds
    double worstBlockCpuMs = 0;       // the most CPU time the audio thread spent in one block
                                      // (the wall times above include preemption)
    double periodMs = 0;              // the host block's period at the start
    std::size_t lateBlocks = 0;       // blocks that took longer than their period
    int automationChanges = 0;        // parameter values set by the automation thread
    bool reloaded = false;            // the reload command ran
    bool switched = false;            // the device switch happened
    std::string reloadMessage;        // the reload's message, if any
};

// A MIDI message the host sends into the processor: its time in seconds from the start of the
// audio and its bytes (one complete message).
struct TimedMidi
{
    double seconds = 0;
    std::vector<std::uint8_t> bytes;
};

struct RoadOptions
{
    double rate = 44100;
    int block = 128;                 // host block size, 1 .. Tv2AudioProcessor::maxHostBlock
    std::string patch;               // patch file path or patch name ("" = none)
    std::string stateFile;           // path of a file whose bytes go to setStateInformation ("" = none)
    bool drain = true;               // true: after each host block wait (bounded, 0.5 s) until each
                                     // threaded module finished every whole tracker block waiting;
                                     // false: pace blocks in real time like a device
    bool offline = true;             // the processor renders offline (its non-realtime flag, as a
                                     // host's bounce sets it): modules wait for their workers within
                                     // the block. false: live rules (the host-like mode always)
    int settleMs = 180000;           // longest wait for the commands the state queued (a hang)
    int countAllocationsAfterSeconds = -1; // >= 0: count audio-thread (processBlock caller) allocations
                                     // per block from this time on
    bool keepOutput = false;         // fill RoadRun::output
    // Called on the calling thread after each host block (see RoadBlockView); for tools that
    // measure where the time goes inside the road. Empty: not called.
    std::function<void (const RoadBlockView&)> afterBlock;
    // The host-like mode (see HostLikeOptions); drain, afterBlock and
    // countAllocationsAfterSeconds do not apply to it.
    HostLikeOptions hostLike;
    // Host MIDI into the processor, by time: each message goes into the host block that holds
    // its sample, at its position there (the host-like mode sends none).
    std::vector<TimedMidi> hostMidi;
};

struct RoadRun
{
    std::string error;               // empty on success
    std::vector<PlayedNote> notes;   // every note-on/off the host received, pitch with bend
    std::vector<std::string> midiLines; // what the harness prints: "midi <sample> <bytes>  <description>"
    std::vector<std::string> notices; // every notification shown to the user, in order: after
                                     // loading, after preparing ("Unsupported sample rate"), and
                                     // during the run (a refused file, a stopped script); in the
                                     // host-like mode the last one after loading and preparing
    std::vector<float> output;       // interleaved output, if asked
    double audioSeconds = 0, cpuSeconds = 0; // process CPU time (all threads) during processing
    std::vector<int> allocationsPerBlock;
    bool patchLoaded = false;        // the patch named in the options was loaded
    std::string patchMessage;        // the loader's message, if any
    bool outputsOpen = false;        // every "MIDI Output" had its device before the audio started
    int outputChannels = 0;          // channels of `output`
    AudioThreadReport audioThread;   // the host-like mode's audio threads
    // Trackers whose analysis got nothing but silence for the whole run (HeardInput: their
    // display name; hexaphonic: reads eight string channels, else a mono or stereo input).
    struct SilentTracker
    {
        std::string name;
        bool hexaphonic = false;
    };
    std::vector<SilentTracker> silentTrackers;
};

// [message] Runs the road (see the header note). Each "MIDI Output" opens its device on a
// message-thread timer after loading; the run pumps the message loop (bounded, 5 s) until all
// have one. Timers and queued commands then run between blocks, about every 4096 samples (in
// the host-like mode: all the time, on this thread).
// Notes and their pitches as HeardNotes reads them (bend range 2 until the set-up announces one).
RoadRun RunRoad (const std::vector<float>& monoInput, const RoadOptions& options);
// [message] The same with one to eight input channels of one length, on the input bus a host
// gives such a track (InputBusName): mono, stereo, or the eight-channel bus for 3 to 8 channels;
// channel c feeds input c. The user's preferences are not touched. The host-like mode takes
// one channel.
RoadRun RunRoad (const std::vector<std::vector<float>>& input, const RoadOptions& options);
// [any] "mono", "stereo" or "8 channels (hexaphonic)": the input bus for a file of this many
// channels (1, 2, 3 to 8).
std::string InputBusName (std::size_t channels);
} // namespace tonvexa::road
