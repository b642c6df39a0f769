/*
 * Exercises the object a host shell talks to, mostly through its public calls, and pins the exact
 * values it answers. Tests that need only names, logs, files or drawing answers build it with a
 * null first argument; those that look at transport, host block data, the player lock or
 * instrument settings take it from HostApiFixture, next to the engine and player it works on. The
 * start-up tests arrange the shared data folder before they construct the object and clean it up
 * afterwards, because that folder outlives each object. Log tests drain old text with ReadLog
 * first where exact output matters.
 */
#include <gtest/gtest.h>

#include "engine/ProcessorSlot.h"
#include "patch/ChainLayout.h"
#include "framework/DedoridQueue.h"
#include "framework/ParameterBlock.h"
#include "framework/RealtimeThread.h"
#include "patch/PatchParser.h"
#include "tests/HostApiFixture.h"
#include "tests/LogRing.h"
#include "tests/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace mother_module_api_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::ReadLog;

// The comparison is exact and minds case, so finding "kbm" below also proves that the upper-case
// script name was stored in lower case.
bool Has (const std::vector<std::string>& list, const std::string& item)
{
    return std::find (list.begin(), list.end(), item) != list.end();
}

// --- start-up --------------------------------------------------------------------------------

TEST (MotherModuleAPI, StartUpWritesReadmeOnceAndFillsHostInfo)
{
    const auto readme = tonvexa::test::dataFolder().getChildFile ("readme.txt");
    // The constructor writes the readme only when none is there, so a file left by an earlier run
    // would hide a failure to write it.
    readme.deleteFile();
    {
        MotherModuleAPI api (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_VST3);
        EXPECT_EQ (readme.loadFileAsString().toStdString(),
                   std::string (MotherModuleAPI::kReadmeText) + "\r\n");
        EXPECT_EQ (api.GetHostInfo()->productName, "Tonvexa 3");
        EXPECT_EQ (api.GetHostInfo()->version, "3.0.75");
        EXPECT_EQ (api.GetHostInfo()->hostKind, 3);
        EXPECT_FALSE (api.IsStandalone());
        EXPECT_FALSE (api.IsSandboxed());
        EXPECT_EQ (api.GetProductName(), "Tonvexa 3");
    }
    // The marker differs from the real text: if a second construction rewrote an existing readme,
    // a user's edits would be lost and this check would fail.
    readme.replaceWithText ("kept");
    MotherModuleAPI again (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (readme.loadFileAsString(), "kept");
    EXPECT_TRUE (again.IsStandalone());
    readme.deleteFile();
}

TEST (MotherModuleAPI, HostKindFollowsTheWrapper)
{
    using W = juce::AudioProcessor::WrapperType;
    // AAX and undefined wrappers both map to 0, so 0 cannot be used to tell those two apart.
    const std::pair<W, int> cases[] = { { W::wrapperType_VST, 2 },        { W::wrapperType_VST3, 3 },
                                        { W::wrapperType_AudioUnit, 4 },  { W::wrapperType_AudioUnitv3, 5 },
                                        { W::wrapperType_AAX, 0 },        { W::wrapperType_Standalone, 1 },
                                        { W::wrapperType_Undefined, 0 } };
    for (auto [wrapper, kind] : cases)
    {
        MotherModuleAPI api (nullptr, "Tonvexa 3", (int) wrapper);
        EXPECT_EQ (api.GetHostInfo()->hostKind, kind) << (int) wrapper;
    }
}

TEST (MotherModuleAPI, ImportExtensionsComeFromImportScripts)
{
    const auto lua = tonvexa::test::dataFolder().getChildFile ("Lua");
    ASSERT_TRUE (lua.getChildFile ("sub").createDirectory());
    // The part between "Import." and ".lua" becomes the extension, in lower case. The second
    // script sits in a subfolder to show that the search is recursive, and Other.lua must add
    // nothing.
    lua.getChildFile ("Import.KBM.lua").replaceWithText ("-- kbm");
    lua.getChildFile ("sub/Import.scl.lua").replaceWithText ("-- scl");
    lua.getChildFile ("Other.lua").replaceWithText ("-- not an importer");

    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    const auto& list = api.GetImportExtensions();
    // Two scripts give kbm and scl; sfz and exs are listed although this test writes no script for
    // them, which makes 4.
    EXPECT_EQ (list.size(), 4u);
    EXPECT_TRUE (Has (list, "sfz") && Has (list, "exs") && Has (list, "kbm") && Has (list, "scl"));

    struct Case { const char* text; bool importable; };
    // The part after the dot is looked up without regard to case. Text with no dot is looked up
    // whole, so "sfz" passes while "noextension" fails, and "sfz." fails because nothing follows
    // its dot.
    const Case cases[] = { { "Piano.SFZ", true },  { "sfz", true },        { "/x/y/bank.exs", true },
                           { "scale.kbm", true },  { "song.wav", false },   { "sfz.", false },
                           { "", false },          { "noextension", false } };
    for (const auto& c : cases)
        EXPECT_EQ (api.IsImportableFile (c.text), c.importable) << c.text;
    // Left in place, these scripts would add extensions to objects built by later tests.
    lua.deleteRecursively();
}

TEST (MotherModuleAPI, UnusableDataFolderLogsTheErrorAndImportsNothing)
{
    const auto readme = tonvexa::test::dataFolder().getChildFile ("readme.txt");
    readme.deleteRecursively();
    ASSERT_TRUE (readme.createDirectory()); // a non-empty folder where the readme should be
    // A plain delete can remove an empty folder, so the file inside keeps the path blocked for the
    // constructor.
    ASSERT_TRUE (readme.getChildFile ("blocker").replaceWithText ("x"));

    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    EXPECT_EQ (ReadLog (api), "Error: cannot access shared data folder!\n");
    // The failure empties the whole list, including sfz and exs, which otherwise need no script.
    EXPECT_TRUE (api.GetImportExtensions().empty());
    EXPECT_FALSE (api.IsImportableFile ("bank.sfz"));
    readme.deleteRecursively();
}

// --- notification, hints and names ----------------------------------------------------------

TEST (MotherModuleAPI, HintsNamesAndHover)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    // The name table covers slots 0 to 35 and parameters 0 to 19. The first three calls each miss
    // it by one step and must be ignored; the fourth fills its last cell.
    api.SetParameterName (36, 0, "slot 36");
    api.SetParameterName (0, 20, "parameter 20");
    api.SetParameterName (-1, 0, "negative");
    api.SetParameterName (35, 19, "Last");

    api.GetStyle()->tooltips = 1;
    api.SetHover (35, 19);
    EXPECT_EQ (api.GetHintText(), "Last");
    api.SetHover (36, 0);
    EXPECT_EQ (api.GetHintText(), ""); // out of the table: the hint text
    // No name was set for this cell, so parameter 0 falls back to a built-in text for the module
    // switch.
    api.SetHover (5, 0);
    EXPECT_EQ (api.GetHintText(), "Switch on/off the module");
    api.SetHover (32, 0);
    EXPECT_EQ (api.GetHintText(), "");  // only slots 0..31 name parameter 0

    // With tooltips off, hovering over a named parameter no longer replaces the text given to
    // SetHintText.
    api.GetStyle()->tooltips = 0;
    api.SetHintText ("plain hint", 0);
    api.SetHover (35, 19);
    EXPECT_EQ (api.GetHintText(), "plain hint");

    // Neither -9 is a real position, so the checks pass only if GetHover writes both values.
    int s = -9, p = -9;
    EXPECT_TRUE (api.GetHover (&s, &p));
    EXPECT_EQ (s, 35);
    EXPECT_EQ (p, 19);
    // The form with one argument takes a parameter and resets the slot to 0, so slot 35 from the
    // earlier hover must not survive.
    api.Hover (4);
    api.GetHover (&s, &p);
    EXPECT_EQ (s, 0);
    EXPECT_EQ (p, 4);
}

TEST (MotherModuleAPI, NotificationIsStickyUntilHoverClearsIt)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    api.GetStyle()->tooltips = 1;
    api.SetParameterName (3, 2, "Name");
    // One call feeds three places: the sticky hint, the notification waiting to be taken, and the
    // log. The checks below follow each of them.
    api.Notify ("Saved");
    // This cell has a name and tooltips are on, so "Name" would show here if the hint were not
    // sticky.
    api.SetHover (3, 2);
    EXPECT_EQ (api.GetHintText(), "Saved");
    api.SetHover (3, -1); // not slot 0: the sticky hint stays
    EXPECT_EQ (api.GetHintText(), "Saved");
    api.SetHover (0, -1);
    EXPECT_EQ (api.GetHintText(), "");
    // Clearing the hint does not consume the notification. Taking it does, so the second call
    // answers an empty string.
    EXPECT_EQ (api.TakeNotification(), "Saved");
    EXPECT_EQ (api.TakeNotification(), "");
    EXPECT_EQ (ReadLog (api), "Saved\n");
}

// --- log -----------------------------------------------------------------------------------

TEST (MotherModuleAPI, LogWritesOnlyForcedOrVerboseNonEmptyText)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    // Anything logged during construction has to go first, or the single-byte reads below would
    // meet it.
    ReadLog (api);
    // Empty text is dropped even when forced, so no bare newline reaches the reader.
    api.Log ("", true);
    api.Log ("x", false);
    char c = 0;
    EXPECT_FALSE (api.ReadLogByte (&c));
    api.Log ("x", true);
    EXPECT_TRUE (api.ReadLogByte (&c));
    EXPECT_EQ (c, 'x');
    EXPECT_TRUE (api.ReadLogByte (&c));
    EXPECT_EQ (c, '\n');
    EXPECT_FALSE (api.ReadLogByte (&c));

    api.SetVerboseLog (1);
    api.Log ("v", false);
    EXPECT_EQ (ReadLog (api), "v\n");
    // In verbose mode, setting the block index also logs the number as a line of its own.
    api.SetBlockIndex (42);
    EXPECT_EQ (ReadLog (api), "42\n");
}

// The audio thread logs without touching the ring's lock (a long line being copied by another
// thread would make it wait): its line waits in a queue of its own, which the console's reads
// and the controller's tick drain into the ring.
TEST (MotherModuleAPI, RealTimeThreadsLogThroughAQueueTheReaderDrains)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    ReadLog (api);
    {
        // The mark lasts as long as this object, so the inner block decides which Log calls count
        // as real-time.
        const RealtimeThreadScope audioThread;
        tonvexa::test::AllocationCounter counter;
        api.Log ("Tracking underrun 3 (128, 512,640)", true);
        // The verbose test also applies on this path: the read below must not contain this line.
        api.Log ("not forced", false);
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.waits(), 0u);
    }
    EXPECT_EQ (api.GetLogRing().NumReady(), 0) << "not in the ring before a drain";
    api.Log ("from the message thread", true);
    // The queued line was logged first and must come out first, although the two lines took
    // different routes. Reading also leaves the queue empty for the next block.
    EXPECT_EQ (ReadLog (api), "Tracking underrun 3 (128, 512,640)\nfrom the message thread\n");

    {
        const RealtimeThreadScope audioThread;
        // Nothing drains during the loop, so the first kLines calls fill the empty queue and
        // exactly the last 3 find no room.
        for (int i = 0; i < RealtimeLogQueue::kLines + 3; ++i)
            api.Log ("line", true);
    }
    EXPECT_EQ (api.GetDroppedRealtimeLines(), 3) << "a full queue drops the new line and counts it";
    // The return value is the number of lines moved, so the dropped ones are not in it.
    EXPECT_EQ (api.DrainRealtimeLog(), RealtimeLogQueue::kLines);
}

TEST (MotherModuleAPI, LogRingDropsTheOldestBytes)
{
    LogRing ring;
    // The ring holds at most kSize - 1 bytes, so this string fills it completely.
    std::string first (LogRing::kSize - 1, 'a');
    ring.Push (first.data(), first.size());
    ring.Push ("bc", 2);
    EXPECT_EQ (ring.NumReady(), LogRing::kSize - 1);
    std::string all;
    char c;
    while (ring.Read (c))
        all += c;
    EXPECT_EQ (all.size(), (size_t) LogRing::kSize - 1);
    // Two bytes "bc" push out the two oldest "a" bytes: the total stays the same and the newest
    // text is whole at the end.
    EXPECT_EQ (all.substr (all.size() - 3), "abc");
}

// Many writers and the console reader at once: every line arrives whole (no drops: the
// total stays below the ring's size), and logging never allocates.
TEST (MotherModuleAPI, LogRingKeepsLinesWholeWithManyWritersAndAReader)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    ReadLog (api);
    // Each line is 3 letters and a newline, so 4 * 2000 * 4 = 32000 bytes pass through. Raising
    // either number needs a ring that still holds the total, because the reader may lag behind.
    constexpr int writers = 4, lines = 2000;
    std::atomic<bool> done { false };
    // Only the reader thread touches this string until it is joined; the main thread appends to it
    // after that, so it needs no lock.
    std::string read;
    std::thread reader ([&] {
        char c;
        while (! done.load())
            if (api.ReadLogByte (&c))
                read += c;
    });
    std::vector<std::thread> threads;
    std::atomic<size_t> allocations { 0 };
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&api, &allocations, w] {
            const char text[] = { (char) ('A' + w), (char) ('A' + w), (char) ('A' + w), 0 };
            // Created inside the writer, so the cost of starting the thread is not counted.
            tonvexa::test::AllocationCounter counter;
            for (int i = 0; i < lines; ++i)
                api.Log (text, true);
            allocations += counter.count();
        });
    for (auto& t : threads)
        t.join();
    // Set after the writers have finished. The reader may stop with bytes still waiting, which the
    // ReadLog call after its join collects.
    done = true;
    reader.join();
    read += ReadLog (api);

    EXPECT_EQ (allocations.load(), 0u);
    // This has to stop the test on failure: the loop below reads i + 3 and relies on a length that
    // is a multiple of 4.
    ASSERT_EQ (read.size(), (size_t) writers * lines * 4);
    for (size_t i = 0; i < read.size(); i += 4)
    {
        const char a = read[i];
        ASSERT_TRUE (a >= 'A' && a < 'A' + writers && read[i + 1] == a && read[i + 2] == a && read[i + 3] == '\n')
            << "at " << i;
    }
}

// --- engine, transport, CPU ---------------------------------------------------------------

TEST (MotherModuleAPI, TransportWordsAndAudioSetup)
{
    HostApiFixture f;
    int rate = -1, block = -1;
    // The call answers false before preparation but still fills in a default block size.
    EXPECT_FALSE (f.api->GetAudioSetup (&rate, &block)); // not prepared yet
    EXPECT_EQ (block, 128);

    f.api->RequestTransport (2);
    EXPECT_EQ (f.engine->GetTransport().request.load(), 2);
    // Without the active flag the position is discarded and 0 is stored, so 1.5 shows up only
    // after the second call.
    f.api->SetScrub (1.5, false);
    EXPECT_EQ (f.engine->GetTransport().scrub.load(), 0.0);
    f.api->SetScrub (1.5, true);
    EXPECT_EQ (f.engine->GetTransport().scrub.load(), 1.5);
    f.api->SetBlockIndex (77);
    EXPECT_EQ (f.api->GetBlockIndex(), 77);
    // Compares addresses: callers must get the engine's own transport, since a copy would miss
    // later changes.
    EXPECT_EQ (f.api->GetTransport(), &f.engine->GetTransport());
    EXPECT_EQ (f.api->GetEngineWord(), 0) << "no patch step pending";
    f.engine->GetPatchStepRequests().PublishPending (-2);
    EXPECT_EQ (f.api->GetEngineWord(), -2) << "the step the MIDI control module counts";
    f.engine->GetPatchStepRequests().PublishPending (0);

    f.engine->GetHostBlockInfo().blockSize = 512;
    f.engine->GetHostBlockInfo().latencyEstimate = 256;
    int size = 0, latency = 0;
    // The latency is returned as well as the block size being written through the first pointer.
    EXPECT_EQ (f.api->GetHostLatency (&size, &latency), 256);
    EXPECT_EQ (size, 512);
    EXPECT_EQ (f.api->GetPlayerLock(), &f.player->GetPlayerLock());
}

TEST (MotherModuleAPI, CpuLoadSumsSlotCountersAndSurvivesAZeroInterval)
{
    HostApiFixture f;
    const int64_t t0 = juce::Time::getHighResolutionTicks();
    // The first call sets the start of the interval. Passing ticks in keeps the result independent
    // of how fast the test runs.
    f.api->GetCpuLoadAt (t0);
    const int64_t tenMs = juce::Time::getHighResolutionTicksPerSecond() / 100;
    f.api->GetSlotCpuCounter (3)->store (2.0f);
    f.api->GetSlotCpuCounter (35)->store (3.0f);
    // Slots 0 to 35 are summed: 2 + 3 = 5 ms of work in 10 ms gives 0.5. Slot 36 has a counter
    // too, but including it would give 10.5.
    f.api->GetSlotCpuCounter (36)->store (100.0f); // not summed
    const float load = f.api->GetCpuLoadAt (t0 + tenMs);
    EXPECT_NEAR (load, 0.5f, 1e-3f);
    // Reading the load resets the counters, so work is not counted again in the next interval.
    EXPECT_EQ (f.api->GetSlotCpuCounter (3)->load(), 0.0f);

    f.api->GetSlotCpuCounter (3)->store (1.0f);
    // With no time elapsed the previous load is returned, even though a counter holds new work.
    const float again = f.api->GetCpuLoadAt (t0 + tenMs); // same tick: no division by zero
    EXPECT_TRUE (std::isfinite (again));
    EXPECT_EQ (again, load);
    EXPECT_EQ (f.api->GetSlotCpuCounter (100), nullptr);
    EXPECT_EQ (f.api->GetSlotCpuCounter (-1), nullptr);
}

// --- instrument settings ---------------------------------------------------------------------

TEST (MotherModuleAPI, InstrumentSettingsStartValuesAndRanges)
{
    HostApiFixture f;
    auto& api = *f.api;
    EXPECT_EQ (api.GetInputGate(), 0.14f);
    EXPECT_EQ (api.GetInputDynamics(), 0.33f);
    EXPECT_EQ (api.GetInputSensitivity(), 0.5f);
    // Channels run downwards from 7 for string 0 to 2 for string 5.
    EXPECT_EQ (api.GetStringChannel (0), 7);
    EXPECT_EQ (api.GetStringChannel (5), 2);
    EXPECT_EQ (api.GetStringGate (3), 0.2f);

    // Bad gates are refused, not clamped, so the start value 0.2 remains. NaN needs its own case
    // because every ordered comparison with it is false, and a check written as "below 0 or above
    // 1" would let it through.
    api.SetStringGate (2, 1.5f);
    api.SetStringGate (2, -0.1f);
    api.SetStringGate (2, std::numeric_limits<float>::quiet_NaN());
    // Valid string indexes are 0 to 5; a write to 6 must not land in a neighbouring setting.
    api.SetStringGate (6, 0.5f);
    EXPECT_EQ (api.GetStringGate (2), 0.2f);
    api.SetStringGate (2, 0.0f);
    EXPECT_EQ (api.GetStringGate (2), 0.0f);

    api.SetStringChannel (1, 8);
    api.SetStringChannel (6, 1);
    EXPECT_EQ (api.GetStringChannel (1), 6);
    api.SetStringChannel (1, 0);
    EXPECT_EQ (api.GetStringChannel (1), 0);
    EXPECT_EQ (api.GetStringChannel (6), 0); // out of range reads answer 0

    const int before = api.GetStringNote (0);
    // 22 is one below the lowest accepted note, 23, so the old note stays.
    api.SetStringNote (0, 22);
    api.SetStringNote (6, 40);
    EXPECT_EQ (api.GetStringNote (0), before);
    api.SetStringNote (0, 87);
    EXPECT_EQ (api.GetStringNote (0), 87);
    for (int s = 0; s < 6; ++s)
        EXPECT_TRUE (api.GetStringNote (s) >= 23 && api.GetStringNote (s) <= 88);

    float picked[257];
    // The value -5 marks what the copy leaves alone: element 0 keeps it, while element 1 is
    // overwritten.
    std::fill (std::begin (picked), std::end (picked), -5.0f);
    api.CopyPickedInput (picked);
    EXPECT_EQ (picked[0], -5.0f);
    EXPECT_EQ (picked[1], 0.0f);
}

// --- drawing answers ---------------------------------------------------------------------

TEST (MotherModuleAPI, DrawingLeavesNoTraceAndTexturesAreNone)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", 0);
    EXPECT_EQ (api.CreateTexture (1), nullptr);
    EXPECT_EQ (api.NewTexture (2), nullptr);
    EXPECT_EQ (api.LoadTexture ("/nothing.png", 0, 1), nullptr);
    EXPECT_EQ (api.NewButtonTexture ("x", nullptr), nullptr);
    const Sprite sprite = Sprite::FromSize (10, 10);
    api.AddSprite (sprite);
    api.DrawTexture (sprite, nullptr, 0.0f, 0.0f);
    api.SetClip (0, 0, 5, 5);
    api.AddParameterSpot (1, 2, sprite);
    EXPECT_TRUE (api.GetSprites().empty());
    EXPECT_TRUE (api.GetParameterSpots().empty());
    uint32_t colour = 0;
    // The colour is not kept: the read below still gives opaque white.
    api.SetColour (0x80FF0000u);
    api.GetColour (&colour);
    EXPECT_EQ (colour, 0xFFFFFFFFu);
    int slot = -1;
    api.GetSlotIndex (&slot);
    EXPECT_EQ (slot, 0);

    Sprite view;
    api.GetViewSprite (&view);
    EXPECT_EQ (view.w, 1000.0f);
    EXPECT_EQ (view.h, 700.0f);
    EXPECT_EQ (api.GetPixelsPerInch(), 200.0f);
    EXPECT_EQ (api.GetUiStep(), 10);

    int id = 5;
    Sprite dragged;
    // With no drag set, the call answers false and leaves the caller's id untouched.
    EXPECT_FALSE (api.GetDragState (&id, &dragged));
    EXPECT_EQ (id, 5);
    Sprite textured = Sprite::FromSize (3, 4);
    // Borrows the object's address as a non-null texture pointer; code handling this sprite must
    // not dereference it.
    textured.texture = reinterpret_cast<Texture*> (&api);
    api.SetDragState (3333, textured);
    EXPECT_TRUE (api.GetDragState (&id, &dragged));
    EXPECT_EQ (id, 3333);
    EXPECT_EQ (dragged.h, 4.0f);

    EXPECT_EQ (api.AddShader ({ "void main(){}", nullptr }), 1); // entry 0 is the program's own
    EXPECT_EQ (api.GetShader (1).source, "void main(){}");
    // An index past the table answers an empty source, so callers need no range check of their
    // own.
    EXPECT_EQ (api.GetShader (9).source, "");
    EXPECT_NE (api.GetShader (0).owner, nullptr);

    auto queue = api.NewQueue (0);
    // A request for 0 channels is raised to 1.
    EXPECT_EQ (queue->channelCount, 1);
}
// --- preference value parsers --------------------------------------------------------------

TEST (MotherModuleAPI, PreferenceIntegerParsers)
{
    struct Case { const char* text; int value; };
    // Leading spaces and a sign are accepted, and reading stops at the first character that is not
    // a digit, so "12.75" gives 12. A number outside the int range gives 0 instead of the nearest
    // limit. The lowest int is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const Case cases[] = { { "42", 42 },          { "  -7", -7 },        { "12.75", 12 },
                           { "+3x", 3 },          { "abc", 0 },          { "", 0 },
                           { "2147483647", 2147483647 }, { "2147483648", 0 }, { "-2147483648", -2147483647 - 1 },
                           { "99999999999999999999", 0 } };
    for (const auto& c : cases)
    {
        PatchNode node ('#', c.text);
        EXPECT_EQ (PatchNode::IntValue (node), c.value) << c.text;
    }

    PatchNode gain ('s', "gain");
    EXPECT_EQ (PatchNode::IntValueAt (gain, -20, 20), 0); // no child: 0
    gain.AddChild (std::make_unique<PatchNode> ('#', "35"));
    // A single child is clamped to the range: 35 becomes 20, -35 becomes -20, and 5 with a minimum
    // of 10 becomes 10.
    EXPECT_EQ (PatchNode::IntValueAt (gain, -20, 20), 20);
    gain.children[0]->name = "-35";
    EXPECT_EQ (PatchNode::IntValueAt (gain, -20, 20), -20);
    gain.children[0]->name = "5";
    EXPECT_EQ (PatchNode::IntValueAt (gain, 10, 20), 10);
    gain.AddChild (std::make_unique<PatchNode> ('#', "6"));
    EXPECT_EQ (PatchNode::IntValueAt (gain, -20, 20), 0); // two children: 0
}
} // namespace mother_module_api_tests
