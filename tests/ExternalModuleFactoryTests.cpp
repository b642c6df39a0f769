/*
 * Checks how a plug-in description that names a module library turns into a processor in a slot,
 * and what the log and the user are told when no module comes of it. A table of cases drives
 * ProcessorSlot::Load directly: each row expands its short path, may list the library with the
 * engine, loads it, then compares processor, log and notice. One test makes the same call on
 * another thread and finds the notice after the controller's next timer callback. The last two
 * tests go through whole patches, loading, saving and reloading them with a controller. The slot
 * factory is static state, so each fixture sets it before loading and empties it afterwards.
 */
#include <gtest/gtest.h>
#include "tonvexa_test_binaries.h"

#include "app/ExternalModuleFactory.h"
#include "app/ModuleFactory.h"
#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/DedoridModule.h"
#include "framework/ExternalModuleProcessor.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "patch/AppDataFolder.h"
#include "patch/PatchParser.h"
#include "tests/CaseLabel.h"
#include "tests/HostApiFixture.h"
#include "tests/LogRing.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace external_module_factory_tests
{
using tonvexa::test::CountOccurrences;
using tonvexa::test::HostApiFixture;
using tonvexa::test::ReadLog;

constexpr int kSlot = 7;
constexpr int kGain = 1; // the fixture module's gain parameter
// The processor takes the library's file name as its name, not the display name "Gain Fixture" by
// which the patches ask for it, so the end to end tests compare with this.
const std::string kFixtureName = "libtonvexa_fixture_gain.so";

std::string DataPath (const std::string& relative)
{
    // Joined as plain text, so ".." parts stay in the result. The "dot-dot into Temp" case depends
    // on that to hand the loader an unresolved path.
    return tonvexa::test::dataFolder().getFullPathName().toStdString() + "/" + relative;
}

// Places a copy of the fixture library (or a text, or a folder) in the data folder.
void Copy (const std::string& relative)
{
    const juce::File target (DataPath (relative));
    // Also makes Modules, Patches/Downloads and Temp on first use, which the text file and the
    // links in MakeLibraryPlaces need to exist already.
    target.getParentDirectory().createDirectory();
    // A failed ASSERT returns from Copy alone: the caller goes on with its next step, though the
    // test is marked failed.
    ASSERT_TRUE (juce::File (TONVEXA_FIXTURE_GAIN).copyFileTo (target)) << relative;
}

// "F" stands for the fixture library, "N" for the one without create, a leading "@" for the data
// folder.
std::string Expand (const std::string& text)
{
    // The whole text must be "F" or "N". Anything else without a leading "@", such as a relative
    // path, a cause or an empty text, passes through unchanged.
    if (text == "F")
        return TONVEXA_FIXTURE_GAIN;
    if (text == "N")
        return TONVEXA_FIXTURE_GAIN_NO_CREATE;
    // Two characters are dropped, the "@" and its slash: "@/Temp/gain.so" becomes DataPath
    // ("Temp/gain.so"). A lone "@" would make substr throw, so a marked text needs at least two
    // characters.
    if (! text.empty() && text[0] == '@')
        return DataPath (text.substr (2));
    return text;
}

// The files the description cases name, made once per data folder.
void MakeLibraryPlaces()
{
    namespace fs = std::filesystem;
    Copy ("Modules/gain.so");
    // The same bytes as gain.so, so the extension alone can be the reason for refusing it.
    Copy ("Modules/gain.dll");
    Copy ("Patches/Downloads/gain.so");
    Copy ("Temp/gain.so");
    juce::File (DataPath ("Modules/folder.so")).createDirectory();
    // Twenty repeats of 14 characters give 280 bytes, more than the 64 of an ELF header. The
    // system loader therefore complains of an invalid header, as the case expects, and not of a
    // file that is too short.
    juce::File (DataPath ("Modules/text.so")).replaceWithText (juce::String::repeatedString ("not a library ", 20));
    std::error_code ignored;
    // The fixture's constructor runs this function for each case, and create_symlink throws if the
    // name is taken, so an old link goes first. Removing a link leaves its target alone, and the
    // error code keeps a missing link from throwing.
    fs::remove (DataPath ("Modules/link.so"), ignored);
    // The two links point in opposite directions. This one lies in a permitted folder and leads
    // into Patches, while out.so lies in Temp and leads to a permitted file. Both are expected to
    // be refused, so neither the place named nor the place reached may be in a refused folder.
    fs::create_symlink (DataPath ("Patches/Downloads/gain.so"), DataPath ("Modules/link.so"));
    fs::remove (DataPath ("Temp/out.so"), ignored);
    fs::create_symlink (DataPath ("Modules/gain.so"), DataPath ("Temp/out.so"));
}

// One row: the first group of fields is the input, the rest what must come of it. The identifier
// and the cause go through Expand, so both may use its short forms.
struct DescriptionCase
{
    const char* label;
    const char* format;
    const char* identifier;
    // Used in the notice. When it is empty the notice falls back on the library's file name, as in
    // the "relative path, no name" case.
    const char* name;
    const char* listedAs;   // the format it is listed with in the engine's list 2; null: not listed
    const char* settings;
    // Opened without hosted means that the library loaded but gave no module: it lacks the export,
    // returned null or threw. Hosted without opened cannot occur.
    bool opened;            // the library was opened (its code ran)
    bool hosted;            // a processor with the library's module
    const char* processor;  // the processor's name; null: no processor
    const char* message;    // the slot's answer
    const char* cause;      // logged as "Could not load module library <path>: <cause>"; null: nothing
    const char* notice;     // the notification; empty: none
};

// Two kinds of failure appear here. With an empty identifier, Load answers with a message and
// leaves no processor. With any identifier that fails, the answer is empty, a processor without
// module named after the file stays in the slot, and the reason goes to the log and the notice.
const DescriptionCase kDescriptions[] = {
    { "empty identifier", "Meridia", "", "Tuner", nullptr, "{}", false, false, nullptr,
      "Plugin Tuner could not be loaded", nullptr, "" },
    { "empty identifier and name", "Meridia", "", "", nullptr, "{}", false, false, nullptr,
      "Plugin could not be loaded", nullptr, "" },
    { "listed library", "Meridia", "F", "Gain Fixture", "Meridia", "{}", true, true, "libtonvexa_fixture_gain.so", "",
      nullptr, "" },
    { "listed copy outside the trees", "Meridia", "@/Modules/gain.so", "Gain", "Meridia", "{}", true, true, "gain.so",
      "", nullptr, "" },
    { "not listed", "Meridia", "F", "Gain Fixture", nullptr, "{}", false, false, "libtonvexa_fixture_gain.so", "",
      "not listed as a module library in the plug-in lists", "Plugin Gain Fixture could not be loaded" },
    { "listed under another format", "Meridia", "F", "Gain Fixture", "VST3", "{}", false, false,
      "libtonvexa_fixture_gain.so", "", "not listed as a module library in the plug-in lists",
      "Plugin Gain Fixture could not be loaded" },
    { "relative path, no name", "Meridia", "libtonvexa_fixture_gain.so", "", "Meridia", "{}", false, false,
      "libtonvexa_fixture_gain.so", "", "not an absolute path",
      "Plugin libtonvexa_fixture_gain.so could not be loaded" },
    { "missing file", "Meridia", "@/Modules/missing.so", "Gain", "Meridia", "{}", false, false, "missing.so", "",
      "no such file", "Plugin Gain could not be loaded" },
    { "other extension", "Meridia", "@/Modules/gain.dll", "Gain", "Meridia", "{}", false, false, "gain.dll", "",
      "not a \".so\" file", "Plugin Gain could not be loaded" },
    { "folder", "Meridia", "@/Modules/folder.so", "Gain", "Meridia", "{}", false, false, "folder.so", "",
      "not a regular file", "Plugin Gain could not be loaded" },
    { "under Patches", "Meridia", "@/Patches/Downloads/gain.so", "Gain", "Meridia", "{}", false, false, "gain.so", "",
      "refused: it lies in the data folder's \"Patches\" folder", "Plugin Gain could not be loaded" },
    { "under Temp", "Meridia", "@/Temp/gain.so", "Gain", "Meridia", "{}", false, false, "gain.so", "",
      "refused: it lies in the data folder's \"Temp\" folder", "Plugin Gain could not be loaded" },
    { "link into Patches", "Meridia", "@/Modules/link.so", "Gain", "Meridia", "{}", false, false, "link.so", "",
      "refused: it lies in the data folder's \"Patches\" folder", "Plugin Gain could not be loaded" },
    { "link out of Temp", "Meridia", "@/Temp/out.so", "Gain", "Meridia", "{}", false, false, "out.so", "",
      "refused: it lies in the data folder's \"Temp\" folder", "Plugin Gain could not be loaded" },
    { "dot-dot into Temp", "Meridia", "@/Modules/../Temp/gain.so", "Gain", "Meridia", "{}", false, false, "gain.so",
      "", "refused: it lies in the data folder's \"Temp\" folder", "Plugin Gain could not be loaded" },
    { "not a library", "Meridia", "@/Modules/text.so", "Gain", "Meridia", "{}", false, false, "text.so", "",
      "@/Modules/text.so: invalid ELF header", "Plugin Gain could not be loaded" },
    { "no create export", "Meridia", "N", "Gain", "Meridia", "{}", true, false,
      "libtonvexa_fixture_gain_no_create.so", "", "no CreateMeridiaModule export", "Plugin Gain could not be loaded" },
    { "create gives none", "Meridia", "F", "Gain", "Meridia", "{ create : null }", true, false,
      "libtonvexa_fixture_gain.so", "", "CreateMeridiaModule gave no module", "Plugin Gain could not be loaded" },
    { "create throws", "Meridia", "F", "Gain", "Meridia", "{ create : throw }", true, false,
      "libtonvexa_fixture_gain.so", "", "CreateMeridiaModule threw: the settings ask for a failure",
      "Plugin Gain could not be loaded" },
};

// Found by googletest through the namespace of DescriptionCase, so it must stay beside the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo (const DescriptionCase& c, std::ostream* out) { *out << c.label; }

class Descriptions : public ::testing::TestWithParam<DescriptionCase>
{
protected:
    HostApiFixture host;
    // Declared after host and so destroyed before it: what the slot holds goes while the API and
    // the engine it was loaded with still exist.
    ProcessorSlot slot;

    Descriptions()
    {
        ClearMakerOverrides();
        ProcessorSlot::SetFactory (&CreateVST);
        MakeLibraryPlaces();
        ReadLog (*host.api);
        (void) host.api->TakeNotification();
    }
    ~Descriptions() override { ProcessorSlot::SetFactory ({}); }
};

TEST_P (Descriptions, GiveTheProcessorTheMessageTheLogAndTheNotice)
{
    const auto& c = GetParam();
    const auto path = Expand (c.identifier);
    // A null format skips the listing. In the "VST3" row the same path is listed under another
    // format than the description's, which must count as not listed.
    if (c.listedAs != nullptr)
    {
        juce::PluginDescription listed;
        listed.name = c.name;
        listed.pluginFormatName = c.listedAs;
        listed.fileOrIdentifier = juce::String::fromUTF8 (path.c_str());
        host.engine->AppendPluginDescription (2, listed);
    }
    juce::PluginDescription d;
    d.name = c.name;
    d.pluginFormatName = c.format;
    d.fileOrIdentifier = juce::String::fromUTF8 (path.c_str());
    PatchNode settings ('b');
    // The parser gets a bare pointer and length, so the text is kept in a local that outlives the
    // parsing.
    const std::string text = c.settings;
    PatchParser parser (text.data(), (int32_t) text.size());
    ASSERT_TRUE (parser.ParseBlock (settings));
    LoadData data;
    // LoadData holds a pointer to the node, which must therefore live until Load has returned.
    data.settings = &settings;

    EXPECT_EQ (slot.Load (*host.api, *host.engine, d, data, kSlot), c.message);

    const auto processor = slot.GetProcessor();
    if (c.processor == nullptr)
    {
        EXPECT_EQ (processor, nullptr);
    }
    else
    {
        // A failed load must still give this processor type, not a null or a general placeholder,
        // because the name and description checked below are kept in it.
        auto* external = dynamic_cast<ExternalModuleProcessor*> (processor.get());
        ASSERT_NE (external, nullptr);
        EXPECT_EQ (external->GetName(), c.processor);
        EXPECT_EQ (external->description, "description");
        EXPECT_EQ (external->GetModule() != nullptr, c.hosted);
        EXPECT_EQ (external->IsLibraryOpen(), c.opened);
    }

    const auto log = ReadLog (*host.api);
    // The log is searched for the library's own prefix. A refused file must be turned away before
    // it is opened, since opening a library can already run its code.
    if (! c.opened)
    {
        EXPECT_EQ (log.find ("gain fixture:"), std::string::npos) << "no code of the library ran\n" << log;
    }
    // The path is expected as the description gave it, with links and ".." unresolved. For text.so
    // the cause holds the path too, so the line reads "Could not load module library <path>:
    // <path>: invalid ELF header".
    const std::string line = "Could not load module library " + path + ": ";
    if (c.cause == nullptr)
    {
        EXPECT_EQ (log.find ("Could not load module library"), std::string::npos) << log;
    }
    else
    {
        // The closing line break makes the cause match to its end, so extra words after it would
        // fail the count.
        EXPECT_EQ (CountOccurrences (log, line + Expand (c.cause) + "\n"), 1) << log;
    }
    EXPECT_EQ (host.api->TakeNotification(), c.notice);
    if (*c.notice != 0)
    {
        EXPECT_EQ (CountOccurrences (log, std::string (c.notice) + "\n"), 1) << "notified once\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P (ModuleLibrary, Descriptions, ::testing::ValuesIn (kDescriptions),
                          tonvexa::test::CaseLabel());

// A load on a loader thread notifies through the controller's queue: the message thread shows it.
TEST (ModuleLibraryNotice, FromALoaderThreadTheControllersTickShowsIt)
{
    auto controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0,
                                                          juce::String());
    // With the timer stopped, the callback runs just where the test calls it, so the check for an
    // empty notice cannot race with a tick.
    controller->stopTimer();
    auto& api = controller->GetModuleAPI();
    (void) api.TakeNotification();
    juce::PluginDescription d;
    d.name = "Unlisted";
    d.pluginFormatName = ExternalModuleProcessor::kFormat;
    d.fileOrIdentifier = TONVEXA_FIXTURE_GAIN;
    std::unique_ptr<VSTHostProcessor> made;
    // The join below ends the thread before the test reads the pointer, so it needs no lock. The
    // library is in no plug-in list here, which is what makes the load fail and raise the notice.
    std::thread loader ([&] {
        juce::String error;
        made.reset (CreateVST (api, *controller->GetEngine(), d, LoadData(), kSlot, error));
    });
    loader.join();
    ASSERT_NE (made, nullptr);
    EXPECT_EQ (api.TakeNotification(), "") << "nothing is shown from the loader thread itself";
    controller->timerCallback();
    EXPECT_EQ (api.TakeNotification(), "Plugin Unlisted could not be loaded");
    made.reset();
}

// --- end to end --------------------------------------------------------------------------------------

struct LibraryPatch : ::testing::Test
{
    std::unique_ptr<TonvexaInterface> controller;
    // Belongs to the controller and dangles once TearDown has reset it.
    DedoridPlayer* player = nullptr;
    juce::File patches;

    void SetUp() override
    {
        ProcessorSlot::SetFactory (&CreateVST);
        // The plug-in cache holds the library's description, as a scan or the user left it.
        juce::PluginDescription d;
        d.name = "Gain Fixture";
        d.pluginFormatName = ExternalModuleProcessor::kFormat;
        d.fileOrIdentifier = TONVEXA_FIXTURE_GAIN;
        d.manufacturerName = "Fixture Makers";
        const auto cache = getPluginCacheFolder();
        cache.createDirectory();
        // The description is on disk before the controller is built and its catalogue refreshed.
        // If the write fails, googletest skips the test body but still runs TearDown, which copes
        // with a null controller.
        ASSERT_TRUE (d.createXml()->writeTo (cache.getChildFile ("VST_Gain Fixture.txt")));

        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0,
                                                         juce::String());
        controller->stopTimer();
        controller->RefreshPluginCatalogue();
        player = controller->GetPlayer();
        patches = juce::File (juce::String (patchesFolderPath()));
        patches.createDirectory();
    }
    void TearDown() override
    {
        held.reset(); // a processor goes before the host API it was built over
        controller.reset();
        // Deleted once the controller is gone, so that later tests sharing the cache folder do not
        // find the library listed.
        getPluginCacheFolder().getChildFile ("VST_Gain Fixture.txt").deleteFile();
        ProcessorSlot::SetFactory ({});
    }

    ExternalModuleProcessor* Hosted (int slot)
    {
        // Keeps a share of the processor, so the returned pointer stays valid until the next call
        // or held.reset(). The result is null for an empty slot and for a processor of another
        // type.
        held = player->GetSlotProcessor (slot);
        return dynamic_cast<ExternalModuleProcessor*> (held.get());
    }
    bool Load (const juce::File& file, std::string& message)
    {
        return controller->LoadPatch (file.getFullPathName().toStdString(), message);
    }

    std::shared_ptr<VSTHostProcessor> held;
};

TEST_F (LibraryPatch, APatchNamesTheLibraryByItsDisplayNameAndSurvivesSaveAndReload)
{
    const auto file = patches.getChildFile ("Library Gain.patch");
    // The name after "host 7" must equal the cached description's name, as the patch gives no
    // path. The value 0.25 is what both loads must bring back in the stored bank.
    ASSERT_TRUE (file.replaceWithText ("\"Library Gain\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                       "   host 7 : Gain Fixture\n   {\n      gain : 0.25\n   }\n}"));
    std::string message;
    ASSERT_TRUE (Load (file, message)) << message;
    EXPECT_EQ (message, "");
    auto* hosted = Hosted (7);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->GetName(), kFixtureName);
    ASSERT_NE (hosted->GetModule(), nullptr);
    EXPECT_EQ (hosted->GetModule()->pluginKind, 2);
    EXPECT_FLOAT_EQ (player->GetStoredBank()[7][kGain].levelA, 0.25f);

    const auto copy = patches.getChildFile ("Library Gain Copy.patch");
    ASSERT_TRUE (controller->SavePatchFile (juce::URL (copy), false));
    // Lets go of the first processor, so the test does not keep it alive while another patch takes
    // its place.
    held.reset();
    // A patch that leaves slot 7 empty comes in between. Without it, the checks after the reload
    // could pass on what the first load left behind.
    ASSERT_TRUE (controller->LoadPatch ("INTRODUCTION", message)) << message;
    ASSERT_EQ (Hosted (7), nullptr);
    held.reset();

    message.clear();
    ASSERT_TRUE (Load (copy, message)) << message;
    EXPECT_EQ (message, "");
    hosted = Hosted (7);
    ASSERT_NE (hosted, nullptr) << "the saved patch names the library by its file";
    EXPECT_EQ (hosted->GetName(), kFixtureName);
    EXPECT_NE (hosted->GetModule(), nullptr);
    EXPECT_FLOAT_EQ (player->GetStoredBank()[7][kGain].levelA, 0.25f);
    EXPECT_EQ (controller->GetModuleAPI().TakeNotification(), "");
}
// A library that gives no module leaves a processor without module in its slot: the user is told,
// and the patch line survives a re-save (without settings, which only a module writes), so the
// saved patch loads the module once the library gives one.
TEST_F (LibraryPatch, ALibraryWithoutModuleKeepsItsPatchLine)
{
    const auto file = patches.getChildFile ("No Module.patch");
    ASSERT_TRUE (file.replaceWithText ("\"No Module\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                       "   host 7 : Gain Fixture\n   {\n      create : null\n   }\n}"));
    (void) controller->GetModuleAPI().TakeNotification();
    std::string message;
    // The patch loads successfully although its library gives no module: the loss shows in the
    // notice, not in the result.
    ASSERT_TRUE (Load (file, message)) << message;
    auto* hosted = Hosted (7);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->GetModule(), nullptr);
    EXPECT_EQ (controller->GetModuleAPI().TakeNotification(), "Plugin Gain Fixture could not be loaded");

    const auto copy = patches.getChildFile ("No Module Copy.patch");
    ASSERT_TRUE (controller->SavePatchFile (juce::URL (copy), false));
    // The old hosted pointer may dangle from here on, so it is fetched again after the reload.
    held.reset();
    message.clear();
    ASSERT_TRUE (Load (copy, message)) << message;
    hosted = Hosted (7);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->GetName(), kFixtureName);
    // The first load was told "create : null" and got no module. The copy carries no such setting,
    // so the same library now makes one.
    EXPECT_NE (hosted->GetModule(), nullptr);
}
} // namespace external_module_factory_tests
