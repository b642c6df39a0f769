// The Lua sandbox's time, driven by a clock the tests set (ScriptTestClock), so that every
// verdict follows the rule and not the machine: time in which the thread did not run is not the
// script's; loops over long strings let the sandbox look at its clock at least once per few
// megabytes of text they touch (the script counts its own text); the long blocks a state holds
// set the hook's interval. One test runs the system clock and checks only that an endless
// script is stopped.

#include "modules/script/LongBlockWatch.h"
#include "modules/script/LuaSandbox.h"
#include "tests/ScriptTestClock.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lua_time_tests
{
using tonvexa::test::ScriptTestClock;

constexpr std::int64_t kMs = 1000000;

// A global number of the script (its environment), 0 when there is none.
double ScriptNumber (LuaSandbox& sandbox, const char* name)
{
    auto* L = sandbox.State();
    sandbox.PushEntry (name);
    const double value = lua_isnumber (L, -1) ? lua_tonumber (L, -1) : 0.0;
    lua_pop (L, 1);
    return value;
}

// The message a failed Call left on the stack (and takes it off).
std::string TakeMessage (LuaSandbox& sandbox)
{
    auto* L = sandbox.State();
    std::string message = lua_type (L, -1) == LUA_TSTRING ? lua_tostring (L, -1) : "";
    lua_pop (L, 1);
    return message;
}

TEST (LuaTime, TimeTheThreadDidNotRunIsNotTheScripts)
{
    // Every look at the clock stands for 10 µs of the script's work. The system holds the
    // thread for 10 ms before the script starts, or in the middle of its run: a script that
    // needs a fraction of the block's time (30,000 instructions, 30 looks, 0.3 ms) finishes
    // anyway, and one that never ends is stopped once it has used the block's time on its own
    // thread: not before three quarters of it (the first quarter counts as used once the
    // thread clock takes over), not after all of it and one look.
    constexpr std::int64_t kStep = 10000;
    struct Case
    {
        const char* name;
        long holdAtLook; // -1: before the call; 0: never
    };
    const Case cases[] = {
        { "not held", 0 }, { "held before the script", -1 }, { "held after 10 looks", 10 }, { "held after 40 looks", 40 },
    };
    for (const auto& c : cases)
    {
        ScriptTestClock clock;
        LuaSandbox sandbox (clock);
        ASSERT_EQ (sandbox.Load ("function Short () for i = 1, 30000 do end return 1 end\n"
                                 "function Endless () while true do end end"),
                   "");
        clock.step = kStep;
        for (const char* entry : { "Short", "Endless" })
        {
            const std::int64_t deadline = clock.Now() + ScriptLimits::kBlockTimeNs;
            if (c.holdAtLook < 0)
                clock.Hold (10 * kMs);
            else if (c.holdAtLook > 0)
            {
                clock.holdAtLook = clock.looks + c.holdAtLook;
                clock.holdNs = 10 * kMs;
            }
            const std::int64_t threadStart = clock.ThreadNow();
            sandbox.PushEntry (entry);
            const int status = sandbox.Call (0, 0, 1000000000, deadline);
            const std::int64_t used = clock.ThreadNow() - threadStart;
            if (std::strcmp (entry, "Short") == 0)
            {
                EXPECT_EQ (status, 0) << c.name << ": " << TakeMessage (sandbox);
                EXPECT_FALSE (sandbox.LastCallStopped()) << c.name;
            }
            else
            {
                ASSERT_NE (status, 0) << c.name;
                EXPECT_TRUE (sandbox.LastCallStopped()) << c.name;
                EXPECT_NE (TakeMessage (sandbox).find (LuaSandbox::kTimeLimitText), std::string::npos) << c.name;
                EXPECT_GE (used, ScriptLimits::kBlockTimeNs - ScriptLimits::kThreadClockAfterNs) << c.name;
                EXPECT_LE (used, ScriptLimits::kBlockTimeNs + kStep) << c.name;
            }
            clock.holdAtLook = -1;
        }
    }
}

TEST (LuaTime, TheSystemClockStopsAnEndlessScript)
{
    // The same rule on the system's clocks: the block's deadline already 10 ms past, as when
    // the system held the audio thread that long; the script is stopped by its time once its
    // thread has used it, however busy the machine (only whether it stops is checked).
    LuaSandbox sandbox;
    ASSERT_EQ (sandbox.Load ("function Endless () while true do end end"), "");
    sandbox.PushEntry ("Endless");
    ASSERT_NE (sandbox.Call (0, 0, 1000000000000, sandbox.Clock().Now() - 10 * kMs), 0);
    EXPECT_TRUE (sandbox.LastCallStopped());
    EXPECT_NE (TakeMessage (sandbox).find (LuaSandbox::kTimeLimitText), std::string::npos);
}

TEST (LuaTime, LoopsOverLongStringsLookAtTheClockOftenEnough)
{
    // Each loop counts the text it touches in `work` before every operation. Every look at the
    // clock stands for 2 ms of work, so the script is stopped at its second look in the call:
    // what it did until then is at most two looks' worth of text, however cheap the
    // operation is as instructions (one comparison of two 1 MB strings is one instruction).
    // At most kLookBytes pass the VM between two looks, and a library call looks before it
    // runs, so one look covers at most kLookBytes and one call's text.
    const double perLook = (double) ScriptLimits::kLookBytes + (double) ScriptLimits::kLargestBlockBytes;
    struct Case
    {
        const char* name;
        const char* setup; // the script's chunk: the strings the loop uses
        const char* loop;  // one pass: counts its text in `work`, then works
    };
    const Case cases[] = {
        { "string <", "a = string.rep ('x', 2^20) b = string.rep ('x', 2^20 - 1)", "work = work + #a local c = a < b" },
        { "string <= on itself", "a = string.rep ('x', 2^20)", "work = work + #a local c = a <= a" },
        { ".. of a text that exists", "a = string.rep ('x', 2^20 - 1) kept = a .. 'y'", "work = work + #a local c = a .. 'y'" },
        { "string.upper", "a = string.rep ('x', 2^20) kept = a:upper ()", "work = work + #a local c = a:upper ()" },
        { "string.lower", "a = string.rep ('X', 2^20) kept = a:lower ()", "work = work + #a local c = string.lower (a)" },
        { "string.reverse", "a = string.rep ('xy', 2^19) kept = a:reverse ()", "work = work + #a local c = a:reverse ()" },
        { "string.rep", "a = string.rep ('x', 2^20)", "work = work + #a local c = string.rep ('x', 2^20)" },
        { "string.format %s", "a = string.rep ('x', 2^20)", "work = work + #a local c = string.format ('%s', a)" },
        { "string.format %q", "q = string.rep ('x', 60000) kept = string.format ('%q', q)",
          "work = work + #q local c = string.format ('%q', q)" },
        { "string.sub", "a = string.rep ('x', 2^20) kept = a:sub (2)", "work = work + #a local c = a:sub (2)" },
        { "string.gsub", "s = string.rep ('x', 65536)", "work = work + #s local c = s:gsub ('y', 'z')" },
        { "string.find", "s = string.rep ('x', 65536)", "work = work + #s local c = s:find ('xy', 1, true)" },
        { "table.concat", "a = string.rep ('x', 2^20) t = { a }", "work = work + #a local c = table.concat (t)" },
        { "tonumber", "a = string.rep (' ', 2^20)", "work = work + #a local c = tonumber (a)" },
        { "error through pcall", "a = string.rep ('x', 2^20)", "work = work + #a pcall (error, a)" },
        { "table.maxn", "t = {} for i = 1, 100000 do t[i] = i end", "work = work + 8 * #t local c = table.maxn (t)" },
    };
    for (const auto& c : cases)
    {
        ScriptTestClock clock;
        LuaSandbox sandbox (clock);
        const std::string script = std::string ("work = 0 ") + c.setup + "\nfunction Loop () while true do " + c.loop + " end end";
        ASSERT_EQ (sandbox.Load (script), "") << c.name;
        clock.step = 2 * kMs;
        sandbox.PushEntry ("Loop");
        const int status = sandbox.Call (0, 0, 1000000000, clock.Now() + ScriptLimits::kBlockTimeNs);
        ASSERT_NE (status, 0) << c.name;
        EXPECT_TRUE (sandbox.LastCallStopped()) << c.name;
        EXPECT_NE (TakeMessage (sandbox).find (LuaSandbox::kTimeLimitText), std::string::npos) << c.name;
        const double work = ScriptNumber (sandbox, "work");
        EXPECT_LE (work, 2.0 * perLook) << c.name << ": " << work / (1024.0 * 1024.0) << " MB";
    }
}

TEST (LuaTime, LongBlocksSetTheHooksInterval)
{
    // kHookEvery while nothing long lives; kLookBytes over the longest block (rounded up to a
    // power of two) while one does, at least 1; back when it goes. Many blocks, dropped in a
    // mixed order, leave none behind.
    LongBlockWatch watch;
    EXPECT_EQ (watch.InstructionsPerLook(), ScriptLimits::kHookEvery);
    alignas (16) static char blocks[1024][16];
    EXPECT_FALSE (watch.Made (blocks[0], ScriptLimits::kLongBlockBytes - 1));
    EXPECT_EQ (watch.Count(), 0);
    EXPECT_TRUE (watch.Made (blocks[1], 1u << 20));
    EXPECT_EQ (watch.LongestBound(), 2u << 20);
    EXPECT_EQ (watch.InstructionsPerLook(), (int) (ScriptLimits::kLookBytes / (2u << 20)));
    EXPECT_TRUE (watch.Made (blocks[2], ScriptLimits::kLargestBlockBytes));
    EXPECT_EQ (watch.InstructionsPerLook(), 1);
    EXPECT_FALSE (watch.Made (blocks[3], 8192));
    watch.Gone (blocks[2]);
    EXPECT_EQ (watch.InstructionsPerLook(), (int) (ScriptLimits::kLookBytes / (2u << 20)));
    watch.Gone (blocks[1]);
    watch.Gone (blocks[0]); // never kept
    EXPECT_EQ (watch.LongestBound(), 16384u);
    watch.Gone (blocks[3]);
    EXPECT_EQ (watch.InstructionsPerLook(), ScriptLimits::kHookEvery);
    EXPECT_EQ (watch.Count(), 0);

    std::vector<int> order (1024);
    for (int i = 0; i < 1024; ++i)
    {
        order[(std::size_t) i] = i;
        watch.Made (blocks[i], ScriptLimits::kLongBlockBytes + (std::size_t) i);
    }
    EXPECT_EQ (watch.Count(), 1024);
    std::shuffle (order.begin(), order.end(), std::mt19937 (7));
    for (int k = 0; k < 1024; ++k)
    {
        watch.Gone (blocks[order[(std::size_t) k]]);
        ASSERT_EQ (watch.Count(), 1023 - k);
        watch.Gone (blocks[order[(std::size_t) k]]); // twice: nothing
    }
    EXPECT_EQ (watch.InstructionsPerLook(), ScriptLimits::kHookEvery);

    // In a state: a script that holds a 1 MB string is looked at every few instructions; the
    // interface, a normal script and long blocks that are no strings (a table of 20,000 keys,
    // the string table behind them) are not.
    ScriptTestClock clock;
    LuaSandbox sandbox (clock);
    ASSERT_EQ (sandbox.Load ("names = {} for i = 1, 100 do names[i] = 'n' .. i end\n"
                             "function Keys () keys = {} for i = 1, 20000 do keys['k' .. i] = i end end\n"
                             "function Hold () big = string.rep ('x', 2^20) end\nfunction Nothing () end"),
               "");
    auto call = [&sandbox] (const char* entry) {
        sandbox.PushEntry (entry);
        ASSERT_EQ (sandbox.Call (0, 0, ScriptLimits::kCallBudget), 0) << entry << ": " << TakeMessage (sandbox);
    };
    // What a call made is sorted when the next one starts.
    call ("Nothing");
    EXPECT_EQ (sandbox.InstructionsPerLook(), ScriptLimits::kHookEvery);
    call ("Keys");
    call ("Nothing");
    EXPECT_EQ (sandbox.InstructionsPerLook(), ScriptLimits::kHookEvery);
    call ("Hold");
    EXPECT_EQ (sandbox.InstructionsPerLook(), (int) (ScriptLimits::kLookBytes / (2u << 20)));
    call ("Nothing");
    EXPECT_EQ (sandbox.InstructionsPerLook(), (int) (ScriptLimits::kLookBytes / (2u << 20)));
}
} // namespace lua_time_tests
