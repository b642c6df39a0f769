// The Lua module with scripts the tests write: notes in and out with the module's clamps and
// limits, records for the panel, commands, errors with the script's own line, the sandbox
// (nothing forbidden reachable, budgets and the memory cap, the bounded string and table
// functions), hostile scripts stopped within the block bound, client texts through the
// module's server to Message (a flood spread over blocks), recording, texture names, and a
// block of a script that makes garbage allocating nothing (the state has its own pool).

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "framework/TransportState.h"
#include "modules/script/LuaModule.h"
#include "modules/script/LuaTextures.h"
#include "patch/ByteBuffer.h"
#include "render/Texture.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ForwardingHostApi.h"
#include "tests/HostApiFixture.h"
#include "tests/ScriptTestClock.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "tests/WebSocketClient.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace lua_module_tests
{
// A minimal script around a Process body (Render draws nothing).
std::string Script (const std::string& process, const std::string& extra = {})
{
    return "function Initialize() end\nfunction Render() end\n" + extra + "\nfunction Process(time, beat, notes)\n"
           + process + "\nend\n";
}

// Every module here reads its time from `clock`, which stands still unless a test moves it: no
// script is stopped by its time because the machine is busy.
struct LuaFixture : tonvexa::test::HostApiFixture
{
    // Make hands this clock to the module by reference, so the fixture has to be declared before
    // the module in a test and so be destroyed after it.
    tonvexa::test::ScriptTestClock clock;
    SecretModuleAPI slotApi { *api, 3 };
    // The name is picked among those not yet on disk and the constructor creates the folder at
    // once, so a second fixture in the same test gets a folder of its own.
    juce::File folder = tonvexa::test::dataFolder().getChildFile ("lua").getNonexistentChildFile ("case", "", false);

    LuaFixture() { folder.createDirectory(); }

    juce::File Write (const std::string& name, const std::string& text)
    {
        const auto file = folder.getChildFile (juce::String (name));
        // The "\n" keeps the line ends as the test wrote them, and no Unicode header is put in
        // front. The text passes through c_str, so a script with a zero byte in it would be cut
        // there.
        file.replaceWithText (juce::String::fromUTF8 (text.c_str()), false, false, "\n");
        return file;
    }

    std::unique_ptr<LuaModule> Make (const std::string& script, const std::string& name = "script.lua")
    {
        // The script is written beside whatever the test put in the folder earlier. The app tests
        // count on that: they write a page with the script's base name first, then make the
        // module. Any free port lets modules with servers exist side by side.
        const auto file = Write (name, script);
        return std::make_unique<LuaModule> (slotApi, file.getFullPathName().toStdString(), LoadData {},
                                            ScriptLimits::kAnyFreePort, clock);
    }

    // One block: Process then ProcessAudio on a mono block.
    const DedoridFrame& Block (LuaModule& module, DedoridFrame& input)
    {
        // ProcessAudio gets the frame that Process returned, not the input. Callers receive a
        // reference to that frame rather than a copy, so its values should be read before the next
        // block runs.
        auto* out = module.Process (&input);
        module.ProcessAudio (&block, out);
        return *out;
    }

    DedoridAudioBlock block { 128 };
};

DedoridFrame Frame (std::initializer_list<std::pair<int, float>> voices)
{
    // The pitch is given twice to each voice, rounded to a whole note and as it is: 45.5 starts
    // with note 46 and pitch 45.5. Nothing here checks the list against the size of the voices
    // array; the longest list in these tests has six entries.
    DedoridFrame frame;
    frame.Clear();
    for (const auto& [nid, pitch] : voices)
    {
        // The count goes up before Start is called, which is why the voice's own index is written
        // as voiceCount - 1 in the next statement.
        auto& v = frame.voices[frame.voiceCount++];
        v.Start (nid, (int) std::lround (pitch), pitch, 50.0f, 0.5f, 0, frame.voiceCount - 1);
    }
    return frame;
}

// A global number of the module's script, 0 when there is none.
double ScriptNumber (LuaModule& module, const char* name)
{
    auto* sandbox = module.Sandbox();
    auto* L = sandbox->State();
    // PushEntry leaves one value on the Lua stack and the lua_pop below takes it off again, so the
    // stack has the same height after the call. A string that reads as a number passes
    // lua_isnumber and is converted.
    sandbox->PushEntry (name);
    const double value = lua_isnumber (L, -1) ? lua_tonumber (L, -1) : 0.0;
    lua_pop (L, 1);
    return value;
}

// Keyed by note id, so the comparison does not depend on the order in which the script's table was
// walked, which pairs leaves open. Two voices with the same id would become one entry holding the
// later pitch.
std::map<int, float> Pitches (const DedoridFrame& frame)
{
    std::map<int, float> out;
    for (int i = 0; i < frame.voiceCount; ++i)
        out[frame.voices[i].nid] = frame.voices[i].pitch.Current();
    return out;
}

TEST (LuaModuleNotes, ScriptNotesBecomeTheOutput)
{
    struct Case
    {
        const char* name;
        std::string process;
        std::map<int, float> expected; // nid -> pitch
    };
    // In "clamps and refusals" two of six notes survive. Pitch 5 is raised to 10; id 0, a missing
    // id, a missing pitch and a pressure of 20000 each drop the note; the text '70.25' counts as a
    // number. A result that is not a table gives no voices, just like an empty table.
    const Case cases[] = {
        { "pass-through", "return notes", { { 5, 40.0f }, { 6, 45.5f } } },
        { "transposed", "local r = {} for id, n in pairs (notes) do r[id] = { nid = n.nid, pitch = n.pitch + 12, "
                        "pressure = n.pressure } end return r",
          { { 5, 52.0f }, { 6, 57.5f } } },
        { "clamps and refusals",
          "return { { nid = 1, pitch = 5 }, { nid = 0, pitch = 60 }, { pitch = 61 }, { nid = 2 },"
          " { nid = 3, pitch = 60, pressure = 20000 }, { nid = 4, pitch = '70.25', string = 9, brightness = 4 } }",
          { { 1, 10.0f }, { 4, 70.25f } } },
        { "empty table", "return {}", {} },
        { "not a table", "return 42", {} },
    };
    for (const auto& c : cases)
    {
        LuaFixture f;
        auto module = f.Make (Script (c.process));
        ASSERT_FALSE (module->HasFailed()) << c.name << ": " << module->ErrorText();
        auto input = Frame ({ { 5, 40.0f }, { 6, 45.5f } });
        const auto& out = f.Block (*module, input);
        EXPECT_EQ (Pitches (out), c.expected) << c.name;
        // One block has run, so a voice that started in it has age 1.
        for (int i = 0; i < out.voiceCount; ++i)
            EXPECT_EQ (out.voices[i].age, 1) << c.name;
    }
}

TEST (LuaModuleNotes, VoicesPersistLimitAndTakeProgramWideIds)
{
    // The script makes its ten notes while its table is empty, so in the first block alone. The
    // second block returns the same ten ids, which is why the voices carry on with age 2 instead
    // of starting again. Of the ten, eight fit into the frame.
    LuaFixture f;
    // Ten new notes the first block; afterwards the same notes again, with one pitch moved.
    auto module = f.Make (Script ("if #kept == 0 then for i = 1, 10 do kept[i] = NewNote (40 + i, 5, 0.5) end end\n"
                                  "kept[1].pitch = 60 kept[1].pressure = 5000 return kept",
                                  "kept = {}"));
    ASSERT_FALSE (module->HasFailed()) << module->ErrorText();
    // Read before the first block because NewNote runs in Process. Ids at or above this value show
    // that the script's notes draw from the counter the rest of the program uses, not from
    // numbering of their own.
    const int before = NoteIdCounter.load();
    auto input = Frame ({});
    const auto& first = f.Block (*module, input);
    EXPECT_EQ (first.voiceCount, 8);
    for (int i = 0; i < first.voiceCount; ++i)
        EXPECT_GE (first.voices[i].nid, before);
    const auto& second = f.Block (*module, input);
    EXPECT_EQ (second.voiceCount, 8);
    EXPECT_EQ (second.voices[0].age, 2);
    EXPECT_FLOAT_EQ (second.voices[0].pitch.Current(), 60.0f);
    EXPECT_FLOAT_EQ (second.voices[0].pressure.Current(), 1000.0f); // the history's clamp
}

TEST (LuaModuleErrors, TextsAndScriptLines)
{
    struct Case
    {
        const char* name;
        std::string script;
        // How many blocks to run before looking at the texts: 0 for errors that come up while the
        // script loads, 1 for those that need a call from a block. A missing Process belongs to
        // the second kind, since it is noticed when it is called.
        int blocks;
        std::string errorStart;
        std::string statusStart;
    };
    const Case cases[] = {
        { "syntax", "function Initialize() end\n\nlocal = 3\n", 0, "Lua: [string \"line\"]:", "Error: Lua line 3:" },
        { "no Initialize", "function Process() return {} end\n", 0,
          "Lua error: 'Initialize' function missing in script.lua", "Lua error: 'Initialize' function missing in script.lua" },
        // Raised inside the interface's own code: the script's calling line, or no line.
        { "interface function", Script ("return { Round (nil) }"), 1,
          "Lua Process error: error running Lua function 'Process'[string \"line\"]:", "Error: Lua line 5: attempt to" },
        { "interface sort", Script ("table.sort ({ 1, 'a', 2 })\nreturn {}"), 1,
          "Lua Process error: error running Lua function 'Process'[string \"line\"]:", "Error: Lua line 5: attempt to" },
        { "no Process", "function Initialize() end\n", 1, "Lua Process error: error running Lua function 'Process'attempt",
          "Lua Process error: error running Lua function 'Process'attempt" },
        { "runtime in Initialize", "function Initialize()\n  error ('boom')\nend\n", 0,
          "error in Lua Initialize function[string \"line\"]:", "Error: Lua line 2: boom" },
        { "runtime in Process", Script ("local x = nil\nreturn x.y"), 1,
          "Lua Process error: error running Lua function 'Process'[string \"line\"]:", "Error: Lua line 6:" },
        { "GetCommands not a table", Script ("GetCommands = function () return 1 end return {}"), 1,
          "Lua Command error: GetCommands", "Lua Command error: GetCommands" },
        { "compiled chunk", "\x1bLJ\x02garbage", 0, "Lua: compiled scripts are not accepted",
          "Lua: compiled scripts are not accepted" },
    };
    for (const auto& c : cases)
    {
        LuaFixture f;
        auto module = f.Make (c.script);
        auto input = Frame ({ { 5, 40.0f } });
        for (int i = 0; i < c.blocks; ++i)
            f.Block (*module, input);
        // Just the start is compared, because the rest holds Lua's own wording. A text shorter
        // than the expected start simply compares unequal, since substr stops at the end of the
        // string.
        EXPECT_EQ (module->ErrorText().substr (0, c.errorStart.size()), c.errorStart) << c.name << ": "
                                                                                       << module->ErrorText();
        EXPECT_EQ (module->StatusText().substr (0, c.statusStart.size()), c.statusStart) << c.name << ": "
                                                                                         << module->StatusText();
    }

    // A missing file; and after a failure the module outputs nothing and calls no more.
    LuaFixture f;
    LuaModule missing (f.slotApi, f.folder.getChildFile ("none.lua").getFullPathName().toStdString(), LoadData {});
    EXPECT_TRUE (missing.HasFailed());
    EXPECT_EQ (missing.StatusText(), "Lua: " + f.folder.getChildFile ("none.lua").getFullPathName().toStdString()
                                         + " doesnt exist");
    // The script counts its calls: the first returns the note, the second raises. The second block
    // still gives the one voice from before, and the third gives none because the module has
    // failed by then.
    auto failing = f.Make (Script ("calls = calls + 1\nif calls == 2 then error ('second') end\nreturn notes",
                                   "calls = 0"));
    auto input = Frame ({ { 5, 40.0f } });
    EXPECT_EQ (f.Block (*failing, input).voiceCount, 1);
    EXPECT_EQ (f.Block (*failing, input).voiceCount, 1); // the failing block keeps its frame
    EXPECT_TRUE (failing->HasFailed());
    EXPECT_EQ (f.Block (*failing, input).voiceCount, 0);
}

TEST (LuaModuleSandbox, NothingForbiddenIsReachable)
{
    const char* names[] = { "_G", "getfenv", "setfenv", "load", "loadstring", "loadfile", "dofile", "require",
                            "module", "package", "io", "os", "debug", "jit", "ffi", "coroutine", "collectgarbage",
                            "getmetatable", "setmetatable", "rawget", "rawset", "rawequal", "newproxy", "gcinfo",
                            "userData", "parameterData", "moduleDescriptionData", "string.dump", "(\"\").dump",
                            "math.dump", "_myEnv" };
    for (const char* name : names)
    {
        LuaFixture f;
        // Reading an unknown name gives nil, so Initialize does nothing and the module loads. Were
        // the name reachable, Initialize would raise 'reached' and the module would have failed.
        // The dotted names also need string and math to exist, as indexing nil would raise an
        // error too.
        auto module = f.Make (std::string ("function Initialize() if ") + name
                              + " ~= nil then error ('reached') end end\nfunction Process() return {} end");
        EXPECT_FALSE (module->HasFailed()) << name << ": " << module->ErrorText();
    }

    // What is there works.
    LuaFixture f;
    // The assertions stand outside any function, so they run while the script loads and a false
    // one shows up in HasFailed without running a block. Round takes halves away from zero, 2.5 to
    // 3 and -2.5 to -3, and Param gives 0 for an index out of range instead of raising.
    auto module = f.Make (Script ("return {}", "assert (Round (2.5) == 3 and Round (-2.5) == -3)\n"
                                               "assert (Param (20) == 0 and Param (-1) == 0)\n"
                                               "assert (ModuleDescription (100) == nil and ModuleDescription (0) ~= nil)\n"
                                               "assert (('abc'):upper () == 'ABC' and math.floor (2.5) == 2)\n"
                                               "assert (pcall (error, 'x') == false)\n"
                                               "assert (Hoover ({ x = 0, y = 0 }) == false)"));
    EXPECT_FALSE (module->HasFailed()) << module->ErrorText();
}

TEST (LuaModuleSandbox, BudgetsAndTheMemoryCapStopTheScript)
{
    struct Case
    {
        const char* name;
        std::string initialize;
        const char* reason;
    };
    // The two pcall cases show that a script cannot catch its own stop. If pcall swallowed the
    // memory error, the next statement would raise 'went on' and that would be the text found.
    // "huge rep" asks for 1 x 1e9 bytes and is refused with that number. "execute" fails because
    // os is nil, so the error is about indexing it.
    const Case cases[] = {
        { "endless loop", "while true do end", "instruction budget exceeded" },
        { "endless loop in pcall", "while true do pcall (function () while true do end end) end",
          "instruction budget exceeded" },
        { "huge rep", "local s = string.rep ('x', 1e9)", "string.rep: result of up to 1000000000 bytes" },
        { "doubling in pcall", "pcall (function () local s = 'x' while true do s = s .. s end end) error ('went on')",
          "memory limit exceeded" },
        { "doubling", "local s = 'x' while true do s = s .. s end", "memory limit exceeded" },
        { "execute", "os.execute ('touch " + std::string ("escaped") + "')", "attempt to index" },
    };
    for (const auto& c : cases)
    {
        // The fixture's clock stands still: only the budgets and the caps can stop a script.
        LuaFixture f;
        auto module = f.Make ("function Initialize () " + c.initialize + " end\nfunction Process () return {} end");
        EXPECT_TRUE (module->HasFailed()) << c.name;
        EXPECT_NE (module->ErrorText().find (c.reason), std::string::npos) << c.name << ": " << module->ErrorText();
        // The clock does not move here, so a time limit in the text would mean that the script was
        // stopped for the wrong reason.
        EXPECT_EQ (module->ErrorText().find (LuaSandbox::kTimeLimitText), std::string::npos) << c.name;
        // The 16 MB on top of the cap leave room for what the state holds beyond the limit at the
        // moment of the stop.
        EXPECT_LT (module->Sandbox()->MemoryUsed(), ScriptLimits::kMemoryCapBytes + 16u * 1024u * 1024u) << c.name;
        // A touch command that did run would have left its file in the working directory of the
        // test process.
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("escaped").exists()) << c.name;
    }

    // Process has its own, smaller budget; the audio thread goes on with an empty frame.
    LuaFixture f;
    // Ten million passes are far beyond the budget of a Process call, which is 100 looks of 1,000
    // instructions, or 100,000. Unlike the failing second block in the error test, this is the
    // first block, so there are no earlier voices to keep and the count is 0.
    auto module = f.Make (Script ("for i = 1, 1e7 do end return notes"));
    auto input = Frame ({ { 5, 40.0f } });
    EXPECT_EQ (f.Block (*module, input).voiceCount, 0);
    EXPECT_TRUE (module->HasFailed());
    EXPECT_NE (module->ErrorText().find ("instruction budget exceeded"), std::string::npos) << module->ErrorText();

    // Loading has a time of its own: a long string compared over and over in Initialize (a
    // budget's worth of instructions would take minutes) stops once the load's time is used.
    LuaFixture slow;
    // Set before Make, so that the load itself runs on a moving clock. Clock values are in
    // nanoseconds, so each look stands for 0.1 ms of work.
    slow.clock.step = 100000;
    // The two strings agree over the whole length of the shorter one, so a comparison has to read
    // about a megabyte before it can decide, yet it costs a handful of instructions. An
    // instruction count alone would hardly notice such a loop.
    auto comparing = slow.Make ("a = string.rep ('x', 2^20) b = string.rep ('x', 2^20 - 1)\n"
                                "function Initialize () while true do local c = a < b end end\nfunction Process () return {} end");
    EXPECT_TRUE (comparing->HasFailed());
    // rfind with position 0 can match at the very start only, so this tests what the text begins
    // with.
    EXPECT_EQ (comparing->ErrorText().rfind ("error in Lua Initialize function", 0), 0u) << comparing->ErrorText();
    EXPECT_NE (comparing->ErrorText().find (LuaSandbox::kTimeLimitText), std::string::npos) << comparing->ErrorText();
}

TEST (LuaModuleSandbox, StringAndTableFunctionsAreBounded)
{
    struct Case
    {
        const char* name;
        const char* code;
        const char* result; // "ok", or a part of the error the call raises
    };
    // Sizes behind some refusals: the gsub replacement could reach 60,000 x 600 = 36,000,000
    // bytes, and the concat 70 x 16,000 = 1,120,000, a little over 2^20. Length alone is not the
    // reason: 60,000 characters pass with the linear patterns 'b' and '%s+', while 'a+b' is
    // refused on the same length and '.-.-.-.-b' already at 3,000.
    const Case cases[] = {
        // What scripts do keeps working.
        { "find", "assert (('a=1'):find ('=') == 2 and ('a.b'):find ('.', 1, true) == 2)", "ok" },
        { "match", "local n, v = ('level=0.75'):match ('(%w+)=(%d+%.?%d*)') assert (n == 'level' and v == '0.75')", "ok" },
        { "gmatch", "local n = 0 for w in ('a b c'):gmatch ('%a') do n = n + 1 end assert (n == 3)", "ok" },
        { "gsub", "assert (('a b'):gsub ('(%a)', '<%1>') == '<a> <b>')", "ok" },
        { "rep", "assert (string.rep ('ab', 3, ',') == 'ab,ab,ab')", "ok" },
        { "concat", "assert (table.concat ({ 1, 'b', 3 }, '-') == '1-b-3')", "ok" },
        { "sort", "local t = { 3, 1, 2 } table.sort (t) assert (t[1] == 1 and t[3] == 3)"
                  " table.sort (t, function (a, b) return a > b end) assert (t[1] == 3)", "ok" },
        { "insert and remove", "local t = { 1 } table.insert (t, 1, 0) assert (table.remove (t) == 1 and t[1] == 0)", "ok" },
        { "long subject, linear patterns", "assert (string.rep ('a', 60000):find ('b') == nil"
                                           " and select (2, string.rep ('a ', 30000):gsub ('%s+', '')) == 30000)", "ok" },
        { "quadratic pattern, long subject", "string.rep ('a', 60000):find ('a+b')", "string.find: pattern too complex" },
        // What would hold the thread in C is refused before it runs.
        { "subject over 64 KB", "string.rep ('a', 70000):find ('a')",
          "string.find: subject of 70000 bytes is over the 65536-byte limit" },
        { "backtracking", "string.rep ('a', 3000):find ('.-.-.-.-b')",
          "string.find: pattern too complex for a subject of 3000 bytes" },
        { "one lazy item, long subject", "string.rep ('a', 5000):match ('(.-)b')", "string.match: pattern too complex" },
        { "gmatch", "for w in string.rep ('a', 5000):gmatch ('a*b') do end", "string.gmatch: pattern too complex" },
        { "gsub replacement", "string.rep ('x', 60000):gsub ('x', string.rep ('y', 600))", "string.gsub: result of up to" },
        { "rep", "string.rep ('x', 2^30)", "string.rep: result of up to 1073741824 bytes" },
        { "concat", "local t = {} for i = 1, 70 do t[i] = string.rep ('x', 16000) end table.concat (t)",
          "table.concat: result of up to" },
    };
    for (const auto& c : cases)
    {
        LuaFixture f;
        // The wrapper raises in both outcomes, so ErrorText carries the answer either way: 'ok'
        // when the code ran through, otherwise the message pcall caught. Level 0 keeps error from
        // putting a position in front. The module therefore counts as failed in each of these
        // cases, which is intended.
        auto module = f.Make (std::string ("function Initialize () local ok, e = pcall (function () ") + c.code
                              + " end) error (ok and 'ok' or e, 0) end\nfunction Process () return {} end");
        EXPECT_NE (module->ErrorText().find (c.result), std::string::npos) << c.name << ": " << module->ErrorText();
    }
}

TEST (LuaModuleSandbox, PatternStepsGrowWithTheVaryingItems)
{
    // How the estimate grows when the subject doubles: 1 linear, 2 quadratic, 3 cubic.
    struct Case
    {
        const char* pattern;
        // A plain search takes the pattern as ordinary text, so ".-.-b" has order 1 here instead
        // of 3.
        bool plain;
        // Says whether a leading ^ ties the match to the start of the subject. When it does,
        // "^.-b" is tried from one place and is linear; when it does not, the same pattern has
        // order 2.
        bool anchorable;
        double order;
    };
    // A repeat at the end of a pattern adds nothing, since nothing after it can fail and send it
    // back: "%s+" has order 1 while ".-b" has 2. In "(%w+)=(%d+)" the first repeat counts and the
    // last does not, hence 2. "[%]-]*x" has an escaped bracket inside its set, which must not be
    // taken for the set's end.
    const Case cases[] = {
        { "abc", false, true, 1 },   { "%s+", false, true, 1 },      { "(%w+)=(%d+)", false, true, 2 },
        { ".-b", false, true, 2 },   { "^.-b", false, true, 1 },     { "^.-b", false, false, 2 },
        { ".-.-b", false, true, 3 }, { ".-.-b", true, true, 1 },     { "%b()", false, true, 2 },
        { "[%]-]*x", false, true, 2 }, { "a?b?c", false, true, 1 },
    };
    for (const auto& c : cases)
    {
        const auto length = std::strlen (c.pattern);
        const double small = LuaSandbox::PatternSteps (c.pattern, length, 10000, c.plain, c.anchorable);
        const double large = LuaSandbox::PatternSteps (c.pattern, length, 20000, c.plain, c.anchorable);
        // Doubling the subject multiplies the estimate by 2 to the power of the order: a factor of
        // 4 gives log2 = 2. The tolerance leaves room for parts of the estimate that do not grow
        // in that way.
        EXPECT_NEAR (std::log2 (large / small), c.order, 0.1) << c.pattern;
    }
    // One more optional item doubles the estimate apart from a share equal to the subject's
    // length. With 10 characters, if "a?bc" costs 10 + r then "a?b?c" costs 10 + 2r, which is 2 x
    // (10 + r) - 10.
    EXPECT_EQ (LuaSandbox::PatternSteps ("a?b?c", 5, 10, false, true),
               2.0 * LuaSandbox::PatternSteps ("a?bc", 4, 10, false, true) - 10.0);
}

TEST (LuaModuleBlocks, HostileScriptsStopWithinTheBlockBound)
{
    // Each script fails in its first block; that block gives what the module gives without a
    // script (no voices) and the status shows the one reason that stops it. The module's clock
    // stands for 5 µs of work per look, so the order of the stops is fixed: Process's budget
    // (100 looks of 1,000 instructions) before its time (200 looks), the time before the other
    // calls' budget. The block's bound, on that clock: it ends at the first look past its time
    // (1 ms and at most two looks). Scripts that work on long strings count the text they touch
    // in `work`: per look at the clock it stays within what one look may cover (kLookBytes
    // through the VM, and one library call's text).
    constexpr std::int64_t kStep = 5000;
    const double perLook = (double) ScriptLimits::kLookBytes + (double) ScriptLimits::kLargestBlockBytes;
    struct Case
    {
        const char* name;
        std::string script;
        const char* reason;
        const char* status = ""; // the start of the status line, when it is fixed (a stop by a
                                 // refused allocation names no line)
        bool countsWork = false; // the script counts its text in `work`
    };
    const std::string big = "big = {} for i = 1, 100000 do big[i] = (i * 7919) % 100000 end";
    // Ends in a space and has no line break, so a case can append more statements without moving
    // the line numbers it expects.
    const std::string mb = "work = 0 a = string.rep ('x', 2^20) ";
    const char* budget = "instruction budget exceeded";
    const char* time = LuaSandbox::kTimeLimitText;
    const char* memory = "memory limit exceeded";
    // The counting scripts add the length to work before the operation, so an operation cut short
    // is counted as well and the total cannot come out too low. Several also hold one result in
    // kept: they repeat a text that is already there, and so are stopped by time rather than by
    // the memory cap. Starting from 2^20 - 1 characters makes the joined result 2^20 long.
    const Case cases[] = {
        { "backtracking find", Script ("string.rep ('a', 3000):find ('.-.-.-.-b') return notes"),
          "string.find: pattern too complex", "Error: Lua line 5: " },
        { "doubling", Script ("local s = 'x' while true do s = s .. s end"), memory },
        { "endless loop", Script ("while true do end"), budget, "Error: Lua line 5: " },
        { "endless loops in pcall", Script ("while true do pcall (function () while true do end end) end"), budget },
        { "table growth in Render", Script ("return notes", "function Render () local t, i = {}, 1 while true do t[i] = i i = i + 1 end end"),
          time },
        { "endless Render", Script ("return notes", "function Render () while true do end end"), time, "Error: Lua line 3: " },
        { "doubling in Render", Script ("return notes", "function Render () local s = 'x' while true do s = s .. s end end"),
          memory },
        { "gsub with a huge replacement", Script ("local s = string.rep ('x', 60000) s = s:gsub ('x', string.rep ('y', 60000))"),
          "string.gsub: result" },
        { "deep recursion", Script ("local function f (n) return 1 + f (n + 1) end return { f (1) }"), "stack overflow" },
        { "rep of 2^30", Script ("local s = string.rep ('x', 2^30)"), "string.rep: result" },
        { "many bounded finds", Script ("local s = string.rep ('a', 300) while true do s:find ('.-b') end"), time },
        { "sort of a big table", Script ("table.sort (big) return notes", big), budget },
        // table.remove shifts in script code: its loop counts as instructions.
        { "shifting a big table", Script ("while true do table.insert (big, 1, 0) table.remove (big, 1) end", big), budget },
        // Loops over long strings: one comparison or concatenation is one instruction.
        { "string < on 1 MB strings", Script ("while true do work = work + #a local c = a < b end", mb + "b = string.rep ('x', 2^20 - 1)"),
          time, "Error: Lua line 5: ", true },
        { ".. of a 1 MB text that exists", Script ("while true do work = work + #a local c = a .. 'y' end",
                                                   "work = 0 a = string.rep ('x', 2^20 - 1) kept = a .. 'y'"),
          time, "Error: Lua line 5: ", true },
        { "string.upper on 1 MB", Script ("while true do work = work + #a local c = a:upper () end", mb + "kept = a:upper ()"),
          time, "Error: Lua line 5: ", true },
        { "string.lower on 1 MB", Script ("while true do work = work + #a local c = string.lower (a) end", mb + "kept = a:lower ()"),
          time, "Error: Lua line 5: ", true },
        { "string.rep of 1 MB", Script ("while true do work = work + #a local c = string.rep ('x', 2^20) end", mb), time,
          "Error: Lua line 5: ", true },
        { "string.format of 1 MB", Script ("while true do work = work + #a local c = string.format ('%s.', a) end",
                                           "work = 0 a = string.rep ('x', 2^20 - 1) kept = a .. '.'"),
          time, "Error: Lua line 5: ", true },
        { "string.gsub on 64 KB", Script ("while true do work = work + #s local c = s:gsub ('x', 'x') end",
                                          mb + "s = string.rep ('x', 65536)"),
          time, "Error: Lua line 5: ", true },
        { "string.find on 64 KB", Script ("while true do work = work + #s local c = s:find ('xy', 1, true) end",
                                          mb + "s = string.rep ('x', 65536)"),
          time, "Error: Lua line 5: ", true },
    };
    for (const auto& c : cases)
    {
        LuaFixture f;
        auto module = f.Make (c.script);
        ASSERT_FALSE (module->HasFailed()) << c.name << ": " << module->ErrorText();
        // The clock starts moving after the load, so building the big table or the long strings
        // uses up none of the time that is measured. It is also why the assertion above can demand
        // a clean load from scripts that are about to fail.
        f.clock.step = kStep;
        auto input = Frame ({ { 5, 40.0f } });
        for (int b = 0; b < 3; ++b)
        {
            // Asked for before each block, so that scripts which hang in Render get there in the
            // first block, just as the others do in Process.
            module->RequestRender (4.0f, 0.5f, 0.5f, 0);
            const auto started = f.clock.wall;
            const long looksBefore = f.clock.looks;
            const int voices = f.Block (*module, input).voiceCount;
            const auto took = f.clock.wall - started;
            const long looks = f.clock.looks - looksBefore;
            // This holds for the Render cases too. Their Process returned the notes, but the
            // failure later in the same block still empties the output. Blocks 1 and 2 check that
            // the module stays silent after the stop.
            EXPECT_EQ (voices, 0) << c.name << " block " << b;
            // With the 1 ms block time and 5 µs per look, the bound is 1,000,000 + 10,000 ns.
            EXPECT_LE (took, ScriptLimits::kBlockTimeNs + 2 * kStep) << c.name << " block " << b;
            if (c.countsWork && b == 0)
            {
                const double work = ScriptNumber (*module, "work");
                EXPECT_GT (work, 0.0) << c.name;
                EXPECT_LE (work, perLook * (double) looks) << c.name << ": " << work / (1024.0 * 1024.0) << " MB in "
                                                           << looks << " looks";
            }
        }
        EXPECT_TRUE (module->HasFailed()) << c.name;
        const auto error = module->ErrorText();
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.name << ": " << error;
        // Compares texts rather than pointers and skips the case's own reason. A case stopped by
        // something else, such as "stack overflow", must show none of the three.
        for (const char* other : { budget, time, memory })
            if (std::strcmp (other, c.reason) != 0)
                EXPECT_EQ (error.find (other), std::string::npos) << c.name << ": " << error;
        const auto status = module->StatusText();
        // A case without a fixed status compares two empty strings here and passes; the check
        // after it still refuses a negative line number.
        EXPECT_EQ (status.substr (0, std::strlen (c.status)), c.status) << c.name << ": " << status;
        EXPECT_EQ (status.find ("line -"), std::string::npos) << c.name << ": " << status;
    }
}

TEST (LuaModuleRender, RecordsCommandsAndColours)
{
    LuaFixture f;
    auto module = f.Make (R"lua(
function Initialize ()
    canvas = Texture (0, "canvas")
    knob = Texture (knobShader, "GAIN")
    mode = Texture (selectorShader, "ONE, TWO THREE")
end
function Process () return {} end
function Render (time, beat, window, mouse, keys, notes)
    Color (1, 0, 0, 1)
    Rect (canvas, 0.1, 0.1, 0.5, 0.5)
    Text (canvas, 0, 0, 1, 1, "hello")
    Text (canvas, 0, 0, 1, 1, nil)
    Draw (nil, 0, 0, 1, 1)
    Draw (canvas, 0.25, 0.25, 0.5, 0.5)
    if mouse.click and Hoover (mouse) then Command ("browse") end
    for i = 1, 2000 do Draw (canvas, 0, 0, 0.1, 0.1) end
end
)lua");
    ASSERT_FALSE (module->HasFailed()) << module->ErrorText();
    // Textures are numbered from 1 in the order of the Texture calls: canvas is 1, the knob 2 and
    // the selector 3. The same number picks the parameter that belongs to the knob or selector.
    EXPECT_EQ (module->GetParameterName (2), "GAIN");
    // The selector keeps its choice in its parameter, as index / (count - 1).
    auto* selector = module->GetSelector (3);
    // "ONE, TWO THREE" gives three items, so a comma and a blank both separate. Set (1) stores 1 /
    // (3 - 1) = 0.5 and Get turns that back into 1. An index past the end gives "?" as its text.
    ASSERT_NE (selector, nullptr);
    EXPECT_EQ (selector->GetCount(), 3);
    EXPECT_EQ (selector->GetItemText (0), "ONE");
    EXPECT_EQ (selector->GetItemText (3), "?");
    selector->Set (1);
    EXPECT_FLOAT_EQ ((*module->storedParameters)[3].Evaluate (0.0f), 0.5f);
    EXPECT_EQ (selector->Get(), 1);
    selector->Set (2);
    EXPECT_EQ (selector->Get(), 2);

    // The closing 1 is the click that makes mouse.click true in the script; without it the
    // "browse" command would not be issued.
    module->RequestRender (4.0f, 0.5f, 0.5f, 1);
    auto input = Frame ({});
    f.Block (*module, input);
    ASSERT_FALSE (module->HasFailed()) << module->ErrorText();
    std::vector<LuaSprite> records;
    LuaSprite r;
    while (module->TakeSprite (r))
        records.push_back (r);
    // The Text and the Draw with nil leave no record, so the calls before the loop make four:
    // Color, Rect, Text and Draw. The loop's 2,000 draws fill the remaining 996 places and the
    // rest are dropped without an error.
    ASSERT_EQ (records.size(), 1000u); // the 1,001st record is not written
    EXPECT_EQ (records[0].kind, 100);
    EXPECT_EQ (LuaModule::RecordColour (records[0]), 0xFF0000FFu); // red stays red
    EXPECT_EQ (records[1].kind, 102);
    EXPECT_EQ (records[2].kind, 106);
    EXPECT_STREQ (records[2].text, "hello");
    EXPECT_EQ (records[3].kind, 1);
    EXPECT_EQ (records[3].meter, 1);
    EXPECT_EQ (records[3].shaderString, 255);
    EXPECT_EQ (module->TakeLastCommand(), "browse"); // issued in Render, collected in the same block

    // Without a render request there is no Render call.
    f.Block (*module, input);
    EXPECT_FALSE (module->TakeSprite (r));
}

TEST (LuaModuleTextures, NamesAndConfinement)
{
    struct Case
    {
        const char* name;
        const char* base;
        int width, height;
    };
    // One number after the last slash means a square, two with a colon mean width and height. A
    // size of 0 is not accepted, and then the whole name, "/320:0" included, stays the base.
    // Slashes inside a web address do not disturb the split.
    const Case split[] = {
        { "knob.png", "knob.png", 0, 0 },        { "img/knob.png/64", "img/knob.png", 64, 64 },
        { "a.png/320:200", "a.png", 320, 200 },  { "a.png/320:0", "a.png/320:0", 0, 0 },
        { "https://x.example/a.png/32", "https://x.example/a.png", 32, 32 },
        { "GAIN", "GAIN", 0, 0 },
    };
    for (const auto& c : split)
    {
        const auto t = SplitTextureName (c.name);
        EXPECT_EQ (t.base, c.base) << c.name;
        EXPECT_EQ (t.width, c.width) << c.name;
        EXPECT_EQ (t.height, c.height) << c.name;
    }
    // What counts is where the path ends up: "img/../../a.png" goes down one folder and up two, so
    // it leaves. Absolute paths, a drive letter with a backslash and the empty name are refused as
    // well.
    const std::pair<const char*, bool> confined[] = { { "a.png", true },       { "img/a.png", true },
                                                      { "../a.png", false },   { "img/../../a.png", false },
                                                      { "/etc/passwd", false }, { "c:\\a.png", false },
                                                      { "..", false },         { "", false } };
    for (const auto& [name, inside] : confined)
        EXPECT_EQ (IsConfinedTextureName (name), inside) << name;
    EXPECT_TRUE (IsWebTextureName ("https://a"));
    EXPECT_FALSE (IsWebTextureName ("ftp://a"));

    // In a zip: the first script runs, and a name leaving the zip shows itself instead.
    LuaFixture f;
    const std::string script = "function Initialize () Texture (0, '../outside.png') Texture (0, 'ftp://h/x.png') end\n"
                               "function Process () return {} end\nfunction Render () end\n";
    juce::ZipFile::Builder builder;
    // The builder takes ownership of the stream, so it is not deleted here. The stream makes its
    // own copy of the script's bytes.
    builder.addEntry (new juce::MemoryInputStream (script.data(), script.size(), true), 9, "main.lua", {});
    const auto zip = f.folder.getChildFile ("script.zip");
    {
        // The inner scope closes the stream, and so writes out what it still buffers, before the
        // module opens the zip.
        juce::FileOutputStream out (zip);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    LuaModule module (f.slotApi, zip.getFullPathName().toStdString(), LoadData {});
    ASSERT_FALSE (module.HasFailed()) << module.ErrorText();
    ASSERT_NE (module.GetScriptTexture (1), nullptr);
    EXPECT_TRUE (module.GetScriptTexture (1)->FindText ("../outside.png"));
    EXPECT_TRUE (module.GetScriptTexture (2)->FindText ("ftp://h/x.png"));
}

TEST (LuaModuleApp, PageTextsReachMessageAndBlocksAreBroadcast)
{
    LuaFixture f;
    f.Write ("app.html", "<html></html>");
    auto module = f.Make (Script ("return { { nid = 9, pitch = 40 + level * 10, pressure = 50 } }",
                                  "level = 0\nfunction Message (name, value) if name == 'level' then level = value end end"),
                          "app.lua");
    ASSERT_FALSE (module->HasFailed()) << module->ErrorText();
    ASSERT_NE (module->GetServer(), nullptr);
    EXPECT_TRUE (module->HasApp());
    // Connects over the IPv6 loopback address, while the flood test uses the IPv4 one, so the
    // server has to accept both.
    tonvexa::test::WebSocketClient page ("[::1]", module->GetServer()->LocalPort(), "null");
    ASSERT_TRUE (page.WaitOpen());
    // The script turns this into pitch 40 + 0.75 x 10 = 47.5. That number is exact in a float, so
    // the loop below can compare it directly.
    page.Send ("level=0.75");

    auto input = Frame ({});
    // The text crosses a real socket and may arrive several blocks later, so blocks are run until
    // the pitch changes. The two minutes are there to end the test if it never does.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    float pitch = 0.0f;
    while (pitch != 47.5f && std::chrono::steady_clock::now() < until)
    {
        pitch = f.Block (*module, input).voices[0].pitch.Current();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_FLOAT_EQ (pitch, 47.5f);
    EXPECT_EQ (module->StatusText(), "level=0.75");
    // More blocks so that the module has something to broadcast. The page's text is then searched
    // for a line that starts with note id 9, the one the script returns.
    for (int i = 0; i < 20; ++i)
        f.Block (*module, input);
    const auto texts = page.WaitTexts (1);
    ASSERT_FALSE (texts.empty());
    EXPECT_NE (texts.back().find ("\n9, "), std::string::npos) << texts.back();

    // A patch with an HTML app cannot be shared.
    ByteBuffer out;
    EXPECT_FALSE (module->SaveWithFiles (out, nullptr, true));
    EXPECT_TRUE (module->SaveWithFiles (out, nullptr, false));
    module->Stop();
}

TEST (LuaModuleApp, AFloodOfPageTextsSpreadsOverBlocks)
{
    // 10,000 texts from a real page to a Message handler with a 300-step loop: once all are
    // queued, every block takes 16, every one arrives, none is dropped, and no block passes its
    // time (the module's clock stands for 5 µs of work per look).
    constexpr int kTexts = 10000;
    constexpr std::int64_t kStep = 5000;
    LuaFixture f;
    f.Write ("flood.html", "<html></html>");
    // Process reports through the note's pressure how many texts came in since its last call, plus
    // one: 16 texts give 17, and the test takes the 1 off again. The very first block already has
    // to report 16, so Message is called before Process within a block.
    auto module = f.Make (Script ("local n = taken taken = 0 return { { nid = 9, pitch = 60, pressure = n + 1 } }",
                                  "taken = 0\nfunction Message (name, value) local x = 0 for i = 1, 300 do x = x + i end"
                                  " taken = taken + 1 end"),
                          "flood.lua");
    ASSERT_FALSE (module->HasFailed()) << module->ErrorText();
    auto* server = module->GetServer();
    ASSERT_NE (server, nullptr);
    tonvexa::test::WebSocketClient page ("127.0.0.1", server->LocalPort(), "null");
    ASSERT_TRUE (page.WaitOpen());
    for (int i = 0; i < kTexts; ++i)
        page.Send ("v=" + std::to_string (i));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    // Dropped texts count towards the total, so a drop ends the wait at once and the assertion
    // after it fails clearly instead of after two minutes.
    while (server->QueuedMessages() + (int) server->DroppedMessages() < kTexts && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_EQ (server->QueuedMessages(), kTexts);

    f.clock.step = kStep;
    auto input = Frame ({});
    int received = 0, blocks = 0;
    std::int64_t longest = 0;
    // Ends on failure or after twice as many blocks as there are texts, so a module that stops
    // taking texts fails the test instead of hanging it.
    while (received < kTexts && ! module->HasFailed() && blocks < 2 * kTexts)
    {
        const auto started = f.clock.wall;
        const auto& out = f.Block (*module, input);
        longest = std::max (longest, f.clock.wall - started);
        ++blocks;
        ASSERT_EQ (out.voiceCount, 1);
        const int taken = (int) std::lround (out.voices[0].pressure.Current()) - 1;
        EXPECT_EQ (taken, ScriptLimits::kMessagesPerBlock) << "block " << blocks;
        received += taken;
    }
    module->Stop();
    EXPECT_FALSE (module->HasFailed()) << module->ErrorText();
    EXPECT_EQ (received, kTexts);
    // 10,000 / 16 = 625 with nothing left over. Another value for kTexts has to stay a multiple of
    // the texts per block, or the last block would hold fewer and miss the per-block check above.
    EXPECT_EQ (blocks, kTexts / ScriptLimits::kMessagesPerBlock);
    EXPECT_EQ (server->DroppedMessages(), 0u);
    EXPECT_LE (longest, ScriptLimits::kMessageTimeNs);

    // A Message that takes 0.3 ms (60 looks): a block takes texts only while less than half
    // its time is used, so two per block, and the script keeps its time.
    LuaFixture g;
    g.Write ("slow.html", "<html></html>");
    auto slow = g.Make (Script ("local n = taken taken = 0 return { { nid = 9, pitch = 60, pressure = n + 1 } }",
                                "taken = 0\nfunction Message (name, value) local x = 0 for i = 1, 30000 do x = x + i end"
                                " taken = taken + 1 end"),
                        "slow.lua");
    ASSERT_NE (slow->GetServer(), nullptr);
    // Pushed straight into the server's queue without a page, so the ten texts are waiting before
    // the first block runs.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (slow->GetServer()->PushMessage ("v=" + std::to_string (i)));
    g.clock.step = kStep;
    // With 0.3 ms per text and half of a 1 ms block as the limit, a text is taken at 0 ms and
    // another at 0.3 ms, but not at 0.6 ms. Ten texts at two per block need five blocks, which
    // leaves the queue empty.
    for (int b = 0; b < 5; ++b)
    {
        const auto& out = g.Block (*slow, input);
        ASSERT_EQ (out.voiceCount, 1) << slow->ErrorText();
        EXPECT_EQ (std::lround (out.voices[0].pressure.Current()) - 1, 2) << "block " << b;
    }
    EXPECT_EQ (slow->GetServer()->QueuedMessages(), 0);
    EXPECT_FALSE (slow->HasFailed()) << slow->ErrorText();
    slow->Stop();
}

TEST (LuaModuleRecording, RecordsThenPlaysBack)
{
    LuaFixture f;
    auto module = f.Make (Script ("return {}", "function Recording (time) return recording end\nrecording = true"));
    auto* transport = f.api->GetTransport();
    transport->playing.store (1);
    transport->ppqPosition.store (1.0);
    auto* mono = f.block.MakeMono();
    auto input = Frame ({});
    for (int b = 0; b < 3; ++b)
    {
        // The samples count on across blocks, so the place in the recording is also the expected
        // value: 3 x 128 = 384 samples in all, and number 200 is sample 72 of the second block,
        // 128 + 72.
        for (int i = 0; i < 128; ++i)
            mono->samples[i] = (float) (b * 128 + i);
        f.Block (*module, input);
    }
    EXPECT_TRUE (module->IsRecording());
    EXPECT_EQ (module->RecordingLeft().size(), 384u);
    EXPECT_FLOAT_EQ (module->RecordingLeft()[200], 200.0f);
}

TEST (LuaModuleBlocks, ABlockAllocatesNothingOnceTheScriptIsLoaded)
{
    // A script that makes garbage every block (tables, strings, closures) and keeps a little:
    // its state allocates and frees all the time, from its own pool only.
    LuaFixture f;
    // The names table stops growing at 50 entries: with n entries the next index is n % 50 + 1, so
    // 49 gives 50, and 50 gives 1, which is then overwritten from there on. What the script keeps
    // there is therefore bounded, while the strings, tables and closures it throws away are not.
    auto module = f.Make (Script (R"(
        local out, i = {}, 0
        for id, n in pairs (notes) do
            i = i + 1
            out[id] = { nid = n.nid, pitch = n.pitch + 1, pressure = n.pressure }
            names[#names % 50 + 1] = string.format ('%d:%s', i, tostring (n.pitch)) .. string.rep ('-', i * 40)
        end
        local sorted = {}
        for k, v in pairs (names) do sorted[#sorted + 1] = v end
        table.sort (sorted)
        local f = function (x) return x * 2 end
        big = big or {}
        big[(time or 0) % 7 + 1] = table.concat (sorted, ',')
        return out)",
                                  "names = {}"));
    auto input = Frame ({ { 5, 40.0f }, { 6, 43.0f }, { 7, 47.0f }, { 8, 52.0f }, { 9, 55.0f }, { 10, 59.0f } });
    // Warming up: six notes a block bring the names table to 50 entries in the ninth block, so
    // after 20 the script does the same kind of work in each block. Anything allocated just on
    // first use also happens here, before the counter exists.
    for (int i = 0; i < 20; ++i)
        f.Block (*module, input);
    ASSERT_FALSE (module->HasFailed()) << module->ErrorText();
    tonvexa::test::AllocationCounter counter;
    // There are no test macros inside this loop, because whatever they allocated would be counted
    // along with the module's blocks.
    for (int i = 0; i < 1000; ++i)
        f.Block (*module, input);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
    EXPECT_FALSE (module->HasFailed()) << module->ErrorText();
    // Shows that the script did take memory from its own pool, so the zero counts above do not
    // come from a script that allocated nothing.
    EXPECT_GT (module->Sandbox()->Heap().BytesTaken(), 0u);
    EXPECT_LE (module->Sandbox()->MemoryUsed(), ScriptLimits::kMemoryCapBytes);
}
// The host as the panel sees it: patch commands recorded, this slot's record and a chain whose
// second node holds the module.
struct PanelHostApi : tonvexa::test::ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;
    void PostPatchCommand (int slot, int kind, const std::string& text) override
    {
        // Kept as "slot kind text", which makes the reload command read "0 3 RELOAD": it is posted
        // to slot 0, not to the module's slot 3.
        posted.push_back (std::to_string (slot) + " " + std::to_string (kind) + " " + text);
    }
    // Answers for slot 3 alone, the slot the test's SecretModuleAPI is made with; any other slot
    // gets null.
    SlotRecord* GetSlotRecord (int slot) noexcept override { return slot == 3 ? &record : nullptr; }
    const ChainLayout* GetChainLayout() noexcept override { return &chain; }

    std::vector<std::string> posted;
    SlotRecord record;
    ChainLayout chain;
};

// Lives outside the test so that the opener lambda can write to it without capturing anything.
const ChainLayout* openedFor = nullptr;

TEST (LuaModulePanel, FileWatchAndCommands)
{
    LuaFixture f;
    PanelHostApi host (*f.api);
    host.record.moduleId.store (77);
    host.chain.SetChild (0, 10);
    // The record and the chain must name the same module id. Module 77 sits under node 10, so the
    // chain that contains it is the root's first child, and that is the one the browser is
    // expected to open over.
    host.chain.GetChild (0).SetChild (0, 77);
    SecretModuleAPI api (host, 3);
    const auto file = f.Write ("panel.lua", Script ("return {}", "function Render (time, beat, window, mouse)\n"
                                                                 "  if mouse.click then Command ('add') end\nend"));
    LuaModule module (api, file.getFullPathName().toStdString(), LoadData {});
    ASSERT_FALSE (module.HasFailed()) << module.ErrorText();
    // The opener is shared by all LuaModule objects, so it is put back to null at the end of the
    // test; otherwise later tests would still call this one.
    LuaModule::browserOpener = [] (ModuleAPI&, RenderLoop&, const ChainLayout* chain) { openedFor = chain; };
    openedFor = nullptr;

    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 100);
    MouseState mouse;
    auto input = Frame ({});
    // Render passes the mouse on and the block after it runs the script, so a command issued in
    // that block can be acted on in a later Render at the earliest. That is why the click frame is
    // followed by two frames without a click.
    auto frame = [&] (int clicks) {
        mouse.clicked = clicks;
        module.Render (panel, mouse, loop);
        f.Block (module, input);
    };

    // A click reaches the script's Render; its command opens the browser over the module's chain.
    frame (1);
    frame (0);
    frame (0);
    EXPECT_EQ (openedFor, &host.chain.GetChild (0));

    // A touched script reloads the patch at the next look, 61 frames apart.
    for (int i = 0; i < 70; ++i)
        frame (0);
    EXPECT_TRUE (host.posted.empty());
    // Ten seconds ahead, so the time differs from the old one even on a file system that stores
    // times coarsely.
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10));
    int frames = 0;
    while (host.posted.empty() && frames < 200)
    {
        frame (0);
        ++frames;
    }
    EXPECT_EQ (host.posted, (std::vector<std::string> { "0 3 RELOAD" }));
    // The touch may come at any point between two looks, so the wait can be shorter than 61 frames
    // but not longer. The limit of 200 in the loop just keeps a missing reload from running
    // forever.
    EXPECT_LE (frames, 61);
    LuaModule::browserOpener = nullptr;
}
} // namespace lua_module_tests
