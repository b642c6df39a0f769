/*
 * Opens compiled module libraries through a processor and checks what passes between program and
 * library, from the file name to the unloading. A test parses a settings text, hands it to Open
 * and then makes the calls a host would make. The fixture library reports its steps as text lines,
 * which are read back through the same host API. Resetting the processor is the teardown, whose
 * order shows in the position of those lines. The last tests leave the processor out and examine
 * the library itself, through its symbols and the output of nm.
 */
#include <gtest/gtest.h>
#include "tonvexa_test_binaries.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/ExternalModuleProcessor.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/HostApiFixture.h"
#include "tests/LogRing.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace external_module_processor_tests
{
using tonvexa::test::CountOccurrences;
using tonvexa::test::HostApiFixture;
using tonvexa::test::NoKeys;
using tonvexa::test::ReadLog;
using tonvexa::test::TestRenderLoop;

// The number is also written out in the expected log lines ("created in slot 7", "api slot 7"), so
// a change here has to be made there too.
constexpr int kSlot = 7;
constexpr int kGain = 1; // the fixture module's gain parameter

// A module's settings block parsed from text ("{ gain : 0.25 }").
struct Settings
{
    // data.settings points into this object, so a Settings must outlive each use of its data, and
    // a copy would still point at the root of the first one.
    PatchNode root { 'b' };
    LoadData data;

    explicit Settings (const std::string& text = "{}")
    {
        PatchParser parser (text.data(), (int32_t) text.size());
        EXPECT_TRUE (parser.ParseBlock (root)) << text;
        data.settings = &root;
    }
};

// Whether the dynamic linker still has the library mapped.
bool IsMapped (const char* path)
{
    void* handle = dlopen (path, RTLD_NOLOAD | RTLD_LAZY);
    if (handle == nullptr)
        return false;
    // RTLD_NOLOAD loads nothing, but a successful dlopen still adds a reference. Without giving it
    // back, the question itself would keep the library mapped and a later check for its unloading
    // would fail.
    dlclose (handle);
    return true;
}

// One processor over the host API of a real engine and player.
struct LibraryProcessor : ::testing::Test
{
    // Declared before the processor and so destroyed after it: a processor that a test leaves open
    // still has its API while it closes the library.
    HostApiFixture host;
    std::unique_ptr<ExternalModuleProcessor> processor;

    LibraryProcessor() { ReadLog (*host.api); }

    std::string Open (const char* path, const std::string& settings = "{}")
    {
        processor = std::make_unique<ExternalModuleProcessor> (*host.api, path, kSlot);
        // The parsed node is gone when this function returns, so Open has to take what it needs
        // from the settings during the call.
        Settings s (settings);
        return processor->Open (s.data);
    }
    // The tests treat a read as taking the lines out: the text is kept in a variable when several
    // lines are looked for, and a bare call clears the log before the step to be checked.
    std::string Log() { return ReadLog (*host.api); }
};

// A mono block of a constant level.
struct MonoBlock
{
    DedoridAudioBlock block { 128 };
    explicit MonoBlock (float level)
    {
        block.format = DedoridAudioBlock::Mono;
        block.mono = new MonoBuffer;
        block.mono->sampleCount = 128;
        std::fill (std::begin (block.mono->samples), std::end (block.mono->samples), level);
    }
    float First() const { return block.mono->samples[0]; }
    float Last() const { return block.mono->samples[127]; }
};

// --- naming ----------------------------------------------------------------------------------------

TEST (ExternalModuleProcessor, NamedAfterTheLibraryFileWithoutOpeningIt)
{
    struct Case
    {
        const char* path;
        const char* name;
    };
    // The name is what follows the last separator, and both kinds count within one path, so the
    // mixed fourth case gives c.so. A path that ends in a separator gives an empty name.
    const Case cases[] = {
        { "C:\\Modules\\Tuner.dll", "Tuner.dll" },
        { "/opt/m/Tuner.so", "Tuner.so" },
        { "Tuner.so", "Tuner.so" },
        { "C:\\a/b\\c.so", "c.so" },
        { "/opt/m/", "" },
    };
    HostApiFixture host;
    for (const auto& c : cases)
    {
        // Twelve names are set, two more than the constructor clears, so the test sees where the
        // clearing stops: 9 is empty, 10 still reads "named". They are set again for each case
        // because the processor before has cleared them.
        for (int i = 0; i < 12; ++i)
            host.api->SetParameterName (kSlot, i, "named");
        ExternalModuleProcessor p (*host.api, c.path, kSlot);
        EXPECT_EQ (ExternalModuleProcessor::LibraryFileName (c.path), c.name) << c.path;
        EXPECT_EQ (p.GetName(), c.name) << c.path;
        EXPECT_EQ (p.description, "description");
        EXPECT_EQ (p.GetLibraryPath(), c.path);
        EXPECT_FALSE (p.IsLibraryOpen());
        EXPECT_EQ (p.GetModule(), nullptr);
        juce::PluginDescription d;
        p.GetPluginDescription (d);
        EXPECT_EQ (d.fileOrIdentifier, juce::String (c.name)) << "the file identifier is the processor's name";
        EXPECT_EQ (d.descriptiveName, "description");
        EXPECT_EQ (d.pluginFormatName, "NHX");
        host.api->SetHover (kSlot, 9);
        EXPECT_EQ (host.api->GetHintText(), "") << "parameters 0 to 9 of the slot are cleared";
        host.api->SetHover (kSlot, 10);
        EXPECT_EQ (host.api->GetHintText(), "named");
    }
}

// --- a hosted library module ---------------------------------------------------------------------

TEST_F (LibraryProcessor, HostsTheModuleLikeABuiltInOne)
{
    ASSERT_EQ (Open (TONVEXA_FIXTURE_GAIN, "{ gain : 0.25 }"), "");
    ASSERT_NE (processor->GetModule(), nullptr);
    EXPECT_TRUE (processor->IsLibraryOpen());
    // Entry 0 holds the library's create function and entry 1 its destroy function, which is null
    // when the library exports none. The entries from 2 up to kModule stay null, and kModule holds
    // the module pointer itself.
    EXPECT_NE (processor->table.entries[0], nullptr);
    EXPECT_NE (processor->table.entries[1], nullptr);
    EXPECT_EQ (processor->table.entries[ScriptedFunctionTable::kModule], processor->GetModule());
    for (int entry = 2; entry < ScriptedFunctionTable::kModule; ++entry)
        EXPECT_EQ (processor->table.entries[(size_t) entry], nullptr) << entry;
    EXPECT_EQ (processor->GetPluginKind(), 2) << "the module's own kind";
    auto log = Log();
    EXPECT_NE (log.find ("gain fixture: created in slot 7\n"), std::string::npos) << log;
    EXPECT_NE (log.find ("gain fixture: loaded gain 0.25\n"), std::string::npos) << log;
    EXPECT_FLOAT_EQ (host.Stored()[kSlot][kGain].levelA, 0.25f) << "the settings reached the module";

    // Audio and frames.
    processor->PrepareToRun (48000, 128);
    EXPECT_NE (Log().find ("gain fixture: prepared at 48000 Hz, 128\n"), std::string::npos);
    host.Live()[kSlot][kGain].StoreValue (0.25f);
    MonoBlock block (0.8f);
    DedoridFrame frame;
    EXPECT_EQ (processor->ProcessFrame (&frame), &frame);
    EXPECT_EQ (processor->ProcessAudio (block.block, &frame, nullptr), &frame);
    // At a live value of 0.25 the fixture halves the level, 0.8 to 0.4, so the factor is not the
    // parameter value itself. The block is changed in place.
    EXPECT_FLOAT_EQ (block.First(), 0.4f);
    EXPECT_FLOAT_EQ (block.Last(), 0.4f);
    EXPECT_EQ (processor->GetModule()->channelCount.load(), 1);
    EXPECT_EQ (processor->GetBlockCount(), 1);

    // Settings.
    ByteBuffer saved;
    ASSERT_TRUE (processor->Save (saved, nullptr, false));
    EXPECT_EQ (saved.ToIndentedString(), "gain : 0.25\n");
    Settings louder ("{ gain : 0.75 }");
    EXPECT_TRUE (processor->Load (louder.data));
    EXPECT_FLOAT_EQ (host.Stored()[kSlot][kGain].levelA, 0.75f);

    // Panel calls, on the drawing thread's side.
    processor->SetupPanel();
    EXPECT_NE (Log().find ("gain fixture: panel set up as libtonvexa_fixture_gain\n"), std::string::npos);
    TestRenderLoop loop;
    processor->Render (Sprite::FromSize (400, 200), Sprite::FromSize (400, 200), MouseState(), NoKeys(), loop);
    EXPECT_EQ (CountOccurrences (Log(), "gain fixture: knob drawn\n"), 1);
    EXPECT_EQ (processor->GetPanelLayout (4).width, 2.0f) << "the module base's layout";
}

// One block goes through before the counter exists, so that anything set up on first use is not
// counted. The next hundred blocks then have to pass without an allocation.
TEST_F (LibraryProcessor, ForwardingOnTheAudioThreadAllocatesNothing)
{
    ASSERT_EQ (Open (TONVEXA_FIXTURE_GAIN), "");
    processor->PrepareToRun (48000, 128);
    host.Live()[kSlot][kGain].StoreValue (0.5f);
    MonoBlock block (0.5f);
    DedoridFrame frame;
    processor->ProcessAudio (block.block, processor->ProcessFrame (&frame), nullptr); // first use
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        processor->ProcessAudio (block.block, processor->ProcessFrame (&frame), nullptr);
    EXPECT_EQ (counter.count(), 0u);
    // 1 + 100 = 101. A processor without a module keeps its count at 0, so this also shows that
    // the blocks were forwarded and not just passed through.
    EXPECT_EQ (processor->GetBlockCount(), 101);
}

// --- teardown --------------------------------------------------------------------------------------

// The library's destroy runs first, while the library is mapped and the API answers; the library
// is unloaded before the API goes. Were the API gone first, the library's unload report would call
// a destroyed API and end the test run.
TEST_F (LibraryProcessor, DestroyThenCloseThenTheApi)
{
    ASSERT_EQ (Open (TONVEXA_FIXTURE_GAIN), "");
    {
        // A second handle to the library that the processor has open. The dynamic linker maps a
        // file once and counts the handles, so the call below sets the watch in the very copy the
        // processor uses. The braces end this handle before the teardown; kept longer, it would
        // hold the library mapped and the unload line would not come.
        juce::DynamicLibrary own;
        ASSERT_TRUE (own.open (TONVEXA_FIXTURE_GAIN));
        using Watch = void (*) (ModuleAPI*);
        auto watch = reinterpret_cast<Watch> (own.getFunction ("FixtureWatchUnload"));
        ASSERT_NE (watch, nullptr);
        watch (&processor->api);
    }
    ASSERT_TRUE (IsMapped (TONVEXA_FIXTURE_GAIN)) << "the processor keeps its library open";
    Log();

    processor.reset();
    const auto log = Log();
    const auto destroy = log.find ("gain fixture: destroy, api slot 7\n");
    const auto destructor = log.find ("gain fixture: destructor\n");
    const auto unloaded = log.find ("gain fixture: library unloaded\n");
    // Presence is checked before order, because a missing line reads as npos, the largest value,
    // and would pass as the later one.
    ASSERT_NE (destroy, std::string::npos) << log;
    ASSERT_NE (destructor, std::string::npos) << log;
    ASSERT_NE (unloaded, std::string::npos) << log;
    EXPECT_LT (destroy, destructor) << log;
    EXPECT_LT (destructor, unloaded) << log;
    EXPECT_FALSE (IsMapped (TONVEXA_FIXTURE_GAIN));
}

// This library has a create export and no destroy, so the processor has to end the module itself,
// before it closes the library that holds the module's code. The count of exactly one catches both
// a module left over and one ended twice.
TEST_F (LibraryProcessor, WithoutDestroyTheModulesOwnDestructorRuns)
{
    ASSERT_EQ (Open (TONVEXA_FIXTURE_GAIN_CREATE_ONLY), "");
    ASSERT_NE (processor->GetModule(), nullptr);
    EXPECT_EQ (processor->table.entries[1], nullptr);
    Log();
    processor.reset();
    const auto log = Log();
    EXPECT_EQ (CountOccurrences (log, "gain fixture: destructor\n"), 1) << log;
    // The destructor line cannot match here: "destructor" and "destroy" part after their first
    // five letters.
    EXPECT_EQ (log.find ("destroy"), std::string::npos) << log;
    EXPECT_FALSE (IsMapped (TONVEXA_FIXTURE_GAIN_CREATE_ONLY));
}

// Destroy is called whenever it was found, also without a module: the library may have made
// other things.
TEST_F (LibraryProcessor, DestroyRunsWithNullWhenThereIsNoModule)
{
    struct Case
    {
        const char* path;
        const char* settings;
    };
    const Case cases[] = {
        { TONVEXA_FIXTURE_GAIN_NO_CREATE, "{}" },
        { TONVEXA_FIXTURE_GAIN, "{ create : null }" },
    };
    for (const auto& c : cases)
    {
        juce::DynamicLibrary own; // keeps the counter alive after the processor closed its handle
        ASSERT_TRUE (own.open (c.path));
        using Count = int (*)();
        auto destroyCalls = reinterpret_cast<Count> (own.getFunction ("FixtureDestroyCalls"));
        ASSERT_NE (destroyCalls, nullptr);
        // The counter lives in the library and need not be 0 here, so the difference is checked.
        // It spans Open and the reset: a destroy call in each of them would give before + 2 and
        // fail.
        const int before = destroyCalls();
        EXPECT_NE (Open (c.path, c.settings), "");
        EXPECT_EQ (processor->GetModule(), nullptr);
        processor.reset();
        EXPECT_EQ (destroyCalls(), before + 1) << c.path << " " << c.settings;
    }
}

// An exception that leaves a destructor normally ends the program, so the processor has to catch
// what the library's destroy throws, log it with the library's path and go on to close the
// library.
TEST_F (LibraryProcessor, AnExceptionFromDestroyIsLoggedAndTheTeardownGoesOn)
{
    ASSERT_EQ (Open (TONVEXA_FIXTURE_GAIN, "{ destroy : throw }"), "");
    Log();
    processor.reset();
    const auto log = Log();
    EXPECT_NE (log.find ("gain fixture: destructor\n"), std::string::npos) << log;
    EXPECT_NE (log.find (std::string ("Module library ") + TONVEXA_FIXTURE_GAIN
                         + ": DestroyMeridiaModule threw: the settings ask for a failure\n"),
               std::string::npos)
        << log;
    EXPECT_FALSE (IsMapped (TONVEXA_FIXTURE_GAIN)) << "the library is closed all the same";
}

// --- a processor without module ---------------------------------------------------------------------

struct FailureCase
{
    const char* label;
    const char* path;
    const char* settings;
    const char* cause; // a part of the answer of Open
};

// "@" stands for the data folder.
const FailureCase kFailures[] = {
    { "missing file", "/nonexistent/libmissing.so", "{}", "libmissing.so: cannot open shared object file" },
    { "not a library", "@/notalibrary.so", "{}", "notalibrary.so: " },
    { "no create export", TONVEXA_FIXTURE_GAIN_NO_CREATE, "{}", "no CreateMeridiaModule export" },
    { "create gives none", TONVEXA_FIXTURE_GAIN, "{ create : null }", "CreateMeridiaModule gave no module" },
    { "create throws", TONVEXA_FIXTURE_GAIN, "{ create : throw }",
      "CreateMeridiaModule threw: the settings ask for a failure" },
};

// Each row makes Open fail in its own way and then calls the processor as a host would. The
// answers have to be the processor's own, with audio left as it is and save and load refused. The
// calls without an answer, such as SetupPanel and Release, just have to return.
TEST_F (LibraryProcessor, WithoutModuleNothingReachesAModule)
{
    const auto folder = tonvexa::test::dataFolder().getFullPathName().toStdString();
    ASSERT_TRUE (tonvexa::test::dataFolder().getChildFile ("notalibrary.so").replaceWithText ("just text"));
    for (const auto& c : kFailures)
    {
        SCOPED_TRACE (c.label);
        std::string path = c.path;
        if (path[0] == '@')
            path = folder + path.substr (1);
        const auto cause = Open (path.c_str(), c.settings);
        EXPECT_NE (cause.find (c.cause), std::string::npos) << cause;
        ASSERT_EQ (processor->GetModule(), nullptr);

        MonoBlock block (0.8f);
        DedoridFrame frame;
        processor->PrepareToRun (44100, 128);
        EXPECT_TRUE (processor->prepared.load());
        // Without a module the two calls differ: the frame call gives null, the audio call hands
        // back the frame it was given. A caller that chains them, as the allocation test does,
        // then passes null on.
        EXPECT_EQ (processor->ProcessFrame (&frame), nullptr);
        EXPECT_EQ (processor->ProcessAudio (block.block, &frame, nullptr), &frame);
        EXPECT_FLOAT_EQ (block.First(), 0.8f);
        EXPECT_EQ (processor->GetBlockCount(), 0);
        EXPECT_EQ (processor->GetPluginKind(), 1);
        EXPECT_EQ (processor->GetCapabilities(), (std::array<bool, 4> {}));
        EXPECT_EQ (processor->GetPanelLayout (4).colourWord, 0xFF000000u);
        EXPECT_EQ (processor->TakeResource ("/x.wav"), "Invalid resource loaded");
        ByteBuffer out;
        EXPECT_FALSE (processor->Save (out, nullptr, false));
        Settings s ("{ gain : 0.5 }");
        EXPECT_FALSE (processor->Load (s.data));
        EXPECT_EQ (processor->LoadState ("abcd", 4), 0);
        EXPECT_EQ (processor->Reserved35(), 0);
        EXPECT_FALSE (processor->WantsView (true));
        processor->SetupPanel();
        TestRenderLoop loop;
        processor->Render (Sprite::FromSize (400, 200), Sprite::FromSize (400, 200), MouseState(), NoKeys(), loop);
        processor->Release();
        processor.reset();
    }
}

// --- what the library shares with the program ----------------------------------------------------

TEST (ModuleLibrary, NoteIdsComeFromTheProgramsOneCounter)
{
    juce::DynamicLibrary library;
    ASSERT_TRUE (library.open (TONVEXA_FIXTURE_GAIN));
    // Compares addresses, not values: two separate counters could hold the same number, but they
    // could not share an address.
    EXPECT_EQ (library.getFunction ("NoteIdCounter"), static_cast<void*> (&NoteIdCounter))
        << "the library is bound to the program's counter";
    using Take = int (*)();
    auto takeInLibrary = reinterpret_cast<Take> (library.getFunction ("FixtureTakeNoteId"));
    ASSERT_NE (takeInLibrary, nullptr);
    std::set<int> ids;
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_TRUE (ids.insert (takeInLibrary()).second);
        EXPECT_TRUE (ids.insert (TakeNoteId()).second);
    }
    // The ids were drawn in turn from both sides and are all different. 200 different whole
    // numbers whose smallest and largest lie 199 apart fill their range, as 5 to 204 would.
    EXPECT_EQ (*ids.rbegin() - *ids.begin(), 199) << "one sequence without gaps";
}

// Runs a tool and answers its standard output, line by line, each cut at the separator (blanks:
// runs of them count as one).
std::vector<juce::StringArray> ToolOutput (const juce::StringArray& command, const char* separator)
{
    juce::ChildProcess process;
    // A tool that cannot be started gives an empty table. The callers check for that first, so it
    // does not pass for a library without symbols.
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};
    // Read before waiting: a tool that fills the pipe blocks until someone reads, and waiting
    // first would run into the ten-second limit.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    juce::StringArray lines;
    lines.addLines (output);
    std::vector<juce::StringArray> table;
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, separator, "");
        // With blanks as the separator, a run of them leaves empty fields, which are dropped. With
        // "|" an empty field is a column without a value and has to stay, since the caller finds
        // the section by its position.
        if (juce::String (separator).trim().isEmpty())
            fields.removeEmptyStrings();
        table.push_back (fields);
    }
    return table;
}

// The module base must not keep process-wide state of its own: a library that links it would get
// a second copy. nm's System V form names each symbol's section; writable data (not the
// read-only-after-relocation tables) is refused, except the note-id counter, which the program
// and every library share as one unique symbol, and the panel controls' per-thread drag record:
// it is deliberately thread-local scratch (only the control under the pointer uses it in a
// frame), so a library keeping its own copy changes nothing.
TEST (ModuleLibrary, TheModuleBaseKeepsNoMutableGlobals)
{
    const auto table = ToolOutput ({ "nm", "--format=sysv", "--defined-only", TONVEXA_MODULE_BASE }, "|");
    ASSERT_FALSE (table.empty()) << "nm gave nothing";
    std::vector<std::string> writable;
    for (const auto& fields : table)
    {
        // Title and blank lines have fewer columns. A symbol row has seven, with the name first
        // and the section last, both padded with blanks.
        if (fields.size() < 7)
            continue;
        const auto name = fields[0].trim();
        const auto section = fields[6].trim();
        const bool data = section.startsWith (".data") || section.startsWith (".bss") || section.startsWith (".tdata")
                          || section.startsWith (".tbss");
        // DW.ref.* are the compiler's pointers to the exception-handling routine, set once by
        // the dynamic linker.
        const bool controlScratch = section.startsWith (".tbss") && name.startsWith ("_ZN25parameter_controls_detail");
        // Sections named .data.rel.ro begin with .data as well and so need their own exception.
        if (data && ! section.startsWith (".data.rel.ro") && name != "NoteIdCounter" && ! name.startsWith ("DW.ref.")
            && ! controlScratch)
            writable.push_back ((name + " in " + section).toStdString());
    }
    EXPECT_TRUE (writable.empty()) << ::testing::PrintToString (writable);
}

// Hidden visibility and the module library's version script: a library exports its entry points
// and the note-id counter, nothing of the module base or of the C++ library.
TEST (ModuleLibrary, ALibraryExportsOnlyItsEntryPoints)
{
    const auto table = ToolOutput ({ "nm", "-D", "--defined-only", TONVEXA_FIXTURE_GAIN }, " ");
    ASSERT_FALSE (table.empty()) << "nm gave nothing";
    // The sets are compared for equality, so a missing entry point fails like an extra one, and a
    // new export of the fixture has to be added here.
    const std::set<std::string> expected { "CreateMeridiaModule", "DestroyMeridiaModule", "NoteIdCounter",
                                           "FixtureDestroyCalls", "FixtureWatchUnload", "FixtureTakeNoteId" };
    std::set<std::string> exported;
    for (const auto& fields : table)
        if (fields.size() == 3)
            exported.insert (fields[2].toStdString());
    EXPECT_EQ (exported, expected);
}
} // namespace external_module_processor_tests
