/*
 * Keeps the replaceable source of device types and works out which sample rates to try on a
 * device.
 */
#include "engine/DedicatedInputDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>

namespace dedicated_input_device_detail
{
// Built on first use, so it is ready even for a caller that runs during static initialisation.
DedicatedInputDevice::TypeFactory& Factory()
{
    static DedicatedInputDevice::TypeFactory factory;
    return factory;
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

std::vector<std::unique_ptr<juce::AudioIODeviceType>> DedicatedInputDevice::MakeTypes()
{
    if (auto& factory = dedicated_input_device_detail::Factory())
        return factory();
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    // Null where JUCE is built without this type, so the list can be shorter or empty.
    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.emplace_back (jack);
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.emplace_back (alsa);
    return types;
}

std::vector<int> DedicatedInputDevice::OpenAttempts (int engineRate, const juce::Array<double>& available)
{
    using dedicated_input_device_detail::Offers;
    // An engine at 96000 with a device offering 44100 and 48000 gets 48000, then 44100. An engine
    // rate of 0 matches no real rate, leaving just the two fixed ones. An empty result makes
    // OpenDedicatedInputDevice answer an error.
    std::vector<int> attempts;
    if (Offers (available, engineRate))
        attempts.push_back (engineRate);
    if (engineRate != 48000 && Offers (available, 48000))
        attempts.push_back (48000);
    if (engineRate != 44100 && Offers (available, 44100))
        attempts.push_back (44100);
    return attempts;
}
