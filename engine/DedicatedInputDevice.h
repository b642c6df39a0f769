#pragma once

// Where the engine's dedicated input device comes from, and at which rates it is opened
// (DedoridEngine::MountDedicatedInputDevice and OpenDedicatedInputDevice do the mounting).
// The device is looked up by input name among the device types of a replaceable factory: by
// default JUCE's JACK type, then ALSA (JACK client names are device names). Tests install a
// factory of fake types. Message thread only.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace juce
{
class AudioIODeviceType;
} // namespace juce

namespace DedicatedInputDevice
{
using TypeFactory = std::function<std::vector<std::unique_ptr<juce::AudioIODeviceType>>()>;

// [message] Replaces the device types searched; an empty factory restores JACK then ALSA.
void SetTypeFactory (TypeFactory factory);

// [message] Fresh device types, in search order, from the factory.
std::vector<std::unique_ptr<juce::AudioIODeviceType>> MakeTypes();

// [any] The rates tried, in order, for an engine at `engineRate` and a device offering
// `available`: the engine's rate when an offered rate lies within 5 Hz of it (strictly less
// than 5 apart), then 48000 and 44100 likewise (each skipped when it is the engine's rate).
std::vector<int> OpenAttempts (int engineRate, const juce::Array<double>& available);
} // namespace DedicatedInputDevice
