#include <gtest/gtest.h>

#include "framework/LoadData.h"
#include "modules/midi/AudioDeviceModule.h"
#include "patch/ByteBuffer.h"
#include "tests/AudioDeviceFixture.h"
#include "tests/FakeInputDevices.h"
#include "tests/SlotPlayerFixture.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <cmath>
#include <thread>
#include <memory>
#include <string>
#include <vector>

// "Audio Device": the sample queue and its drift rule, the block (enable, gain, channel, the
// player's input), switching devices, and the settings.
namespace audio_device_module_tests
{
using tonvexa::test::Behaviour;
using tonvexa::test::FakeInputs;
using tonvexa::test::AudioDeviceFixture;
using tonvexa::test::SlotPlayerFixture;
using Wrapper = juce::AudioProcessor::WrapperType;

// --- the sample queue --------------------------------------------------------------------------

struct FillCase
{
    const char* name;
    std::vector<int> writes;   // samples written before each read of 128
    std::vector<int> queued;   // samples queued after each read
    std::vector<bool> audible; // whether each read gave samples
};

TEST (MonoDedoridSource, ReadFollowsTheFillHistoryRule)
{
    std::vector<int> steady (25, 128);
    steady[0] = 128 * 4;
    std::vector<int> steadyQueued, rising;
    for (int i = 0; i < 25; ++i)
        steadyQueued.push_back (i < 20 ? 384 : 128);
    // The history starts at zero: only after 20 high reads does the surplus go, all at once.
    const FillCase cases[] = {
        { "underrun is silent", { 100, 28, 0 }, { 100, 0, 0 }, { false, true, false } },
        { "one block in, one out", { 128, 128 }, { 0, 0 }, { true, true } },
        { "odd counts carry over", { 200, 100, 0 }, { 72, 44, 44 }, { true, true, false } },
        { "surplus dropped after 20 high reads", steady, steadyQueued, std::vector<bool> (25, true) },
    };
    for (const auto& c : cases)
    {
        auto source = std::make_unique<MonoDedoridSource>();
        std::vector<float> ramp (1024);
        float next = 1.0f;
        for (size_t i = 0; i < c.writes.size(); ++i)
        {
            for (int k = 0; k < c.writes[i]; ++k)
                ramp[(size_t) k] = next++;
            source->Write (ramp.data(), c.writes[i]);
            float out[128] {};
            source->Read (out, 128);
            EXPECT_EQ (source->Queued(), c.queued[i]) << c.name << " read " << i;
            EXPECT_EQ (out[127] != 0.0f, (bool) c.audible[i]) << c.name << " read " << i;
        }
    }
}

TEST (MonoDedoridSource, DroppingKeepsTheNewestBlockAndAFullQueueDropsTheWriterSamples)
{
    auto source = std::make_unique<MonoDedoridSource>();
    std::vector<float> samples (2000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) i + 1.0f;
    source->Write (samples.data(), 2000);
    EXPECT_EQ (source->Queued(), 1023) << "what does not fit is dropped";
    float out[128] {};
    for (int i = 0; i < 20; ++i)
        source->Read (out, 128);
    // 1023 - 20 * 128 < 0: the queue ran dry on the way; refill to six blocks and hold them.
    source->Write (samples.data(), 768);
    for (int i = 0; i < 21; ++i)
    {
        source->Write (samples.data() + 768, 128);
        source->Read (out, 128);
    }
    EXPECT_GE (source->Queued(), 128);
    EXPECT_LT (source->Queued(), 256);
}

// The device's callback driven at a clock ratio against the engine's blocks.
struct DriftCase
{
    const char* name;
    double ratio;
    int maxQueued;
    bool someSilent;
};

TEST (AudioDeviceModule, DriftNeverBuildsUpTheQueue)
{
    const DriftCase cases[] = {
        { "0.1 % fast", 1.001, 3 * 128, false },
        { "0.1 % slow", 0.999, 2 * 128, true },
        { "1 % fast", 1.01, 3 * 128, false },
    };
    for (const auto& c : cases)
    {
        AudioDeviceFixture f;
        auto& m = f.Make();
        ASSERT_TRUE (m.SetAudioInputDevice ("Line In"));
        m.Stop(); // the fake's own thread would deliver too: a scripted clock instead
        // Scripted delivery through the module's callback: one 128-sample device block each
        // time the device's clock passes one.
        m.audioDeviceAboutToStart (nullptr);
        std::vector<float> ones (128, 0.5f);
        const float* channels[] = { ones.data(), ones.data() };
        double deviceTime = 0.0;
        int maxQueued = 0, silent = 0;
        float first[128] {};
        m.Read (first, 128); // the reader empties the queue for the started device
        for (int b = 0; b < 5000; ++b)
        {
            deviceTime += c.ratio;
            while (deviceTime >= 1.0)
            {
                m.audioDeviceIOCallbackWithContext (channels, 2, nullptr, 0, 128, {});
                deviceTime -= 1.0;
            }
            float out[128] {};
            m.Read (out, 128);
            silent += out[0] == 0.0f ? 1 : 0;
            maxQueued = std::max (maxQueued, m.Queued());
        }
        EXPECT_LE (maxQueued, c.maxQueued) << c.name;
        EXPECT_EQ (silent > 0, c.someSilent) << c.name << " " << silent;
        if (c.someSilent)
        {
            EXPECT_LT (silent, 10) << c.name;
        }
    }
}

// --- the block -------------------------------------------------------------------------------

TEST (AudioDeviceModule, BlockIsTheChosenInputScaledAndMono)
{
    struct Case
    {
        const char* name;
        float enable, gain;
        DedoridAudioBlock::Format format;
        int channel;
        float expected; // every sample of the output
    };
    // The host input: mono 0.25; stereo left 0.25 right 0.125; eight channels c at (c + 1) / 16.
    const Case cases[] = {
        { "disabled", 0.4f, 0.5f, DedoridAudioBlock::Stereo, 0, 0.0f },
        { "unity", 1.0f, 0.5f, DedoridAudioBlock::Mono, 0, 0.25f },
        { "top is x4", 1.0f, 1.0f, DedoridAudioBlock::Mono, 0, 1.0f },
        { "bottom silences", 1.0f, 0.0f, DedoridAudioBlock::Mono, 0, 0.0f },
        { "stereo left", 1.0f, 0.5f, DedoridAudioBlock::Stereo, 0, 0.25f },
        { "stereo right", 1.0f, 0.5f, DedoridAudioBlock::Stereo, 1, 0.125f },
        { "eight channels, second", 1.0f, 0.5f, DedoridAudioBlock::EightChannel, 1, 2.0f / 16.0f },
    };
    for (const auto& c : cases)
    {
        AudioDeviceFixture f;
        auto& m = f.Make();
        f.SetParameter (0, c.enable);
        f.SetParameter (1, c.gain);
        m.GetChannelSelector().Set (c.channel);

        // The player picks its input from the host block; the module reads the pick.
        DedoridAudioBlock host (128);
        host.MakeMono();
        std::fill (std::begin (host.mono->samples), std::end (host.mono->samples), 0.25f);
        if (c.format == DedoridAudioBlock::Stereo)
        {
            auto* s = host.MakeStereo();
            std::fill (std::begin (s->left), std::end (s->left), 0.25f);
            std::fill (std::begin (s->right), std::end (s->right), 0.125f);
        }
        else if (c.format == DedoridAudioBlock::EightChannel)
        {
            auto* e = host.MakeEightChannel();
            for (int p = 0; p < 4; ++p)
            {
                std::fill (std::begin (e->pairs[p].first), std::end (e->pairs[p].first), (2.0f * p + 1.0f) / 16.0f);
                std::fill (std::begin (e->pairs[p].second), std::end (e->pairs[p].second), (2.0f * p + 2.0f) / 16.0f);
            }
        }
        StereoBuffer output;
        f.player->Process (host, output, -1, {}, nullptr, 0, 48000);

        // Whatever reaches the module from upstream is replaced.
        DedoridAudioBlock block (128);
        auto* upstream = block.MakeStereo();
        std::fill (std::begin (upstream->left), std::end (upstream->left), 0.9f);
        m.ProcessAudio (&block, nullptr);
        ASSERT_EQ (block.format, DedoridAudioBlock::Mono) << c.name;
        EXPECT_FLOAT_EQ (block.mono->samples[0], c.expected) << c.name;
        EXPECT_FLOAT_EQ (block.mono->samples[127], c.expected) << c.name;
        const float db = c.expected > 0.0f ? std::max (20.0f * std::log10 (c.expected), -60.0f) : -60.0f;
        EXPECT_NEAR (m.GetLevel(), (db + 60.0f) / 60.0f, 1e-4f) << c.name;
    }
}

TEST (AudioDeviceModule, GainKnobText)
{
    EXPECT_EQ (AudioDeviceModule::GainText (1.0f), "+12dB");
    EXPECT_EQ (AudioDeviceModule::GainText (0.5f), "0dB");
    EXPECT_EQ (AudioDeviceModule::GainText (0.25f), "-12dB");
    EXPECT_EQ (AudioDeviceModule::GainText (0.0f), "-100dB");
}

// --- devices -----------------------------------------------------------------------------------

TEST (AudioDeviceModule, DeviceListAndSwitching)
{
    AudioDeviceFixture f;
    auto& m = f.Make();
    EXPECT_EQ (m.GetDeviceList(), (std::vector<std::string> { "Main Audio Device", "Line In", "USB Mic" }));
    EXPECT_EQ (m.GetDeviceSelector().Get(), 0);

    // A device of the second type opens from that type.
    ASSERT_TRUE (m.SetAudioInputDevice ("USB Mic"));
    EXPECT_EQ (f.behaviourB.openedType, "Fake B");
    EXPECT_EQ (f.behaviourB.openedBlock, 128);
    EXPECT_EQ (m.GetDeviceSelector().Get(), 2);
    EXPECT_TRUE (m.HasOwnDevice());

    // A device that cannot run at the engine's rate is not kept; the previous one plays on.
    f.behaviourA.reportedRate = 44100.0;
    EXPECT_FALSE (m.SetAudioInputDevice ("Line In"));
    EXPECT_EQ (m.GetOwnDeviceName(), "USB Mic");
    EXPECT_EQ (m.GetDeviceSelector().Get(), 2);
    EXPECT_EQ (f.behaviourA.deleted.load(), 1);

    f.behaviourA.reportedRate = 0.0;
    f.behaviourA.refused = { 48000.0 };
    EXPECT_FALSE (m.SetAudioInputDevice ("Line In")) << "an open error";
    EXPECT_FALSE (m.SetAudioInputDevice ("Not There"));
    EXPECT_EQ (m.GetOwnDeviceName(), "USB Mic");

    EXPECT_TRUE (m.SetAudioInputDevice ("Main Audio Device"));
    EXPECT_FALSE (m.HasOwnDevice());
    EXPECT_EQ (f.behaviourB.deleted.load(), 1) << "stopped and deleted";
}

TEST (AudioDeviceModule, RunningDeviceFillsTheBlockWithoutAllocating)
{
    AudioDeviceFixture f;
    auto& m = f.Make();
    f.SetParameter (1, 0.75f);
    ASSERT_TRUE (m.SetAudioInputDevice ("Line In"));
    DedoridAudioBlock block (128);
    block.MakeMono();
    // The first block empties the queue for the started device, which runs on its own
    // thread: let it deliver a few blocks.
    m.ProcessAudio (&block, nullptr);
    tonvexa::test::WaitUntil ([&] { return m.Queued() >= 4 * 128; });
    EXPECT_GE (f.Live()[0].Evaluate (0.0f), 0.5f) << "enabled by default";
    tonvexa::test::AllocationCounter counter;
    int audible = 0;
    for (int i = 0; i < 1000; ++i)
    {
        m.ProcessAudio (&block, nullptr);
        audible += block.mono->samples[0] != 0.0f ? 1 : 0;
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
    EXPECT_GT (f.behaviourA.blocks.load(), 0);
    EXPECT_GT (audible, 0);
    m.Stop();
    EXPECT_FALSE (m.HasOwnDevice());
}

TEST (AudioDeviceModule, RateMismatchIsLoggedAndTheSelectorPostsItsChoice)
{
    AudioDeviceFixture f;
    auto& m = f.Make();
    f.api->SetVerboseLog (1);
    std::string drained;
    char c = 0;
    while (f.api->ReadLogByte (&c))
        drained += c;
    f.behaviourA.reportedRate = 44100.0;
    EXPECT_FALSE (m.SetAudioInputDevice ("Line In"));
    std::string log;
    while (f.api->ReadLogByte (&c))
        log += c;
    EXPECT_NE (log.find ("Audio Device: Line In runs at 44100 Hz, the engine at 48000 Hz"), std::string::npos) << log;

    // A choice on another thread (the GL thread) is posted and returns at once; the message
    // thread switches the device.
    std::thread gl ([&] { m.GetDeviceSelector().Set (2); });
    gl.join();
    EXPECT_FALSE (m.HasOwnDevice()) << "not switched before the message thread ran";
    tonvexa::test::WaitUntil ([&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        return m.HasOwnDevice();
    });
    EXPECT_EQ (m.GetOwnDeviceName(), "USB Mic");
    EXPECT_EQ (m.GetDeviceSelector().Get(), 2);
}

struct AudioSettingsCase
{
    const char* name;
    const char* lines;
    std::string device; // the own device after loading
    int channel;
};

TEST (AudioDeviceModule, SettingsAreReadAndWritten)
{
    const AudioSettingsCase cases[] = {
        { "quoted device", "device : \"USB Mic\"\nchannel : 1", "USB Mic", 1 },
        { "missing device keeps the player input", "device : \"Gone\"", "", 0 },
        { "main device", "device : \"Main Audio Device\"", "", 0 },
        { "bad channel reads 0", "channel : two", "", 0 },
    };
    for (const auto& c : cases)
    {
        AudioDeviceFixture f;
        auto& m = f.Make (c.lines);
        EXPECT_EQ (m.GetOwnDeviceName(), c.device) << c.name;
        EXPECT_EQ (m.GetChannel(), c.channel) << c.name;
        EXPECT_EQ (f.player->GetInputSelector(), c.channel) << c.name;
        const auto text = f.SaveText();
        EXPECT_EQ (text.find ("device"), c.device.empty() ? std::string::npos : text.find ("device")) << text;
        if (! c.device.empty())
        {
            EXPECT_NE (text.find ("device : \"" + c.device + "\""), std::string::npos) << text;
        }
        EXPECT_NE (text.find ("channel : " + std::to_string (c.channel)), std::string::npos) << text;
    }

    AudioDeviceFixture f;
    auto& m = f.Make ("gain : 0.75\nenable : 0.00");
    EXPECT_FLOAT_EQ (f.Stored()[1].Evaluate (0.0f), 0.75f);
    const auto text = f.SaveText();
    EXPECT_NE (text.find ("enable : 0.00"), std::string::npos) << text;
    EXPECT_NE (text.find ("gain : 0.75"), std::string::npos) << text;
    (void) m;
}
} // namespace audio_device_module_tests
