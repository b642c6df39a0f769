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
constexpr std::size_t kMemoryCapBytes = 64u * 1024u * 1024u;
constexpr int kHookEvery = 1000;                  // instructions between budget checks
constexpr std::int64_t kProcessBudget = 100000;   // instructions per Process call
constexpr std::int64_t kCallBudget = 1000000;     // per Initialize, Render or Message call
constexpr int kRecordingReserve = 2928000;        // samples per recording buffer
constexpr int kRecordingLimit = 2880000;
constexpr int kFileWatchFrames = 60;              // the script file is checked every 61st frame
constexpr int kScriptSizeLimit = 1000000;         // bytes of a script embedded in a patch
} // namespace ScriptLimits
