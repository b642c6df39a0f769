/*
 * Checks the built-in Lua scripts by installing them into the app data folder and running them in
 * a separate luajit process. The harness text goes to a file; it loads one script, feeds it the
 * notes or frames of a scenario and prints the calls the script made, which the C++ side compares
 * with the expected text. The fixture deletes and reinstalls the folder before each test, so edits
 * made in one do not reach the next.
 */
#include "patch/AppDataFolder.h"
#include "patch/BuiltInScripts.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace built_in_scripts_tests
{
// A mock of the MIDI-machine script interface: records the calls a script makes, then runs
// one scenario against it. Arguments: script folder, script name, scenario.
const char* harness = R"LUA(
local folder, name, scenario = arg[1], arg[2], arg[3]
local out = {}
local function log(...) local t = {...}; for i = 1, #t do t[i] = tostring(t[i]) end; out[#out + 1] = table.concat(t, " ") end
widgets = {}
function Note(c, p, v) log("Note", c, p, v) end
function Bend(c, p, b) log("Bend", c, p, string.format("%.3f", b)) end
function Control(c, n, v) log("Control", c, n, v) end
function AfterTouch(c, p, v) log("AfterTouch", c, p, v) end
function Knob(n, col, lo, hi, step) assert(_G[n] ~= nil, "no variable " .. n); widgets[#widgets + 1] = n end
function List(n, col, ...) assert(_G[n] ~= nil, "no variable " .. n); assert(select("#", ...) > 0); widgets[#widgets + 1] = n end
function Text(col, t) assert(type(t) == "string") end
function Include(f) dofile(folder .. "/" .. f) end
dofile(folder .. "/" .. name .. ".lua")
if OnStart then
    local info = {}
    OnStart(info)
    assert(type(info.description) == "string" and #info.description > 0)
end
if scenario == "fixed" then
    OnNote(1, 60, 90); OnNote(1, 60, 0)
elseif scenario == "bass" then
    OnNote(3, 60, 100)
elseif scenario == "harmonize" then
    major_key = 1; OnNote(1, 62, 80)   -- D: degree 2 in C major -> minor chord
elseif scenario == "scale" then
    root = 1; scale = 1; OnNote(1, 61, 90); OnNote(1, 64, 90)
elseif scenario == "lowest" then
    OnNote(1, 50, 90); OnNote(1, 45, 80); OnNote(1, 55, 70); OnNote(1, 50, 0); OnNote(1, 45, 0)
elseif scenario == "split" then
    OnNote(5, 45, 90); OnNote(5, 60, 90)
elseif scenario == "palm" then
    inverse = 2; OnFrame({ { channel = 2, pitch = 40, velocity = 90, duration = 10, brightness = 0.25, loudness = 0.5 } })
elseif scenario == "gun" then
    OnFrame({ { channel = 1, pitch = 40, velocity = 100, duration = 10, brightness = 0, loudness = 0 } })
    OnFrame({ { channel = 1, pitch = 40, velocity = 100, duration = 100, brightness = 0, loudness = 0 } })
elseif scenario == "frame" and OnFrame then
    OnFrame({ { channel = 1, pitch = 40, velocity = 90, duration = 125, brightness = 0.5, loudness = 0.5 } })
end
print(table.concat(out, "\n"))
)LUA";

bool haveLuajit()
{
    juce::ChildProcess p;
    // The order matters: the exit code is read only once the process has started and ended within
    // five seconds. command -v exits with 0 when it finds the program.
    return p.start (juce::StringArray { "sh", "-c", "command -v luajit" }) && p.waitForProcessToFinish (5000) && p.getExitCode() == 0;
}

class BuiltInScriptsTest : public ::testing::Test
{
protected:
    juce::File folder = appDataFile ("RARERuzovirs");
    void SetUp() override
    {
        // Goes first because installing with false keeps files that exist, so leftovers of an
        // earlier test would survive.
        folder.deleteRecursively();
        installBuiltInScripts (false);
    }

    // Runs a scenario; the recorded calls, or "ERROR: ..." when the script failed.
    std::string run (const std::string& name, const std::string& scenario)
    {
        const auto harnessFile = tonvexa::test::dataFolder().getChildFile ("harness.lua");
        harnessFile.replaceWithText (harness);
        juce::ChildProcess p;
        // The arguments are passed as a list, so a script name with spaces such as Add Bass Note
        // reaches arg[2] in one piece.
        p.start (juce::StringArray { "luajit", harnessFile.getFullPathName(), folder.getFullPathName(), juce::String (name), juce::String (scenario) });
        // Read to the end before waiting: a child that fills the pipe would otherwise block on its
        // output. Error text comes along, since JUCE collects both output streams by default.
        const auto output = p.readAllProcessOutput();
        p.waitForProcessToFinish (10000);
        if (p.getExitCode() != 0)
            return "ERROR: " + output.toStdString();
        // Trimming drops the line end that print adds, so expected texts stop after their last
        // call.
        return output.trim().toStdString();
    }
};

TEST_F (BuiltInScriptsTest, InstallsFourteenFilesAndKeepsEdits)
{
    int count = 0;
    builtInScripts (count);
    EXPECT_EQ (count, 14);
    EXPECT_TRUE (folder.getChildFile ("Helpers/Scales.lua").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Fixed Velocity.lua").existsAsFile());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*.lua").size(), 14);

    const auto edited = folder.getChildFile ("Auto Vibrato.lua");
    edited.replaceWithText ("-- mine");
    installBuiltInScripts (false);
    EXPECT_EQ (edited.loadFileAsString(), "-- mine");
    installBuiltInScripts (true);
    EXPECT_NE (edited.loadFileAsString(), "-- mine");
}

// A script without OnFrame gets no scenario call here: it passes when it loads, its widget
// variables exist and OnStart, if present, gives a description.
TEST_F (BuiltInScriptsTest, EveryScriptLoadsInLuajit)
{
    if (! haveLuajit())
        GTEST_SKIP() << "luajit not installed";
    int count = 0;
    const auto* scripts = builtInScripts (count);
    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE (scripts[i].name);
        // rfind from position 0 matches only at the start, so npos means no error. The second run,
        // for the message, happens only on failure.
        EXPECT_EQ (run (scripts[i].name, "frame").rfind ("ERROR", 0), std::string::npos) << run (scripts[i].name, "frame");
    }
}

struct ScenarioCase
{
    const char* script;
    const char* scenario;
    const char* calls;
};

class ScriptBehaviourTest : public BuiltInScriptsTest, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P (ScriptBehaviourTest, MakesTheExpectedCalls)
{
    if (! haveLuajit())
        GTEST_SKIP() << "luajit not installed";
    EXPECT_EQ (run (GetParam().script, GetParam().scenario), GetParam().calls);
}

// Some cases traced: Fixed Velocity turns 90 into 1 but leaves the 0 of a release. Harmonizer adds
// 3 and 7 semitones to 62, giving 65 and 69. The lowest-note script starts 50, releases it when 45
// comes, ignores 55 and releases 45 at the end.
INSTANTIATE_TEST_SUITE_P (
    Machines, ScriptBehaviourTest,
    ::testing::Values (
        ScenarioCase { "Fixed Velocity", "fixed", "Note 1 60 1\nNote 1 60 0" },
        ScenarioCase { "Add Bass Note", "bass", "Note 1 60 100\nNote 1 48 50" },
        ScenarioCase { "Harmonizer", "harmonize", "Note 1 62 80\nNote 1 65 80\nNote 1 69 80" },
        ScenarioCase { "Scale Filter", "scale", "Note 1 64 90" },
        ScenarioCase { "Lowest note in bassrange", "lowest", "Note 1 50 90\nNote 1 50 0\nNote 1 45 80\nNote 1 45 0" },
        ScenarioCase { "Channel Split", "split", "Note 1 45 90\nNote 2 60 90" },
        ScenarioCase { "Palm Mute Dynamics", "palm", "Control 2 7 95" },
        ScenarioCase { "Machine Gun", "gun", "Note 1 40 0\nNote 1 40 100" },
        ScenarioCase { "Auto Vibrato", "frame", "Bend 1 40 0.000" }));
} // namespace built_in_scripts_tests
