// The device settings over a device manager that holds one fake device type.
#include "engine/JuceAudioSystem.h"

#include "app/StandaloneShell.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "tests/Waits.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace juce_audio_system_tests
{
// Every open attempt: device name and rate.
struct OpenLog
{
    // In the order of the attempts, refused ones included, which is how the tests see a retry.
    std::vector<double> rates;
};

// A device without hardware: it refuses one chosen rate, reports its rate with a chosen offset,
// and never asks its callback for audio. It writes to a log it does not own, so the log must
// outlive it.
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice (const juce::String& name, OpenLog& logToUse, double refusedRate, double rateOffset)
        : juce::AudioIODevice (name, "Fake"), log (logToUse), refused (refusedRate), offset (rateOffset)
    {
    }

    // Four outputs leave room for a second stereo pair, which the channel test selects.
    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2", "out 3", "out 4" }; }
    juce::StringArray getInputChannelNames() override { return { "in 1", "in 2" }; }
    // 32000 is on offer, so when a request for it ends in 48000, that is the choice of the code
    // under test and not a limit of the device.
    juce::Array<double> getAvailableSampleRates() override { return { 32000.0, 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512 }; }
    int getDefaultBufferSize() override { return 256; }
    // JUCE takes an empty string as success and any other text as the error. A refused open
    // returns before the channels, rate and block size are stored, so those keep their earlier
    // values.
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double sampleRate, int bufferSize) override
    {
        // Logged before the refusal check, or the failed first attempt would be missing from the
        // list.
        log.rates.push_back (sampleRate);
        if (sampleRate == refused)
            return "rate refused";
        inputs = ins;
        outputs = outs;
        rate = sampleRate;
        block = bufferSize;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override
    {
        playing = true;
        // JUCE expects this call before playback begins; through it the callback learns the
        // device's rate and block size.
        if (callback != nullptr)
            callback->audioDeviceAboutToStart (this);
    }
    void stop() override { playing = false; }
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    // The offset is added on reading only, so the log and the stored rate keep the value asked
    // for.
    double getCurrentSampleRate() override { return rate + offset; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override { return inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    OpenLog& log;
    double refused, offset;
    juce::BigInteger inputs, outputs;
    double rate = 0.0;
    int block = 0;
    bool opened = false, playing = false;
};

// Offers three device names, of which "Both" is an input and an output, while "In A" and "Out A"
// exist in one direction only. The tests of missing names rest on that difference.
class FakeType : public juce::AudioIODeviceType
{
public:
    FakeType (OpenLog& logToUse, bool separateToUse, double refusedRate, double rateOffset)
        : juce::AudioIODeviceType ("Fake"), log (logToUse), separate (separateToUse), refused (refusedRate), offset (rateOffset)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputs) const override
    {
        return wantInputs ? juce::StringArray { "In A", "Both" } : juce::StringArray { "Out A", "Both" };
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        // Names identify the devices; -1 is JUCE's answer for a device that is not in the list.
        return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return separate; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        lastInput = input;
        lastOutput = output;
        // The caller owns the new device. One object stands for the input and output pair and
        // bears the output's name when both are given.
        return new FakeDevice (output.isNotEmpty() ? output : input, log, refused, offset);
    }

    juce::String lastInput, lastOutput;

private:
    OpenLog& log;
    bool separate;
    double refused, offset;
};

struct Fixture
{
    explicit Fixture (bool separate = true, double refused = 0.0, double offset = 0.0)
    {
        auto owned = std::make_unique<FakeType> (log, separate, refused, offset);
        // The manager takes ownership on the next line; this pointer is just a view and stays
        // valid as long as the manager does.
        type = owned.get();
        manager.addAudioDeviceType (std::move (owned));
        manager.setCurrentAudioDeviceType ("Fake", true);
        system = std::make_unique<JuceAudioSystem> (manager);
    }

    // Members are destroyed in reverse order, so the log has to come first: the system goes before
    // the manager it refers to, and the manager, with its devices, before the log they write to.
    OpenLog log;
    FakeType* type = nullptr;
    juce::AudioDeviceManager manager;
    std::unique_ptr<JuceAudioSystem> system;
};
} // namespace juce_audio_system_tests

TEST (JuceAudioSystem, ApplySetupRatesAndItsOneRetry)
{
    using juce_audio_system_tests::Fixture;
    struct Case
    {
        const char* name;
        int rate;
        double refused;
        // The rates that must reach the device, in order; a second entry means that the retry took
        // place.
        std::vector<double> attempts;
        int finalRate;
    };
    // For 96000 the trace is: open at 96000, "rate refused", open at 48000, success. 32000 is
    // raised before the first attempt, so a single open is logged. A refused rate of 0.0 matches
    // no request.
    const Case cases[] = {
        { "LowRateAsksFor48000", 32000, 0.0, { 48000.0 }, 48000 },
        { "RefusedRateRetriesAt48000", 96000, 96000.0, { 96000.0, 48000.0 }, 48000 },
        { "AcceptedRateOnce", 44100, 0.0, { 44100.0 }, 44100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f (true, c.refused);
        // Opens made while the fixture chose its device type must not count as attempts of
        // ApplySetup.
        f.log.rates.clear();
        EXPECT_EQ (f.system->ApplySetup ("In A", 1, "Out A", 3, c.rate, 256), juce::String());
        EXPECT_EQ (f.log.rates, c.attempts);
        EXPECT_EQ (f.system->GetSampleRate(), c.finalRate);
        EXPECT_EQ (f.system->GetBufferSize(), 256);
        // The channels are a bit mask: 3 is binary 11, the first two outputs.
        EXPECT_EQ (f.system->GetActiveOutputChannels().toInteger(), 3);
    }
}

TEST (JuceAudioSystem, DeviceNamesPerTypeKind)
{
    using juce_audio_system_tests::Fixture;
    {
        // Separate inputs and outputs: an empty input takes the output name only when the
        // input list holds it.
        Fixture f (true);
        ASSERT_EQ (f.system->SetDevices ("In A", "Out A"), juce::String());
        EXPECT_EQ (f.system->GetCurrentDeviceName (false), "Out A");
        EXPECT_EQ (f.manager.getAudioDeviceSetup().inputDeviceName, "In A");
        // "Both" is in the input list as well, so the empty input becomes "Both".
        EXPECT_EQ (f.system->SetDevices ("", "Both"), juce::String());
        EXPECT_EQ (f.manager.getAudioDeviceSetup().inputDeviceName, "Both");
        // "Out A" is no input, so the input keeps the name it had, which is still "Both" from the
        // step before.
        EXPECT_EQ (f.system->SetDevices ("", "Out A"), juce::String());
        EXPECT_EQ (f.manager.getAudioDeviceSetup().inputDeviceName, "Both");
        // No rate was asked for: 44100 is picked although the device lists 32000 first.
        EXPECT_EQ (f.system->GetSampleRate(), 44100);
        EXPECT_EQ (f.system->GetBufferSize(), 256);
        EXPECT_EQ (f.system->GetDeviceTypeName(), "Fake");
        // Filled beforehand to show that the call replaces the list instead of adding to it.
        juce::StringArray names { "stale" };
        f.system->GetDeviceNames (true, names);
        EXPECT_EQ (names, juce::StringArray ({ "In A", "Both" }));
    }
    {
        // One device for both directions: the missing side takes the other's name.
        Fixture f (false);
        EXPECT_EQ (f.system->SetDevices ("", "Both"), juce::String());
        EXPECT_EQ (f.manager.getAudioDeviceSetup().inputDeviceName, "Both");
        EXPECT_EQ (f.manager.getAudioDeviceSetup().outputDeviceName, "Both");
    }
}

TEST (JuceAudioSystem, ChannelsRoundingAndNoDevice)
{
    using juce_audio_system_tests::Fixture;
    // With this offset a device opened at 44100 reports 44099.6, which plain truncation would turn
    // into 44099.
    Fixture f (true, 0.0, -0.4);
    ASSERT_EQ (f.system->SetDevices ("In A", "Out A"), juce::String());
    EXPECT_EQ (f.system->GetSampleRate(), 44100); // 44099.6 Hz rounds to 44100
    // The argument is the first channel of the pair, counted from 0, so 2 selects channels 2 and
    // 3, the mask 1100.
    EXPECT_EQ (f.system->SetOutputChannelPair (2), juce::String());
    EXPECT_EQ (f.system->GetActiveOutputChannels().toInteger(), 0b1100);
    // A single channel, also counted from 0: 1 gives the mask 10.
    EXPECT_EQ (f.system->SetInputChannel (1), juce::String());
    EXPECT_EQ (f.system->GetActiveInputChannels().toInteger(), 0b10);
    // A buffer size of 0 asks for no particular size, and the 256 in use stays.
    EXPECT_EQ (f.system->SetSampleRate (48000, 0), juce::String());
    EXPECT_EQ (f.system->GetBufferSize(), 256);
    EXPECT_EQ (f.system->SetSampleRate (48000, 512), juce::String());
    EXPECT_EQ (f.system->GetBufferSize(), 512);
    EXPECT_EQ (f.system->SetBufferSize (128), juce::String());
    EXPECT_EQ (f.system->GetBufferSize(), 128);
    EXPECT_FALSE (f.system->HasControlPanel());

    // From here on there is no current device, and the getters must answer with zeros and empty
    // names instead of reaching through a null pointer.
    f.manager.closeAudioDevice();
    EXPECT_EQ (f.system->GetSampleRate(), 0);
    EXPECT_EQ (f.system->GetBufferSize(), 0);
    EXPECT_EQ (f.system->GetCurrentDeviceName (true), juce::String());
    EXPECT_TRUE (f.system->GetInputChannelNames().isEmpty());
    EXPECT_EQ (f.system->ShowControlPanel(), "Control panel not avaiable for your audio driver");
}

// As the program's owner does before its holder goes (also when a check ends the test early):
// nothing may keep referring to the holder or its device manager.
namespace juce_audio_system_tests
{
struct UnregisterHolder
{
    ~UnregisterHolder() { StandaloneShell::HolderGone(); }
};
} // namespace juce_audio_system_tests

// The standalone program's holder as the shell makes it: the saved state is restored once and
// blanked on disk, the processor is preset to 44100 Hz and 256 samples unless a device
// prepared it, and the device settings work over the holder's device manager.
TEST (JuceAudioSystem, OverTheStandaloneHolder)
{
    {
        // The inner scope closes this settings object before the next one is opened, so the state
        // below is read back from the file and not from memory.
        auto settings = StandaloneShell::OpenSettings();
        const char header[] = "com.korvane.tonvexa.patch : Blues";
        juce::MemoryBlock state (header, sizeof (header)); // with its zero byte
        // The key under which JUCE's standalone holder keeps the processor's state, as base64
        // text.
        settings->setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (settings->saveIfNeeded());
    }
    auto settings = StandaloneShell::OpenSettings();
    {
        // The first false leaves the settings with the test, which needs them again for the second
        // holder; the last one keeps MIDI inputs from being opened automatically.
        juce::StandalonePluginHolder holder (settings.get(), false, juce::String(), nullptr,
                                             juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
        StandaloneShell::HolderMade (holder, *settings);
        // Declared after the holder and so destroyed before it, which unregisters the holder while
        // it still exists.
        const juce_audio_system_tests::UnregisterHolder unregister;
        auto* processor = dynamic_cast<Tv2AudioProcessor*> (holder.processor.get());
        ASSERT_NE (processor, nullptr);
        EXPECT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);

        // Blanked on disk at once.
        EXPECT_EQ (StandaloneShell::OpenSettings()->getValue ("filterState", "absent"), juce::String());

        // The controller's device audio system is made once, over the holder's manager.
        auto* made = processor->GetController().GetAudioSystem();
        ASSERT_NE (made, nullptr);
        // A second call has to return the same object, not build another.
        EXPECT_EQ (processor->GetController().GetAudioSystem(), made);
        // A separate system over the same manager, used to read the device state that the
        // controller's own system should agree with.
        JuceAudioSystem system (holder.deviceManager);
        EXPECT_EQ (made->GetDeviceTypeName(), system.GetDeviceTypeName());
        // Whether a device opens depends on the machine running the test, so either outcome has
        // its own checks.
        if (holder.deviceManager.getCurrentAudioDevice() == nullptr)
        {
            EXPECT_EQ (processor->getSampleRate(), 44100.0);
            EXPECT_EQ (processor->getBlockSize(), 256);
            EXPECT_EQ (system.GetSampleRate(), 0);
        }
        else
        {
            // Adding 0.5 and taking the floor rounds to the nearest whole rate, as the system
            // does: 44099.6 becomes 44100.
            EXPECT_EQ (system.GetSampleRate(), (int) std::floor (processor->getSampleRate() + 0.5));
            EXPECT_EQ (system.GetBufferSize(), processor->getBlockSize());
        }

        // Restored: the state's patch is loaded by the controller's commands.
        auto& controller = processor->GetController();
        tonvexa::test::WaitUntil ([&] {
            // The test holds the message thread, so timers and posted messages run only while it
            // pumps the loop, here 10 ms at a time between looks at the log.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            return controller.GetLogFile().loadFileAsString().contains ("Loading Blues");
        });
        EXPECT_TRUE (controller.GetLogFile().loadFileAsString().contains ("Loading Blues"));
        // The load runs on its own thread: let it finish before the processor goes.
        tonvexa::test::WaitUntil ([&] {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            return controller.IsIdle();
        });
        ASSERT_TRUE (controller.IsIdle());
    }
    // The guard's destructor ran at the end of the scope above, so no pointer to the destroyed
    // holder remains.
    EXPECT_EQ (StandaloneShell::GetHolder(), nullptr);
    // A second holder finds nothing to restore.
    juce::StandalonePluginHolder again (settings.get(), false, juce::String(), nullptr,
                                        juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    StandaloneShell::HolderMade (again, *settings);
    const juce_audio_system_tests::UnregisterHolder unregister;
    auto* processor = dynamic_cast<Tv2AudioProcessor*> (again.processor.get());
    ASSERT_NE (processor, nullptr);
    EXPECT_TRUE (processor->GetController().IsIdle()) << "no commands queued by a restore";
    // Takes back the published manager, so that the part below starts from none and publishes its
    // own.
    JuceAudioSystem::SetStandaloneDeviceManager (nullptr);

    // A plug-in's controller never makes one, even with a manager published.
    TonvexaInterface plugin ("Tonvexa", "Tonvexa", "3.0.75", juce::AudioProcessor::wrapperType_VST3, juce::String(), 0,
                             juce::String());
    // The interface runs a timer; it is stopped so that no callback joins in while the audio
    // system is checked.
    plugin.stopTimer();
    JuceAudioSystem::SetStandaloneDeviceManager (&again.deviceManager);
    EXPECT_EQ (plugin.GetAudioSystem(), nullptr);
    StandaloneShell::SettingsFile().deleteFile();
}

TEST (JuceAudioSystem, SettingsTreeAccessors)
{
    juce::ValueTree tree ("settings");
    SettingsTree::SetText (tree, "device", "Hex Box");
    SettingsTree::SetInt (tree, "rate", 48000);
    SettingsTree::SetBool (tree, "muted", true);
    SettingsTree::SetDouble (tree, "gain", 0.25);
    SettingsTree::SetInt (tree, "rate", 44100); // the same child again
    tree.appendChild (juce::ValueTree ("empty"), nullptr); // a child without "value"

    // Four keys written plus the empty child. Writing "rate" twice changed the existing child; a
    // second one would make it six.
    EXPECT_EQ (tree.getNumChildren(), 5);
    EXPECT_EQ (tree.getChildWithName ("rate").getProperty ("value"), juce::var (44100));

    struct Case
    {
        const char* key;
        juce::String text;
        int number;
        bool flag;
        double real;
    };
    // Each row is one stored value read through all four getters. "Hex Box" holds no number, so it
    // reads as 0 and false, not as the defaults; 0.25 is cut to 0 as an integer yet counts as
    // true. The defaults apply only where no "value" is stored.
    const Case cases[] = {
        { "device", "Hex Box", 0, false, 0.0 },
        { "rate", "44100", 44100, true, 44100.0 },
        { "muted", "1", 1, true, 1.0 },
        { "gain", "0.25", 0, true, 0.25 },
        { "empty", "fallback", -1, true, -1.5 }, // no "value": the defaults
        { "missing", "fallback", -1, true, -1.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (SettingsTree::GetText (tree, c.key, "fallback"), c.text);
        EXPECT_EQ (SettingsTree::GetInt (tree, c.key, -1), c.number);
        EXPECT_EQ (SettingsTree::GetBool (tree, c.key, true), c.flag);
        EXPECT_DOUBLE_EQ (SettingsTree::GetDouble (tree, c.key, -1.5), c.real);
    }

    // With false as the last argument the "-32" form is not created; with true, below, both forms
    // are written and the earlier "Synth" is replaced by "Pad".
    SettingsTree::SetTextBothForms (tree, "plugin", "Synth", false);
    EXPECT_FALSE (tree.getChildWithName ("plugin-32").isValid());
    EXPECT_EQ (SettingsTree::GetText64 (tree, "plugin", ""), "Synth");
    SettingsTree::SetTextBothForms (tree, "plugin", "Pad", true);
    EXPECT_EQ (SettingsTree::GetText (tree, "plugin-32", ""), "Pad");
    EXPECT_EQ (SettingsTree::GetText64 (tree, "plugin", ""), "Pad");
    EXPECT_FALSE (tree.getChildWithName ("plugin").isValid()) << "the plain key is never written";
}

TEST (JuceAudioSystem, ResetReopensTheLastDevice)
{
    juce_audio_system_tests::Fixture f;
    // 48000 and 128 differ from the 44100 and 256 that come out when nothing is asked for, so a
    // reset that fell back to defaults would show.
    ASSERT_EQ (f.system->ApplySetup ("In A", 1, "Out A", 3, 48000, 128), juce::String());
    f.log.rates.clear();
    f.system->Reset();
    // Exactly one open, at the earlier rate: no attempt at another rate comes first.
    EXPECT_EQ (f.log.rates, (std::vector<double> { 48000.0 }));
    EXPECT_EQ (f.system->GetCurrentDeviceName (false), "Out A");
    EXPECT_EQ (f.system->GetSampleRate(), 48000);
    EXPECT_EQ (f.system->GetBufferSize(), 128);
    EXPECT_EQ (f.system->GetActiveOutputChannels().toInteger(), 3);
}
