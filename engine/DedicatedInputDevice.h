#pragma once

// Mounting and opening the engine's dedicated input device: a second audio interface whose
// blocks go to the registered direct-input module (see DedoridEngine's dedicated-input
// members). The device is looked up by input name among the device types the factory makes
// (by default JUCE's JACK type, then ALSA: JACK client names are device names), opened with
// no outputs and a 128-sample buffer, and started with the engine as its callback.
// Message thread only.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

class DedoridEngine;

namespace juce
{
class AudioIODevice;
class AudioIODeviceType;
} // namespace juce

namespace DedicatedInputDevice
{
using TypeFactory = std::function<std::vector<std::unique_ptr<juce::AudioIODeviceType>>()>;

// [message] Replaces the device types searched (tests mount fake types); an empty factory
// restores JACK then ALSA.
void SetTypeFactory (TypeFactory factory);

// [message] The rates tried, in order, for an engine at `engineRate` and a device offering
// `available`: the engine's rate when an offered rate lies within 5 Hz of it, then 48000
// and 44100 likewise (each skipped when it is the engine's rate).
std::vector<int> OpenAttempts (int engineRate, const juce::Array<double>& available);

// [message] Opens a created device with the given input channels at the first attempt that
// succeeds; answers that rate, or 0 when every attempt was skipped or failed.
int Open (juce::AudioIODevice& device, const juce::BigInteger& channels, int engineRate);

// [message] Mounts the first device named `name` of the first type that lists it and opens
// and starts it. False when no device of that name could be made (nothing is mounted), and
// also when it was made but did not open: it then stays mounted, closed, and the open error
// is broadcast at level 2.
bool Mount (DedoridEngine& engine, const juce::String& name, const juce::BigInteger& channels);
} // namespace DedicatedInputDevice
