/*
 * Checks how CreateVST turns a plug-in description into a processor, a module or an error text.
 * Tests swap the makers of the factory's table rows for probes that write down the arguments they
 * were given, or leave the real makers in place and inspect the module that comes out. Those
 * overrides live outside the test objects, so the shared fixture clears them at both ends and also
 * supplies the host, the load data and the error string. Case tables drive the routing and naming
 * checks. The last part calls the small helpers directly: display names, generated identifiers and
 * room parameters taken from a seed.
 */
#include <gtest/gtest.h>

#include "framework/BuiltInModuleProcessor.h"
#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "app/ModuleFactory.h"
#include "modules/audio/convolution/ConvolverModule.h"
#include "modules/audio/convolution/ReverbModule.h"
#include "modules/audio/effects/DynamicsModule.h"
#include "modules/audio/effects/GainModule.h"
#include "modules/audio/effects/LatencyMeasureModule.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "patch/AppDataFolder.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"
#include "recognition/HexTrackerModule.h"
#include "recognition/Quellor3Module.h"
#include "recognition/Serinth1Module.h"
#include "recognition/Tonvexa31Module.h"
#include "tests/CaseLabel.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace module_factory_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::ReadLog;

// Slot passed to CreateVST in these tests. It differs from the -1 a ProbeRecord starts with, so a
// record that shows 5 can only have got it from the request.
constexpr int kSlot = 5;

// What a probe module was given.
struct ProbeRecord
{
    ModuleAPI* api = nullptr;
    const LoadData* loadData = nullptr;
    // Null means that the factory withheld the patch settings, and several tests check for exactly
    // that. The node belongs to the fixture.
    const PatchNode* settings = nullptr;
    DedoridEngine* engine = nullptr;
    juce::String descriptionName;
    juce::String path;
    uint64_t seed = 0;
    PluginHostID slot = -1;
};

// Plain count of probe modules alive, shared by the whole test program. Compare it with a value
// taken earlier in the same test, not with a fixed number.
int liveProbes = 0;

// Module that does no audio work and only remembers its request. Finding one inside a processor
// proves that the override of the expected row was used, because the real makers never build this
// type.
struct ProbeModule : DedoridModule
{
    // Strings and numbers are copied, so they stay readable after the request has gone. The API,
    // load data, settings and engine are kept as addresses and compared by identity, which shows
    // whether the factory passed on the very object or another one.
    ProbeModule (ModuleAPI& api, int kind, const ModuleRequest& r) : DedoridModule (api, kind)
    {
        ++liveProbes;
        record.api = &api;
        record.loadData = &r.loadData;
        record.settings = r.loadData.settings;
        record.engine = &r.engine;
        record.descriptionName = r.description.name;
        record.path = r.path;
        record.seed = r.seed;
        record.slot = r.slot;
    }
    ~ProbeModule() override { --liveProbes; }
    ProbeRecord record;
};

// Returns a maker that holds the kind by value, so it can outlive this call in the override table.
// Each run allocates a new module and hands the raw pointer to the factory. The kind becomes the
// one the module reports, which lets a test tell kinds 2, 3 and 6 apart.
ModuleMaker Probe (int kind = 3)
{
    return [kind] (ModuleAPI& api, const ModuleRequest& r) -> DedoridModule* { return new ProbeModule (api, kind, r); };
}

// A data folder with the factory's test makers cleared before and after each test.
struct FactoryFixture : ::testing::Test
{
    HostApiFixture host;
    // Declared before loadData, which stores its address; members are destroyed in reverse order,
    // so the node outlives the pointer to it.
    PatchNode settingsNode;
    LoadData loadData;
    juce::String error;

    FactoryFixture()
    {
        // Start from the table's own makers, since overrides are global and could be left from
        // code that ran earlier in the same process.
        ClearMakerOverrides();
        loadData.settings = &settingsNode;
        ReadLog (*host.api);
    }
    // Some tests install makers that capture their local variables by reference. Those locals die
    // when the test body ends, so the makers must be gone before another test can call them.
    ~FactoryFixture() override { ClearMakerOverrides(); }

    // Runs the factory with a description that has just these three fields filled in. The raw
    // pointer from CreateVST goes straight into a unique_ptr, so the processor is freed on each
    // way out of a test. Null means that nothing was made, and the error member then holds the
    // reason or stays empty.
    std::unique_ptr<VSTHostProcessor> Create (const juce::String& format, const juce::String& identifier,
                                              const juce::String& name = {})
    {
        juce::PluginDescription d;
        d.pluginFormatName = format;
        d.fileOrIdentifier = identifier;
        d.name = name;
        // The member is reused by successive calls. Clearing it makes an empty text after a call
        // mean that this call gave none, not that an older one was kept.
        error.clear();
        return std::unique_ptr<VSTHostProcessor> (CreateVST (*host.api, *host.engine, d, loadData, kSlot, error));
    }

    // Creates the parent folders first, so a path such as "Mods/good.txt" works in a fresh data
    // folder. An existing file of that name is replaced.
    static juce::File DataFile (const juce::String& relative, const juce::String& text)
    {
        auto file = tonvexa::test::dataFolder().getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // Both casts give null for a null or unrelated pointer, so the result is null for a missing
    // processor, for one that hosts no module and for one with a real module. The processor still
    // owns the probe; don't keep the pointer longer than the processor.
    static ProbeModule* ProbeOf (VSTHostProcessor* p)
    {
        auto* host = dynamic_cast<ModuleHostProcessor*> (p);
        return host != nullptr ? dynamic_cast<ProbeModule*> (host->GetModule()) : nullptr;
    }
};

// --- routing ------------------------------------------------------------------------------------

struct RouteCase
{
    // Doubles as the name of the generated test case through CaseLabel.
    const char* label;
    const char* format;
    const char* identifier;
    const char* name;
    std::vector<const char*> makers; // row keys given a probe module maker
    const char* processorName;       // null: none expected
    // Exact text expected after the call, with "@" expanded as in the identifier. An empty string
    // demands that the factory stays silent, which is checked on success as well as on failure.
    const char* error;
    // True asks for the error text in the host's log. False asks for the opposite: the text is
    // either empty or absent from the log.
    bool logged;
    // The outcome above needs the resource location of its kind; without one the step gives
    // none, with no text.
    const char* location = nullptr;
    // A row key whose makers are taken away for the case (a row not built in this version).
    const char* unbuilt = nullptr;
};

// "@" in an identifier stands for the data folder's path; fixture files are made by the fixture.
const RouteCase kRouteCases[] = {
    { "built-in name wins over format", "Skin", "Delay", "", { "Delay" }, "Delay", "", false },
    { "alias", "", "Tube Amp (HQ)", "", { "Tube Amp" }, "Tube Amp", "", false },
    { "second alias", "", "Note Filter", "", { "Pitch Filter" }, "Pitch Filter", "", false },
    { "unbuilt row", "VST3", "Braskel", "", {}, nullptr, "The Braskel module isn't available in this version.", true,
      nullptr, "Braskel" },
    { "unbuilt built-in names the identifier", "", "Braskel", "", {}, nullptr,
      "The Braskel module isn't available in this version.", true, nullptr, "Braskel" },
    { "second tier", "", "Latency Measure", "", { "Latency Measure" }, "Latency Measure", "", false },
    { "meridia without identifier", "Meridia", "", "", {}, nullptr, "", false },
    { "caf sampler", "", "/s/piano.caf", "", { FactoryRoute::SoundFileSampler }, "/s/piano.caf", "", false },
    { "caf folder sampler", "", "/s/set.caf/x", "", { FactoryRoute::SoundFileSampler }, "/s/set.caf/x", "", false },
    { "nhx skips sample banks", "NHX", "/s/bank.sfz", "", { FactoryRoute::SoundFileSampler }, nullptr,
      "Could not load plugin: /s/bank.sfz", false },
    { "nam of another extension", "", "Nam:@/model.txt", "", { FactoryRoute::NeuralAmpModel }, nullptr, "", false },
    { "nam missing", "", "Nam:@/missing.nam", "", { FactoryRoute::NeuralAmpModel }, nullptr, "", false },
    { "nam", "", "Nam:@/model.nam", "", { FactoryRoute::NeuralAmpModel }, "Neural Amp", "", false,
      "neuralampmodels" },
    { "sample bank", "", "Sampler:/s/bank.sfz", "", { FactoryRoute::SoundFileSampler }, "Sampler", "", false,
      "samplebanks" },
    { "sfz format", "SFZ", "bank", "", { FactoryRoute::SoundFileSampler }, "bank", "", false, "samplebanks" },
    { "loop", "LOOP", "/m/beat.wav", "", { FactoryRoute::Loop }, "/m/beat.wav", "", false },
    { "reverb format", "Reverb", "anything", "", { "Reverb" }, "Reverb", "", false },
    { "cabinet", "Built-in", "Cabinet", "", { FactoryRoute::Cabinet }, "Cabinet", "", false },
    { "cabinet file", "Built-in", "@/room.wav", "", { FactoryRoute::CabinetFile }, "room.wav", "", false },
    { "windows cabinet file", "Built-in", "C:\\IR\\room.wav", "", { FactoryRoute::CabinetFile }, nullptr,
      "The C:\\IR\\room.wav module isn't available in this version.", false },
    { "generated cabinet", "Built-in", "1_12345", "", { FactoryRoute::CabinetSeed }, "Cabinet", "", false },
    { "zero seed", "Built-in", "1_0", "", { FactoryRoute::CabinetSeed }, nullptr,
      "The 1_0 module isn't available in this version.", false },
    { "kind 0", "Built-in", "0_5", "", { FactoryRoute::CabinetSeed }, nullptr,
      "The 0_5 module isn't available in this version.", false },
    { "kind 2", "Built-in", "2_5", "", { FactoryRoute::CabinetSeed, "Reverb" }, nullptr,
      "The 2_5 module isn't available in this version.", false },
    { "out of range seed", "Built-in", "1_99999999999999999999", "", { FactoryRoute::CabinetSeed }, nullptr,
      "The 1_99999999999999999999 module isn't available in this version.", false },
    { "kind 100 is a reverb", "Built-in", "100_7", "", { "Reverb" }, "Reverb", "", false },
    { "unknown built-in", "Built-in", "Fuzz", "", {}, nullptr, "The Fuzz module isn't available in this version.",
      false },
    { "script", "", "/scripts/arp.lua", "", { FactoryRoute::Script }, "Lua", "", false },
    { "script zip", "", "C:\\scripts\\web.zip", "", { FactoryRoute::Script }, "Lua", "", false },
    // The plug-in formats take none of these files: their text, not the factory's final one.
    { "relative script is a plug-in", "", "arp.lua", "Arp", {}, nullptr, "Could not load plugin: arp.lua", false },
    { "hosted plug-in", "VST3", "/p/Foo.vst3", "Foo", {}, nullptr, "Could not load plugin: /p/Foo.vst3", false },
};

// GoogleTest builds a new fixture for each row, so makers installed for one case don't reach the
// next.
class FactoryRouting : public FactoryFixture, public ::testing::WithParamInterface<RouteCase>
{
};

// One pass per row of the table: make the files, install the row's makers, create the processor,
// then compare processor, error and log with the row.
TEST_P (FactoryRouting, GivesTheProcessorOrTheError)
{
    const auto& c = GetParam();
    // The files exist so that a refusal has one cause. "model.txt" is present and so can only fail
    // for its extension, while "missing.nam" is deliberately not made and fails for being absent.
    DataFile ("model.txt", "x");
    DataFile ("model.nam", "x");
    DataFile ("room.wav", "x");
    // The setter returns false for a key the table doesn't have, so a misspelt key stops the case
    // here instead of letting it run with the real maker.
    for (const char* key : c.makers)
        ASSERT_TRUE (SetModuleMakerOverride (key, Probe()));
    // An empty maker replaces the row's own one, which leaves a row that is known by name but
    // cannot build anything.
    if (c.unbuilt != nullptr)
        ASSERT_TRUE (SetModuleMakerOverride (c.unbuilt, {}));
    const auto folder = tonvexa::test::dataFolder().getFullPathName();
    // The folder is only known at run time, so the constant table can't hold it. "Nam:@/model.nam"
    // becomes "Nam:" followed by the full path of the file made above.
    const auto identifier = juce::String (c.identifier).replace ("@", folder);

    const auto processor = Create (c.format, identifier, c.name);
    const auto log = ReadLog (*host.api);
    // Whether this kind of location can be created depends on the machine. The trial object is
    // freed at once. If there is none, the row's expected processor can't appear, so the case
    // checks for null with no text and ends.
    if (c.location != nullptr
        && std::unique_ptr<WindowsResourceLocation> (host.api->CreateResourceLocation (c.location, 0)) == nullptr)
    {
        EXPECT_EQ (processor, nullptr);
        EXPECT_EQ (error, "");
        return;
    }
    if (c.processorName != nullptr)
    {
        ASSERT_NE (processor, nullptr) << error;
        EXPECT_EQ (processor->GetName(), c.processorName);
        // The name alone could also come from a real module. The probe shows that the maker named
        // in the row was the one that ran.
        EXPECT_NE (ProbeOf (processor.get()), nullptr);
    }
    else
    {
        EXPECT_EQ (processor, nullptr);
    }
    EXPECT_EQ (error, juce::String (c.error).replace ("@", folder));
    // The empty check is needed because searching for an empty string succeeds at position 0,
    // which would make a silent case count as logged.
    EXPECT_EQ (! error.isEmpty() && log.find (error.toStdString()) != std::string::npos, c.logged) << log;
}

INSTANTIATE_TEST_SUITE_P (Steps, FactoryRouting, ::testing::ValuesIn (kRouteCases),
                          tonvexa::test::CaseLabel());

// --- resources named by the description --------------------------------------------------------

TEST_F (FactoryFixture, ConvolutionRowsMakeTheReverbAndTheCabinet)
{
    // A cabinet file: one second of a decaying click.
    const auto wav = tonvexa::test::dataFolder().getChildFile ("cab.wav");
    {
        juce::AudioBuffer<float> audio (1, 2000);
        // An alternating signal that falls to about 37 percent at sample 200 and to almost nothing
        // at sample 1999. The exact shape isn't checked, but the file must be real audio because
        // this test runs the real cabinet maker.
        for (int i = 0; i < 2000; ++i)
            audio.setSample (0, i, (float) std::exp (-i / 200.0) * (i % 2 == 0 ? 1.0f : -1.0f));
        juce::WavAudioFormat format;
        auto stream = std::unique_ptr<juce::OutputStream> (wav.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        // Checked before the stream is released: when no writer is made, the stream still belongs
        // to this scope and its unique_ptr frees it.
        ASSERT_NE (writer, nullptr);
        // A successfully created writer owns the stream, so letting go here avoids freeing it
        // twice. The writer ends with this block, which closes the file before the factory opens
        // it below.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, 2000);
    }
    struct Case
    {
        const char* format;
        juce::String identifier;
        bool reverb;
        // Seed the cabinet must report. Zero marks the file case, where the sound comes from the
        // file and not from a number.
        std::int64_t seed; // cabinets
    };
    const Case cases[] = {
        { "", "Reverb", true, 0 },
        { "Reverb", "anything", true, 0 },
        { "Built-in", "100_7", true, 0 },
        { "Built-in", "Cabinet", false, (std::int64_t) kDefaultCabinetSeed },
        { "Built-in", "1_12345", false, 12345 },
        { "Built-in", wav.getFullPathName(), false, 0 },
    };
    for (const auto& c : cases)
    {
        // No overrides are set in this test, so the table's own makers build real modules.
        const auto processor = Create (c.format, c.identifier);
        ASSERT_NE (processor, nullptr) << c.identifier << ": " << error;
        auto* host = dynamic_cast<ModuleHostProcessor*> (processor.get());
        ASSERT_NE (host, nullptr);
        if (c.reverb)
        {
            auto* reverb = dynamic_cast<ReverbModule*> (host->GetModule());
            ASSERT_NE (reverb, nullptr) << c.identifier;
            // The same seed is expected in the three reverb cases, "100_7" included: the 7 in that
            // identifier doesn't become the pending seed.
            EXPECT_EQ (reverb->GetPendingSeed(), kDefaultReverbSeed);
            continue;
        }
        auto* cabinet = dynamic_cast<ConvolverModule*> (host->GetModule());
        ASSERT_NE (cabinet, nullptr) << c.identifier;
        EXPECT_EQ (cabinet->GetCurrentSeed(), c.seed) << c.identifier;
        // A generated cabinet takes its liked name from the number after the underscore, so
        // "1_12345" gives "12345".
        if (c.seed == 12345)
            EXPECT_EQ (cabinet->GetLikedName(), "12345");
        if (c.seed == 0)
            EXPECT_TRUE (cabinet->IsFilePlaying());
    }
}

// Compares what three resource routes hand to their module. The sampler receives the fixture's
// settings node, while the generated cabinet and the loop receive null.
TEST_F (FactoryFixture, ResourceRowsAreNamedAfterTheirFile)
{
    ASSERT_TRUE (SetModuleMakerOverride (FactoryRoute::SoundFileSampler, Probe()));
    ASSERT_TRUE (SetModuleMakerOverride (FactoryRoute::CabinetSeed, Probe()));
    ASSERT_TRUE (SetModuleMakerOverride (FactoryRoute::Loop, Probe()));

    auto sampler = Create ("", "/s/keys.caf");
    ASSERT_NE (sampler, nullptr);
    auto* named = dynamic_cast<BuiltInModuleProcessor*> (sampler.get());
    ASSERT_NE (named, nullptr);
    // The description holds the last part of the path, "keys.caf" from "/s/keys.caf", while the
    // module still receives the full path.
    EXPECT_EQ (named->description, "keys.caf");
    EXPECT_EQ (ProbeOf (sampler.get())->record.path, "/s/keys.caf");
    EXPECT_EQ (ProbeOf (sampler.get())->record.settings, &settingsNode);

    auto cabinet = Create ("Built-in", "1_7208130393260858084");
    ASSERT_NE (cabinet, nullptr);
    // The same number as in the identifier, written in hexadecimal. It lies far above 2^53, so
    // parsing it by way of a double would change its low digits and fail here.
    EXPECT_EQ (ProbeOf (cabinet.get())->record.seed, 0x64086C6701029AE4ull);
    EXPECT_EQ (ProbeOf (cabinet.get())->record.settings, nullptr); // generated: no load data

    auto loop = Create ("LOOP", "/m/beat.wav");
    ASSERT_NE (loop, nullptr);
    EXPECT_EQ (ProbeOf (loop.get())->record.settings, nullptr);
}

// --- Mod and skin files ---------------------------------------------------------------------------

TEST_F (FactoryFixture, ModFilesAreReadInsideTheDataFolderOnly)
{
    DataFile ("Mods/good.txt", "\"Big Amp\" : Instrument { gain : 1 }");
    // Each of the next two files breaks one rule: this one declares an Effect where an Instrument
    // is needed, the other has an empty name.
    DataFile ("Mods/wrong.txt", "\"Big Amp\" : Effect { }");
    DataFile ("Mods/nameless.txt", "\"\" : Instrument { }");
    // A well-formed Mod next to the data folder. Because it exists and would parse, its refusal
    // below can only come from where it lies.
    const auto outside = tonvexa::test::dataFolder().getSiblingFile ("outside-mod.txt");
    outside.replaceWithText ("\"Escaped\" : Instrument { }");

    // The table's own row makes the player module, named after the Instrument.
    const auto player = Create ("Mod", "Mods/good.txt");
    ASSERT_NE (player, nullptr) << error;
    EXPECT_EQ (player->GetName(), "Big Amp");

    std::string givenName;
    // Replaces the player row to see the parsed node itself. The lambda writes to givenName by
    // reference, so it must not run after this test; the fixture's destructor removes it.
    ASSERT_TRUE (SetProcessorMakerOverride (FactoryRoute::ModPlayer, [&] (const ModuleRequest& r) -> VSTHostProcessor* {
        givenName = r.modNode->GetText (true);
        return new BuiltInModuleProcessor ("RevOvovuProcessor", ProcessorNaming::Two, r.mother, givenName, "Mods",
                                           r.slot);
    }));
    const auto mod = Create ("Mod", "Mods/good.txt");
    ASSERT_NE (mod, nullptr);
    EXPECT_EQ (mod->GetName(), "Big Amp");

    // The maker override is still in place and would return a processor, so null shows that these
    // files are refused before the maker runs. The last path enters "Mods" and then climbs two
    // levels, which also ends outside the folder; a check of the first path part alone would miss
    // it.
    for (const char* bad : { "Mods/wrong.txt", "Mods/nameless.txt", "Mods/missing.txt", "../outside-mod.txt",
                             "Mods/../../outside-mod.txt" })
    {
        EXPECT_EQ (Create ("Mod", bad), nullptr) << bad;
        EXPECT_EQ (error, "Error loading Mod file") << bad;
    }
    EXPECT_EQ (Create ("Mod", outside.getFullPathName()), nullptr);
    EXPECT_EQ (error, "Error loading Mod file");
    // This file lies beside the data folder, so it has to be removed by name.
    outside.deleteFile();
}

// A skin names a plug-in by its display name. The test walks through the outcomes in order: not
// installed, installed but not loadable, a maker that fails silently, a maker that succeeds, and
// files that aren't usable skins.
TEST_F (FactoryFixture, SkinsNameAnInstalledPlugin)
{
    DataFile ("Skins/echo.txt", "skin : \"Bravo Echo\" { }");
    DataFile ("Skins/keys.txt", "skin : \"Keys (SFZ)\" { }");
    DataFile ("Skins/plain.txt", "skin { }");

    EXPECT_EQ (Create ("Skin", "Skins/echo.txt", "My Echo"), nullptr);
    // The plug-in lists hold no such entry yet. The message shows the name from the skin file in
    // capitals, not the "My Echo" of the description.
    EXPECT_EQ (error, "This patch could not be loaded, since BRAVO ECHO has not been installed.");

    juce::PluginDescription echo;
    echo.name = "Bravo Echo";
    echo.pluginFormatName = "VST3";
    echo.fileOrIdentifier = "/p/Bravo Echo.vst3";
    // The two entries go into different lists, 2 and 1, and both are found below, so the search
    // can't stop at one list.
    host.engine->GetPluginList (2).addType (echo);
    juce::PluginDescription keys;
    // The stored name is plain "Keys". Together with the SFZ format its display name is "Keys
    // (SFZ)", which is what the skin file says.
    keys.name = "Keys";
    keys.pluginFormatName = "SFZ";
    keys.fileOrIdentifier = "/banks/keys.sfz";
    host.engine->GetPluginList (1).addType (keys);

    // The formats cannot load the named files and say so; a creation that fails without a text
    // gives the skin's own text.
    EXPECT_EQ (Create ("Skin", "Skins/echo.txt", "My Echo"), nullptr);
    EXPECT_EQ (error, "Could not load plugin: /p/Bravo Echo.vst3");
    EXPECT_EQ (Create ("Skin", "Skins/keys.txt"), nullptr); // found by its display name
    EXPECT_EQ (error, "Could not load plugin: /banks/keys.sfz");
    // Returns null and leaves the error empty, which is the one way here to reach the skin step's
    // own message. In the two calls before it the formats had already set a text, and that text
    // was kept.
    ASSERT_TRUE (SetProcessorMakerOverride (FactoryRoute::HostedPlugin,
                                            [] (const ModuleRequest&) -> VSTHostProcessor* { return nullptr; }));
    EXPECT_EQ (Create ("Skin", "Skins/echo.txt", "My Echo"), nullptr);
    EXPECT_EQ (error, "Could not find skinned plugin: /p/Bravo Echo.vst3");
    ClearMakerOverrides();

    juce::String plugin, displayName;
    // Captures both strings by reference to bring the request's values out. The request carries
    // the installed plug-in's identifier and the skin description's name, so both can be checked
    // separately.
    ASSERT_TRUE (SetProcessorMakerOverride (FactoryRoute::HostedPlugin, [&] (const ModuleRequest& r) -> VSTHostProcessor* {
        plugin = r.plugin->fileOrIdentifier;
        displayName = r.displayName;
        return new BuiltInModuleProcessor ("ExternalVSTProcessor", ProcessorNaming::Two, r.mother,
                                           r.displayName.toStdString(), "", r.slot);
    }));
    const auto skinned = Create ("Skin", "Skins/echo.txt", "My Echo");
    ASSERT_NE (skinned, nullptr);
    EXPECT_EQ (plugin, "/p/Bravo Echo.vst3");
    EXPECT_EQ (displayName, "My Echo");
    // Gives the hosted plug-in row its own maker back: the next case expects a text from the
    // plug-in formats, and the lambda above refers to this test's locals.
    ClearMakerOverrides();

    // Not the skin shape: treated like any other description, to the final text.
    EXPECT_EQ (Create ("Skin", "Skins/plain.txt"), nullptr);
    EXPECT_EQ (error, "Could not load plugin: Skins/plain.txt");
    // A missing file, a path that climbs out of the data folder and an absolute path give the same
    // text, so the message doesn't tell which of them was the cause.
    for (const char* bad : { "Skins/missing.txt", "../Skins/echo.txt", "/etc/hostname" })
    {
        EXPECT_EQ (Create ("Skin", bad), nullptr) << bad;
        EXPECT_EQ (error, "Error loading skin file") << bad;
    }
}

// --- per-kind processors ------------------------------------------------------------------------

struct KindCase
{
    // May be an alias. "Bass Filter", for instance, leads to the row with the key "Auto Bassist",
    // and the processor then carries the row's name.
    const char* identifier;
    const char* processorClass;
    const char* name;
    // Expected description of the processor. It is empty for some rows even though the name is
    // set, so the two are listed separately.
    const char* descriptiveName;
    // Whether the module sees the fixture's settings node. False means that it must get null.
    bool getsLoadData;
    // Given to the probe and expected back from the processor, which shows that the processor
    // reports its module's kind.
    int moduleKind;
};

const KindCase kKindCases[] = {
    { "Bass Filter", "BassFilterProcessor", "Auto Bassist", "Auto Bassist", true, 3 },
    { "MIDI Controller", "MIDIControlProcessor", "MIDI Control", "MIDI Control", true, 3 },
    { "Sustainer", "SustainProcessor", "Sustainer", "Sustainer", true, 3 },
    { "Freeze", "FreezeProcessor", "Freeze", "Freeze", true, 3 },
    { "Tonvexa 2", "Tonvexa3Processor", "Tonvexa 3", "Tonvexa 3", true, 6 },
    { "Tonvexa 3.1", "Tonvexa31Processor", "Tonvexa 3.1", "Tonvexa 3.1", false, 6 },
    { "Quellor 2", "Quellor3Processor", "Quellor 3", "", true, 6 },
    { "Cordaro", "Serinth1Processor", "Cordaro 3", "", true, 6 },
    { "Tonvexa Network", "PlenwireProcessor", "Tonvexa Network", "", false, 6 },
    { "Overdrive", "OverdriveProcessor", "Overdrive", "Overdrive", false, 2 },
    { "Delay", "DelayProcessor", "Delay", "Delay", true, 2 },
    { "Mixer", "MixerProcessor", "Mixer", "", true, 2 },
    { "Backing Loop", "BackingLoopProcessor", "Backing Loop", "", false, 2 },
};

class FactoryKinds : public FactoryFixture, public ::testing::WithParamInterface<KindCase>
{
};

// Creates each listed row with a probe inside, then checks three things: the processor's names and
// class, the arguments the module received, and that the slot's old parameter names are gone.
TEST_P (FactoryKinds, NameKindArgumentsAndBlankedParameterNames)
{
    const auto& c = GetParam();
    // The lookup accepts aliases but the override needs the row's key, so the row is found first.
    // The built-in tier is tried before the second one, where rows such as "Mixer" live.
    const auto* row = FindModuleFactoryRow (c.identifier, FactoryTier::BuiltIn);
    if (row == nullptr)
        row = FindModuleFactoryRow (c.identifier, FactoryTier::Second);
    ASSERT_NE (row, nullptr);
    ASSERT_TRUE (SetModuleMakerOverride (row->key, Probe (c.moduleKind)));
    // Put names into the slot before the processor exists. Otherwise the blank hints at the end
    // would prove nothing, since they could have been blank from the start.
    for (int i = 0; i < 10; ++i)
        host.api->SetParameterName (kSlot, i, "old");

    // "Given" must reach the module through the description but must not rename the processor,
    // whose name is compared with the row's below.
    const auto processor = Create ("", c.identifier, "Given");
    ASSERT_NE (processor, nullptr) << error;
    auto* tagged = dynamic_cast<BuiltInModuleProcessor*> (processor.get());
    ASSERT_NE (tagged, nullptr);
    EXPECT_STREQ (tagged->GetProcessorClass(), c.processorClass);
    EXPECT_EQ (tagged->GetName(), c.name);
    EXPECT_EQ (tagged->description, c.descriptiveName);
    EXPECT_EQ (tagged->GetPluginKind(), c.moduleKind);

    const auto& record = ProbeOf (processor.get())->record;
    EXPECT_EQ (record.api, static_cast<ModuleAPI*> (&tagged->api)); // the processor's own API
    EXPECT_EQ (record.engine, host.engine.get());
    EXPECT_EQ (record.slot, kSlot);
    EXPECT_EQ (record.descriptionName, "Given");
    EXPECT_EQ (record.settings, c.getsLoadData ? &settingsNode : nullptr);

    // The hint text follows the hovered slot and parameter. Pointing it at this slot and then at
    // each of the ten parameters brings out a name that was left over.
    host.api->GetViewState().hoveredSlot.store (kSlot);
    for (int i = 0; i < 10; ++i)
    {
        host.api->GetViewState().hoveredParameter.store (i);
        EXPECT_EQ (host.api->GetHintText(), "") << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, FactoryKinds, ::testing::ValuesIn (kKindCases), [] (const auto& info) {
    // The class name becomes the test name, so it must be unique in the table and made of letters
    // and digits only. A second row with the same processor class would clash.
    return std::string (info.param.processorClass);
});

TEST_F (FactoryFixture, NeuralAmpProcessorsGetConsecutiveWorkerThreads)
{
    // The probe stands in for the real amp module, so no model file is needed to look at the
    // processor around it.
    ASSERT_TRUE (SetModuleMakerOverride ("Neural Amp", Probe (2)));
    const auto first = Create ("", "Neural Amp");
    const auto second = Create ("", "Neural Amp");
    auto* a = dynamic_cast<ThreadedBuiltInModuleProcessor*> (first.get());
    auto* b = dynamic_cast<ThreadedBuiltInModuleProcessor*> (second.get());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_STREQ (a->GetProcessorClass(), "NAMProcessor");
    const auto nameA = a->getThreadName();
    const auto nameB = b->getThreadName();
    // "worker" has six characters, so the text from index 6 is the number: after "worker4" the
    // second name must be "worker5". Comparing with the first name instead of a fixed number keeps
    // the test independent of how many workers were numbered earlier.
    ASSERT_TRUE (nameA.startsWith ("worker"));
    EXPECT_EQ (nameB, "worker" + juce::String (nameA.substring (6).getIntValue() + 1));
    // Creating the processor only names the thread; it isn't started yet.
    EXPECT_FALSE (a->isThreadRunning());
}

TEST_F (FactoryFixture, AFailedModuleLeavesNothingBehind)
{
    // The exception must pass through CreateVST to the caller unchanged instead of being turned
    // into null or an error text.
    ASSERT_TRUE (SetModuleMakerOverride ("Delay", [] (ModuleAPI&, const ModuleRequest&) -> DedoridModule* {
        throw std::runtime_error ("no memory for the delay line");
    }));
    const int before = liveProbes;
    EXPECT_THROW (Create ("", "Delay"), std::runtime_error);
    EXPECT_EQ (liveProbes, before);

    // Setting the same key again replaces the throwing maker. A null module then gives a null
    // processor, and the factory adds no message of its own.
    ASSERT_TRUE (SetModuleMakerOverride ("Delay", [] (ModuleAPI&, const ModuleRequest&) -> DedoridModule* {
        return nullptr;
    }));
    EXPECT_EQ (Create ("", "Delay"), nullptr);
    EXPECT_EQ (error, "");
}

// The setter reports an unknown key by returning false. It doesn't resolve aliases as the
// identifier lookup does, so callers have to pass the key of the row.
TEST_F (FactoryFixture, OverridesNeedAKnownRowKey)
{
    EXPECT_FALSE (SetModuleMakerOverride ("Bass Filter", Probe())); // an alias, not the row's key
    EXPECT_FALSE (SetModuleMakerOverride ("Nothing", Probe()));
    EXPECT_TRUE (SetModuleMakerOverride ("Auto Bassist", Probe()));
}

// Pins the table's size and order. Adding, removing or moving a row needs a matching change here,
// as the checks use fixed positions.
TEST_F (FactoryFixture, TheTableCoversBothTiersInOrder)
{
    std::vector<std::string> first, second;
    for (const auto& row : GetModuleFactoryRows())
    {
        if (row.tier == FactoryTier::BuiltIn)
            first.push_back (row.key);
        else if (row.tier == FactoryTier::Second)
            second.push_back (row.key);
        // A row may have a module maker or a processor maker but not both, so it is clear which of
        // the two builds it. Rows with neither are allowed.
        EXPECT_FALSE (row.module && row.processor) << row.key;
    }
    // An assertion and not an expectation, because the next lines read index 38 and the last
    // element and would go past the end of a shorter list.
    ASSERT_EQ (first.size(), 65u);
    EXPECT_EQ (first.front(), "Chain");
    EXPECT_EQ (first[38], "Tonvexa 2");
    EXPECT_EQ (first.back(), "ZidudIdez");
    EXPECT_EQ (second, (std::vector<std::string> { "Durezodure", "Latency Measure", "Mixer", "Reverb", "Recorder",
                                                   "Backing Track", "Backing Loop", "MIDI Device", "MIDI Output",
                                                   "MIDI Troubleshooter", "Plenwire" }));
}

// --- rows plugged in by their modules -------------------------------------------------------------

TEST_F (FactoryFixture, PluggedRowsBuildTheirModules)
{
    // The real makers run from here on, since this test sets no overrides.
    const auto mixer = Create ("", "Mixer");
    ASSERT_NE (mixer, nullptr) << error;
    EXPECT_EQ (mixer->GetName(), "Mixer");
    // A cast to a reference throws std::bad_cast on the wrong type, so a mismatch fails the test
    // at once without a separate null check.
    EXPECT_EQ (dynamic_cast<ModuleHostProcessor&> (*mixer).description, "");

    const auto tracker = Create ("Built-in", "Tonvexa 3");
    ASSERT_NE (tracker, nullptr) << error;
    EXPECT_EQ (tracker->GetName(), "Tonvexa 3");
    EXPECT_EQ (dynamic_cast<ModuleHostProcessor&> (*tracker).GetPluginKind(), 6);
    const auto flash = Create ("Built-in", "Tonvexa 3.1");
    ASSERT_NE (flash, nullptr) << error;
    EXPECT_EQ (flash->GetName(), "Tonvexa 3.1");
    const auto* flashModule = dynamic_cast<Tonvexa31Module*> (dynamic_cast<ModuleHostProcessor&> (*flash).GetModule());
    ASSERT_NE (flashModule, nullptr);
    // Compared exactly, not within a tolerance, so the constant must match to the last digit.
    EXPECT_EQ (flashModule->lowestFrequency, 77.78174591064453);
    for (const char* name : { "Cordaro 3", "Cordaro" })
    {
        const auto bowed = Create ("Built-in", name);
        ASSERT_NE (bowed, nullptr) << name << " " << error;
        EXPECT_EQ (bowed->GetName(), "Cordaro 3");
        EXPECT_NE (dynamic_cast<Serinth1Module*> (dynamic_cast<ModuleHostProcessor&> (*bowed).GetModule()), nullptr);
    }
    // The bass tracker by its name and its older name: instrument kind 20.
    for (const char* name : { "Quellor 3", "Quellor 2" })
    {
        const auto bass = Create ("Built-in", name);
        ASSERT_NE (bass, nullptr) << name << " " << error;
        EXPECT_EQ (bass->GetName(), "Quellor 3") << name;
        auto* bassModule = dynamic_cast<Quellor3Module*> (dynamic_cast<ModuleHostProcessor&> (*bass).GetModule());
        ASSERT_NE (bassModule, nullptr) << name;
        EXPECT_EQ (bassModule->GetTrackerBlockSize(), 128);
        // The kind is kept in the host, which the trackers of this test share. It has to be read
        // right after this tracker is created, before the next one reports 17.
        EXPECT_EQ (host.api->GetInstrumentKind(), 20);
        bassModule->Stop();
    }

    // The hexaphonic tracker by its name and by its alias: an eight-channel tracker that reports
    // instrument kind 17 to the host.
    for (const char* name : { "Tonvexa 3 HEX", "Tonvexa HEX" })
    {
        const auto hex = Create ("Built-in", name);
        ASSERT_NE (hex, nullptr) << name << " " << error;
        EXPECT_EQ (hex->GetName(), "Tonvexa 3 HEX") << name;
        auto* hexModule = dynamic_cast<HexTrackerModule*> (dynamic_cast<ModuleHostProcessor&> (*hex).GetModule());
        ASSERT_NE (hexModule, nullptr) << name;
        EXPECT_EQ (hexModule->channelCount, 8);
        EXPECT_EQ (host.api->GetInstrumentKind(), 17);
        hexModule->Stop();
    }

    for (const char* name : { "Chain", "Patch Settings" })
    {
        const auto processor = Create ("", name);
        ASSERT_NE (processor, nullptr) << name << " " << error;
        EXPECT_EQ (processor->GetName(), name);
        EXPECT_NE (dynamic_cast<ModuleHostProcessor&> (*processor).GetModule(), nullptr);
    }

    juce::PluginDescription output;
    output.name = "MIDI Output";
    output.fileOrIdentifier = "MIDI Output";
    // Calls the factory directly because the description also needs the name, which Create would
    // leave empty unless given. The error is not cleared first here and serves only as the failure
    // message.
    const std::unique_ptr<VSTHostProcessor> midi (CreateVST (*host.api, *host.engine, output, loadData, kSlot, error));
    ASSERT_NE (midi, nullptr) << error;
    EXPECT_EQ (midi->GetName(), "MIDI Output");
    EXPECT_NE (dynamic_cast<ModuleHostProcessor&> (*midi).GetModule(), nullptr);
}

// --- rules --------------------------------------------------------------------------------------

TEST (PluginDisplayName, FollowsTheFormat)
{
    struct Case
    {
        const char* format;
        const char* identifier;
        const char* expected;
    };
    // SFZ adds its format in brackets. Built-in adds the identifier when it is a generated one
    // such as "1_42", or when it is empty, but not for a word such as "Cabinet". The "LOOP" row
    // has an identifier of the generated shape and still gets no suffix, so the format decides
    // first.
    const Case cases[] = {
        { "VST3", "/p/x.vst3", "Name" },       { "VST", "123_4", "Name" },
        { "AudioUnit", "x", "Name" },          { "SFZ", "/b/x.sfz", "Name (SFZ)" },
        { "Built-in", "1_42", "Name (1_42)" }, { "Built-in", "Cabinet", "Name" },
        { "Built-in", "", "Name ()" },         { "LOOP", "1_2", "Name" },
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription d;
        d.name = "Name";
        d.pluginFormatName = c.format;
        d.fileOrIdentifier = c.identifier;
        EXPECT_EQ (MotherModuleAPI::GetPluginDisplayName (d), c.expected) << c.format << " " << c.identifier;
    }
}

TEST (GeneratedIdentifier, ParsesWithoutThrowing)
{
    struct Case
    {
        const char* text;
        int kind;
        uint64_t id;
    };
    // The two halves fail separately. 18446744073709551615 is the largest 64-bit value and is
    // kept; one more gives id 0 while kind stays 1. A kind too large for an int becomes 0 while
    // the id 5 is kept. A missing half is 0, and a second underscore makes the id 0.
    const Case cases[] = {
        { "1_12345", 1, 12345 },
        { "100_7", 100, 7 },
        { "1_18446744073709551615", 1, 18446744073709551615ull },
        { "1_18446744073709551616", 1, 0 },
        { "99999999999_5", 0, 5 },
        { "_5", 0, 5 },
        { "1_", 1, 0 },
        { "7", 7, 0 },
        { "1_2_3", 1, 0 },
    };
    for (const auto& c : cases)
    {
        const auto parsed = ParseGeneratedIdentifier (c.text);
        EXPECT_EQ (parsed.kind, c.kind) << c.text;
        EXPECT_EQ (parsed.id, c.id) << c.text;
    }
}

// Generated identifiers are ASCII. The framework decodes the overlong form C1 9F as "_", and
// the old parser then cut such a name with string operations that disagree about lengths: the
// 22 bytes below made it read past the string's heap block.
TEST (GeneratedIdentifier, NamesThatAreNotAsciiDigitsAndUnderscoresAreRefused)
{
    // The length is passed explicitly, so the string has exactly the 22 bytes written here.
    const std::string crashing ("\x36\x37\xC1\xC1\x30\x35\x9F\x33\xC1\x32\x34\x39\xC1\x39\x37\x35\x32\x39\xC1\x9F\x31\xC1", 22);
    // Some literals are split in two because a hex escape takes in as many hex digits as follow
    // it: "\x9F" directly before "34" would be read as one oversized escape.
    const std::string refused[] = {
        crashing,
        "12\xC1\x9F" "34",     // overlong "_"
        "\xC0\xB1_5",          // overlong "1"
        "1\xE0\x81\x9F" "5",  // three-byte overlong "_"
        "1_5\xC1",              // a lead byte before the end
        "\xEF\xBC\x91_5",      // a full-width digit
    };
    for (const auto& bytes : refused)
    {
        // fromUTF8 keeps the bytes as they are (a std::string constructor would re-encode them).
        const auto name = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
        // The bytes aren't readable text, so failures print them as hex.
        const auto hex = juce::String::toHexString (bytes.data(), (int) bytes.size());
        EXPECT_FALSE (IsDigitsAndUnderscore (name)) << hex;
        const auto parsed = ParseGeneratedIdentifier (name);
        // Both halves must be 0. Digits in front of the odd bytes, such as the 12 in the second
        // entry, must not come through as a kind.
        EXPECT_EQ (parsed.kind, 0) << hex;
        EXPECT_EQ (parsed.id, 0u) << hex;
    }
    EXPECT_TRUE (IsDigitsAndUnderscore ("1_12345"));
    EXPECT_FALSE (IsDigitsAndUnderscore (""));
}

// The factory's "Built-in" step hands such an identifier to the helpers: no module, the
// not-available text.
TEST_F (FactoryFixture, BuiltInIdentifiersWithOverlongBytesBuildNothing)
{
    // With the probe in place, an identifier that was wrongly accepted would give a processor, so
    // null below really means refused.
    ASSERT_TRUE (SetModuleMakerOverride (FactoryRoute::CabinetSeed, Probe()));
    const std::string overlong ("1\xC1\x9F" "12345");
    const auto identifier = juce::String::fromUTF8 (overlong.data(), (int) overlong.size());
    const auto processor = Create ("Built-in", identifier);
    EXPECT_EQ (processor, nullptr);
    EXPECT_EQ (error, "The " + identifier + " module isn't available in this version.");
    // Counter-check with a plain underscore: the override works, and the bytes alone made the
    // difference.
    EXPECT_NE (Create ("Built-in", "1_12345"), nullptr);
}

TEST (RoomParameters, ComeFromTheSeedsTopBytes)
{
    struct Case
    {
        uint64_t seed;
        float size, damping, reflections;
    };
    // The top three bytes give size, damping and reflections, in hundredths and limited to 1. In
    // the second row 0xFF is 255 and is cut to 1.0, and 0x64 is 100 and gives exactly 1.0. In the
    // third row 0x65 is 101 and is cut to 1.0 as well. The last row sets only the low three bytes,
    // which must not affect the result.
    const Case cases[] = {
        { kDefaultReverbSeed, 0.38f, 0.48f, 0.63f },
        { 0xFF64000000000000ull, 1.0f, 1.0f, 0.0f },
        { 0x0000650000000000ull, 0.0f, 0.0f, 1.0f },
        { 0x0000000000FFFFFFull, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto room = RoomParametersFromSeed (c.seed);
        EXPECT_FLOAT_EQ (room.size, c.size);
        EXPECT_FLOAT_EQ (room.damping, c.damping);
        EXPECT_FLOAT_EQ (room.reflections, c.reflections);
    }
}

TEST_F (FactoryFixture, ExpressionGainDynamicsAndLatencyRowsBuildTheirModules)
{
    struct Row
    {
        const char* name;
        // A dynamic_cast needs its type at compile time, so each row brings its own check. The
        // lambdas capture nothing and therefore convert to plain function pointers. A null module
        // gives false.
        bool (*isTheModule) (DedoridModule*);
        int kind;
    };
    const Row rows[] = {
        { "Harmonics", [] (DedoridModule* m) { return dynamic_cast<DeepHarmonicsModule*> (m) != nullptr; }, 3 },
        { "Swell", [] (DedoridModule* m) { return dynamic_cast<DeepSwellModule*> (m) != nullptr; }, 3 },
        { "Whammy", [] (DedoridModule* m) { return dynamic_cast<DeepWhammyModule*> (m) != nullptr; }, 3 },
        { "Unison", [] (DedoridModule* m) { return dynamic_cast<DeepUnisonModule*> (m) != nullptr; }, 3 },
        { "Gain", [] (DedoridModule* m) { return dynamic_cast<GainModule*> (m) != nullptr; }, 3 },
        { "String Gain", [] (DedoridModule* m) { return dynamic_cast<StringGainModule*> (m) != nullptr; }, 3 },
        { "Dynamics", [] (DedoridModule* m) { return dynamic_cast<DynamicsModule*> (m) != nullptr; }, 3 },
        { "Latency Measure", [] (DedoridModule* m) { return dynamic_cast<LatencyMeasureModule*> (m) != nullptr; }, 2 },
    };
    // Runs without overrides, so both the type and the kind come from the real modules.
    for (const auto& row : rows)
    {
        const auto processor = Create ("", row.name);
        ASSERT_NE (processor, nullptr) << row.name << " " << error;
        EXPECT_EQ (processor->GetName(), row.name);
        auto& host = dynamic_cast<ModuleHostProcessor&> (*processor);
        EXPECT_TRUE (row.isTheModule (host.GetModule())) << row.name;
        EXPECT_EQ (host.GetPluginKind(), row.kind) << row.name;
    }
}
} // namespace module_factory_tests
