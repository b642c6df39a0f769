#include "engine/DedicatedInputDevice.h"

#include "engine/DedoridEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>

namespace dedicated_input_device_detail
{
DedicatedInputDevice::TypeFactory& Factory()
{
    static DedicatedInputDevice::TypeFactory factory;
    return factory;
}

// The types that made the mounted device stay alive as long as it may: a device can call
// back into its type (port-change notices), so types are replaced only after the engine has
// deleted the previous device.
std::vector<std::unique_ptr<juce::AudioIODeviceType>>& LiveTypes()
{
    static std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    return types;
}

std::vector<std::unique_ptr<juce::AudioIODeviceType>> MakeTypes()
{
    if (Factory())
        return Factory()();
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.emplace_back (jack);
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.emplace_back (alsa);
    return types;
}

bool Offers (const juce::Array<double>& available, int rate)
{
    for (double r : available)
        if (std::fabs (r - rate) < 5.0)
            return true;
    return false;
}
} // namespace dedicated_input_device_detail

void DedicatedInputDevice::SetTypeFactory (TypeFactory factory)
{
    dedicated_input_device_detail::Factory() = std::move (factory);
}

std::vector<int> DedicatedInputDevice::OpenAttempts (int engineRate, const juce::Array<double>& available)
{
    using dedicated_input_device_detail::Offers;
    std::vector<int> attempts;
    if (Offers (available, engineRate))
        attempts.push_back (engineRate);
    if (engineRate != 48000 && Offers (available, 48000))
        attempts.push_back (48000);
    if (engineRate != 44100 && Offers (available, 44100))
        attempts.push_back (44100);
    return attempts;
}

int DedicatedInputDevice::Open (juce::AudioIODevice& device, const juce::BigInteger& channels, int engineRate)
{
    for (int rate : OpenAttempts (engineRate, device.getAvailableSampleRates()))
        if (device.open (channels, juce::BigInteger(), rate, 128).isEmpty())
            return rate;
    return 0;
}

bool DedicatedInputDevice::Mount (DedoridEngine& engine, const juce::String& name, const juce::BigInteger& channels)
{
    using namespace dedicated_input_device_detail;
    // Broadcasts the mounting line, deletes a mounted device and records the channels.
    engine.MountDedicatedInputDevice (name, channels);
    LiveTypes() = MakeTypes();
    for (auto& type : LiveTypes())
    {
        type->scanForDevices();
        for (const auto& candidate : type->getDeviceNames (true))
        {
            if (candidate != name)
                continue;
            std::unique_ptr<juce::AudioIODevice> device (type->createDevice ({}, candidate));
            if (device == nullptr)
            {
                engine.BroadcastMessage (0, "Error creating dedicated input device");
                continue;
            }
            const int rate = Open (*device, channels, engine.GetSampleRate());
            auto* mounted = device.get();
            engine.AdoptDedicatedInputDevice (std::move (device));
            if (rate == 0)
            {
                engine.BroadcastMessage (2, "Error opening dedicated input device");
                return false;
            }
            mounted->start (&engine);
            engine.BroadcastMessage (0, "Dedicated input " + mounted->getName() + " " + juce::String (mounted->getCurrentSampleRate())
                                            + " " + juce::String (mounted->getCurrentBufferSizeSamples()) + " "
                                            + juce::String (mounted->getActiveInputChannels().countNumberOfSetBits()));
            return true;
        }
    }
    return false;
}
