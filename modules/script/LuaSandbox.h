#pragma once

// One script's Lua state, closed off from everything but the script interface.
//
// The state runs on the LuaJIT interpreter with the compiler off (so that the count hook sees
// every loop) and allocates from a pool of its own (ScriptHeap), reserved when the sandbox is
// made and freed with it, so a running script never calls the system allocator. Its bytes are
// capped at 4 MB in all and 2 MB for one block: an allocation beyond either is refused at once.
// Every call into it carries an instruction budget and may carry a deadline, both checked by a
// count hook every 1,000 instructions, or more often while the state holds long strings
// (LongBlockWatch: a comparison or concatenation is one instruction however long its strings,
// so the hook looks once per about 4 MB of text they can touch); allocations of 16 KB and more
// look at the clock too. The deadline is read on the monotonic clock and, past a quarter of its
// time, confirmed on the thread's CPU clock (both through the sandbox's ScriptClock). Once the
// budget, the deadline or the memory cap is passed, the hook raises on every count,
// allocations past the deadline are refused and the script's pcall and xpcall pass the error
// on, so the call ends with an error whatever the script does.
//
// The C loops a script can start with one call are bounded before they run: string.find,
// match, gmatch and gsub refuse subjects over 64 KB and patterns whose estimated worst-case
// steps (PatternSteps) pass a fixed count; string.rep, gsub and table.concat refuse results
// over 1 MB, string.format quotes (%q) at most 64 KB; table.sort without a comparator sorts
// with a script-side one and table.maxn is script-side, so the hook sees both. These,
// string.upper, lower, reverse, sub and format, tonumber, table.insert and table.remove count
// their work (bytes, steps, moved elements) and look at the clock before they run once enough
// has gathered.
//
// The script text runs in an environment of its own that holds only the script interface
// (Color, Rect, Text, Draw, Texture, Shader, NewNote, Round, Param, ModuleDescription,
// GetModuleDescription, Hoover, Clicked, Command, print), pairs, ipairs, next, unpack, type,
// select, error, assert, pcall, xpcall, tostring, tonumber, copies of math, table and string
// (string without dump; strings' methods come from that copy) and the constants knobShader,
// selectorShader and beamShader. The record writers are C functions that write into the
// sandbox's own record buffer and check its bounds. Scripts are loaded as text only.
//
// Threads: made and loaded on the loading thread, then used by the audio thread only.

#include "modules/script/LongBlockWatch.h"
#include "modules/script/ScriptClock.h"
#include "modules/script/ScriptHeap.h"
#include "modules/script/ScriptLimits.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

// One record a script writes (Draw, Color, Rect, Text) and the GL thread replays. The text of
// a Text record travels as a copy (cut at 63 bytes), so it outlives the call.
struct LuaSprite
{
    std::uint8_t kind = 0;          // 1 draw, 100 colour, 102 filled rectangle, 106 text
    std::uint8_t texture = 0;
    std::uint8_t time = 0;          // low byte of the block counter when queued
    std::uint8_t shaderString = 255;
    std::int8_t aspect = 0;
    std::int8_t alignment = 0;
    std::uint8_t meter = 255;
    std::uint8_t reserved = 0;
    float xx = 0.0f, yy = 0.0f, ww = 0.0f, hh = 0.0f; // colour records: red, green, blue, alpha
    char text[ScriptLimits::kSpriteTextBytes] {};
};

// One host slot as the script sees it through ModuleDescription.
struct LuaModuleDesc
{
    std::uint32_t moduleId = 0;
    char name[64] {};
};

class LuaSandbox
{
public:
    // [loader] A fresh state whose time is read from `clock`; IsOpen() is false when it could
    // not be made.
    explicit LuaSandbox (ScriptClock& clock = ScriptClock::System());
    ~LuaSandbox();
    LuaSandbox (const LuaSandbox&) = delete;
    LuaSandbox& operator= (const LuaSandbox&) = delete;

    bool IsOpen() const noexcept { return state != nullptr; }
    lua_State* State() const noexcept { return state; }

    // [loader] Runs the prelude, then the script text in its environment, each with the
    // instruction budget of a call and the load time. Empty on success, else the error text:
    // "Lua: " and Lua's message (positions read 'line"]:N:' with N counted from the first
    // prelude line, so the script's line is N − PreludeLines()).
    [[nodiscard]] std::string Load (const std::string& scriptText);
    // [any] Line feeds of the prelude.
    static int PreludeLines() noexcept;

    // [owner] Pushes the script's environment table (where its functions live), or one entry
    // of it (nil when there is none).
    void PushEnvironment() noexcept;
    void PushEntry (const char* name) noexcept;
    // [owner] lua_pcall with the instruction budget and, when `deadlineNs` is not 0, a
    // deadline on Clock().Now() that ends a time of `allowanceNs` (the block's, or the load's):
    // the function and its arguments are on the stack. 0 on success (results on the stack), else
    // Lua's status with the message on top; a call stopped by the budget, the deadline or the
    // memory cap leaves that reason as its message, after the script's line it stopped in when
    // there is one. A message raised inside the interface's own Lua code names the script's
    // line that called it, or no line.
    int Call (int arguments, int results, std::int64_t budget, std::int64_t deadlineNs = 0,
              std::int64_t allowanceNs = ScriptLimits::kBlockTimeNs) noexcept;
    // [owner] Whether the last Call was stopped (budget, deadline or memory cap) rather than
    // failing by the script's own error.
    bool LastCallStopped() const noexcept { return stopped; }
    // [any] The clock the sandbox reads its time from.
    ScriptClock& Clock() const noexcept { return clock; }
    // [owner] Instructions the count hook lets run between two looks at the clock now.
    int InstructionsPerLook() const noexcept { return hookEvery; }

    // [any] Estimated worst-case steps of Lua's matcher for `pattern` over a subject of
    // `subjectBytes` (plain: no pattern items; anchorable: a leading "^" anchors, as in find,
    // match and gsub but not gmatch). Every item that can match a varying length (`*`, `+`, `-`,
    // %b, a back reference) and is followed by more items multiplies the work by the subject's
    // length, as does an unanchored start; `?` doubles it.
    static double PatternSteps (const char* pattern, std::size_t patternBytes, std::size_t subjectBytes, bool plain,
                                bool anchorable) noexcept;

    // [owner] The record buffer and its count (reset by the prelude before Initialize and
    // Render), the parameter values and the host slots the script reads.
    LuaSprite sprites[ScriptLimits::kSpriteRecords];
    int spriteCount = 0;
    int lastDrawn = -1;
    float parameters[ScriptLimits::kParameters] {};
    LuaModuleDesc descriptions[ScriptLimits::kModuleDescriptions];

    // [any] Bytes the state holds now.
    std::size_t MemoryUsed() const noexcept { return memoryUsed.load (std::memory_order_relaxed); }
    // [any] The pool the state allocates from.
    const ScriptHeap& Heap() const noexcept { return heap; }

    // Internal: the allocator, the hook and the C functions reach the sandbox through these.
    static void* Allocate (void* self, void* block, std::size_t oldSize, std::size_t newSize) noexcept;
    static void Hook (lua_State* L, struct lua_Debug* debug);
    void Abort (const char* reason) noexcept;
    void StopForTime() noexcept;
    // [owner] Whether the call's time is used up. The monotonic clock alone while less than a
    // quarter of the time has passed (it reads without a system call); from then on the time
    // also has to be used by this thread (its CPU clock, with that quarter counted as used),
    // so that time the system gives other threads while the audio thread waits does not stop
    // a script that stays within its time.
    bool TimeIsUp() noexcept;
    // [owner] Sets the count hook's interval to what the long blocks the state holds ask for;
    // Sort first lets the blocks that are no strings drop out (between instructions only).
    void FollowLongBlocks() noexcept;
    void SortLongBlocks() noexcept;
    // [owner] Work a library function is about to do in C (matcher steps, bytes, moved
    // elements), which the count hook does not see: once enough has gathered since the clock
    // was last read, it is read again; past the deadline (or after any stop) this raises.
    void Charge (lua_State* L, double steps);
    const char* AbortReason() const noexcept { return abortReason; }
    static constexpr const char* kTimeLimitText = "time limit exceeded";
    static constexpr const char* kBudgetText = "instruction budget exceeded";
    static constexpr const char* kMemoryLimitText = "memory limit exceeded";

private:
    ScriptClock& clock;
    ScriptHeap heap { ScriptLimits::kScriptPoolBytes };
    LongBlockWatch longBlocks;
    lua_State* state = nullptr;
    int hookEvery = ScriptLimits::kHookEvery;
    bool stringLayoutKnown = false;
    int environmentRef = -1;
    int handlerRef = -1;
    static constexpr int kReasons = 3;
    static constexpr const char* kReasonTexts[kReasons] = { kTimeLimitText, kBudgetText, kMemoryLimitText };
    int reasonRefs[kReasons] { -1, -1, -1 };
    int ReasonRef (const char* reason) const noexcept;
    std::atomic<std::size_t> memoryUsed { 0 };
    std::int64_t executed = 0;
    std::int64_t budget = ScriptLimits::kCallBudget;
    std::int64_t deadline = 0;
    std::int64_t allowance = ScriptLimits::kBlockTimeNs;
    std::int64_t threadClockDeadline = 0; // the deadline the thread clock's start belongs to
    std::int64_t threadClockStart = 0;
    double charged = 0.0;
    bool stopped = false;
    const char* abortReason = nullptr;
    bool calling = false;
};
