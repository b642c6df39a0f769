/*
 * Tests the audio devices page against fake devices, without opening real hardware. A test sets
 * the fake's devices, builds a page, and drives it by drawing frames with a pointer position or a
 * click; DrawFrame answers false once the page closes. Apply queues its work through the access
 * object, so nothing reaches the devices until RunPosted is called, and a later frame then shows
 * the outcome. Device setup, mounting and saving write into one shared list of strings, which lets
 * the tests compare the order of calls as well as their values.
 */
#include "ui/AudioDevicesView.h"

#include "engine/JuceAudioSystem.h"
#include "tests/SettingsViewsSupport.h"

#include <gtest/gtest.h>

namespace audio_devices_tests
{
using namespace tonvexa::test;
using Calls = std::vector<std::string>;

// The live devices a test gives, and the device calls it records.
struct FakeAudioSystem final : AudioSystemManager
{
    void Reset() override {}
    juce::String GetDeviceTypeName() override { return "ALSA"; }
    // One call serves both directions; the flag picks which list is copied out, so a test can give
    // inputs and outputs different devices.
    void GetDeviceNames (bool inputs, juce::StringArray& names) override { names = inputs ? inputNames : outputNames; }
    juce::String GetCurrentDeviceName (bool input) override { return input ? currentInput : currentOutput; }
    juce::BigInteger GetActiveInputChannels() override { return juce::BigInteger (inputMask); }
    juce::BigInteger GetActiveOutputChannels() override { return juce::BigInteger (outputMask); }
    juce::StringArray GetInputChannelNames() override { return {}; }
    juce::StringArray GetOutputChannelNames() override { return {}; }
    int GetSampleRate() override { return rate; }
    int GetBufferSize() override { return buffer; }
    // This setter and the four after it answer an empty string and record nothing, so a page that
    // used them would leave no trace in the expected call lists.
    juce::String SetDevices (const juce::String&, const juce::String&) override { return {}; }
    juce::String SetInputChannel (int) override { return {}; }
    juce::String SetOutputChannelPair (int) override { return {}; }
    juce::String SetSampleRate (int, int) override { return {}; }
    juce::String SetBufferSize (int) override { return {}; }
    // Records the whole request as one line, empty names included, e.g. "setup '' 0 'HDMI' 3 48000
    // 128". The call is recorded before the error is returned, so a failing setup shows up in the
    // list too. Needs calls to be set, as it is used without a null check.
    juce::String ApplySetup (const juce::String& in, int inMask, const juce::String& out, int outMask, int r,
                             int b) override
    {
        calls->push_back (juce::String::formatted ("setup '%s' %d '%s' %d %d %d", in.toRawUTF8(), inMask,
                                                   out.toRawUTF8(), outMask, r, b)
                              .toStdString());
        return error;
    }
    bool HasControlPanel() override { return false; }
    juce::String ShowControlPanel() override { return {}; }

    juce::StringArray inputNames { "Scarlett 2i2", "BOSS GT-1" };
    juce::StringArray outputNames { "Scarlett 2i2", "HDMI" };
    juce::String currentInput = "Scarlett 2i2", currentOutput = "Scarlett 2i2";
    // Masks hold one bit per channel: input 1 is channel 1 alone, output 3 is channels 1 and 2.
    int inputMask = 1, outputMask = 3, rate = 48000, buffer = 128;
    // An empty string means the setup succeeded; other text is what the page shows as its hint.
    juce::String error;
    // Not owned. The fixture points it at the list in FakeAccess, so setup calls fall into the
    // same order as mount, unmount and save.
    Calls* calls = nullptr;
};

struct FakeAccess final : AudioDeviceAccess
{
    AudioSystemManager* GetAudioSystem() override { return withSystem ? &system : nullptr; }
    juce::String GetDedicatedInputName() override { return dedicatedName; }
    int GetDedicatedInputActiveChannels() override { return dedicatedMask; }
    // The attempt is recorded even when it fails, but the dedicated name changes only on success.
    // The mask goes into the record alone; dedicatedMask keeps what the test gave it.
    bool MountDedicatedInput (const juce::String& name, int mask) override
    {
        calls.push_back ("mount '" + name.toStdString() + "' " + std::to_string (mask));
        if (mountWorks)
            dedicatedName = name;
        return mountWorks;
    }
    void UnMountDedicatedInput() override
    {
        calls.push_back ("unmount");
        dedicatedName.clear();
    }
    void SaveDeviceSettings() override { calls.push_back ("save devices"); }
    void Post (std::function<void()> work) override { posted.push_back (std::move (work)); }
    double NowMilliseconds() override { return now; }
    void RunPosted()
    {
        // The queue is moved out before it runs, so work that posts more work does not change the
        // vector being walked; the new work waits for the next RunPosted. The clear is needed
        // because a moved-from vector has no promised content.
        auto work = std::move (posted);
        posted.clear();
        for (auto& w : work)
            w();
    }

    FakeAudioSystem system;
    bool withSystem = true;
    juce::String dedicatedName;
    int dedicatedMask = 0;
    bool mountWorks = true;
    Calls calls;
    std::vector<std::function<void()>> posted;
    // A clock in milliseconds that moves only when a test adds to it, which makes the wait after
    // Apply exact.
    double now = 1000.0;
};

struct Devices : ::testing::Test
{
    ControllerStandIn standIn;
    // Built from standIn, so standIn must stay declared above it: members are initialised in order
    // of declaration.
    EditionHost host { standIn.Api() };
    KeepingRoot root;
    std::shared_ptr<FakeAccess> access = std::make_shared<FakeAccess>();
    const Sprite frame = Sprite::FromSize (1000, 1000);

    Devices()
    {
        standIn.SetDisplay (1000, 1000, 96.0f, 60);
        // Must come before a test runs an Apply, since ApplySetup writes through this pointer.
        access->system.calls = &access->calls;
    }
    std::unique_ptr<AudioDevicesView> Make (bool dedicated = false)
    {
        return std::make_unique<InPlace<AudioDevicesView>> (host, root, standIn.Controller(), dedicated, access);
    }
    std::vector<std::string> Items (DedoridModule::SlotMachineSelector& s)
    {
        std::vector<std::string> items;
        for (int i = 0; i < s.GetCount(); ++i)
            items.push_back (s.GetItemText (i));
        return items;
    }
};

TEST_F (Devices, ChannelTables)
{
    struct Case
    {
        int item, inputMask, outputMask;
    };
    // Input items 1 to 16 are single channels, with mask 1 << (item - 1), so item 16 gives 32768.
    // Items 17, 18 and 19 are the first 2, 6 and 8 channels: 3, 63, 255. Output items 1 to 4 are
    // stereo pairs, 3 << 2 * (item - 1), so item 3 gives 48. Outside these ranges the input falls
    // back to channel 1 and the output to no channels.
    const Case cases[] = { { 0, 1, 0 },   { 1, 1, 3 },   { 2, 2, 12 },  { 3, 4, 48 },      { 4, 8, 192 },
                           { 16, 32768, 0 }, { 17, 3, 0 }, { 18, 63, 0 }, { 19, 255, 0 }, { 20, 1, 0 }, { -1, 1, 0 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (AudioDevicesView::InputMaskOfItem (c.item), c.inputMask) << c.item;
        EXPECT_EQ (AudioDevicesView::OutputMaskOfItem (c.item), c.outputMask) << c.item;
    }
    // The way back is not a full mirror: mask 0 gives item 0, although item 0 gives mask 1. Masks
    // without an item of their own, such as 7 or a 17th channel (65536), also give 0.
    const std::pair<int, int> inputs[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 32768, 16 }, { 3, 17 }, { 7, 0 },
                                           { 63, 18 }, { 255, 19 }, { 65536, 0 } };
    for (const auto& [mask, item] : inputs)
        EXPECT_EQ (AudioDevicesView::InputItemOfMask (mask), item) << mask;
    // Mask 15 covers two pairs and answers item 1, the first of them.
    const std::pair<int, int> outputs[] = { { 0, 0 }, { 3, 1 }, { 12, 2 }, { 48, 3 }, { 192, 4 }, { 15, 1 } };
    for (const auto& [mask, item] : outputs)
        EXPECT_EQ (AudioDevicesView::OutputItemOfMask (mask), item) << mask;
}

TEST_F (Devices, LiveDevicesSetTheSelectors)
{
    struct Case
    {
        int inputMask, outputMask, rate, buffer;
        const char* inputText;
        const char* outputText;
        int rateItem, bufferItem;
    };
    // The last row has a rate and a buffer size that the drums do not list, which gives -1 rather
    // than the nearest entry. In the second row input mask 7 has no item and reads as no input,
    // while output mask 15 reads as the first pair.
    const Case cases[] = {
        { 3, 12, 44100, 64, "Channel 1+2", "Channel 3+4", 0, 0 },
        { 7, 15, 48000, 256, "No Input!", "Channel 1+2 (default)", 1, 2 },
        { 4, 0, 96000, 512, "Channel 3", "No Output!", -1, -1 },
    };
    for (const auto& c : cases)
    {
        access->system.inputMask = c.inputMask;
        access->system.outputMask = c.outputMask;
        access->system.rate = c.rate;
        access->system.buffer = c.buffer;
        auto view = Make();
        EXPECT_EQ (view->inputChannel.GetItemText (view->inputChannel.value), c.inputText);
        EXPECT_EQ (view->outputChannel.GetItemText (view->outputChannel.value), c.outputText);
        EXPECT_EQ (view->sampleRate.Get(), c.rateItem);
        EXPECT_EQ (view->bufferSize.Get(), c.bufferItem);
    }
    auto view = Make();
    // The drum puts an empty entry before the device names, so the first real device has index 1.
    EXPECT_EQ (Items (view->inputDevice), (std::vector<std::string> { "", "Scarlett 2i2", "BOSS GT-1" }));
    EXPECT_EQ (view->inputDevice.Get(), 1);
    EXPECT_EQ (view->outputDevice.name, "Scarlett 2i2");
    EXPECT_EQ (view->outputDevice.Get(), 1);
    // Indexes past the end get a fallback text: buffer item 7 reads as the 128 entry, rate item 2
    // as a question mark.
    EXPECT_EQ (view->inputChannel.GetItemText (20), "Unknown configuration");
    EXPECT_EQ (view->bufferSize.GetItemText (7), "128 buffer size (recommended)");
    EXPECT_EQ (view->sampleRate.GetItemText (2), "?");

    // Without an audio system the device drums are empty and answer -1.
    access->withSystem = false;
    auto bare = Make();
    EXPECT_EQ (bare->inputDevice.GetCount(), 0);
    EXPECT_EQ (bare->inputDevice.Get(), -1);
    EXPECT_EQ (bare->outputDevice.Get(), -1);
    // The fake still holds 96000 and 512 from the last case above, so 44100 and 128 can only be
    // the page's own defaults.
    EXPECT_EQ (bare->CurrentSettings().sampleRate, 44100);
    EXPECT_EQ (bare->CurrentSettings().bufferSize, 128);
}

TEST_F (Devices, FeedbackWarningForListedDevices)
{
    // One matching name anywhere in the list is enough. "boss" matches in either case but only at
    // the start of a name, so "My Boss" gives no warning; the model prefixes are case-sensitive,
    // so "gp-10" gives none either.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        { { "Scarlett" }, false },       { { "Scarlett", "BOSS GT-1" }, true }, { { "boss katana" }, true },
        { { "GP-10" }, true },           { { "SY-1000" }, true },                { { "sys audio" }, false },
        { { "VG-99", "x" }, true },      { { "GM-800" }, true },                 { { "gp-10" }, false },
        { { "My Boss" }, false },
    };
    for (const auto& [names, warn] : cases)
    {
        EXPECT_EQ (AudioDevicesView::LooksLikeFeedbackDevice (names), warn) << names[0];
        access->system.inputNames.clear();
        for (const auto& n : names)
            access->system.inputNames.add (n);
        // The current input stays "Scarlett 2i2" throughout, so the warning follows the devices
        // listed, not the one selected.
        EXPECT_EQ (Make()->HasBossWarning(), warn);
    }
}

// One Apply: the names and drum items put into the page, and the full list of calls expected, in
// order.
struct ApplyCase
{
    const char* label;
    const char* input;
    const char* output;
    int inputItem, outputItem, rateItem, bufferItem;
    bool mountWorks;
    Calls calls;
};

TEST_F (Devices, ApplyMakesTheDeviceCalls)
{
    // With one device for both directions, the dedicated input is unmounted first and a single
    // setup opens both. With two devices, the setup opens the output alone, with an empty input
    // and mask 0, and the input is mounted afterwards: item 19 becomes mask 255. An empty input
    // name also unmounts, and item 0 still sends mask 1. Rate and buffer items of -1 become 44100
    // and 128. Settings are saved even when the mount fails.
    const ApplyCase cases[] = {
        { "same device", "Scarlett 2i2", "Scarlett 2i2", 17, 1, 1, 0, true,
          { "unmount", "setup 'Scarlett 2i2' 3 'Scarlett 2i2' 3 48000 64", "save devices" } },
        { "different devices", "BOSS GT-1", "Scarlett 2i2", 19, 2, 0, 2, true,
          { "setup '' 0 'Scarlett 2i2' 12 44100 256", "mount 'BOSS GT-1' 255", "save devices" } },
        { "no input", "", "Scarlett 2i2", 0, 0, -1, -1, true,
          { "unmount", "setup '' 1 'Scarlett 2i2' 0 44100 128", "save devices" } },
        { "mount fails", "BOSS GT-1", "HDMI", 1, 1, 1, 1, false,
          { "setup '' 0 'HDMI' 3 48000 128", "mount 'BOSS GT-1' 1", "save devices" } },
    };
    for (const auto& c : cases)
    {
        // The access object is shared by the cases, so calls left from the one before would spoil
        // the comparison.
        access->calls.clear();
        access->mountWorks = c.mountWorks;
        auto view = Make();
        view->inputDevice.name = c.input;
        view->outputDevice.name = c.output;
        view->inputChannel.value = c.inputItem;
        view->outputChannel.value = c.outputItem;
        view->sampleRate.value = c.rateItem;
        view->bufferSize.value = c.bufferItem;
        ASSERT_TRUE (DrawFrame (*view, frame, ClickAt (view->ApplyRect (frame)))) << c.label;
        EXPECT_TRUE (access->calls.empty()) << "nothing runs on the GL thread";
        access->RunPosted();
        EXPECT_EQ (access->calls, c.calls) << c.label;
    }
}

TEST_F (Devices, SuccessReloadsOneSecondLaterAndCloses)
{
    auto view = Make();
    (void) standIn.TakeCommands();
    ASSERT_TRUE (DrawFrame (*view, frame, ClickAt (view->ApplyRect (frame))));
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0))) << "the work has not run yet";
    access->RunPosted();
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    // The clock has stood at 1000 since the click. At 1999 the page is still open and has sent
    // nothing; at 2000 the same frame sends the reload and closes it.
    access->now += 999.0;
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_TRUE (standIn.TakeCommands().empty());
    access->now += 1.0;
    EXPECT_FALSE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_EQ (standIn.TakeCommands(), (std::vector<std::string> { "load patch 'RELOAD'" }));
}

TEST_F (Devices, FailureShowsTheErrorAndASecondApplyCanWork)
{
    access->system.error = "Could not open device at 44100";
    auto view = Make();
    ASSERT_TRUE (DrawFrame (*view, frame, ClickAt (view->ApplyRect (frame))));
    access->RunPosted();
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_EQ (view->GetHintText(), "Could not open device at 44100");
    EXPECT_EQ (access->calls.back(), "save devices") << "also after a failed Apply";

    // A dedicated input that does not open says so.
    access->system.error = {};
    access->mountWorks = false;
    // Differs from the output device, so Apply takes the mount path; with the setup error cleared,
    // the mount is the one step that fails.
    view->inputDevice.name = "BOSS GT-1";
    ASSERT_TRUE (DrawFrame (*view, frame, ClickAt (view->ApplyRect (frame))));
    access->RunPosted();
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_EQ (view->GetHintText(), "Could not open BOSS GT-1 for input");

    // The same page is used for a third Apply, which shows that earlier failures leave it able to
    // succeed and close.
    access->mountWorks = true;
    ASSERT_TRUE (DrawFrame (*view, frame, ClickAt (view->ApplyRect (frame))));
    access->RunPosted();
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    access->now += 1000.0;
    EXPECT_FALSE (DrawFrame (*view, frame, PointerAt (0, 0)));
}

TEST_F (Devices, APageClosedBeforeTheWorkRanIsNotTouched)
{
    auto view = Make();
    ASSERT_TRUE (DrawFrame (*view, frame, ClickAt (view->ApplyRect (frame))));
    // Destroys the page while its work is still queued. The work must then finish without the
    // page, down to the final save.
    view.reset();
    access->RunPosted();
    EXPECT_EQ (access->calls.back(), "save devices");
}

TEST_F (Devices, CancelClosesWithoutChange)
{
    auto view = Make();
    EXPECT_FALSE (DrawFrame (*view, frame, ClickAt (view->CancelRect (frame))));
    EXPECT_TRUE (access->posted.empty());
}

TEST_F (Devices, TheDedicatedDrumReplacesThePageByOneInTheOtherMode)
{
    access->dedicatedName = "BOSS GT-1";
    access->dedicatedMask = 255;
    // In dedicated mode the page takes its input from the dedicated name and mask, here 255, which
    // is item 19, instead of the system's current input.
    auto view = Make (true);
    EXPECT_EQ (view->dedicatedSelector.Get(), 1);
    EXPECT_EQ (view->inputDevice.name, "BOSS GT-1");
    EXPECT_EQ (view->inputChannel.value, 19);
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_EQ (view->GetHintText(), AudioDevicesView::kDedicatedModeHint);
    // Choosing the other mode adds a new page to root; the old one stays alive here because the
    // test owns it.
    view->dedicatedSelector.Set (0);
    auto* next = root.Last<AudioDevicesView>();
    ASSERT_NE (next, nullptr);
    EXPECT_FALSE (next->IsDedicatedMode());
    EXPECT_EQ (next->inputDevice.name, "Scarlett 2i2");
}

TEST_F (Devices, PluginBuildsShowTheDawAndWriteForceHexAtOnce)
{
    // Has to be set before Make. The device drums then hold one fixed entry each, with no empty
    // entry before it, so the output index is 0 and not 1.
    host.host.hostKind = 3;
    auto view = Make();
    EXPECT_EQ (Items (view->inputDevice), (std::vector<std::string> { "Input from DAW" }));
    EXPECT_EQ (Items (view->outputDevice), (std::vector<std::string> { "Output to DAW" }));
    EXPECT_EQ (view->inputDevice.name, "Input from DAW");
    EXPECT_EQ (view->outputDevice.Get(), 0);
    EXPECT_EQ (view->sampleRate.Get(), -1);
    EXPECT_EQ (view->forceHex.Get(), 0);
    // The setting is written as soon as the drum changes, without Apply. Off is stored as an empty
    // string, not as a word.
    view->forceHex.Set (1);
    EXPECT_EQ (standIn.Controller().GetSetting ("forcehex"), "enabled");
    EXPECT_EQ (view->forceHex.Get(), 1);
    view->forceHex.Set (0);
    EXPECT_EQ (standIn.Controller().GetSetting ("forcehex"), "");

    (void) standIn.TakeCommands();
    ASSERT_TRUE (DrawFrame (*view, frame, ClickAt (view->ApplyRect (frame))));
    access->RunPosted();
    // No setup call is expected here: Apply just drops the dedicated input and saves, then reloads
    // and closes after the same one-second wait.
    EXPECT_EQ (access->calls, (Calls { "unmount", "save devices" }));
    ASSERT_TRUE (DrawFrame (*view, frame, PointerAt (0, 0)));
    access->now += 1000.0;
    EXPECT_FALSE (DrawFrame (*view, frame, PointerAt (0, 0)));
    EXPECT_EQ (standIn.TakeCommands(), (std::vector<std::string> { "load patch 'RELOAD'" }));
}

TEST_F (Devices, HundredFramesOfThePageAllocateNothing)
{
    auto view = Make();
    // Holds for a page that is drawn again and again, so building a string or growing a container
    // in its drawing code would make this fail.
    EXPECT_EQ (AllocationsOverHundredFrames (*view, frame), 0u);
}
} // namespace audio_devices_tests
