/*
 * Checks a module that can take its input from a dedicated device instead of from the engine. A
 * device has to be running on the engine before Prepare, which then registers the module as the
 * engine's target; Stop takes it off again. Each accepted device block goes two ways: it is cut or
 * joined into tracker blocks for the analysis, and its samples are queued channel after channel
 * for ProcessAudio, which moves them into the engine's block. Apart from the mounted-device test,
 * the tests play both the device thread and the audio thread themselves, so block and frame counts
 * are exact.
 */
#include <gtest/gtest.h>

#include "engine/DedicatedInputDevice.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "framework/SecretModuleAPI.h"
#include "render/Texture.h"
#include "tests/FakeInputDevices.h"
#include "recognition/HexTrackerModule.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/Waits.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace direct_input_module_tests
{
using tonvexa::test::CountOccurrences;
using tonvexa::test::HostApiFixture;
using tonvexa::test::ReadLog;

constexpr int kSlot = 5;

// A device that only has a name and a rate: the engine never opens it in these tests.
class NamedDevice final : public juce::AudioIODevice
{
public:
    NamedDevice (const juce::String& name, double rateToReport) : juce::AudioIODevice (name, "Test"), rate (rateToReport) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { rate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128 }; }
    int getDefaultBufferSize() override { return 128; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    // Stays false even when the fixtures announce this device as starting, because only the
    // engine's audioDeviceAboutToStart is called and the device itself is not opened.
    bool isOpen() override { return false; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 128; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const double rate;
};

// A tracker whose analysed blocks are kept for inspection; each frame is numbered in
// programChange.
struct DirectTracker : DirectInputThreadedDedoridModule
{
    // The block size is independent of the channel count, so the case table can pair either
    // tracker block with mono or eight channels.
    DirectTracker (ModuleAPI& api, DedoridEngine* engine, int channels, int blockSize)
        : DirectInputThreadedDedoridModule (api, engine, 6, channels, true), trackerBlock (blockSize)
    {
    }
    // Unregisters while the overrides and the members below still exist. The base destructor runs
    // only after they are gone, and a device block arriving in between would meet a half-destroyed
    // object.
    ~DirectTracker() override { Stop(); }

    int GetTrackerBlockSize() override { return trackerBlock; }
    // A startedAt still at 0 means StartTracking was not called; otherwise it holds the rate the
    // module chose for its analysis.
    void StartTracking (int sampleRate) override { startedAt = sampleRate; }
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override { return Track (block); }
    DedoridFrame* TrackBlock256 (DedoridAudioBlock* block) override { return Track (block); }

    // Both block sizes end here and the length comes from trackerBlock, not from the block, so
    // trackerBlock has to match the buffer handed in. Channel 7 is pairs[3].second because channel
    // c sits in pair c / 2, second for odd c. The same frame object is returned for each block, so
    // its number changes with the next call unless the caller has copied it.
    DedoridFrame* Track (DedoridAudioBlock* block)
    {
        // Channel 7 (or the mono buffer) of the block as the analysis saw it.
        const float* samples = block->format == DedoridAudioBlock::Mono ? block->mono->samples
                                                                         : block->eightChannel->pairs[3].second;
        // A copy is needed because the block belongs to the caller, which fills it again with
        // later device samples.
        analysed.emplace_back (samples, samples + trackerBlock);
        formats.push_back ((int) block->format);
        // Taken after the push, so the first frame is number 1 and the newest frame's number
        // equals the count of analysed blocks.
        frame.programChange = (int) analysed.size();
        return &frame;
    }

    const int trackerBlock;
    int startedAt = 0;
    std::vector<std::vector<float>> analysed;
    std::vector<int> formats;
    DedoridFrame frame;
};

// Device channels: channel c, sample i holds c * 1000 + base + i.
struct DeviceBlock
{
    std::array<std::vector<float>, 8> channels;
    // These point into this object's own vectors. A copied DeviceBlock would still refer to the
    // source's samples, so pass the pointers on only while the original lives.
    std::array<const float*, 8> pointers {};

    // With base 10, channel 7 holds 7010 at sample 0 and 7137 at sample 127. Base plus index stays
    // below 1000 in these tests, so a value tells both its channel and its position, and such
    // whole numbers are exact in a float, which allows EXPECT_EQ.
    DeviceBlock (int samples, float base)
    {
        for (int c = 0; c < 8; ++c)
        {
            channels[(size_t) c].resize ((size_t) samples);
            for (int i = 0; i < samples; ++i)
                channels[(size_t) c][(size_t) i] = (float) (c * 1000) + base + (float) i;
            // Taken after the resize, which may move the storage; the vectors must not grow
            // afterwards.
            pointers[(size_t) c] = channels[(size_t) c].data();
        }
    }
};

struct DeviceFixture
{
    // Declared before api, which is built from host.api, and so destroyed after it. Modules from
    // Make hold references to both, so a test must let them go before the fixture, as locals
    // declared after it do.
    HostApiFixture host;
    SecretModuleAPI api { *host.api, kSlot };

    // A deviceRate of 0 leaves the engine without a device, for tests that bring their own later
    // or want an engine-fed module.
    explicit DeviceFixture (double deviceRate = 48000.0, int engineRate = 48000)
    {
        host.engine->Prepare (engineRate);
        if (deviceRate > 0)
        {
            host.engine->AdoptDedicatedInputDevice (std::make_unique<NamedDevice> ("Hex Box", deviceRate));
            // The adopted device now belongs to the engine, so a second one with the same name and
            // rate is shown to the callback. It dies with this scope; the engine has to read what
            // it needs during the call.
            NamedDevice starting ("Hex Box", deviceRate);
            host.engine->audioDeviceAboutToStart (&starting);
        }
    }

    std::unique_ptr<DirectTracker> Make (int channels, int blockSize)
    {
        return std::make_unique<DirectTracker> (api, host.engine.get(), channels, blockSize);
    }

    // The lock covers only the reading of the target. The pointer is returned after the lock is
    // released, so use it for comparisons and do not call through it.
    DedoridEngine::DedicatedInput* Target()
    {
        const juce::ScopedLock lock (host.engine->GetDedicatedInputLock());
        return host.engine->GetDedicatedTarget();
    }
};

// --- registration ------------------------------------------------------------------------------

TEST (DirectInputModule, PrepareRegistersWithARunningDevice)
{
    // Two different rates, so startedAt can be 44100 only if Prepare took it from the device and
    // ignored the 48000 it is given.
    DeviceFixture f (44100.0, 48000);
    EXPECT_EQ (f.host.engine->GetDedicatedInputName(), "Hex Box");
    EXPECT_EQ (f.host.engine->GetDedicatedInputRate(), 44100);
    auto tracker = f.Make (8, 256);
    tracker->Prepare (0, 48000, 128);
    EXPECT_TRUE (tracker->active.load());
    EXPECT_EQ (tracker->startedAt, 44100) << "the device's rate, not the engine's";
    EXPECT_EQ (f.Target(), tracker.get());
    EXPECT_FALSE (tracker->isThreadRunning()) << "no worker while the dedicated input feeds the module";
    tracker->SetupPanel ("");
    EXPECT_TRUE (tracker->statusTexture->FindText ("Hex Box"));

    // A device mounted after Prepare changes nothing for an engine-fed module.
    DeviceFixture late (0.0);
    auto fed = late.Make (1, 256);
    // The source is chosen here, and no device is running yet. The start that follows therefore
    // finds a module that stays inactive and an engine without a target.
    fed->Prepare (0, 48000, 128);
    late.host.engine->AdoptDedicatedInputDevice (std::make_unique<NamedDevice> ("Later", 48000.0));
    NamedDevice starting ("Later", 48000.0);
    late.host.engine->audioDeviceAboutToStart (&starting);
    EXPECT_FALSE (fed->active.load());
    EXPECT_EQ (late.Target(), nullptr);
}

// The whole road: the engine mounts a device (its own callback thread), the module registers
// at the device's rate and analyses what the device thread delivers.
TEST (DirectInputModule, FedByAMountedDeviceOnItsOwnThread)
{
    tonvexa::test::Behaviour behaviour;
    behaviour.rates = { 44100.0 };
    DedicatedInputDevice::SetTypeFactory ([&behaviour] {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.push_back (std::make_unique<tonvexa::test::FakeInputs> ("Inputs", juce::StringArray { "Hex Box" }, behaviour));
        return types;
    });
    {
        // Rate 0 keeps the fixture's own device out, so the one mounted below is the only source.
        // The inner scope destroys the engine before the factory is cleared and before behaviour
        // goes away.
        DeviceFixture f (0.0, 48000);
        juce::BigInteger channels;
        channels.setRange (0, 8, true);
        ASSERT_TRUE (f.host.engine->MountDedicatedInputDevice ("Hex Box", channels));
        auto tracker = f.Make (8, 128);
        tracker->Prepare (0, 48000, 128);
        EXPECT_TRUE (tracker->active.load());
        EXPECT_EQ (tracker->startedAt, 44100);
        // The device thread has been running since the mount, so blocks may have been counted
        // before the module registered. Counting on from the present value, for example from 10 to
        // 14, makes sure that some arrive after Prepare.
        const int target = behaviour.blocks.load() + 4;
        tonvexa::test::WaitUntil ([&] { return behaviour.blocks.load() >= target; });
        tracker->Stop(); // unregisters under the lock: the device thread is out of the module now
        ASSERT_GE (tracker->analysed.size(), 1u);
        EXPECT_EQ (tracker->analysed.front(), std::vector<float> (128, 0.25f));
        f.host.engine->UnMountDedicatedInputDevice();
    }
    // The factory is static and holds a reference to the local behaviour, so it must not stay
    // installed after this test returns.
    DedicatedInputDevice::SetTypeFactory ({});
}

TEST (DirectInputModule, DeviceRateRules)
{
    DeviceFixture f (8000.0);
    EXPECT_EQ (f.host.engine->GetDedicatedInputRate(), 44100) << "9999 Hz or less counts as 44100";
    // A stop gives 0, not the 44100 used for implausible rates, so a rate of 0 keeps the meaning
    // that no device is running.
    f.host.engine->audioDeviceStopped();
    EXPECT_EQ (f.host.engine->GetDedicatedInputRate(), 0);
    auto tracker = f.Make (1, 256);
    tracker->Prepare (0, 48000, 128);
    EXPECT_FALSE (tracker->active.load()) << "a stopped device: engine-fed";
    tracker->Stop();
}

// The engine has one target, and the latest Prepare takes it over. Each module may clear it only
// while it is the target itself; otherwise a late Stop of an old module would cut off its
// successor.
TEST (DirectInputModule, StopAndDestructionUnregisterOnlyThemselves)
{
    for (const bool olderStopsFirst : { true, false })
    {
        DeviceFixture f;
        auto older = f.Make (8, 256);
        auto newer = f.Make (8, 256);
        older->Prepare (0, 48000, 128);
        newer->Prepare (0, 48000, 128);
        ASSERT_EQ (f.Target(), newer.get());
        if (olderStopsFirst)
        {
            older->Stop();
            EXPECT_EQ (f.Target(), newer.get()) << "stopping the older module keeps the newer registration";
            newer->Stop();
            EXPECT_EQ (f.Target(), nullptr);
        }
        else
        {
            // The older registration does not come back when the newer one ends: the target
            // becomes null although older has not been stopped. Its own Stop must then cope with
            // not being the target.
            newer->Stop();
            EXPECT_EQ (f.Target(), nullptr);
            older->Stop();
            EXPECT_EQ (f.Target(), nullptr);
        }
        EXPECT_FALSE (older->active.load());
        EXPECT_FALSE (newer->active.load());
    }

    DeviceFixture f;
    {
        // Destroyed while active, without Stop: the engine must not keep a dangling target.
        DirectInputThreadedDedoridModule* raw = nullptr;
        // Unlike DirectTracker, this type has no destructor that calls Stop, so the unregistering
        // has to come from the base class destructor.
        struct Plain : DirectInputThreadedDedoridModule
        {
            using DirectInputThreadedDedoridModule::DirectInputThreadedDedoridModule;
            void StartTracking (int) override {}
        };
        auto plain = std::make_unique<Plain> (f.api, f.host.engine.get(), 6, 8, true);
        raw = plain.get();
        plain->Prepare (0, 48000, 128);
        ASSERT_EQ (f.Target(), raw);
    }
    EXPECT_EQ (f.Target(), nullptr);
    const DeviceBlock device (128, 0.0f);
    // Delivers a real block once the module is gone. A target left behind would be called here
    // through a dangling pointer.
    f.host.engine->audioDeviceIOCallbackWithContext (device.pointers.data(), 8, nullptr, 0, 128, {});
}

// --- device blocks ---------------------------------------------------------------------------------

struct DeviceCase
{
    const char* name;
    int deviceSamples;
    int trackerBlock;
    int channels; // device and module
    int blocks;   // device blocks delivered
    // Equals blocks * deviceSamples / trackerBlock, for example 4 * 128 / 256 = 2. It divides
    // evenly in each row, so no half-filled tracker block is left at the end.
    int frames;   // analysed tracker blocks
};

TEST (DirectInputModule, FramesPerDeviceBlock)
{
    const DeviceCase cases[] = {
        { "128 into 256, eight channels", 128, 256, 8, 4, 2 },
        { "256 into 128, eight channels", 256, 128, 8, 2, 4 },
        { "128 into 128, eight channels", 128, 128, 8, 3, 3 },
        { "256 into 256, eight channels", 256, 256, 8, 3, 3 },
        { "128 into 256, mono", 128, 256, 1, 4, 2 },
        { "256 into 128, mono", 256, 128, 1, 2, 4 },
    };
    for (const auto& c : cases)
    {
        DeviceFixture f;
        auto tracker = f.Make (c.channels, c.trackerBlock);
        tracker->Prepare (0, 48000, 128);
        for (int b = 0; b < c.blocks; ++b)
        {
            // The base goes on where the previous block ended, so each channel is one unbroken
            // ramp over the blocks.
            const DeviceBlock device (c.deviceSamples, (float) (b * c.deviceSamples));
            // As the device thread would: through the engine's callback, under its lock.
            f.host.engine->audioDeviceIOCallbackWithContext (device.pointers.data(), c.channels, nullptr, 0,
                                                             c.deviceSamples, {});
        }
        ASSERT_EQ ((int) tracker->analysed.size(), c.frames) << c.name;
        // Consecutive device samples, whatever the cut: tracker block k starts at k * size.
        const float channel = c.channels == 8 ? 7000.0f : 0.0f;
        for (int k = 0; k < c.frames; ++k)
        {
            // For 128 into 256 with eight channels, block 1 must run from 7256 to 7511. A lost,
            // repeated or swapped device block would break one of the two ends.
            EXPECT_EQ (tracker->analysed[(size_t) k].front(), channel + (float) (k * c.trackerBlock)) << c.name << " block " << k;
            EXPECT_EQ (tracker->analysed[(size_t) k].back(), channel + (float) ((k + 1) * c.trackerBlock - 1)) << c.name;
            EXPECT_EQ (tracker->formats[(size_t) k], c.channels == 8 ? 3 : 1) << c.name;
        }
        // Frames wait for the audio thread; it keeps the newest.
        DedoridAudioBlock engineBlock;
        tracker->ProcessAudio (&engineBlock, nullptr);
        // Frames are numbered from 1, so a single ProcessAudio that ends on the last number has
        // passed over the older waiting frames.
        EXPECT_EQ (tracker->latestFrame.programChange, c.frames) << c.name;
    }
}

TEST (DirectInputModule, FirstDeviceBlockFillsTheFirstHalf)
{
    DeviceFixture f;
    auto tracker = f.Make (8, 256);
    tracker->Prepare (0, 48000, 128);
    const DeviceBlock first (128, 0.0f);
    tracker->ReceiveDedicatedInput (48000, first.pointers.data(), 8, 128);
    EXPECT_TRUE (tracker->analysed.empty());
    EXPECT_EQ (tracker->block256.eightChannel->pairs[0].first[0], 0.0f);
    // Sample 0 is 0 in the ramp as well as in an empty buffer, so it is this 127 that proves the
    // first half was written.
    EXPECT_EQ (tracker->block256.eightChannel->pairs[0].first[127], 127.0f);
    EXPECT_EQ (tracker->block256.eightChannel->pairs[0].first[128], 0.0f) << "second half still empty";
}

TEST (DirectInputModule, UnsupportedRatesAndSizesAreIgnored)
{
    DeviceFixture f;
    auto tracker = f.Make (8, 256);
    tracker->Prepare (0, 48000, 128);
    const DeviceBlock device (256, 0.0f);
    // Only the rate is wrong here, since 256 samples are accepted at 48000. The next two calls
    // keep the right rate and change only the size.
    tracker->ReceiveDedicatedInput (96000, device.pointers.data(), 8, 256);
    tracker->ReceiveDedicatedInput (48000, device.pointers.data(), 8, 64);
    // The buffers hold 256 samples, so the size has to be refused before a single sample is read.
    tracker->ReceiveDedicatedInput (48000, device.pointers.data(), 8, 512);
    EXPECT_TRUE (tracker->analysed.empty());
    EXPECT_EQ (tracker->audioQueue->GetNumReady(), 0) << "no audio passed on either";

    tracker->Stop();
    // Rate, size and channel count are all acceptable now, so only the Stop can be the reason that
    // nothing is analysed.
    tracker->ReceiveDedicatedInput (48000, device.pointers.data(), 8, 256);
    EXPECT_TRUE (tracker->analysed.empty()) << "not after Stop";
}

// A 256-sample device block reaches two 128-sample engine blocks with every channel in place:
// the audio thread reads one engine block of each channel in turn.
TEST (DirectInputModule, LongerDeviceBlocksReachTheEngineBlocksInOrder)
{
    DeviceFixture f (48000.0, 48000);
    auto tracker = f.Make (8, 256);
    tracker->Prepare (0, 48000, 128);
    const DeviceBlock device (256, 10.0f);
    // Must be queued as eight chunks of 128 for the first half, then eight for the second. If each
    // channel's 256 samples were written in one go, the second chunk read would be channel 0 from
    // 138 on and would land in channel 1, where 1010 is expected.
    tracker->ReceiveDedicatedInput (48000, device.pointers.data(), 8, 256);
    DedoridAudioBlock block (128);
    block.MakeEightChannel();
    for (const float start : { 10.0f, 138.0f })
    {
        tracker->ProcessAudio (&block, nullptr);
        for (int c = 0; c < 8; ++c)
        {
            EXPECT_EQ (EightChannelSamples (*block.eightChannel, c)[0], (float) (c * 1000) + start) << c;
            EXPECT_EQ (EightChannelSamples (*block.eightChannel, c)[127], (float) (c * 1000) + start + 127.0f) << c;
        }
    }
}

TEST (DirectInputModule, NarrowerDeviceRepeatsItsFirstChannelInTheQueue)
{
    DeviceFixture f;
    auto tracker = f.Make (8, 256);
    tracker->Prepare (0, 48000, 128);
    const DeviceBlock device (128, 0.0f);
    tracker->ReceiveDedicatedInput (48000, device.pointers.data(), 2, 128);
    EXPECT_TRUE (tracker->analysed.empty()) << "a stereo device is not analysed";
    // The queue gets eight chunks even from two device channels, because the reader takes 8 * 128
    // floats per engine block and a shorter round would shift the channels of the following ones.
    ASSERT_EQ (tracker->audioQueue->GetNumReady(), 8 * 128);
    // Device channels 0 and 1 keep their places and queue channels 2 to 7 repeat channel 0. Each
    // Read removes 128 floats, so the loop walks the channels in queue order.
    const float expectedFirst[8] = { 0, 1000, 0, 0, 0, 0, 0, 0 };
    for (int c = 0; c < 8; ++c)
    {
        float chunk[128];
        tracker->audioQueue->Read (chunk, 128);
        EXPECT_EQ (chunk[0], expectedFirst[c]) << "queue channel " << c;
        EXPECT_EQ (chunk[127], expectedFirst[c] + 127.0f) << "queue channel " << c;
    }
}

TEST (DirectInputModule, AbsentChannelPointersReadAsSilence)
{
    for (const int channels : { 1, 8 })
    {
        DeviceFixture f;
        auto tracker = f.Make (channels, 128);
        tracker->Prepare (0, 48000, 128);
        DeviceBlock device (128, 1.0f);
        // Only the pointers are cleared; the samples, which start at 1, stay in the vectors. The
        // block still counts as delivered: it is analysed and queued as zeros, so the stream keeps
        // its length.
        device.pointers.fill (nullptr); // no device channel was opened
        tracker->ReceiveDedicatedInput (48000, device.pointers.data(), channels, 128);
        ASSERT_EQ (tracker->analysed.size(), 1u) << channels;
        EXPECT_EQ (tracker->analysed[0], std::vector<float> (128, 0.0f)) << channels;
        ASSERT_EQ (tracker->audioQueue->GetNumReady(), channels * 128);
        // Filled with ones beforehand, so the zeros compared below must have come out of the
        // queue.
        std::vector<float> queued ((size_t) channels * 128, 1.0f);
        tracker->audioQueue->Read (queued.data(), channels * 128);
        EXPECT_EQ (queued, std::vector<float> ((size_t) channels * 128, 0.0f)) << channels;
    }
}

// --- the audio thread ------------------------------------------------------------------------------

struct ReadCase
{
    const char* name;
    int channels;
    int chunks;           // full chunks queued before the read
    int extraSamples;     // a partial chunk after them
    bool result;
    float firstSample;    // sample 0 of the block's channel 0 after the read
    int leftInQueue;      // floats
};

// The read drops the oldest chunks until at most two are left, then takes the older of them. With
// five mono chunks holding 100 to 500, it skips three, returns 400 and leaves 500 queued, which
// bounds the delay behind the device to one further chunk.
TEST (DirectInputModule, ReadDedicatedAudioKeepsAtMostOneFurtherChunk)
{
    // In the false rows with one or eight channels the block still changes to the queue's format
    // and is silent, hence 0 and not -5. Mono accepts a partial chunk, while eight channels need a
    // full round and leave a shorter one queued. A four-channel queue changes neither block nor
    // queue.
    const ReadCase cases[] = {
        { "mono, nothing queued", 1, 0, 0, false, 0.0f, 0 },
        { "mono, one chunk", 1, 1, 0, true, 100.0f, 0 },
        { "mono, two chunks", 1, 2, 0, true, 100.0f, 128 },
        { "mono, three chunks", 1, 3, 0, true, 200.0f, 128 },
        { "mono, five chunks", 1, 5, 0, true, 400.0f, 128 },
        { "mono, half a chunk", 1, 0, 64, true, 100.0f, 0 },
        { "eight, one chunk", 8, 1, 0, true, 100.0f, 0 },
        { "eight, three chunks", 8, 3, 0, true, 200.0f, 8 * 128 },
        { "eight, less than a chunk", 8, 0, 100, false, 0.0f, 100 },
        { "four channels", 4, 2, 0, false, -5.0f, 4 * 128 * 2 },
    };
    for (const auto& c : cases)
    {
        auto queue = MakeDedoridQueue (c.channels);
        std::vector<float> chunk (128);
        for (int k = 0; k < c.chunks; ++k)
            for (int ch = 0; ch < c.channels; ++ch)
            {
                // Chunk and channel can both be read from the value: the second chunk of channel 7
                // holds 207.
                std::fill (chunk.begin(), chunk.end(), (float) (100 * (k + 1) + ch));
                queue->Write (chunk.data(), 128);
            }
        if (c.extraSamples > 0)
        {
            std::fill (chunk.begin(), chunk.end(), 100.0f);
            queue->Write (chunk.data(), c.extraSamples);
        }

        DedoridAudioBlock block (128);
        auto* stereo = block.MakeStereo();
        // Marks the block as untouched: reading -5 afterwards means the call left the engine's
        // stereo audio in place.
        std::fill (std::begin (stereo->left), std::end (stereo->left), -5.0f);
        EXPECT_EQ (DirectInputThreadedDedoridModule::ReadDedicatedAudio (*queue, block, 1), c.result) << c.name;
        float first = 0.0f;
        if (block.format == DedoridAudioBlock::Mono)
            first = block.mono->samples[0];
        else if (block.format == DedoridAudioBlock::EightChannel)
            first = block.eightChannel->pairs[0].first[0];
        else
            first = block.stereo->left[0];
        EXPECT_EQ (first, c.firstSample) << c.name;
        EXPECT_EQ (queue->GetNumReady(), c.leftInQueue) << c.name;
        if (c.channels == 1 && c.extraSamples > 0)
        {
            // Index 64 is the first one past the 64 queued samples.
            EXPECT_EQ (block.mono->samples[64], 0.0f) << "the missing samples stay zero";
        }
        if (c.channels == 8 && c.result)
        {
            EXPECT_EQ (block.eightChannel->pairs[3].second[0], c.firstSample + 7.0f) << c.name;
        }
    }
}

TEST (DirectInputModule, EngineBlockCarriesTheDeviceAudioAtTheEngineRate)
{
    {
        DeviceFixture f (48000.0, 48000);
        auto tracker = f.Make (1, 256);
        tracker->Prepare (0, 48000, 128);
        ReadLog (*f.host.api);
        const DeviceBlock device (128, 10.0f);
        tracker->ReceiveDedicatedInput (48000, device.pointers.data(), 1, 128);
        DedoridAudioBlock block (128);
        auto* stereo = block.MakeStereo();
        stereo->left[0] = 0.5f;
        EXPECT_EQ (tracker->ProcessAudio (&block, nullptr), &tracker->latestFrame);
        EXPECT_EQ (block.format, (uint32_t) DedoridAudioBlock::Mono);
        EXPECT_EQ (block.mono->samples[0], 10.0f);
        EXPECT_EQ (block.mono->samples[127], 137.0f);

        // The block still holds the previous device samples, so the 0 below shows that an
        // underflow overwrites them and does not repeat them.
        tracker->ProcessAudio (&block, nullptr); // the device delivered nothing since
        EXPECT_EQ (block.mono->samples[0], 0.0f) << "silent block on an underflow";
        EXPECT_EQ (CountOccurrences (ReadLog (*f.host.api), "Dedicated input device underflow\n"), 1);
    }
    {
        DeviceFixture f (44100.0, 48000);
        auto tracker = f.Make (1, 256);
        tracker->Prepare (0, 48000, 128);
        const DeviceBlock device (128, 10.0f);
        // The module accepts the block, because 44100 is the device's own rate; only its way into
        // the engine's 48000 Hz block is closed.
        tracker->ReceiveDedicatedInput (44100, device.pointers.data(), 1, 128);
        DedoridAudioBlock block (128);
        block.MakeStereo()->left[0] = 0.5f;
        tracker->ProcessAudio (&block, nullptr);
        EXPECT_EQ (block.format, (uint32_t) DedoridAudioBlock::Stereo) << "another rate: the engine's audio stays";
        EXPECT_EQ (block.stereo->left[0], 0.5f);
    }
}

TEST (DirectInputModule, OverflowWhenTheAudioThreadFallsBehind)
{
    DeviceFixture f;
    auto tracker = f.Make (8, 128);
    tracker->Prepare (0, 48000, 128);
    ReadLog (*f.host.api);
    const DeviceBlock device (128, 0.0f);
    for (int b = 0; b < 8; ++b) // 8191 floats hold seven blocks of 8 x 128
        tracker->ReceiveDedicatedInput (48000, device.pointers.data(), 8, 128);
    // Seven blocks take 7168 floats, which leaves room for 1023 while the eighth needs 1024. It is
    // dropped whole: writing the part that fits would leave an incomplete round and put later
    // channels in the wrong places.
    EXPECT_EQ (tracker->audioQueue->GetNumReady(), 7 * 8 * 128);
    EXPECT_EQ (CountOccurrences (ReadLog (*f.host.api), "Dedicated input device overflow\n"), 1);
    EXPECT_EQ (tracker->analysed.size(), 8u) << "the analysis goes on";
}
} // namespace direct_input_module_tests

// The hexaphonic tracker on a dedicated device: the device's eight channels are queued as they
// come and mapped to the strings once, so the chain sees the same strings as from the engine.
TEST (DirectInputModule, HexTrackerMapsTheDeviceChannelsOnce)
{
    using namespace direct_input_module_tests;
    // Device and engine share one rate, since the device's audio reaches the engine block only
    // then.
    DeviceFixture f (44100.0, 44100);
    HexTrackerModule hex (f.api, f.host.engine.get(), true);
    hex.Prepare (0, 44100, 128);
    ASSERT_TRUE (hex.active.load());
    const DeviceBlock device (256, 10.0f);
    hex.ReceiveDedicatedInput (44100, device.pointers.data(), 8, 256);
    EXPECT_EQ (hex.hasHexInput.load(), 1);
    EXPECT_EQ (hex.stringTrackers[0], nullptr) << "the device thread builds no string tracker";
    // The first device block only noted that hexaphonic input is present; the six trackers are
    // built by this call, on the calling thread.
    EXPECT_EQ (hex.ServiceStringBuilds(), 6);
    hex.ReceiveDedicatedInput (44100, device.pointers.data(), 8, 256);
    for (int s = 0; s < 6; ++s)
        EXPECT_NE (hex.stringTrackers[s], nullptr) << s;

    // Two engine blocks of the 256-sample device block, in order (the queue keeps at most one
    // further chunk, and only the second device block is still queued).
    DedoridAudioBlock block (128);
    block.MakeEightChannel();
    for (const float start : { 10.0f, 138.0f })
    {
        // Two device blocks left four rounds of 128 in the queue. The first call drops two and
        // reads the third, which starts at 10; the second call reads the fourth, which starts at
        // 138.
        hex.ProcessAudio (&block, nullptr);
        ASSERT_EQ (block.format, (uint32_t) DedoridAudioBlock::EightChannel);
        // String s on output s from device channel 7 - s (the default map), once.
        for (int s = 0; s < 6; ++s)
        {
            // String 0 comes from device channel 7 and starts at 7010, string 5 from channel 2 at
            // 2010. Mapping a second time would take string 0 from output 7, which is silent.
            EXPECT_EQ (EightChannelSamples (*block.eightChannel, s)[0], (float) ((7 - s) * 1000) + start) << s;
            EXPECT_EQ (EightChannelSamples (*block.eightChannel, s)[127], (float) ((7 - s) * 1000) + start + 127.0f) << s;
        }
        // Six strings fill outputs 0 to 5, so device channels 0 and 1 are not passed on and the
        // last two outputs must be cleared, not left with old samples.
        EXPECT_EQ (EightChannelSamples (*block.eightChannel, 6)[0], 0.0f);
        EXPECT_EQ (EightChannelSamples (*block.eightChannel, 7)[0], 0.0f);
    }
    hex.Stop();
}
