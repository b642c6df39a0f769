// Mounting the dedicated input device on a fake device type.
#include "engine/DedicatedInputDevice.h"
#include "engine/DedoridEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace dedicated_input_device_tests
{
struct Behaviour
{
    juce::Array<double> rates;
    std::vector<double> refused;
    std::vector<double> attempts;
    bool createFails = false;
};

class FakeInput : public juce::AudioIODevice
{
public:
    FakeInput (const juce::String& name, Behaviour& b) : juce::AudioIODevice (name, "FakeInputs"), behaviour (b) {}
    ~FakeInput() override { stop(); }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return { "1", "2", "3", "4", "5", "6" }; }
    juce::Array<double> getAvailableSampleRates() override { return behaviour.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return { 128 }; }
    int getDefaultBufferSize() override { return 128; }
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger&, double sampleRate, int bufferSize) override
    {
        behaviour.attempts.push_back (sampleRate);
        for (double r : behaviour.refused)
            if (r == sampleRate)
                return "refused";
        inputs = ins;
        rate = sampleRate;
        block = bufferSize;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        callback = cb;
        callback->audioDeviceAboutToStart (this);
    }
    void stop() override
    {
        if (callback != nullptr)
            callback->audioDeviceStopped();
        callback = nullptr;
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    Behaviour& behaviour;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger inputs;
    double rate = 0.0;
    int block = 0;
    bool opened = false;
};

class FakeInputs : public juce::AudioIODeviceType
{
public:
    explicit FakeInputs (Behaviour& b) : juce::AudioIODeviceType ("FakeInputs"), behaviour (b) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputs) const override
    {
        return wantInputs ? juce::StringArray { "Hex In", "Other" } : juce::StringArray();
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return d != nullptr ? getDeviceNames (asInput).indexOf (d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String& input) override
    {
        return behaviour.createFails ? nullptr : new FakeInput (input, behaviour);
    }

private:
    Behaviour& behaviour;
};

struct Fixture
{
    Fixture()
    {
        DedicatedInputDevice::SetTypeFactory ([this] {
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            types.push_back (std::make_unique<FakeInputs> (behaviour));
            return types;
        });
    }
    ~Fixture()
    {
        engine.UnMountDedicatedInputDevice();
        DedicatedInputDevice::SetTypeFactory ({});
    }

    Behaviour behaviour;
    DedoridEngine engine { nullptr };
};
} // namespace dedicated_input_device_tests

TEST (DedicatedInputDevice, OpenAttemptOrder)
{
    struct Case
    {
        const char* name;
        int engineRate;
        juce::Array<double> rates;
        std::vector<int> attempts;
    };
    const Case cases[] = {
        { "EngineRateFirst", 44100, { 44100.0, 48000.0 }, { 44100, 48000 } },
        { "UnofferedEngineRateSkipped", 96000, { 44100.0, 48000.0 }, { 48000, 44100 } },
        { "ExactEngineRateWithinFiveHertz", 44102, { 44100.0 }, { 44102, 44100 } },
        { "FiveHertzApartIsTooFar", 44105, { 44100.0 }, { 44100 } },
        { "EngineAt48000", 48000, { 44100.0, 48000.0 }, { 48000, 44100 } },
        { "NoRatesNoAttempts", 44100, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (DedicatedInputDevice::OpenAttempts (c.engineRate, c.rates), c.attempts);
    }
}

TEST (DedicatedInputDevice, MountOpensAtTheFirstWorkingRate)
{
    dedicated_input_device_tests::Fixture f;
    f.engine.Prepare (48000);
    f.behaviour.rates = { 44100.0, 48000.0 };
    f.behaviour.refused = { 48000.0 };
    juce::BigInteger channels;
    channels.setRange (0, 6, true);
    ASSERT_TRUE (DedicatedInputDevice::Mount (f.engine, "Hex In", channels));
    EXPECT_EQ (f.behaviour.attempts, (std::vector<double> { 48000.0, 44100.0 }));
    EXPECT_EQ (f.engine.GetDedicatedInputName(), "Hex In");
    EXPECT_EQ (f.engine.GetDedicatedInputRate(), 44100);
    EXPECT_EQ (f.engine.GetDedicatedInputActiveChannels(), 0b111111);

    f.engine.UnMountDedicatedInputDevice();
    EXPECT_EQ (f.engine.GetDedicatedInputName(), juce::String());
    EXPECT_EQ (f.engine.GetDedicatedInputRate(), 0);
}

TEST (DedicatedInputDevice, FailuresAnswerFalse)
{
    {
        // An open that fails at every rate: mounted, closed, rate 0, and false.
        dedicated_input_device_tests::Fixture f;
        f.engine.Prepare (44100);
        f.behaviour.rates = { 44100.0, 48000.0 };
        f.behaviour.refused = { 44100.0, 48000.0 };
        EXPECT_FALSE (DedicatedInputDevice::Mount (f.engine, "Hex In", juce::BigInteger (1)));
        EXPECT_EQ (f.engine.GetDedicatedInputName(), "Hex In");
        EXPECT_EQ (f.engine.GetDedicatedInputRate(), 0);
    }
    {
        // An unknown name removes the previous device.
        dedicated_input_device_tests::Fixture f;
        f.engine.Prepare (44100);
        f.behaviour.rates = { 44100.0 };
        ASSERT_TRUE (DedicatedInputDevice::Mount (f.engine, "Hex In", juce::BigInteger (1)));
        EXPECT_FALSE (DedicatedInputDevice::Mount (f.engine, "Missing", juce::BigInteger (1)));
        EXPECT_EQ (f.engine.GetDedicatedInputName(), juce::String());
    }
    {
        // A type that cannot make the device.
        dedicated_input_device_tests::Fixture f;
        f.behaviour.createFails = true;
        EXPECT_FALSE (DedicatedInputDevice::Mount (f.engine, "Hex In", juce::BigInteger (1)));
        EXPECT_EQ (f.engine.GetDedicatedInputName(), juce::String());
    }
}
