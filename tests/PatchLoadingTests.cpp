/*
 * Drives patch and module loading end to end through one TonvexaInterface. The fixture installs a
 * fake module factory that records what it was asked for, then each test feeds the controller
 * module references, patch texts, archives, host state or older XML files and compares the slots,
 * chain layout, patch record and message that come out. The factory reports through file-level
 * globals, so tests have to clear or preset those before the load they examine. Tests that need
 * the catalogue's real modules swap in CreateVST after the fixture has set up.
 */
#include "app/TonvexaInterface.h"
#include "app/TonvexaInterfacePatch.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "patch/ChainLayout.h"
#include "framework/ChainModule.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "framework/PatchSettingsModule.h"
#include "app/ModuleFactory.h"
#include "hosting/PluginScanOperations.h"
#include "tests/PluginCopies.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include "framework/PatchStepRequests.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "tonvexa_test_binaries.h"

#include <map>
#include <thread>
#include <vector>

namespace patch_loading_tests
{
// What the factory was asked for: format, identifier, name and the settings it got.
struct Request
{
    int slot = 0;
    std::string format, identifier, name, settings;
    // Size in bytes after the state text was decoded: the encoded form of "abcdef" arrives here as
    // 6.
    int stateSize = 0;
};
// Grows with each factory call, including the ones that then fail or throw, so an empty list
// proves that the loader stopped before asking for a module.
std::vector<Request> requests;
// Set by the factory for the module "Probe": the loading flag and whether another thread
// could take the player lock while the module was made.
DedoridPlayer* probedPlayer = nullptr;
// This flag and the next start at the opposite of what the probe test expects, so a load that
// never reaches the "Probe" branch fails that test instead of passing unnoticed.
bool probeFlag = false;
bool probeLockFree = true;

// Flattens a settings tree into one comparable line: name, "=value" only if there is a value,
// nested children in braces, then ";". The root's own name is left out. "rate : 2" is stored as a
// child under a child, so it reads "rate{2;};". A null node gives "", the same as a node without
// children. Nothing is escaped, so quotes inside names appear as they are.
std::string Dump (const PatchNode* node)
{
    if (node == nullptr)
        return {};
    std::string text;
    for (const auto& child : node->children)
    {
        text += child->name;
        if (! child->value.empty())
            text += "=" + child->value;
        if (child->ChildCount() > 0)
            text += "{" + Dump (child.get()) + "}";
        text += ";";
    }
    return text;
}

// A stand-in module: named after what it was created as; keeps a "value" setting and saves it.
class NamedProcessor final : public tonvexa::test::TestProcessor
{
public:
    // Loading from the constructor puts one entry in `loads` for the creation itself. A second
    // entry therefore means that a module already in its slot was handed new settings.
    NamedProcessor (std::string n, const LoadData& data) : name (std::move (n)) { Load (data); }
    std::string GetName() override { return name; }
    bool Load (const LoadData& data) override
    {
        loads.push_back (Dump (data.settings));
        // Without settings the earlier value stays, so a later load with null settings does not
        // wipe it.
        if (data.settings != nullptr)
            value = data.settings->GetString ("value", true);
        return true;
    }
    bool Save (ByteBuffer& out, FileTree*, bool) override
    {
        // With no value nothing is written and the result is false; otherwise the line has the
        // "value : x" form that Load reads back, which lets a test follow a setting through save
        // and reload.
        if (value.empty())
            return false;
        out.AppendKeyString ("value : ", value.c_str(), true);
        return true;
    }
    // Stores the number unclamped and unrounded, so a test sees exactly what the importer
    // calculated.
    void SetParameterValue (int index, double v) override { parameters[index] = v; }
    std::string name, value;
    std::vector<std::string> loads;
    std::map<int, double> parameters;
};

// Chooses by identifier, or by name when the identifier is empty, so a plain word in a patch can
// steer the outcome. "Broken" fails with a text, "Nothing" fails without one, "Thrower" throws,
// "Probe" looks at the player while it is loading. The request is recorded before any of these
// branches, so failed creations show up too.
VSTHostProcessor* Factory (ModuleAPI& api, DedoridEngine& engine, const juce::PluginDescription& description,
                           const LoadData& data, PluginHostID slot, juce::String& error)
{
    Request request { slot, description.pluginFormatName.toStdString(), description.fileOrIdentifier.toStdString(),
                      description.name.toStdString(), Dump (data.settings), data.stateSize };
    requests.push_back (request);
    const auto id = request.identifier.empty() ? request.name : request.identifier;
    if (id == "Broken")
    {
        error = "Broken module";
        return nullptr;
    }
    // Leaves `error` empty, so the loader has to word the failure itself: "Plugin Nothing could
    // not be loaded".
    if (id == "Nothing")
        return nullptr;
    if (id == "Probe" && probedPlayer != nullptr)
    {
        probeFlag = probedPlayer->FadeOutRequest().load();
        // The lock is tried from a second thread because a re-entrant lock lets its holder in
        // again, and asking on the loading thread would then prove nothing. The join makes sure
        // the answer is stored before the load goes on.
        std::thread other ([] {
            probeLockFree = probedPlayer->GetPlayerLock().tryEnter();
            // Only a lock that was really taken may be released.
            if (probeLockFree)
                probedPlayer->GetPlayerLock().exit();
        });
        other.join();
    }
    if (id == "Thrower")
        throw std::runtime_error ("cannot read its file");
    auto* mother = dynamic_cast<MotherModuleAPI*> (&api);
    // These two are built as real modules even under the fake factory, so the settings of a patch
    // pass through PatchSettingsModule and the engine it is given. If the API is not a
    // MotherModuleAPI, the names fall through to a NamedProcessor.
    if (mother != nullptr && (id == "Patch Settings" || id == "Chain"))
    {
        // The host processor has to exist first, because the module inside it is constructed on
        // `processor->api`.
        auto* processor = new ModuleHostProcessor (*mother, id, slot);
        if (id == "Patch Settings")
            processor->AttachModule (new PatchSettingsModule (engine, processor->api, data));
        else
            processor->AttachModule (new ChainModule (processor->api, data));
        return processor;
    }
    // A built-in found by a generated identifier still shows its readable name: "Arpeggiator
    // (12_3456)" is requested as 12_3456 but ends up named "Arpeggiator". Otherwise the module is
    // called by its identifier.
    const bool builtIn = description.pluginFormatName == "Built-in" && description.name.isNotEmpty();
    return new NamedProcessor (builtIn ? request.name : id, data);
}

// Gives each test a controller of its own. `player` is borrowed from that controller and is valid
// only until TearDown resets it. The factory hook is static, so a test may replace it freely:
// TearDown clears it and the next SetUp puts the fake one back.
struct PatchLoading : ::testing::Test
{
    std::unique_ptr<TonvexaInterface> controller;
    DedoridPlayer* player = nullptr;
    juce::File patches;

    void SetUp() override
    {
        requests.clear();
        ProcessorSlot::SetFactory (&Factory);
        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
        // A running timer would turn queued patch steps into loads at moments the test does not
        // control. The test for those steps calls timerCallback itself.
        controller->stopTimer();
        player = controller->GetPlayer();
        patches = juce::File (juce::String (patchesFolderPath()));
        // Files left by an earlier test would join the patch list and shift the positions that
        // stepping and numbered loads count on.
        patches.deleteRecursively();
        patches.createDirectory();
        // Kind 10 gives the "Tonvexa 3" tracker in slot 1; tests that need another instrument
        // change the kind themselves.
        controller->GetModuleAPI().SetInstrumentKind (10);
    }
    void TearDown() override
    {
        controller.reset();
        ProcessorSlot::SetFactory ({});
    }

    SlotRecord& Record (int slot) { return player->GetSlotRecord (slot); }
    // An empty string means that the slot holds no module, and many checks below rely on that.
    std::string Name (int slot)
    {
        auto processor = player->GetSlotProcessor (slot);
        return processor != nullptr ? processor->GetName() : std::string();
    }
    int Id (int slot) { return Record (slot).moduleId.load(); }
    // The layout as slot numbers: a leaf as its slot ("?" for an unknown id, "." for an empty
    // place), a branch in brackets.
    std::string Layout (const ChainLayout& node)
    {
        std::string text;
        for (int i = 0; i < node.GetNumChildren(); ++i)
        {
            const auto& child = node.GetChild (i);
            if (i > 0)
                text += " ";
            if (child.moduleId != 0)
            {
                std::string slot = "?";
                // The layout stores module ids, not slot numbers, so each id is looked up among
                // all slots. An id that no slot has any more stays "?". The root gets no brackets:
                // slot 1 followed by a branch with 5 and an empty place reads "1 [5 .]", and an
                // empty layout reads "".
                for (int s = 0; s < DedoridPlayer::kSlotCount; ++s)
                    if (Id (s) == child.moduleId)
                        slot = std::to_string (s);
                text += slot;
            }
            else if (child.GetNumChildren() > 0)
                text += "[" + Layout (child) + "]";
            else
                text += ".";
        }
        return text;
    }
    std::string Layout() { return Layout (*player->GetChainLayout()); }

    juce::File WriteText (const std::string& relative, const std::string& text)
    {
        auto file = patches.getChildFile (juce::String (relative));
        // `relative` may name a subfolder, as in "sub/D.patch", which has to exist before the file
        // can be written.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (juce::String::fromUTF8 (text.c_str()));
        return file;
    }
    // Puts a Patch Settings module in slot 34 ahead of the body. The header is needed: the same
    // kind of text without it is refused as "Wrong patch format". The body has to bring its own
    // line breaks, since the closing brace follows it directly.
    static std::string PatchText (const std::string& name, const std::string& body)
    {
        return "\"" + name + "\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n" + body + "}";
    }
    bool Load (const std::string& name, std::string& message) { return controller->LoadPatch (name, message); }
};
} // namespace patch_loading_tests

using namespace patch_loading_tests;

// Loads each reference into slot 7 and reads from the single factory request how the text was
// taken apart. The load name keeps the reference without its inline settings, group or generated
// identifier, but with a prefix such as "Reverb:".
TEST_F (PatchLoading, ModuleReferenceFormsGiveDescriptionSettingsAndLoadName)
{
    struct Case
    {
        const char* reference;
        const char* format;
        const char* identifier;
        const char* settings;
        const char* loadName;
    };
    // A group after a sample file moves into nested settings, taken literally, so quotes and
    // colons in it are not parsed. The extension comes out in lower case while the folder keeps
    // its spelling. "(12_3456)" counts as a generated identifier, but "(0_5)" and the two with
    // numbers too large for their type remain part of a plain name.
    const Case cases[] = {
        { "C:\\Banks\\Piano.sfz/Soft", "SFZ", "C:\\Banks\\Piano.sfz", "layer0{group{\"Soft\";};};", "C:\\Banks\\Piano.sfz" },
        { "/b/Piano.SFZ/Soft", "SFZ", "/b/Piano.sfz", "layer0{group{\"Soft\";};};", "/b/Piano.sfz" },
        { "/b/Horn.exs/Lo \"x\" : 1", "SFZ", "/b/Horn.exs", "layer0{group{\"Lo \"x\" : 1\";};};", "/b/Horn.exs" },
        { "/b/Pad.stereo", "ROAM", "/b/Pad.stereo", "", "/b/Pad.stereo" },
        { "Arpeggiator { rate : 2 }", "", "Arpeggiator", "rate{2;};", "Arpeggiator" },
        { "Reverb:C:\\IR\\hall.wav", "Built-in", "Reverb", "file{\"C:\\IR\\hall.wav\";};", "Reverb:C:\\IR\\hall.wav" },
        { "Cabinet:/ir/ä\" } x : {.wav", "Built-in", "Cabinet", "file{\"/ir/ä\" } x : {.wav\";};", "Cabinet:/ir/ä\" } x : {.wav" },
        { "Tuning:/t/a.scl", "Built-in", "Retuning", "file{\"/t/a.scl\";};", "Tuning:/t/a.scl" },
        { "Backing:/m/song.wav", "Built-in", "Backing Track", "file{\"/m/song.wav\";};folder{\"/m\";};", "Backing:/m/song.wav" },
        { "Lua:/s/x.lua", "Lua", "/s/x.lua", "", "Lua:/s/x.lua" },
        { "Arpeggiator (12_3456)", "Built-in", "12_3456", "", "Arpeggiator" },
        { "Chorus (0_5)", "", "Chorus (0_5)", "", "Chorus (0_5)" },
        { "Chorus (99999999999_5)", "", "Chorus (99999999999_5)", "", "Chorus (99999999999_5)" },
        { "Chorus (1_99999999999999999999999)", "", "Chorus (1_99999999999999999999999)", "", "Chorus (1_99999999999999999999999)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        // The size check below is per case, so the request of the previous reference has to go
        // first.
        requests.clear();
        std::string message = "old";
        EXPECT_EQ (controller->LoadModule (message, 7, c.reference, {}, false), "");
        // Stops the test if there is no request, because the lines after it index the first one.
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].format, c.format);
        EXPECT_EQ (requests[0].identifier, c.identifier);
        EXPECT_EQ (requests[0].settings, c.settings);
        EXPECT_EQ (Record (7).loadName, c.loadName);
        EXPECT_EQ (Record (7).slot.load(), 7);
        EXPECT_FALSE (Record (7).loading.load());
    }
}

TEST_F (PatchLoading, ModuleLoadFailuresAndIds)
{
    std::string message;
    // Slots 100 and -1 both lie outside the range. They are refused before the factory is asked,
    // which the empty request list confirms.
    EXPECT_EQ (controller->LoadModule (message, 100, "Chain", {}, false), "No host");
    EXPECT_EQ (controller->LoadModule (message, -1, "Chain", {}, false), "No host");
    EXPECT_TRUE (requests.empty());
    // The bare "song.wav" is refused, while "/m/song.wav" in the test above loads and yields both
    // a file and a folder setting.
    EXPECT_EQ (controller->LoadModule (message, 9, "Backing:song.wav", {}, false), "Backing track loading with no file!");
    EXPECT_EQ (controller->LoadModule (message, 9, "Broken", {}, false), "Broken module");
    // A failed load leaves neither an id nor a load name behind, so the slot reads as empty.
    EXPECT_EQ (Record (9).moduleId.load(), 0);
    EXPECT_TRUE (Record (9).loadName.empty());
    EXPECT_EQ (controller->LoadModule (message, 9, "Nothing", {}, false), "Plugin Nothing could not be loaded");
    EXPECT_EQ (controller->LoadModule (message, 9, "MPE Guitar", {}, false), "");

    // A settings node from the patch wins over inline settings.
    auto given = std::make_unique<PatchNode> ('b');
    // 13 is the length of the text, braces and spaces included; it has to change together with the
    // text.
    PatchParser parser ("{ value : 7 }", 13);
    ASSERT_TRUE (parser.ParseBlock (*given));
    LoadData data;
    // LoadData carries only a pointer here, so `given` has to stay alive until LoadModule has
    // returned.
    data.settings = given.get();
    controller->LoadModule (message, 9, "Arpeggiator { rate : 2 }", data, false);
    EXPECT_EQ (requests.back().settings, "value{7;};");

    controller->LoadModule (message, 3, "Chain", {}, false);
    const int first = Id (3);
    controller->LoadModule (message, 4, "Chain", {}, false);
    // Ids begin at 3333 or above and rise with each load, even when the same slot is loaded again:
    // the second Chain in slot 3 gets a higher id than the one in slot 4 that was made before it.
    // An id thus tells one load from another, not just one slot from another.
    EXPECT_GE (first, 3333);
    EXPECT_GT (Id (4), first);
    controller->LoadModule (message, 3, "Chain", {}, false);
    EXPECT_GT (Id (3), Id (4));

    // An empty name with reset empties the slot and restores the stored defaults.
    player->GetStoredBank()[3][0].StoreValue (0.2f);
    EXPECT_EQ (controller->LoadModule (message, 3, "", {}, true), "");
    EXPECT_FALSE (player->GetSlot (3).HasProcessor());
    EXPECT_EQ (Id (3), 0);
    // Compared with a fresh ModulationNode rather than a fixed number, so the check still holds if
    // the default level changes.
    EXPECT_EQ (player->GetStoredBank()[3][0].levelA, ModulationNode().levelA);
}

TEST_F (PatchLoading, TrackerFollowsInstrumentKind)
{
    // Kind 7 has no entry of its own among the trackers and ends up with the same one as kind 10.
    const std::pair<int, const char*> cases[] = { { 17, "Tonvexa 3 HEX" }, { 20, "Quellor 3" }, { 30, "Cordaro 3" },
                                                  { 50, "Aerivo 3" },      { 100, "Tonvexa Network" }, { 10, "Tonvexa 3" },
                                                  { 7, "Tonvexa 3" } };
    for (const auto& [kind, tracker] : cases)
    {
        controller->GetModuleAPI().SetInstrumentKind (kind);
        controller->LoadTracker ({});
        EXPECT_EQ (Name (1), tracker) << kind;
    }
}

TEST_F (PatchLoading, LoadModuleFromStateCutsKindAndDecodesState)
{
    std::string message;
    std::string name = "Keyboard";
    // "Keyboard" is turned down without any request to the factory, so no module is made for it.
    EXPECT_FALSE (controller->LoadModuleFromState (9, name, "", message));
    EXPECT_TRUE (requests.empty());

    // JUCE writes this text in its own base64 form, which differs from the standard one, so the
    // state has to come from a MemoryBlock and not from another encoder.
    juce::MemoryBlock state ("abcdef", 6);
    name = "Synth1 (VST3)";
    EXPECT_TRUE (controller->LoadModuleFromState (9, name, state.toBase64Encoding().toStdString(), message));
    // The name is passed by reference and comes back without its "(VST3)" suffix; the factory sees
    // the shortened name as well.
    EXPECT_EQ (name, "Synth1");
    EXPECT_EQ (requests.back().identifier, "Synth1");
    EXPECT_EQ (requests.back().stateSize, 6);

    name = "Broken";
    EXPECT_FALSE (controller->LoadModuleFromState (9, name, "", message));
    // Failure texts are added with ". " after them, so several failures can share one message.
    EXPECT_EQ (message, "Broken module. ");
    // The result tells whether the message is empty, not whether this one module loaded. With
    // "Broken module. " still in it the call returns false although Synth1 sits in slot 10, so a
    // caller has to clear the message between loads.
    name = "Synth1";
    EXPECT_FALSE (controller->LoadModuleFromState (10, name, "", message)); // earlier message still set
    EXPECT_EQ (Name (10), "Synth1");
}

TEST_F (PatchLoading, BuiltInPatchesSlotsLayoutsAndRecord)
{
    std::string message;
    // Placed in slot 32 before any patch is loaded, so that its id can be compared after all the
    // built-in patches have run.
    controller->LoadModule (message, 32, "MIDI Control", {}, false);
    const int midiControl = Id (32);

    EXPECT_TRUE (Load ("", message));
    // Reads as slot 1 at the root, followed by four branches. The second holds slot 12 and five
    // empty places.
    EXPECT_EQ (Layout(), "1 [5] [12 . . . . .] [19] [26 27 . . . .]");
    for (int slot : { 1, 5, 12, 19, 27, 26, 33, 34 })
        EXPECT_NE (Id (slot), 0) << slot;
    auto& info = controller->GetPatchInfo();
    EXPECT_EQ (info.rows, 2);
    EXPECT_EQ (info.builtIn, 0);
    // `info` is a reference that the next load changes, so the old serial has to be copied to be
    // compared.
    const int serial = info.serial;

    EXPECT_TRUE (Load ("INTRODUCTION", message));
    EXPECT_EQ (Layout(), "1 [5 . 7 8 . 10 11]");
    EXPECT_EQ (info.rows, 1);
    EXPECT_EQ (info.builtIn, 1);
    EXPECT_NE (info.serial, serial);
    EXPECT_EQ (Record (10).instrumentFlag, true);
    // "RELOAD" stands for the patch that is current, so the record keeps the name "INTRODUCTION"
    // and does not take the word itself.
    EXPECT_TRUE (Load ("RELOAD", message));
    EXPECT_EQ (info.name, "INTRODUCTION");

    // From here on the kind is 20, which decides both the name of the mini patch and the tracker
    // it puts in slot 1.
    controller->GetModuleAPI().SetInstrumentKind (20);
    EXPECT_EQ (GetMiniPatchName (controller->GetModuleAPI()), "QUELLOR MINI");
    EXPECT_TRUE (Load ("QUELLOR MINI", message));
    EXPECT_EQ (Name (1), "Quellor 3");
    EXPECT_EQ (Layout(), "1 [5 6 . . . . 11]");
    EXPECT_EQ (info.name, "QUELLOR MINI");

    EXPECT_TRUE (Load ("STRING SEPARATION", message));
    // This patch brings the HEX tracker although the instrument kind is still 20.
    EXPECT_EQ (Name (1), "Tonvexa 3 HEX");
    EXPECT_EQ (Layout(), "1 [5 6] [12 13] [19 20] [26 27 . . . 31]");
    EXPECT_EQ (info.rows, 3);
    EXPECT_EQ (info.builtIn, 0);
    EXPECT_FLOAT_EQ (player->GetStoredBank()[26][0].levelA, 0.7f);
    EXPECT_TRUE (message.empty());

    // MIDI control survives every builder.
    EXPECT_EQ (Id (32), midiControl);
    EXPECT_FALSE (player->FadeOutRequest().load());
}

TEST_F (PatchLoading, ReloadOfAReloadNamedPatchLoadsTheDefault)
{
    std::string message;
    // Makes "RELOAD" the name of the current patch, so reloading it would refer to itself. The
    // load has to end at the default patch with an empty name.
    controller->LoadDefaultPatch ("RELOAD");
    EXPECT_TRUE (Load ("RELOAD", message));
    EXPECT_EQ (controller->GetPatchInfo().name, "");
    EXPECT_EQ (Layout(), "1 [5] [12 . . . . .] [19] [26 27 . . . .]");
}

TEST_F (PatchLoading, PatchTextBuildsSlotsAndChainLayout)
{
    struct Case
    {
        const char* body;
        const char* layout;
        const char* message;
    };
    // The order of the lines shapes the layout: 5, 6, 26, 27 gives "1 [5 6] [26 27]", but with 26
    // ahead of 5 all three share one branch. A module that fails, or slot 150, which is out of
    // range, leaves an empty place ".". A Mixer written for slot 9 lands in 26. A host line
    // without a number, or with one too large, adds nothing and reports a parsing error.
    const Case cases[] = {
        { "host 1 : Tonvexa 3 {}\nhost 5 : Chain {}\nhost 6 : Dynamics {}\nhost 26 : Mixer {}\nhost 27 : Chain {}\n",
          "1 [5 6] [26 27]", "" },
        { "host 1 : Tonvexa 3 {}\nhost 26 : Mixer {}\nhost 5 : Chain {}\nhost 6 : Dynamics {}\n", "1 [26 5 6]", "" },
        { "host 1 : Tonvexa 3 {}\nhost 6 : Dynamics {}\nhost 7 : Echo {}\n", "1 6 7", "" },
        { "host 33 : Keyboard {}\nhost 1 : Broken {}\n", ".", "Broken module" },
        { "host 41 : LiveTrack {}\nhost 42 : LiveTrack {}\n", "[. 41 42]", "" },
        { "host 150 : Echo {}\n", "[.]", "No host" },
        { "host 9 : Mixer {}\n", "[26]", "" },
        { "host : Echo {}\nhost 99999999999999 : Echo {}\n", "", "Error parsing patch" },
        // "tracker" is a label without a slot number: only the guitar tracker finds slot 1 by name.
        { "tracker : Tonvexa 3 {}\n", "1", "" },
        { "tracker : Quellor 3 {}\n", "",
          "Error parsing patch: 'tracker : Quellor 3' names no host slot; write 'host 1 : Quellor 3'" },
        { "host 8 : None {}\n", "", "" },
        { "host 7 : Arpeggiator ( 12_3456 ) { }\n", "7", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        const auto file = WriteText ("Case.patch", PatchText ("Case", c.body));
        std::string message;
        // A module that cannot be made or placed does not fail the patch: the load returns true,
        // the message carries the reason and the record takes the full path as its name.
        EXPECT_TRUE (Load (file.getFullPathName().toStdString(), message));
        EXPECT_EQ (Layout(), c.layout);
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (controller->GetPatchInfo().name, file.getFullPathName().toStdString());
    }
    // The last case has left slot 7 filled. Its name is the text before the parentheses, and the
    // spaces around 12_3456 were dropped.
    EXPECT_EQ (Name (7), "Arpeggiator");
    EXPECT_EQ (requests.back().identifier, "12_3456");
}

TEST_F (PatchLoading, BrokenPatchTextsFallBackToTheDefaultPatch)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // In order: a root that is not a Patch; text that ends inside Echo's block, so the message can
    // name the plugin; complete modules without the patch's closing brace; no Patch Settings; a
    // parenthesis left open, also without Patch Settings; and an empty file.
    const Case cases[] = {
        { "\"X\" : Song\n{\n}", "Error Parsing patch: Broken.patch" },
        { "\"X\" : Patch\n{\n   host 7 : Echo\n   {\n", "Error loading plugin Echo in patch Broken.patch" },
        { "\"X\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n", "Error reading Patch: Broken.patch" },
        { "\"X\" : Patch\n{\n   host 7 : Echo {}\n}", "Wrong patch format" },
        { "\"X\" : Patch\n{\n   host 7 : X ( 1 { }\n}", "Wrong patch format" },
        { "", "Error reading patch" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto file = WriteText ("Broken.patch", c.text);
        std::string message;
        // False means that the text itself was unusable and the default patch was loaded in its
        // place, which shows as an empty name and the default layout.
        EXPECT_FALSE (Load (file.getFullPathName().toStdString(), message));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (controller->GetPatchInfo().name, "");
        EXPECT_EQ (Layout(), "1 [5] [12 . . . . .] [19] [26 27 . . . .]");
        // The flag raised for loading has to come down on the failure path as well.
        EXPECT_FALSE (player->FadeOutRequest().load());
    }
    std::string message;
    EXPECT_FALSE (Load ("Nowhere.patch", message));
    EXPECT_EQ (message, "Patch not found: Nowhere.patch");
    // This file exists, so the name resolves and the refusal comes from a later step than "Patch
    // not found".
    WriteText ("notes.txt", "x");
    message.clear();
    EXPECT_FALSE (Load ("notes.txt", message));
    EXPECT_EQ (message, "Wrong patch format");
}

// The MIDI control module's patch steps and program changes wait in the engine until the
// controller's tick turns them into patch loads: the step first, then the program.
TEST_F (PatchLoading, TickTurnsPatchStepRequestsIntoLoads)
{
    // Each patch gives slot 7 the first letter of its own file name as value, so that value tells
    // which patch is loaded.
    for (const char* name : { "A.patch", "b.patch", "C.patch" })
        WriteText (name, PatchText (name, "host 7 : Echo { value : " + std::string (name).substr (0, 1) + " }\n"));
    // "-" means that slot 7 is empty, as it is in the default patch. The cast holds because the
    // fake factory makes a NamedProcessor for Echo.
    auto value = [this] { return Name (7).empty() ? std::string ("-") : static_cast<NamedProcessor*> (player->GetSlotProcessor (7).get())->value; };
    auto tickUntil = [&] (const std::string& wanted) {
        tonvexa::test::WaitUntil ([&] {
            // Checked before each tick, so ticking stops as soon as the wanted patch is in. The
            // value is returned afterwards, so a failed wait prints what was loaded instead.
            if (value() == wanted)
                return true;
            controller->timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            return false;
        });
        return value();
    };
    // Only the name is set, without loading A, because the steps start from the name in the patch
    // record.
    controller->GetPatchInfo().name = patches.getChildFile ("A.patch").getFullPathName().toStdString();
    // This local name hides the factory's global `requests` for the rest of the test.
    auto& requests = controller->GetEngine()->GetPatchStepRequests();
    requests.RequestStep (1);
    requests.RequestStep (1);
    EXPECT_EQ (tickUntil ("C"), "C") << "two steps from A";
    // Programs count from zero in the list A, b, C, so program 1 is b, wherever the steps have led
    // before.
    requests.RequestProgram (1);
    EXPECT_EQ (tickUntil ("b"), "b");
    EXPECT_TRUE (requests.TakeCommands().empty());
}

TEST_F (PatchLoading, NamesChooseTheirFile)
{
    for (const char* name : { "A.patch", "b.patch", "C.patch" })
        WriteText (name, PatchText (name, "host 7 : Echo { value : " + std::string (name).substr (0, 1) + " }\n"));
    WriteText ("sub/D.patch", PatchText ("D", "host 7 : Echo { value : D }\n"));
    auto value = [this] { return Name (7).empty() ? std::string ("-") : static_cast<NamedProcessor*> (player->GetSlotProcessor (7).get())->value; };
    auto path = [this] (const char* n) { return patches.getChildFile (n).getFullPathName().toStdString(); };

    struct Step
    {
        std::string current; // "" keeps the current patch
        std::string name;
        std::string expected; // "-" for the default patch
    };
    // The list is A, b, C, D: letter case is ignored and the subfolder comes last. Steps wrap:
    // from A, +5 gives index 5, and 5 - 4 = 1 is b. A current patch outside the list counts as
    // index -1, so +1 gives 0, A, and -1 gives -2 + 4 = 2, C. Plain numbers are positions and do
    // not wrap: 3 is D, 4 finds nothing. Numbers too large to hold end at the default patch, with
    // or without a sign.
    const Step steps[] = {
        { path ("A.patch"), "+1", "b" },
        { path ("C.patch"), "-1", "b" },
        { path ("sub/D.patch"), "+1", "A" },
        { path ("A.patch"), "-1", "D" },
        { path ("A.patch"), "+5", "b" },
        { "INTRODUCTION", "+1", "A" },
        { "INTRODUCTION", "-1", "C" },
        { "", "0", "A" },
        { "", "3", "D" },
        { "", "4", "-" },
        { "", "99999999999999999999", "-" },
        { "", "+99999999999999999999", "-" },
        { "", "A.patch", "A" },
        { "", path ("C.patch"), "C" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.current + " " + step.name);
        // Steps without a current name go on from whatever the previous step left loaded.
        if (! step.current.empty())
            controller->GetPatchInfo().name = step.current;
        std::string message;
        const bool loaded = Load (step.name, message);
        EXPECT_EQ (loaded, step.expected != "-");
        EXPECT_EQ (value(), step.expected == "-" ? "-" : step.expected);
    }

    // '+', '+x' and '-1a' are file names.
    WriteText ("+x", "not a patch");
    // A sign makes a step only if nothing but digits follows. "+x" exists as a file and fails on
    // its format; the other two are looked up by name and not found.
    for (const auto& [name, expected] : { std::pair<std::string, std::string> { "+x", "Wrong patch format" },
                                          { "+", "Patch not found: +" }, { "-1a", "Patch not found: -1a" } })
    {
        std::string message;
        EXPECT_FALSE (Load (name, message));
        EXPECT_EQ (message, expected);
    }

    // "Recent" finds the patch loaded last (file times count in whole seconds here, so the
    // others are made older).
    std::string message;
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    for (const char* name : { "A.patch", "C.patch", "sub/D.patch" })
        patches.getChildFile (name).setLastModificationTime (hourAgo);
    ASSERT_TRUE (Load ("b.patch", message));
    EXPECT_TRUE (Load ("Recent", message));
    EXPECT_EQ (value(), "b");
}

TEST_F (PatchLoading, OnlyEntryOfAFolderlessPatchLoads)
{
    std::string message;
    // An empty patches folder: stepping loads the default patch.
    EXPECT_FALSE (Load ("+1", message));
    EXPECT_EQ (message, "Patch not found: +1");

    // One-entry list: -1 from outside the list lands on its only entry (count - 2 case).
    WriteText ("Only.patch", PatchText ("Only", "host 7 : Echo { value : O }\n"));
    // With no current name the index starts at -1, and -1 - 1 + 1 = -1 still lies outside a list
    // of one. The expected result is nevertheless the entry at 0.
    controller->GetPatchInfo().name.clear();
    EXPECT_TRUE (Load ("-1", message));
    EXPECT_EQ (static_cast<NamedProcessor*> (player->GetSlotProcessor (7).get())->value, "O");
}

TEST_F (PatchLoading, SavedPatchReloadsWithSlotsSettingsAndLayout)
{
    std::string message;
    ASSERT_TRUE (Load ("", message));
    controller->LoadModule (message, 6, "Dynamics { value : 3 }", {}, false);
    controller->LoadModule (message, 32, "MIDI Control", {}, false);
    // The layout is copied, changed and set again as a whole. Child 1 of the root is the branch
    // with slot 5, so its place 1 puts slot 6 right after it.
    ChainLayout layout = *player->GetChainLayout();
    layout.GetChild (1).SetChild (1, Id (6));
    player->SetChainLayout (layout);
    controller->GetModuleAPI().SetPatchRows (3);
    controller->GetEngine()->GetTransport().tempo.store (97);

    const auto file = patches.getChildFile ("My.Song.patch");
    // The old content is longer than the archive, so a save that did not shorten the file would
    // leave a tail behind the new data.
    file.replaceWithText ("an older and much longer file than the archive that replaces it ............................");
    ASSERT_TRUE (controller->SavePatchFile (juce::URL (file), false));
    // A target that cannot be written reports false; a non-local target writes nothing.
    EXPECT_FALSE (controller->SavePatchFile (juce::URL (patches.getChildFile ("missing/folder/x.patch")), false));
    EXPECT_FALSE (controller->SavePatchFile (juce::URL ("https://example.invalid/x.patch"), false));
    auto archive = readArchiveFile (file);
    ASSERT_NE (archive, nullptr);
    // The entry inside is named after the part before the first dot, so "My.Song.patch" holds
    // "My.patch".
    EXPECT_TRUE (archive->Exists ("My.patch"));

    // Moves the tempo away from the saved 97, so that the 97 found after the load can only have
    // come from the file.
    controller->GetEngine()->GetTransport().tempo.store (120);
    EXPECT_TRUE (Load (file.getFullPathName().toStdString(), message));
    EXPECT_EQ (message, "");
    // Empty places are not written, so the reloaded layout keeps only the modules' order.
    EXPECT_EQ (Layout(), "1 [5 6] [12] [19] [26 27]");
    EXPECT_EQ (Name (6), "Dynamics");
    EXPECT_EQ (static_cast<NamedProcessor*> (player->GetSlotProcessor (6).get())->value, "3");
    EXPECT_EQ (controller->GetPatchInfo().rows, 3);
    EXPECT_EQ (controller->GetEngine()->GetTransport().ownTempo.load(), 97);
    // The MIDI control line gave the kept module its settings.
    auto* midi = static_cast<NamedProcessor*> (player->GetSlotProcessor (32).get());
    ASSERT_NE (midi, nullptr);
    EXPECT_GE (midi->loads.size(), 2u);
}

TEST_F (PatchLoading, HostStateRoundTripAndNaming)
{
    // A path is cut down to the file name without its extension, with either kind of slash. The
    // hyphen in "Blues-Lead" rules that name out, so "Default" takes its place, while letters,
    // digits and spaces pass.
    const std::pair<std::string, std::string> names[] = {
        { "", "Default" },          { "INTRODUCTION", "INTRODUCTION" }, { "C:\\P\\Blues Lead.patch", "Blues Lead" },
        { "/p/Blues Lead.patch", "Blues Lead" }, { "Blues-Lead", "Default" }, { "My Song 2", "My Song 2" },
    };
    for (const auto& [given, expected] : names)
        EXPECT_EQ (patchArchiveName (given), expected) << given;

    std::string message;
    ASSERT_TRUE (Load ("", message));
    controller->LoadModule (message, 6, "Dynamics { value : 5 }", {}, false);
    ChainLayout layout = *player->GetChainLayout();
    layout.GetChild (1).SetChild (1, Id (6));
    player->SetChainLayout (layout);

    juce::MemoryBlock state;
    EXPECT_TRUE (controller->MakePatchArchive ("My Song", state, false));
    ASSERT_GT (state.getSize(), 0u);
    // Loads a different patch in between, so that slot 6 and its value 5 have to come back from
    // the state.
    ASSERT_TRUE (Load ("INTRODUCTION", message));
    message.clear();
    EXPECT_TRUE (controller->LoadDAWPatch (state, message));
    EXPECT_EQ (message, "");
    EXPECT_EQ (controller->GetPatchInfo().name, "My Song");
    EXPECT_EQ (Layout(), "1 [5 6] [12] [19] [26 27]");
    EXPECT_EQ (static_cast<NamedProcessor*> (player->GetSlotProcessor (6).get())->value, "5");

    // Bad bytes: their message and the default patch. The zstd frame of 13 bytes declares
    // 0x7F87FFFE bytes, more than an archive may hold: refused before anything is decoded.
    const uint8_t claim[] { 0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0xFE, 0xFF, 0x87, 0x7F, 0x23, 0x03, 0x00, 'a' };
    for (const auto& bytes : { juce::MemoryBlock(), juce::MemoryBlock ("not zstd", 8), juce::MemoryBlock (claim, sizeof (claim)) })
    {
        message.clear();
        EXPECT_FALSE (controller->LoadDAWPatch (bytes, message));
        EXPECT_EQ (message, "Unknown format");
        EXPECT_EQ (controller->GetPatchInfo().name, "");
    }
    // An archive without entries has a valid format, so it gets past the "Unknown format" check
    // and fails only because there is no patch in it.
    auto empty = newArchiveFileTree();
    ByteBuffer stored;
    empty->Serialise (stored);
    message.clear();
    EXPECT_FALSE (controller->LoadDAWPatch (juce::MemoryBlock (stored.data, (size_t) stored.used), message));
    EXPECT_EQ (message, "Wrong patch format");
    EXPECT_FALSE (player->FadeOutRequest().load());
}

TEST_F (PatchLoading, OlderPatchImport)
{
    juce::MemoryBlock state ("xyz!", 4);
    const auto encoded = state.toBase64Encoding();
    const auto file = patches.getChildFile ("Old.opatch");
    // The import reads its settings from element names. The encoded state can go into the
    // attribute as it is, since JUCE's base64 characters need no escaping in XML.
    file.replaceWithText ("<?xml version=\"1.0\"?>\n<patch>\n"
                          " <pitch-shift value=\"-14\"/>\n <sustain value=\"40\"/>\n <master-mix value=\"1\"/>\n"
                          " <rareruzovir1 value=\"Broken\"/>\n"
                          " <instrument-64 value=\"Synth1 (VST)\"/>\n <instrument-state-64 value=\"" + encoded + "\"/>\n"
                          " <amp-64 value=\"Amp\"/>\n <reverb value=\"Hall\"/>\n</patch>\n");
    std::string message;
    EXPECT_TRUE (Load ("Old.opatch", message));
    // Only the module error is reported here, without the general note that the empty import below
    // produces.
    EXPECT_EQ (message, "Broken module. ");
    auto* transposer = static_cast<NamedProcessor*> (player->GetSlotProcessor (7).get());
    ASSERT_NE (transposer, nullptr);
    // The shift of -14 is split into -12 and -2: parameter 0 holds 0.25 for the first part,
    // parameter 1 holds -2 / 24 + 0.5, about 0.417. The sustain of 40 becomes 0.4 in slot 8.
    EXPECT_DOUBLE_EQ (transposer->parameters[0], 0.25);
    EXPECT_DOUBLE_EQ (transposer->parameters[1], -2.0 / 24.0 + 0.5);
    EXPECT_DOUBLE_EQ (static_cast<NamedProcessor*> (player->GetSlotProcessor (8).get())->parameters[0], 0.4);
    // The failing machine leaves slot 9 empty; the instrument still gets its place.
    EXPECT_EQ (Name (9), "Synth1");
    // The last request is for the reverb, which shows that the import went on after the failing
    // module.
    EXPECT_EQ (requests.back().identifier, "Hall");
    EXPECT_EQ (Layout(), "1 [5 6 7 8 9] [12 . 14] [19] [26 27 . . . 31]");
    // With a master mix of 1 the first level is 0.7 times the square root of 0.5, about 0.495, and
    // the second is zero. Without that element the first level is 0.35, as the empty import shows.
    EXPECT_FLOAT_EQ (player->GetStoredBank()[26][0].levelA, 0.7f * std::sqrt (0.5f));
    EXPECT_FLOAT_EQ (player->GetStoredBank()[26][1].levelA, 0.0f);

    const auto empty = patches.getChildFile ("Empty.opatch");
    empty.replaceWithText ("<patch/>");
    message.clear();
    EXPECT_TRUE (Load ("Empty.opatch", message));
    EXPECT_EQ (message, "Due to the re-design of Tonvexa 3, importing Tonvexa 2 patches needs manual adjusting and re-saving.");
    EXPECT_FLOAT_EQ (player->GetStoredBank()[26][0].levelA, 0.35f);
    EXPECT_EQ (Layout(), "1 [5 6] [12] [19] [26 27]");

    patches.getChildFile ("Bad.opatch").replaceWithText ("not xml");
    message.clear();
    // Unlike a broken .patch, an unreadable .opatch still returns true, so the message is the only
    // sign that nothing was imported.
    EXPECT_TRUE (Load ("Bad.opatch", message));
    EXPECT_EQ (message, ".opatch file couldnt be read");
}

TEST_F (PatchLoading, ModuleExceptionFallsBackWithTheExternalFilesMessage)
{
    // Slot 7 is filled before slot 8 throws. Finding it empty afterwards shows that the half-built
    // patch was replaced by the default one.
    const auto file = WriteText ("Throws.patch", PatchText ("Throws", "host 7 : Echo {}\nhost 8 : Thrower {}\n"));
    std::string message;
    EXPECT_FALSE (Load (file.getFullPathName().toStdString(), message));
    EXPECT_EQ (message, "Error loading some external files in this patch. Make sure give access to read files by "
                        "setting the directories in Preferences => Plugins.");
    EXPECT_EQ (Name (7), "");
    EXPECT_EQ (controller->GetPatchInfo().name, "");
    // The message shown to the user is general and leaves out the exception's text. The kept log
    // is where the failing host line can be found, and one matching line is enough.
    bool logged = false;
    for (const auto& [level, line] : controller->GetKeptLogLines())
        logged = logged || line.contains ("host 8 : Thrower");
    EXPECT_TRUE (logged);
}

// With the catalogue's factory: the default patch saved to a file reloads with the same
// modules in the same slots.
TEST_F (PatchLoading, CatalogueModulesSurviveSaveAndReload)
{
    ProcessorSlot::SetFactory (&CreateVST);
    std::string message;
    ASSERT_TRUE (Load ("", message));
    // The default patch has two rows, so the 1 found after the reload must have been read from the
    // file.
    controller->GetModuleAPI().SetPatchRows (1);
    std::map<int, std::string> before;
    for (int slot = 0; slot < DedoridPlayer::kSlotCount; ++slot)
        if (! Name (slot).empty())
            before[slot] = Name (slot);
    // Indexing the map would add an empty entry for a missing slot, but the assertion ends the
    // test in that case, before the maps are compared.
    ASSERT_EQ (before[34], "Patch Settings");
    ASSERT_EQ (before[5], "Chain");
    const auto layoutBefore = Layout();

    const auto file = patches.getChildFile ("Default Copy.patch");
    ASSERT_TRUE (controller->SavePatchFile (juce::URL (file), false));
    ASSERT_TRUE (Load ("INTRODUCTION", message));
    message.clear();
    EXPECT_TRUE (Load (file.getFullPathName().toStdString(), message)) << message;
    std::map<int, std::string> after;
    for (int slot = 0; slot < DedoridPlayer::kSlotCount; ++slot)
        if (! Name (slot).empty())
            after[slot] = Name (slot);
    EXPECT_EQ (after, before);
    EXPECT_EQ (controller->GetPatchInfo().rows, 1);
    // The empty places of the default layout are not written; the modules keep their order.
    std::string compact = layoutBefore;
    // Each round removes a dot together with one neighbouring space: " ." takes the dots behind a
    // module, ". " those at the start of a branch. The search begins anew after each removal
    // because the text has shifted, so "[12 . . . . .]" becomes "[12]".
    for (const char* empty : { " .", ". " })
        for (auto at = compact.find (empty); at != std::string::npos; at = compact.find (empty))
            compact.erase (at, 2);
    EXPECT_EQ (Layout(), compact);
}

// Host state whose patch names modules with bytes that are not ASCII, among them the overlong
// "_" (C1 9F) and the 22 bytes that made the generated-identifier parser read past its string:
// the catalogue's factory builds nothing for them and the rest of the patch loads.
TEST_F (PatchLoading, HostStateWithNonAsciiModuleNamesLoadsTheRest)
{
    ProcessorSlot::SetFactory (&CreateVST);
    const std::string crashing ("\x36\x37\xC1\xC1\x30\x35\x9F\x33\xC1\x32\x34\x39\xC1\x39\x37\x35\x32\x39\xC1\x9F\x31\xC1", 22);
    // The literals are split after \x9F because a hex escape takes in all hex digits that follow
    // it. Without the split, "12345" would become part of the escape.
    const std::string body = "   host 5 : Chain\n   {\n   }\n"
                             "   host 7 : \"" + crashing + "\"\n   {\n   }\n"
                             "   host 8 : \"1\xC1\x9F" "12345\"\n   {\n   }\n"
                             "   host 9 : \"Reverb (1\xC1\x9F" "12345)\"\n   {\n   }\n";
    const auto text = PatchText ("Odd", body);
    auto tree = newArchiveFileTree();
    // The bytes go into the archive directly rather than through WriteText, whose conversion
    // expects valid UTF-8 and might alter them.
    ASSERT_TRUE (tree->WriteFile ("Odd.patch", text.data(), (int64_t) text.size()));
    ByteBuffer stored;
    tree->Serialise (stored);

    std::string message;
    EXPECT_TRUE (controller->LoadDAWPatch (juce::MemoryBlock (stored.data, (size_t) stored.used), message));
    EXPECT_EQ (Name (34), "Patch Settings");
    EXPECT_EQ (Name (5), "Chain");
    // The odd names leave their slots empty and the load still succeeds, so one module that cannot
    // be built does not cost the user the rest of the patch.
    for (int slot : { 7, 8, 9 })
        EXPECT_EQ (Name (slot), "") << slot;
    EXPECT_EQ (controller->GetPatchInfo().name, "Odd");
}

TEST_F (PatchLoading, LoadRunsUnderThePlayerLockWithTheLoadingFlag)
{
    // Has to be set before the load, since the factory looks at it while making "Probe". It is
    // cleared at the end because the player goes away with the controller, and a later "Probe"
    // would otherwise follow a dangling pointer.
    probedPlayer = player;
    const auto file = WriteText ("Probe.patch", PatchText ("Probe", "host 7 : Probe {}\n"));
    std::string message;
    EXPECT_TRUE (Load (file.getFullPathName().toStdString(), message));
    EXPECT_TRUE (probeFlag);
    // False is the wanted answer: the second thread could not get the lock, so the load was
    // holding it while the module was made.
    EXPECT_FALSE (probeLockFree);
    // Afterwards the flag is down and the lock free; no audio ran, the wait ended anyway.
    EXPECT_FALSE (player->FadeOutRequest().load());
    EXPECT_TRUE (player->GetPlayerLock().tryEnter());
    player->GetPlayerLock().exit();
    probedPlayer = nullptr;
}

// A fresh instance (no host state restored, so no catalogue refresh queued) and the standalone
// program load their first patch with an empty catalogue: a patch that names a scanned
// plug-in still finds it through the scan's cache.
TEST_F (PatchLoading, AScannedPluginLoadsBeforeAnyCatalogueRefresh)
{
    ProcessorSlot::SetFactory (&CreateVST);
    const auto plugin = tonvexa::test::dataFolder().getChildFile ("scanned/Scan Probe.vst3");
    ASSERT_TRUE (tonvexa::test::CopyPluginAs (juce::File (SCAN_TVXSCANPROBE_VST3), plugin));
    // Scanning the copy writes its description to the cache on disk. That has to happen before the
    // load, because nothing else here makes the plug-in known.
    ASSERT_EQ (ValidatePluginFile ("VST3_ScanProbe", plugin.getFullPathName(), [] (const juce::String&) {}),
               PluginValidation::written);
    // Confirms that the catalogue is still empty, so finding "Scan Probe" below can only be due to
    // the cache.
    ASSERT_EQ (controller->GetPluginCount(), 0);

    const auto file = WriteText ("Hosted.patch", PatchText ("Hosted", "   host 5 : Chain\n   {\n   }\n"
                                                                      "   host 6 : \"Scan Probe\"\n   {\n   }\n"));
    std::string message;
    EXPECT_TRUE (Load (file.getFullPathName().toStdString(), message)) << message;
    EXPECT_EQ (message, "");
    EXPECT_EQ (Name (6), "Scan Probe");
    // The cache is a folder on disk that outlives the controller, so it is removed to keep later
    // tests from finding this plug-in.
    getPluginCacheFolder().deleteRecursively();
}
