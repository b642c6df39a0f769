// The built test plug-ins (tests/plugins/) through the module factory, as VST3 and VST2: creation
// from the message thread and from a loading thread, the failure texts, the channel cases, the
// MIDI a plug-in receives, the state in the patch archive and the retired processor's end.
#include "tests/HostedPluginFixture.h"
#include "tonvexa_test_binaries.h"
#include "tests/TestSupport.h"

#include "app/ModuleFactory.h"
#include "engine/ProcessorSlot.h"
#include "hosting/ExternalVSTProcessor.h"
#include "patch/ArchiveFileTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

using namespace tonvexa::test;

namespace
{
struct BuiltPlugin
{
    const char* name;
    const char* path;
    const char* format;
};

// The plug-in's description as the engine's formats report it; false when none is found.
bool Describe (DedoridEngine& engine, const BuiltPlugin& plugin, juce::PluginDescription& description)
{
    auto& formats = engine.GetPluginFormatManager();
    for (int i = 0; i < formats.getNumFormats(); ++i)
    {
        auto* format = formats.getFormat (i);
        if (format->getName() != plugin.format)
            continue;
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, std::filesystem::weakly_canonical (plugin.path).string());
        if (! types.isEmpty())
        {
            description = *types[0];
            return true;
        }
    }
    return false;
}

std::vector<BuiltPlugin> GainPlugins()
{
    std::vector<BuiltPlugin> list { { "VST3", TVXTESTGAIN_VST3, "VST3" } };
#ifdef TVXTESTGAIN_VST
    list.push_back ({ "VST2", TVXTESTGAIN_VST, "VST" });
#endif
    return list;
}

// Creates a processor through the factory on this (the message) thread.
std::unique_ptr<ExternalVSTProcessor> Create (HostedModuleFixture& f, const juce::PluginDescription& description,
                                              juce::String& error, const LoadData& data = {})
{
    auto* made = CreateVST (*f.mother, *f.engine, description, data, HostedModuleFixture::kSlot, error);
    auto* processor = dynamic_cast<ExternalVSTProcessor*> (made);
    if (made != nullptr && processor == nullptr)
        delete made;
    // The player publishes the module's parameters before its first block.
    f.Publish();
    return std::unique_ptr<ExternalVSTProcessor> (processor);
}

void FillStereo (DedoridAudioBlock& block, float left, float right)
{
    auto* stereo = block.MakeStereo();
    for (int i = 0; i < 128; ++i)
    {
        stereo->left[i] = left;
        stereo->right[i] = right;
    }
}

// One block through the processor's module with a held note.
void RunBlock (ExternalVSTProcessor& processor, DedoridAudioBlock& block)
{
    auto& module = *processor.GetExternalModule();
    DedoridFrame frame = MakeFrame ({ VoiceSpec {} });
    module.ProcessAudio (&block, module.Process (&frame));
}
} // namespace

class HostedPlugin : public ::testing::TestWithParam<BuiltPlugin> {};

TEST_P (HostedPlugin, LoadsThroughTheFactoryFromAnyThreadPreparedAt48000By128)
{
    HostedModuleFixture f;
    juce::PluginDescription description;
    ASSERT_TRUE (Describe (*f.engine, GetParam(), description));

    juce::String error;
    auto processor = Create (f, description, error);
    ASSERT_NE (processor, nullptr) << error;
    EXPECT_EQ (processor->GetName(), "Tonvexa Test Gain");
    EXPECT_EQ (processor->GetInstance()->getSampleRate(), 48000.0) << "an engine without a rate";
    EXPECT_EQ (processor->GetInstance()->getBlockSize(), 128);
    processor.reset();

    // From a loading thread while this thread runs the message loop.
    std::unique_ptr<ExternalVSTProcessor> fromWorker;
    juce::String workerError;
    std::atomic<bool> done { false };
    std::thread loader ([&] {
        fromWorker = Create (f, description, workerError);
        done = true;
    });
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    loader.join();
    ASSERT_NE (fromWorker, nullptr) << workerError;

    // The plug-in's audio through the module: gain 1, constant 0 -> the block unchanged.
    DedoridAudioBlock block (128);
    FillStereo (block, 0.2f, 0.4f);
    RunBlock (*fromWorker, block);
    EXPECT_NEAR (block.stereo->left[5], 0.2f, 1e-6f);
    EXPECT_NEAR (block.stereo->right[5], 0.4f, 1e-6f);

    // A knob drag reaches the plug-in through the queue: constant 0.25 is added.
    auto& module = *fromWorker->GetExternalModule();
    module.AssignKnobParameter (0, 1, "Constant", 0.0f);
    EXPECT_TRUE (module.QueueParameterChange (1, 0.25f));
    FillStereo (block, 0.2f, 0.4f);
    RunBlock (*fromWorker, block);
    EXPECT_NEAR (block.stereo->left[5], 0.45f, 1e-5f);
}

TEST_P (HostedPlugin, StateTravelsInThePatchArchiveAndProgramsAreListed)
{
    HostedModuleFixture f;
    juce::PluginDescription description;
    ASSERT_TRUE (Describe (*f.engine, GetParam(), description));
    juce::String error;
    auto processor = Create (f, description, error);
    ASSERT_NE (processor, nullptr) << error;
    auto& module = *processor->GetExternalModule();
    ASSERT_NE (module.programSelector, nullptr);
    EXPECT_EQ (module.programSelector->GetCount(), 3);
    EXPECT_EQ (module.programSelector->GetItemText (1), "Half");
    module.programSelector->Set (2); // "Offset": gain 0, constant 0.25
    {
        // The program reaches the plug-in (VST3 passes it with the next block).
        DedoridAudioBlock block (128);
        FillStereo (block, 0.2f, 0.4f);
        RunBlock (*processor, block);
        EXPECT_NEAR (block.stereo->left[0], 0.25f, 1e-5f);
    }

    ArchiveFileTree archive;
    ByteBuffer out;
    ASSERT_TRUE (module.SaveWithFiles (out, &archive, false));
    const auto text = out.ToIndentedString();
    EXPECT_NE (text.find ("state : \"plugin 7.bin\""), std::string::npos) << text;
    ByteBuffer stored;
    EXPECT_EQ (archive.ReadFile ("plugin 7.bin", stored), "");
    juce::MemoryBlock expected;
    processor->GetInstance()->getStateInformation (expected);
    EXPECT_EQ (juce::MemoryBlock (stored.data, (size_t) stored.used), expected);

    // A new instance restored from the text and the archive plays the saved settings.
    auto node = HostedModuleFixture::ParseSettings (text);
    LoadData data;
    data.settings = node.get();
    data.files = &archive;
    auto restored = Create (f, description, error, data);
    ASSERT_NE (restored, nullptr) << error;
    DedoridAudioBlock block (128);
    FillStereo (block, 0.2f, 0.4f);
    RunBlock (*restored, block);
    EXPECT_NEAR (block.stereo->left[0], 0.25f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (GainPlugins()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (HostedPluginChannels, BuiltPluginsCoverTheChannelCases)
{
    struct Case
    {
        const char* name;
        const char* path;
        const char* pluginFormat;
        uint32_t format;
        float left, right;
    };
    std::vector<Case> cases = {
        // mono: (0.2 + 0.4) x 0.5 + 0.25
        { "mono VST3", TVXTESTMONO_VST3, "VST3", DedoridAudioBlock::Mono, 0.55f, 0.0f },
        // 4 in, 6 out: channels 0 and 1 come back (0.1, 0.2)
        { "wide VST3", TVXTESTWIDE_VST3, "VST3", DedoridAudioBlock::Stereo, 0.1f, 0.2f },
        // no channels: never called, silent
        { "midi effect VST3", TVXTESTMIDIFX_VST3, "VST3", DedoridAudioBlock::Stereo, 0.0f, 0.0f },
    };
#ifdef TVXTESTMONO_VST
    cases.push_back ({ "mono VST2", TVXTESTMONO_VST, "VST", DedoridAudioBlock::Mono, 0.55f, 0.0f });
    cases.push_back ({ "wide VST2", TVXTESTWIDE_VST, "VST", DedoridAudioBlock::Stereo, 0.1f, 0.2f });
    // VST2 has no plug-in without audio: the MIDI effect reports two channels and leaves them as
    // they are, so the block passes unchanged.
    cases.push_back ({ "midi effect VST2", TVXTESTMIDIFX_VST, "VST", DedoridAudioBlock::Stereo, 0.2f, 0.4f });
#endif
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedModuleFixture f;
        juce::PluginDescription description;
        ASSERT_TRUE (Describe (*f.engine, { c.name, c.path, c.pluginFormat }, description));
        juce::String error;
        auto processor = Create (f, description, error);
        ASSERT_NE (processor, nullptr) << error;
        DedoridAudioBlock block (128);
        FillStereo (block, 0.2f, 0.4f);
        RunBlock (*processor, block);
        ASSERT_EQ (block.format, c.format);
        if (c.format == DedoridAudioBlock::Mono)
            EXPECT_NEAR (block.mono->samples[3], c.left, 1e-5f);
        else
        {
            EXPECT_NEAR (block.stereo->left[3], c.left, 1e-5f);
            EXPECT_NEAR (block.stereo->right[3], c.right, 1e-5f);
        }
    }
}

// VST2 carries MIDI events as they are: the logger sees exactly the converter's block, set-up
// first. VST3 carries controllers, pitch bend and pressure as parameter changes, which the
// plug-in side turns back into MIDI in its own order (unchanged values are not sent): there the
// notes arrive, and everything at sample 0.
TEST (HostedPluginMidi, LoggerReceivesTheModulesMidiAtSampleZero)
{
    std::vector<BuiltPlugin> loggers { { "VST3", TVXTESTMIDILOG_VST3, "VST3" } };
#ifdef TVXTESTMIDILOG_VST
    loggers.push_back ({ "VST2", TVXTESTMIDILOG_VST, "VST" });
#endif
    for (const auto& logger : loggers)
    {
        SCOPED_TRACE (logger.name);
        const auto log = dataFolder().getChildFile ("midi-log.txt");
        log.deleteFile();
        setenv ("TONVEXA_TEST_MIDI_LOG", log.getFullPathName().toRawUTF8(), 1);
        HostedModuleFixture f;
        juce::PluginDescription description;
        ASSERT_TRUE (Describe (*f.engine, logger, description));
        juce::String error;
        auto processor = Create (f, description, error);
        unsetenv ("TONVEXA_TEST_MIDI_LOG");
        ASSERT_NE (processor, nullptr) << error;

        DedoridAudioBlock block (128);
        FillStereo (block, 0.2f, 0.4f);
        RunBlock (*processor, block);
        // What the converter made this block, as the logger writes it.
        juce::String expected;
        for (const auto event : processor->GetExternalModule()->processor->midi)
        {
            expected << "0 0";
            for (int i = 0; i < event.numBytes; ++i)
                expected << ' ' << juce::String::toHexString ((int) event.data[i]).paddedLeft ('0', 2);
            expected << '\n';
        }
        ASSERT_TRUE (expected.startsWith ("0 0 b")) << "set-up first: " << expected;
        const auto logged = log.loadFileAsString();
        if (juce::String (logger.format) == "VST")
            EXPECT_EQ (logged, expected);
        juce::StringArray lines;
        lines.addLines (logged.trim());
        ASSERT_FALSE (lines.isEmpty());
        for (const auto& line : lines)
            EXPECT_TRUE (line.startsWith ("0 0 ")) << line;
        EXPECT_TRUE (lines[lines.size() - 1].startsWith ("0 0 9")) << "the note after the set-up: " << logged;
    }
}

TEST (HostedPluginFailures, TextsOfTheFormatsAndTheFactory)
{
    HostedModuleFixture f;
    struct Case
    {
        const char* format;
        const char* file;
        const char* expected; // the whole text, or "" for any non-empty text
    };
    const Case cases[] = {
        { "Nonexistent", "/nowhere/x.so", "Could not load plugin: /nowhere/x.so" },
        { "VST3", "/nowhere/Missing.vst3", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        juce::PluginDescription description;
        description.name = "Missing";
        description.pluginFormatName = c.format;
        description.fileOrIdentifier = c.file;
        juce::String error;
        EXPECT_EQ (Create (f, description, error), nullptr);
        if (std::string (c.expected).empty())
            EXPECT_TRUE (error.isNotEmpty());
        else
            EXPECT_EQ (error, c.expected);
    }
}

TEST (HostedPluginSlot, ReplacedProcessorIsRetiredAndDeletedOnTheMessageThread)
{
    HostedModuleFixture f;
    juce::PluginDescription description;
    ASSERT_TRUE (Describe (*f.engine, { "gain", TVXTESTGAIN_VST3, "VST3" }, description));
    juce::String error;
    auto first = Create (f, description, error);
    auto second = Create (f, description, error);
    ASSERT_NE (second, nullptr) << error;
    auto& slot = f.player->GetSlot (HostedModuleFixture::kSlot);
    std::weak_ptr<VSTHostProcessor> old;
    {
        std::shared_ptr<VSTHostProcessor> shared (first.release());
        old = shared;
        slot.SetProcessor (std::move (shared));
    }
    slot.SetProcessor (std::shared_ptr<VSTHostProcessor> (second.release()));
    EXPECT_FALSE (old.expired()) << "kept by the engine's list";
    EXPECT_EQ (f.engine->GetNumListedProcessors(), 1);
    f.engine->Tick();
    EXPECT_TRUE (old.expired());
    EXPECT_EQ (f.engine->GetNumListedProcessors(), 0);
}

// A VST2 plug-in made by others (Debian's dpf-plugins-vst): loads through the factory, runs a
// block and saves its state.
TEST (HostedPluginForeign, DebianVst2PluginLoadsRunsAndSaves)
{
    const juce::File file ("/usr/lib/vst/3BandEQ-vst.so");
    if (! file.existsAsFile())
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    HostedModuleFixture f;
    juce::PluginDescription description;
    ASSERT_TRUE (Describe (*f.engine, { "3BandEQ", "/usr/lib/vst/3BandEQ-vst.so", "VST" }, description));
    juce::String error;
    auto processor = Create (f, description, error);
    ASSERT_NE (processor, nullptr) << error;
    DedoridAudioBlock block (128);
    FillStereo (block, 0.2f, 0.4f);
    RunBlock (*processor, block);
    EXPECT_TRUE (std::isfinite (block.stereo->left[64]));
    ArchiveFileTree archive;
    ByteBuffer out;
    EXPECT_TRUE (processor->GetExternalModule()->SaveWithFiles (out, &archive, false));
    EXPECT_NE (out.ToIndentedString().find ("widgets :"), std::string::npos);
}

// A loading thread never waits for a message thread that has stopped: once the program is
// shutting down, the creation is given up with a text and never runs later. In a child process,
// as the stop cannot be taken back.
TEST (HostedPluginShutdownDeathTest, LoaderGivesUpWhenTheMessageLoopStops)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            HostedModuleFixture f;
            juce::PluginDescription description;
            if (! Describe (*f.engine, { "gain", TVXTESTGAIN_VST3, "VST3" }, description))
                std::exit (2);
            juce::MessageManager::getInstance()->stopDispatchLoop();
            juce::String error;
            VSTHostProcessor* made = nullptr;
            std::thread loader ([&] {
                made = CreateVST (*f.mother, *f.engine, description, {}, HostedModuleFixture::kSlot, error);
            });
            loader.join();
            std::exit (made == nullptr && error == "Could not load plugin: the program is shutting down" ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
