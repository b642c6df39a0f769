#pragma once

// Fixed sizes and budgets of the script module and its WebSocket server. Everything that
// crosses a thread lives in preallocated slots of these sizes.

#include <cstddef>
#include <cstdint>

namespace ScriptLimits
{
// --- WebSocket server -------------------------------------------------------------------------
constexpr int kDefaultPort = 8080;
constexpr int kAnyFreePort = -1;                  // tests: the system picks the port
constexpr std::size_t kClientTextBytes = 1024;    // longer client texts are dropped
constexpr std::size_t kClientTextSlots = 10000;   // server thread -> audio thread
constexpr std::size_t kFrameBytes = 64 * 1024;    // websocketpp's own frame limit
constexpr std::size_t kBroadcastBytes = 4096;     // one broadcast text (32 voices fit)
constexpr std::size_t kBroadcastSlots = 8;        // audio thread -> server thread
constexpr int kBroadcastEvery = 10;               // blocks between broadcasts
constexpr int kSendPollMs = 5;                    // the server thread's look at the broadcast ring
constexpr int kStopWaitMs = 5000;

// --- Lua ----------------------------------------------------------------------------------------
constexpr int kSpriteRecords = 1000;              // per Initialize or Render call
constexpr int kQueuedSpriteDrawLimit = 200;       // the GL thread drops older records above this
constexpr std::size_t kSpriteTextBytes = 64;      // a Text record's copy of its text
constexpr int kCommandSlots = 100;
constexpr std::size_t kCommandBytes = 256;
constexpr std::size_t kErrorBytes = 512;
constexpr int kParameters = 20;
constexpr int kModuleDescriptions = 100;
constexpr int kDescribedSlots = 35;
constexpr int kTextures = 256;
constexpr int kScriptTextureLimit = 99;
constexpr int kScriptOutputVoices = 8;
// The state's whole memory, and its largest single block: small enough that one C operation
// (a concatenation, a string's hash, a table's resize) stays well under one block. The largest
// block holds the buffer in which a string of the built-string limit (below) is made.
constexpr std::size_t kMemoryCapBytes = 4u * 1024u * 1024u;
constexpr std::size_t kLargestBlockBytes = 2u * 1024u * 1024u + 4096u;
// The state's pool, reserved when it is made: the cap with room for the pool's block headers
// and rounding (16 bytes each, a third more for a state of small strings and tables).
constexpr std::size_t kScriptPoolBytes = kMemoryCapBytes + kMemoryCapBytes / 2;
constexpr int kHookEvery = 1000;                  // instructions between budget and clock checks
// Text touched between two looks at the clock: while the state holds a string (or any block
// made in one piece) of kLongBlockBytes or more, the hook looks every kLookBytes / (its length)
// instructions instead (LongBlockWatch), as one comparison or concatenation can touch it whole.
constexpr std::size_t kLookBytes = 4u * 1024u * 1024u;
constexpr std::size_t kLongBlockBytes = 4096;
static_assert (kHookEvery * kLongBlockBytes <= kLookBytes);
constexpr std::int64_t kProcessBudget = 100000;   // instructions per Process call
constexpr std::int64_t kCallBudget = 1000000;     // per Initialize, Render or Message call
// Time of all script calls in one audio block together (Message, Process, Recording, Render,
// GetCommands), from the block's start on the monotonic clock: past it the script stops and is
// marked failed.
constexpr std::int64_t kBlockTimeNs = 1000000;
// Past this much of it, the block's time also counts on the thread's own CPU clock: time in
// which the system runs other threads is not the script's.
constexpr std::int64_t kThreadClockAfterNs = kBlockTimeNs / 4;
// Time of each step of loading (the prelude and script text; Initialize, GetShaders and
// GetTextures together), on the loading thread: far more than their instruction budgets take,
// so that only work the budgets do not count (long strings) meets it.
constexpr std::int64_t kLoadTimeNs = 100000000;
// Messages taken per block: at most this many, and none once half the block's script time
// is used; the rest wait in the queue for the next blocks.
constexpr int kMessagesPerBlock = 16;
constexpr std::int64_t kMessageTimeNs = kBlockTimeNs / 2;
// Allocations of at least this size also look at the clock (they come from C loops that the
// instruction count does not see, such as concatenation).
constexpr std::size_t kClockedAllocationBytes = 16 * 1024;
// The string functions' checks: the longest subject of find, match, gmatch and gsub, the
// longest string that rep, gsub and table.concat may build, and the matcher's estimated
// worst-case steps per call (see LuaSandbox::PatternSteps).
constexpr std::size_t kPatternSubjectBytes = 64 * 1024;
constexpr std::size_t kBuiltStringBytes = 1024 * 1024;
constexpr double kPatternSteps = 200000.0;
constexpr std::size_t kConcatElementBytes = 16;   // each table.concat element counts this much more
constexpr double kStepsPerClock = 20000.0;        // C work between clock reads in those functions
constexpr std::size_t kQuotedBytes = 64 * 1024;   // the longest string string.format quotes (%q)
constexpr int kRecordingReserve = 2928000;        // samples per recording buffer
constexpr int kRecordingLimit = 2880000;
constexpr int kFileWatchFrames = 60;              // the script file is checked every 61st frame
constexpr int kScriptSizeLimit = 1000000;         // bytes of a script embedded in a patch
} // namespace ScriptLimits
