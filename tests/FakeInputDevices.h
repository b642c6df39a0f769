#pragma once

// A fake audio device type for the dedicated input: it lists chosen input names, offers
// chosen rates, refuses chosen ones, and its devices run their own callback thread that
// delivers blocks of 0.25 on every active input channel, about one per millisecond.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace tonvexa::test
{
// What the fake devices offer and what they did. Shared by every device of a test.
struct Behaviour
{
    juce::Array<double> rates;
    std::vector<double> refused;
    double reportedRate = 0.0; // when above 0, the rate the device reports instead of its own
    std::vector<double> attempts;
    int openedBlock = 0;
    juce::String openedType; // the type of the device that opened
    std::atomic<int> blocks { 0 };
    std::atomic<bool> deletedOnMessageThread { false };
    std::atomic<int> deleted { 0 };
};

class FakeInput : public juce::AudioIODevice
{
public:
    FakeInput (const juce::String& name, const juce::String& typeName, Behaviour& b)
        : juce::AudioIODevice (name, typeName), behaviour (b)
    {
    }
    ~FakeInput() override
    {
        stop();
        behaviour.deletedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++behaviour.deleted;
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return { "1", "2", "3", "4", "5", "6", "7", "8" }; }
    juce::Array<double> getAvailableSampleRates() override { return behaviour.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128 }; }
    int getDefaultBufferSize() override { return 128; }
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double sampleRate, int bufferSize) override
    {
        behaviour.attempts.push_back (sampleRate);
        for (double r : behaviour.refused)
            if (r == sampleRate)
                return "refused";
        EXPECT_TRUE (outs.isZero()) << "the dedicated input opens no outputs";
        inputs = ins;
        rate = sampleRate;
        block = bufferSize;
        behaviour.openedBlock = bufferSize;
        behaviour.openedType = getTypeName();
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    // The callback thread: a block of `block` samples per active input channel, about one
    // per millisecond, until stopped.
    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (callback != nullptr || cb == nullptr)
            return;
        callback = cb;
        callback->audioDeviceAboutToStart (this);
        running = true;
        thread = std::thread ([this] {
            const int channels = inputs.countNumberOfSetBits();
            std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) block, 0.25f));
            std::vector<const float*> pointers;
            for (auto& channel : data)
                pointers.push_back (channel.data());
            while (running)
            {
                callback->audioDeviceIOCallbackWithContext (pointers.data(), channels, nullptr, 0, block, {});
                ++behaviour.blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }
    void stop() override
    {
        if (callback == nullptr)
            return;
        running = false;
        thread.join();
        callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return behaviour.reportedRate > 0.0 ? behaviour.reportedRate : rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    Behaviour& behaviour;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::thread thread;
    std::atomic<bool> running { false };
    juce::BigInteger inputs;
    double rate = 0.0;
    int block = 0;
    bool opened = false;
};

// A device type listing the given input names; creating the device fails for the first
// `failures` requests.
class FakeInputs : public juce::AudioIODeviceType
{
public:
    FakeInputs (const juce::String& typeName, juce::StringArray inputNames, Behaviour& b, int failuresToUse = 0)
        : juce::AudioIODeviceType (typeName), names (std::move (inputNames)), behaviour (b), failures (failuresToUse)
    {
    }
    void scanForDevices() override { scanned = true; }
    juce::StringArray getDeviceNames (bool wantInputs) const override
    {
        EXPECT_TRUE (scanned) << "names are asked for after a scan";
        return wantInputs ? names : juce::StringArray();
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return d != nullptr ? getDeviceNames (asInput).indexOf (d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        EXPECT_TRUE (output.isEmpty());
        if (failures-- > 0)
            return nullptr;
        return new FakeInput (input, getTypeName(), behaviour);
    }

private:
    juce::StringArray names;
    Behaviour& behaviour;
    int failures;
    bool scanned = false;
};

} // namespace tonvexa::test
