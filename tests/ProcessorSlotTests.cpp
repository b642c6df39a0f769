/*
 * Exercises the processor slot and the player's slot management: processing, loading, editor
 * windows, modulation links, the chain layout and the freeing of replaced objects. The ownership
 * tests share one path: a replaced processor or layout stays alive after the swap, and a later
 * sweep, run by the engine's Tick or the player's CollectGarbage, drops it on the calling thread.
 * Several tests therefore watch objects through weak pointers or counters and check them both
 * before and after the sweep. The threaded tests run real audio or loader threads against the test
 * thread and coordinate them with atomic flags, so the order of waits, stops and joins matters.
 */
#include "engine/BraskelWiring.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "tests/HostApiFixture.h"
#include "tests/SlotTestProcessors.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace processor_slot_tests
{
using tonvexa::test::CountingProcessor;
using tonvexa::test::EditorProcessor;
using tonvexa::test::TestWindow;
using tonvexa::test::UnusedApi;
using tonvexa::test::UnusedLoadData;

// Preparation happens inside Process on the first block, with that block's rate and sample count.
// Here that is 48000 and 64; the 50 following blocks of 128 samples at 44100 must not prepare the
// processor again.
TEST (ProcessorSlot, PreparesOnceWithTheFirstBlocksCount)
{
    ProcessorSlot slot;
    auto processor = std::make_shared<CountingProcessor>();
    slot.SetProcessor (processor);
    DedoridAudioBlock first (64);
    DedoridAudioBlock later (128);
    DedoridFrame frame;

    EXPECT_EQ (slot.Process (first, 0, 48000, &frame, nullptr), &frame) << "a null frame result passes the input on";
    for (int i = 0; i < 50; ++i)
        slot.Process (later, i, 44100, &frame, nullptr);
    ASSERT_EQ (processor->prepares.size(), 1u);
    EXPECT_EQ (processor->prepares[0], std::make_pair (48000, 64));
    EXPECT_TRUE (processor->prepared.load());
    // One first block plus 50 later ones give 51. The call without a frame further down must leave
    // this count unchanged.
    EXPECT_EQ (processor->frames, 51);

    EXPECT_EQ (slot.Process (later, 0, 44100, nullptr, nullptr), nullptr);
    EXPECT_EQ (processor->lastFrame, nullptr) << "without an input frame the processor gets none";
    EXPECT_EQ (processor->frames, 51);

    ProcessorSlot empty;
    // An empty slot returns null even though a frame was passed in. This differs from a processor
    // that returns null, where the input frame comes back.
    EXPECT_EQ (empty.Process (later, 0, 44100, &frame, nullptr), nullptr);
}

TEST (ProcessorSlot, RetiredProcessorIsReleasedOnceAndDestroyedOnTheMessageThread)
{
    // The engine is declared before the slot that holds a raw pointer to it, so it is destroyed
    // after the slot.
    DedoridEngine engine (nullptr);
    ProcessorSlot slot;
    slot.SetEngine (&engine);
    // A default thread id stands for no thread, so this value means "not destroyed yet" until the
    // processor's destructor writes to it. It lives outside the inner block because the
    // destruction is expected only at the Tick after that block.
    std::atomic<std::thread::id> destroyedOn;
    int releases = 0;
    {
        auto processor = std::make_shared<CountingProcessor>();
        processor->destroyedOn = &destroyedOn;
        slot.SetProcessor (processor);
        // The test gives up its own reference, so that from here on the lifetime depends on the
        // slot, the engine's list and whatever a running block holds.
        processor.reset();

        // The audio thread runs blocks while the slot is emptied on this thread.
        std::atomic<bool> stop { false };
        std::thread audio ([&] {
            DedoridAudioBlock block (128);
            DedoridFrame frame;
            while (! stop.load())
                slot.Process (block, 0, 44100, &frame, nullptr);
        });
        // Gives the audio thread time to run blocks with the processor in place, so that emptying
        // the slot can overlap with a block.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        // A temporary reference, needed to pass the same processor to Attach and to read its
        // release count after the slot has let go of it.
        auto kept = slot.GetProcessor();
        slot.SetProcessor (nullptr);
        ProcessorSlot::Attach (&engine, kept); // already listed: not released again
        // The count is copied out because the processor is gone by the time it is compared, after
        // the block ends.
        releases = static_cast<CountingProcessor*> (kept.get())->releases;
        kept.reset();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        stop = true;
        audio.join();
        // The audio thread has ended, the slot is empty and both local references are gone, so
        // only the engine's list can still own the processor at this point.
        EXPECT_EQ (destroyedOn.load(), std::thread::id()) << "the engine's list keeps it alive";
    }
    EXPECT_EQ (releases, 1);
    EXPECT_EQ (engine.GetNumListedProcessors(), 1);
    // Tick drops the list's reference, which is the last one, so the destructor runs here on the
    // test's own thread.
    engine.Tick();
    EXPECT_EQ (engine.GetNumListedProcessors(), 0);
    EXPECT_EQ (destroyedOn.load(), std::this_thread::get_id());
}

// Checks the order in which Load picks its message: the factory's own error comes first, then the
// identifier, then the name, then a general text. An empty result means success. In the Identifier
// case both "Fuzz2" and "Fuzz" are given and the text uses "Fuzz2".
TEST (ProcessorSlot, LoadGivesTheFactorysOutcome)
{
    struct Case
    {
        const char* name;
        bool creates;
        const char* error;
        const char* identifier;
        const char* pluginName;
        const char* expected;
    };
    const Case cases[] = {
        { "Created", true, "", "Chorus", "Chorus", "" },
        { "FactoryError", false, "Could not load plugin: x.vst3", "x.vst3", "X", "Could not load plugin: x.vst3" },
        { "Identifier", false, "", "Fuzz2", "Fuzz", "Plugin Fuzz2 could not be loaded" },
        { "NameOnly", false, "", "", "Fuzz", "Plugin Fuzz could not be loaded" },
        { "Nothing", false, "", "", "", "Plugin could not be loaded" },
    };
    DedoridEngine engine (nullptr);
    ProcessorSlot slot;
    slot.SetEngine (&engine);
    auto previous = std::make_shared<CountingProcessor>();
    for (const auto& c : cases)
    {
        // Put back for each case, because the "Created" case replaces the processor and the later
        // cases must start from a known one to show that a failed load keeps it.
        slot.SetProcessor (previous);
        bool loadingDuringCall = false;
        ProcessorSlot::SetFactory ([&] (ModuleAPI&, DedoridEngine&, const juce::PluginDescription&, const LoadData&,
                                        PluginHostID, juce::String& error) -> VSTHostProcessor* {
            // Samples the flag from inside the factory, the one moment when it must be set. After
            // Load returns it has to be false again, on failure as well as on success.
            loadingDuringCall = slot.loading.load();
            error = c.error;
            return c.creates ? new CountingProcessor() : nullptr;
        });
        juce::PluginDescription description;
        description.fileOrIdentifier = c.identifier;
        description.name = c.pluginName;
        EXPECT_EQ (slot.Load (UnusedApi(), engine, description, UnusedLoadData(), 4), c.expected)
            << c.name;
        EXPECT_TRUE (loadingDuringCall) << c.name;
        EXPECT_FALSE (slot.loading.load()) << c.name;
        EXPECT_EQ (slot.GetProcessor() == previous, ! c.creates) << c.name << ": a failed load keeps the processor";
    }
    // The factory belongs to the class and not to one slot, and the lambda set above captures
    // locals by reference. Clearing it keeps a later load from calling into variables that no
    // longer exist.
    ProcessorSlot::SetFactory ({});
}

// LoadState reports through its text, where an empty string means the state was accepted. A
// missing processor and a processor that refuses the data give different messages.
TEST (ProcessorSlot, LoadStateTexts)
{
    ProcessorSlot slot;
    const auto& data = UnusedLoadData();
    EXPECT_EQ (slot.LoadState (data), "No plugin for loading state");
    auto processor = std::make_shared<CountingProcessor>();
    slot.SetProcessor (processor);
    EXPECT_EQ (slot.LoadState (data), "");
    processor->accepts = false;
    EXPECT_EQ (slot.LoadState (data), "Could not load plugin state");
}

TEST (ProcessorSlot, ShowEditorMakesOneWindowThroughTheFactory)
{
    // Windows need JUCE's GUI set up. It is declared before the slot so that it is torn down after
    // the slot and any window the slot still owns.
    const juce::ScopedJuceInitialiser_GUI gui;
    ProcessorSlot slot;
    int made = 0;
    // Counting the calls shows whether ShowEditor got as far as making a window. It must check for
    // a processor and for an editor before it asks the factory.
    const ProcessorSlot::WindowFactory factory = [&] (ProcessorSlot& s, float, bool, bool) {
        ++made;
        return std::make_unique<TestWindow> (s);
    };
    slot.ShowEditor (0.0f, false, false, factory);
    EXPECT_EQ (made, 0) << "an empty slot shows nothing";

    auto processor = std::make_shared<EditorProcessor>();
    processor->hasEditor = false;
    slot.SetProcessor (processor);
    slot.ShowEditor (0.0f, false, false, factory);
    EXPECT_EQ (made, 0) << "a processor without an editor shows nothing";

    processor->hasEditor = true;
    slot.ShowEditor (0.0f, false, false, factory);
    ASSERT_EQ (made, 1);
    // The slot hands back a more general window type; the cast reaches the counter that TestWindow
    // adds. The null check that follows has to stop the test, since the pointer is used below.
    auto* window = dynamic_cast<TestWindow*> (slot.GetEditorWindow());
    ASSERT_NE (window, nullptr);

    // The window exists but is hidden: nothing happens.
    slot.ShowEditor (0.0f, false, false, factory);
    EXPECT_EQ (made, 1);
    EXPECT_EQ (window->fronts, 0);

    // Closing writes the position back and forgets the window.
    slot.CloseEditorWindow();
    EXPECT_EQ (slot.GetEditorWindow(), nullptr);
    EXPECT_EQ (slot.windowX, 333);
    EXPECT_EQ (slot.windowY, 444);
}

// The player's slot management: windows, emptying slots, links and moves in the layout.
class SlotManagement : public ::testing::Test
{
protected:
    // The player keeps a raw pointer to the engine. Members are destroyed in reverse order of
    // declaration, so the engine has to stay above the player.
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    std::shared_ptr<DedoridPlayer> player = std::make_shared<DedoridPlayer> (nullptr, engine.get(), 0);
};

TEST_F (SlotManagement, CloseAllPluginWindowsDeletesEveryWindow)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    // Two slots far apart, so that closing only the first window found, or only a low range of
    // slots, would fail.
    for (int n : { 3, 40 })
    {
        player->GetSlot (n).SetProcessor (std::make_shared<EditorProcessor>());
        player->GetSlot (n).ShowEditor (0.0f, false, false,
                                        [] (ProcessorSlot& s, float, bool, bool) { return std::make_unique<TestWindow> (s); });
        ASSERT_NE (player->GetSlot (n).GetEditorWindow(), nullptr);
    }
    player->CloseAllPluginWindows();
    EXPECT_EQ (player->GetSlot (3).GetEditorWindow(), nullptr);
    EXPECT_EQ (player->GetSlot (40).GetEditorWindow(), nullptr);
}

// Slots 5 and 60 link into slot 3 and slot 6 links into slot 4. Emptying slot 3 must turn the
// first two links into scalar nodes without a target and leave the third alone. It must also clear
// the slot's own nodes, its record and its processor.
TEST_F (SlotManagement, EmptyingASlotResetsLinksIntoItOnly)
{
    auto& stored = player->GetStoredBank();
    // Stores a link from node i of slot s to node ti of slot ts. The target is given twice, as a
    // pointer into the stored bank and as slot and parameter numbers, and the two have to agree.
    const auto link = [&] (int s, int i, int ts, int ti) {
        ModulationNode node;
        node.Init (ModulationNode::Link);
        node.linkTarget = &stored[ts][ti];
        node.linkSlot = ts;
        node.linkParameter = ti;
        ASSERT_TRUE (ReplaceStoredNode (*player, s, i, node));
    };
    link (5, 2, 3, 7);
    link (60, 0, 3, 0);
    link (6, 1, 4, 7);
    // A level other than the default, so that the reset of the slot's own nodes can be seen.
    stored[3][7].levelA = 0.6f;

    auto processor = std::make_shared<CountingProcessor>();
    player->GetSlot (3).SetProcessor (processor);
    auto& record = player->GetSlotRecord (3);
    // Each record field gets a value that differs from what is expected after the reset; a field
    // the reset forgets would otherwise go unnoticed.
    record.slot = 3;
    record.moduleId = 3400;
    record.loadName = "JX10";
    record.instrumentFlag = true;
    record.pluginFlag = true;
    record.panelLayout.width = 3.0f;

    player->ResetSlotParameters (3, true);

    EXPECT_EQ (stored[3][7].levelA, 0.0f);
    EXPECT_EQ (stored[5][2].type, ModulationNode::Scalar);
    EXPECT_EQ (stored[5][2].linkTarget, nullptr);
    EXPECT_EQ (stored[60][0].type, ModulationNode::Scalar);
    EXPECT_EQ (stored[6][1].type, ModulationNode::Link) << "a link into another slot stays";
    EXPECT_EQ (stored[6][1].linkTarget, &stored[4][7]);

    EXPECT_EQ (record.moduleId.load(), 0);
    EXPECT_EQ (record.slot.load(), 0);
    EXPECT_TRUE (record.loadName.empty());
    EXPECT_FALSE (record.instrumentFlag);
    EXPECT_FALSE (record.pluginFlag);
    EXPECT_EQ (record.panelLayout.width, 0.0f);
    EXPECT_EQ (record.panelLayout.KindByte(), 255);
    EXPECT_EQ (record.panelLayout.flags, 0u);
    EXPECT_FALSE (player->GetSlot (3).HasProcessor());
    // The local reference keeps the processor alive after the slot dropped it, so its count can
    // still be read. Emptying the slot must release it exactly once.
    EXPECT_EQ (processor->releases, 1);
}

// Emptying several slots at once leaves the same bank, records and slots as emptying them one
// after the other: links from kept slots into emptied ones go back to the default node, links
// into kept slots stay, whatever the emptied slots held is gone.
TEST (SlotManagementMany, EmptyingSlotsAtOnceMatchesOneAfterTheOther)
{
    struct Case
    {
        const char* what;
        std::vector<int> emptied;
    };
    // Slot 32 is left out here and is not in the other two lists either, so it is the slot whose
    // links and levels are followed through all three cases.
    std::vector<int> allButOne;
    for (int n = 0; n < DedoridPlayer::kSlotCount; ++n)
        if (n != 32)
            allButOne.push_back (n);
    const Case cases[] = {
        { "one slot", { 3 } },
        { "a few slots, links between them", { 3, 4, 60 } },
        { "every slot but one, as a new patch does", allButOne },
    };

    struct Link
    {
        int slot, index, targetSlot, targetIndex;
    };
    // The links cover each direction: from a kept slot into an emptied one, between emptied slots,
    // into a kept slot and inside slot 32. Slots 3 and 60 point at each other, yet this is no
    // loop: 60/0 leads to 3/0 and 3/3 leads to 60/5, and neither target is itself a link.
    const Link links[] = { { 5, 2, 3, 7 }, { 60, 0, 3, 0 }, { 6, 1, 4, 7 }, { 32, 4, 3, 1 },
                           { 32, 5, 32, 9 }, { 32, 6, 40, 0 }, { 40, 1, 32, 2 }, { 3, 3, 60, 5 } };

    // One independent engine and player per way of emptying, so that neither run can affect the
    // other. The processors are also kept here so that their release counts can be read after the
    // slots let go of them.
    struct Setup
    {
        std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
        std::shared_ptr<DedoridPlayer> player = std::make_shared<DedoridPlayer> (nullptr, engine.get(), 0);
        std::vector<std::shared_ptr<CountingProcessor>> processors;
    };
    const auto prepare = [&] (Setup& setup, const std::vector<int>& emptied) {
        auto& stored = setup.player->GetStoredBank();
        for (const auto& l : links)
        {
            ModulationNode node;
            node.Init (ModulationNode::Link);
            node.linkTarget = &stored[l.targetSlot][l.targetIndex];
            node.linkSlot = l.targetSlot;
            node.linkParameter = l.targetIndex;
            ASSERT_TRUE (ReplaceStoredNode (*setup.player, l.slot, l.index, node));
        }
        // Node 8 is neither the source nor the target of a link above, so these levels show what
        // happens to plain values. Slot 32, for example, gets 0.32.
        for (int s : { 3, 32, 40, 60 })
            stored[s][8].levelA = 0.01f * (float) s;
        // Gives every slot to be emptied a processor and a module id of its own, such as 1003 for
        // slot 3, so that there is something to remove.
        for (int n : emptied)
        {
            setup.processors.push_back (std::make_shared<CountingProcessor>());
            setup.player->GetSlot (n).SetProcessor (setup.processors.back());
            setup.player->GetSlotRecord (n).moduleId = 1000 + n;
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Setup oneByOne;
        Setup atOnce;
        prepare (oneByOne, c.emptied);
        prepare (atOnce, c.emptied);

        for (int n : c.emptied)
            oneByOne.player->ResetSlotParameters (n, true);
        std::bitset<DedoridPlayer::kSlotCount> which;
        for (int n : c.emptied)
            which.set ((size_t) n);
        // Both setups started out equal; this one empties the whole set in a single call, and the
        // comparison below requires the same bank as the calls made one by one.
        atOnce.player->ResetSlotsParameters (which);

        auto& a = oneByOne.player->GetStoredBank();
        auto& b = atOnce.player->GetStoredBank();
        // The two banks lie at different addresses, so their link pointers can't be compared
        // directly. Each target is turned into its distance from the first node of its own bank,
        // with -1 for no target.
        const auto offset = [] (const ParameterBank& bank, const ModulationNode* node) {
            return node == nullptr ? std::ptrdiff_t (-1) : node - &bank[0][0];
        };
        int differing = 0;
        for (int s = 0; s < DedoridPlayer::kSlotCount; ++s)
            for (int i = 0; i < ParameterBlock::kNodeCount; ++i)
                if (a[s][i].type != b[s][i].type || a[s][i].levelA != b[s][i].levelA
                    || offset (a, a[s][i].linkTarget) != offset (b, b[s][i].linkTarget))
                    ++differing;
        EXPECT_EQ (differing, 0);

        // With slots 3, 4 and 60 emptied, 32/4 becomes scalar because it pointed into slot 3,
        // while 32/5 and 32/6 stay links. With every slot but 32 emptied, 32/6 becomes scalar too,
        // since slot 40 is gone, and only 32/5 remains a link.
        const bool keeps32 = ! which.test (32);
        EXPECT_EQ (b[32][4].type, keeps32 && ! which.test (3) ? ModulationNode::Link : ModulationNode::Scalar);
        EXPECT_EQ (b[32][5].type, keeps32 ? ModulationNode::Link : ModulationNode::Scalar) << "a link inside a kept slot";
        EXPECT_EQ (b[32][6].type, keeps32 && ! which.test (40) ? ModulationNode::Link : ModulationNode::Scalar);
        // The exact comparison holds: 0.01f times 32 is a multiplication by a power of two, which
        // changes only the exponent and gives the same float as 0.32f.
        EXPECT_EQ (b[32][8].levelA, keeps32 ? 0.32f : 0.0f);
        // Every node of an emptied block is the default node again, field by field.
        const ModulationNode fresh;
        const auto isFresh = [&fresh] (const ModulationNode& node) {
            return node.type == fresh.type && node.linkTarget == nullptr && node.linkSlot == fresh.linkSlot
                   && node.linkParameter == fresh.linkParameter && node.levelA == fresh.levelA
                   && node.time1 == fresh.time1 && node.levelB == fresh.levelB && node.time2 == fresh.time2
                   && node.levelC == fresh.levelC && node.time3 == fresh.time3 && node.levelD == fresh.levelD
                   && std::all_of (std::begin (node.inputs), std::end (node.inputs),
                                   [] (const ModulationNode* in) { return in == nullptr; })
                   && node.table == nullptr && node.source == nullptr && node.period == fresh.period
                   && node.mode == fresh.mode;
        };
        // Counts the nodes that are not back to default over all emptied slots, so that a failure
        // gives one number instead of a message per node.
        int changedNodes = 0;
        for (int n : c.emptied)
        {
            EXPECT_FALSE (atOnce.player->GetSlot (n).HasProcessor());
            EXPECT_EQ (atOnce.player->GetSlotRecord (n).moduleId.load(), 0);
            changedNodes += (int) std::count_if (std::begin (b[n].nodes), std::end (b[n].nodes),
                                                 [&] (const ModulationNode& node) { return ! isFresh (node); });
        }
        EXPECT_EQ (changedNodes, 0);
        for (const auto& processor : atOnce.processors)
            EXPECT_EQ (processor->releases, 1);
    }
}

// After 5/2 links to 6/1, a link from 6/1 back to 5/2 would close a loop and is refused. A refusal
// must leave the stored node as it was, here a scalar with level 0.3. A node that links to itself
// is the shortest loop and is refused as well.
TEST_F (SlotManagement, ReplaceStoredNodeRefusesLoops)
{
    auto& stored = player->GetStoredBank();
    ModulationNode toB;
    toB.Init (ModulationNode::Link);
    toB.linkTarget = &stored[6][1];
    ASSERT_TRUE (ReplaceStoredNode (*player, 5, 2, toB));

    ModulationNode toA;
    toA.Init (ModulationNode::Link);
    toA.linkTarget = &stored[5][2];
    stored[6][1].levelA = 0.3f;
    EXPECT_FALSE (ReplaceStoredNode (*player, 6, 1, toA));
    EXPECT_EQ (stored[6][1].type, ModulationNode::Scalar);
    EXPECT_EQ (stored[6][1].levelA, 0.3f);

    ModulationNode self;
    self.Init (ModulationNode::Link);
    self.linkTarget = &stored[7][0];
    EXPECT_FALSE (ReplaceStoredNode (*player, 7, 0, self));
}

// Each move publishes a new layout and leaves the earlier tree unchanged. The test therefore
// fetches the layout again after a move, both to check the result and to take the next target from
// the current tree.
TEST_F (SlotManagement, MovingModulesInTheChainLayout)
{
    // Root: [tracker 10, [20, 21], [30, 0]]; modules 20, 21 and 30 live in slots 5, 6 and 26.
    ChainLayout root;
    root.SetChild (0, 10);
    auto& chain = root.InsertChild (1);
    chain.SetChild (0, 20);
    chain.SetChild (1, 21);
    auto& mixer = root.InsertChild (2);
    mixer.SetChild (0, 30);
    mixer.SetChild (1, 0);
    player->SetChainLayout (root);
    const std::pair<int, int> modules[] = { { 5, 20 }, { 6, 21 }, { 26, 30 } };
    for (auto [slot, id] : modules)
    {
        player->GetSlot (slot).SetProcessor (std::make_shared<CountingProcessor>());
        // The record ties a module id to its slot. AssignSlotPosition is given only an id, so
        // without these entries it could not tell which slot to empty.
        player->GetSlotRecord (slot).moduleId = id;
        player->GetSlotRecord (slot).slot = slot;
    }

    // Onto an empty place: no slot is emptied.
    auto layout = player->GetChainLayout();
    EXPECT_TRUE (player->AssignSlotPosition (20, &layout->GetChild (2).GetChild (1)));
    layout = player->GetChainLayout();
    EXPECT_EQ (layout->GetChild (1).GetChild (0).moduleId, 0);
    EXPECT_EQ (layout->GetChild (2).GetChild (1).moduleId, 20);
    for (auto [slot, id] : modules)
        EXPECT_TRUE (player->GetSlot (slot).HasProcessor()) << slot;

    // Onto another module: that module's slot is emptied.
    EXPECT_TRUE (player->AssignSlotPosition (21, &layout->GetChild (2).GetChild (0)));
    layout = player->GetChainLayout();
    EXPECT_EQ (layout->GetChild (2).GetChild (0).moduleId, 21);
    EXPECT_EQ (layout->GetChild (1).GetChild (1).moduleId, 0);
    EXPECT_FALSE (player->GetSlot (26).HasProcessor());
    EXPECT_EQ (player->GetSlotRecord (26).moduleId.load(), 0);
    // Module 21 only changed its place, so its slot 6 keeps the processor; the slot emptied is 26,
    // whose module 30 was displaced.
    EXPECT_TRUE (player->GetSlot (6).HasProcessor());

    // Without a target: the module leaves the layout and its slot is emptied.
    EXPECT_TRUE (player->AssignSlotPosition (20, nullptr));
    layout = player->GetChainLayout();
    // Module 20 had moved to this place in the first step. The layout now holds 10 and 21, with
    // the other places empty.
    EXPECT_EQ (layout->GetChild (2).GetChild (1).moduleId, 0);
    EXPECT_FALSE (player->GetSlot (5).HasProcessor());

    // An id no record holds changes only the layout.
    EXPECT_TRUE (player->AssignSlotPosition (99, nullptr));
    EXPECT_TRUE (player->GetSlot (6).HasProcessor());

    // A member index past the chain's end: the member is made in the published copy, the tree
    // that was walked before stays as it was.
    layout = player->GetChainLayout();
    EXPECT_TRUE (player->AssignSlotPosition (21, &layout->GetChild (1), 4));
    EXPECT_EQ (layout->GetChild (1).GetNumChildren(), 2);
    auto grown = player->GetChainLayout();
    // Index 4 in a chain of two members means that members 2, 3 and 4 are created, which makes
    // five; those in between stay empty with id 0. The check stops the test on a shorter chain,
    // because the next lines read members 4 and 3.
    ASSERT_EQ (grown->GetChild (1).GetNumChildren(), 5);
    EXPECT_EQ (grown->GetChild (1).GetChild (4).moduleId, 21);
    EXPECT_EQ (grown->GetChild (1).GetChild (3).moduleId, 0);
    EXPECT_EQ (grown->GetChild (2).GetChild (0).moduleId, 0) << "its old place is empty";
    // An index at the limit moves nothing.
    EXPECT_TRUE (player->AssignSlotPosition (21, &grown->GetChild (1), DedoridPlayer::kMaxMemberIndex));
    // Compares the pointers, not the contents: a refused index must not publish even an equal
    // copy. The call still returns true.
    EXPECT_EQ (player->GetChainLayout(), grown);
}

TEST_F (SlotManagement, ReplacedLayoutsOutliveTheirReaders)
{
    ChainLayout first;
    first.SetChild (0, 11);
    player->SetChainLayout (first);
    // A weak pointer shows when the layout is freed without keeping it alive itself.
    std::weak_ptr<const ChainLayout> watched = player->GetChainLayout();
    auto reader = player->GetChainLayout(); // an audio block in progress

    ChainLayout second;
    second.SetChild (0, 12);
    player->SetChainLayout (second);
    reader.reset(); // the reader's release is not the last one
    // The layout has been replaced and its reader is gone, yet it still exists, so the player must
    // be holding it until the sweep.
    EXPECT_FALSE (watched.expired());
    player->CollectGarbage();
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (player->GetChainLayout()->GetChild (0).moduleId, 12);
}

TEST_F (SlotManagement, TheSweepNeverWaitsForAPatchLoad)
{
    ChainLayout first;
    first.SetChild (0, 11);
    player->SetChainLayout (first);
    std::weak_ptr<const ChainLayout> watched = player->GetChainLayout();
    ChainLayout second;
    second.SetChild (0, 12);
    player->SetChainLayout (second);

    // A patch load holds the player lock for its whole run (and may wait for the message
    // thread meanwhile).
    std::atomic<bool> locked { false };
    std::atomic<bool> release { false };
    // A separate thread has to hold the lock, because a JUCE critical section can be entered again
    // by the thread that already owns it and would then not block the sweep.
    std::thread loader ([&] {
        const juce::ScopedLock lock (player->GetPlayerLock());
        locked = true;
        while (! release.load())
            std::this_thread::yield();
    });
    // The sweep may start only when the lock is really held; otherwise it could run first and
    // prove nothing.
    while (! locked.load())
        std::this_thread::yield();
    std::atomic<bool> swept { false };
    // The sweep runs on its own thread so that one that waits for the lock shows up as a passed
    // deadline instead of hanging the test.
    std::thread message ([&] {
        player->CollectGarbage();
        swept = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit;
    while (! swept.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (swept.load()) << "the message thread waited for the patch load";
    // Has to be checked before the loader is released, while the lock still keeps the sweep from
    // freeing anything.
    EXPECT_FALSE (watched.expired()) << "the sweep is skipped while the load holds the lock";
    // Released before the joins: the loader spins until this is set, and a sweep stuck on the lock
    // could not finish either.
    release = true;
    loader.join();
    message.join();

    player->CollectGarbage();
    EXPECT_TRUE (watched.expired()) << "the next sweep catches up";
}
} // namespace processor_slot_tests

namespace processor_slot_tests
{
// Destructions of the objects below, counted by thread: the audio thread registers its id before
// its first block.
struct DestructionWitness
{
    std::atomic<std::thread::id> audioThread;
    std::atomic<int> onAudio { 0 };
    std::atomic<int> elsewhere { 0 };
    std::atomic<int> runs { 0 }; // blocks the witnessed modules ran

    // Called from the destructors of the witnessed objects, so it sorts each destruction by the
    // thread that dropped the last reference. Until the audio thread has registered its id,
    // destructions count as elsewhere.
    void Count() noexcept
    {
        if (std::this_thread::get_id() == audioThread.load())
            ++onAudio;
        else
            ++elsewhere;
    }
};

// Passes its frame through unchanged and counts the blocks it ran, which proves that the layout
// really reached the modules. Its destructor reports the thread it is freed on.
class WitnessedProcessor : public tonvexa::test::TestProcessor
{
public:
    explicit WitnessedProcessor (DestructionWitness& w) : witness (w) {}
    ~WitnessedProcessor() override { witness.Count(); }
    DedoridFrame* ProcessAudio (DedoridAudioBlock&, DedoridFrame* frame, ChainContext*) noexcept override
    {
        witness.runs.fetch_add (1, std::memory_order_relaxed);
        return frame;
    }
    DestructionWitness& witness;
};

// Stands in as the output processing, the third kind of object replaced during the run, and
// reports its destruction in the same way.
class WitnessedWiring : public BraskelWiring
{
public:
    WitnessedWiring (ModuleAPI* api, DestructionWitness& w) : BraskelWiring (api), witness (w) {}
    ~WitnessedWiring() override { witness.Count(); }
    DestructionWitness& witness;
};

// A patch load in a host: the audio thread runs blocks while the message thread replaces the
// chain layout, the modules in two slots and the output processing, and the controller's tick
// sweeps what was replaced. Nothing is freed on the audio thread, and once the audio thread is
// done every replaced object is freed by the sweep.
TEST (ProcessorSlot, PatchChangesWhileBlocksRunFreeNothingOnTheAudioThread)
{
    tonvexa::test::HostApiFixture host;
    DedoridPlayer& player = *host.player;
    DestructionWitness witness;
    host.engine->Prepare (48000);
    player.SetOutputProcessing (std::make_unique<WitnessedWiring> (host.api.get(), witness));
    player.SetPreparedFlag (true);
    const int slots[] = { 5, 6 };
    for (int slot : slots)
    {
        // Slots 5 and 6 get the ids 3338 and 3339, the same ids the two layouts below use to name
        // their modules.
        player.GetSlotRecord (slot).moduleId = 3333 + slot;
        player.GetSlotRecord (slot).slot = slot;
        player.GetSlot (slot).SetProcessor (std::make_shared<WitnessedProcessor> (witness));
    }
    // Both layouts hold the same two modules, once in a row in a single chain and once in two
    // chains, so switching between them changes the structure but not the set of modules.
    ChainLayout oneChain;
    oneChain.InsertChild (0).InsertChild (0).moduleId = 3338;
    oneChain.GetChild (0).InsertChild (1).moduleId = 3339;
    ChainLayout twoChains;
    twoChains.InsertChild (0).InsertChild (0).moduleId = 3338;
    twoChains.InsertChild (1).InsertChild (0).moduleId = 3339;
    player.SetChainLayout (oneChain);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        witness.audioThread = std::this_thread::get_id();
        DedoridAudioBlock input (128);
        input.MakeMono();
        StereoBuffer output;
        output.sampleCount = 128;
        for (int b = 0; ! stop.load(); ++b)
        {
            // Format and length are set again for each block, so every call starts from 128 mono
            // samples whatever the previous one left in the buffer.
            input.format = DedoridAudioBlock::Mono;
            input.sampleCount = 128;
            player.Process (input, output, -1, {}, nullptr, b, 48000);
            // Relaxed: the count only paces the test; it must not order the threads' accesses.
            blocks.fetch_add (1, std::memory_order_relaxed);
        }
    });
    // Waits for the first finished block, so that the changes below start while the audio thread
    // is running and its id is registered.
    while (blocks.load (std::memory_order_relaxed) == 0)
        std::this_thread::yield();

    std::vector<std::weak_ptr<const ChainLayout>> layouts;
    constexpr int kChanges = 60;
    for (int i = 0; i < kChanges; ++i)
    {
        // The run starts with oneChain and the even steps set twoChains, so each step really
        // switches the layout.
        player.SetChainLayout (i % 2 == 0 ? twoChains : oneChain);
        layouts.push_back (player.GetChainLayout());
        player.GetSlot (slots[i % 2]).SetProcessor (std::make_shared<WitnessedProcessor> (witness));
        // True for i = 9, 19 and so on up to 59, which makes six replacements in 60 steps.
        if (i % 10 == 9)
            player.SetOutputProcessing (std::make_unique<WitnessedWiring> (host.api.get(), witness));
        host.engine->Tick();
        // Waits for two more finished blocks. The first may have begun before this step's changes,
        // but the second began after them, so each change meets at least one block of its own.
        const int seen = blocks.load (std::memory_order_relaxed);
        while (blocks.load (std::memory_order_relaxed) < seen + 2)
            std::this_thread::yield();
    }
    stop = true;
    audio.join();
    // With the audio thread joined, no block can hold a reference any more, so this last sweep can
    // free what the sweeps in the loop had to leave.
    host.engine->Tick();

    EXPECT_GT (witness.runs.load(), 0) << "the chains ran the modules";
    EXPECT_EQ (witness.onAudio.load(), 0) << "a replaced object was freed on the audio thread";
    // Two processors at the start plus 60 new ones, less the two still in the slots, gives 60; one
    // wiring plus six new ones, less the one in use, gives 6. Together that is 66.
    EXPECT_EQ (witness.elsewhere.load(), kChanges + kChanges / 10) << "every replaced object is freed by the sweep";
    EXPECT_EQ (host.engine->GetNumListedProcessors(), 0);
    // The last entry is left out because it is the layout the player still uses; it must still be
    // alive.
    for (size_t i = 0; i + 1 < layouts.size(); ++i)
        EXPECT_TRUE (layouts[i].expired()) << "layout " << i;
    EXPECT_FALSE (layouts.back().expired());
}
} // namespace processor_slot_tests
