/*
 * Reads and changes the audio device set-up through JUCE's device manager, and converts typed
 * settings kept in a value tree. The getters ask for the current device on each call and answer
 * empty or 0 without one. Most setters copy the current set-up, alter a few fields and hand it
 * back, so whatever they leave alone survives; ApplySetup builds its own from scratch. Device
 * names come from the device type captured at construction, which does not follow a later change
 * of type. The settings functions share one lookup and one store helper, so they agree on where a
 * value lives.
 */
#include "engine/JuceAudioSystem.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

// The type can be null when the manager has none to offer, so the methods that use it test for
// that.
JuceAudioSystem::JuceAudioSystem (juce::AudioDeviceManager& managerToUse)
    : manager (managerToUse), type (managerToUse.getCurrentDeviceTypeObject())
{
}

JuceAudioSystem::~JuceAudioSystem()
{
    juce::Logger::writeToLog ("Destroy Audio System");
}

// The close must come first: JUCE's restartLastAudioDevice does nothing while a device is open.
void JuceAudioSystem::Reset()
{
    manager.closeAudioDevice();
    manager.restartLastAudioDevice();
}

juce::String JuceAudioSystem::GetDeviceTypeName()
{
    return type != nullptr ? type->getTypeName() : juce::String();
}

void JuceAudioSystem::GetDeviceNames (bool inputs, juce::StringArray& names)
{
    // Without a device type the caller gets an empty list rather than its old entries.
    names.clear();
    if (type != nullptr)
        names = type->getDeviceNames (inputs);
}

juce::String JuceAudioSystem::GetCurrentDeviceName (bool input)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || type == nullptr)
        return {};
    const int index = type->getIndexOfDevice (device, input);
    const auto names = type->getDeviceNames (input);
    // The index is -1 when the type does not find the device in that direction, so it is checked
    // before use.
    return juce::isPositiveAndBelow (index, names.size()) ? names[index] : juce::String();
}

juce::BigInteger JuceAudioSystem::GetActiveInputChannels()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getActiveInputChannels() : juce::BigInteger();
}

juce::BigInteger JuceAudioSystem::GetActiveOutputChannels()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getActiveOutputChannels() : juce::BigInteger();
}

juce::StringArray JuceAudioSystem::GetInputChannelNames()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getInputChannelNames() : juce::StringArray();
}

juce::StringArray JuceAudioSystem::GetOutputChannelNames()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getOutputChannelNames() : juce::StringArray();
}

int JuceAudioSystem::GetSampleRate()
{
    auto* device = manager.getCurrentAudioDevice();
    // Rounds instead of truncating: a device reporting 47999.9996 gives 48000, not 47999.
    return device != nullptr ? (int) std::floor (device->getCurrentSampleRate() + 0.5) : 0;
}

int JuceAudioSystem::GetBufferSize()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
}

juce::String JuceAudioSystem::SetDevices (const juce::String& inputName, const juce::String& outputName)
{
    auto setup = manager.getAudioDeviceSetup();
    if (type == nullptr || type->hasSeparateInputsAndOutputs())
    {
        const auto inputs = type != nullptr ? type->getDeviceNames (true) : juce::StringArray();
        const auto outputs = type != nullptr ? type->getDeviceNames (false) : juce::StringArray();
        // With separate inputs and outputs, an empty name borrows the other one if that device
        // exists on this side too. Given just the output "Interface", the input becomes
        // "Interface" when the input list has it; otherwise the input already set stays.
        if (inputName.isNotEmpty())
            setup.inputDeviceName = inputName;
        else if (inputs.contains (outputName))
            setup.inputDeviceName = outputName;
        if (outputName.isNotEmpty())
            setup.outputDeviceName = outputName;
        else if (outputs.contains (inputName))
            setup.outputDeviceName = inputName;
    }
    else
    {
        // Here one device serves both directions, so a single given name fills both fields without
        // a look at the lists.
        setup.inputDeviceName = inputName.isNotEmpty() ? inputName : outputName;
        setup.outputDeviceName = outputName.isNotEmpty() ? outputName : inputName;
    }
    setup.bufferSize = 256;
    setup.sampleRate = 44100.0;
    // The default flags make the manager choose the channels itself, which discards a selection
    // made earlier through SetInputChannel or SetOutputChannelPair.
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    // The true argument marks the set-up as the user's own choice, which the manager then keeps in
    // its saved state.
    return manager.setAudioDeviceSetup (setup, true);
}

juce::String JuceAudioSystem::SetInputChannel (int channel)
{
    auto setup = manager.getAudioDeviceSetup();
    setup.inputChannels.clear();
    setup.inputChannels.setBit (channel);
    // Must be off, or the manager would replace the single bit set above with its default
    // channels.
    setup.useDefaultInputChannels = false;
    return manager.setAudioDeviceSetup (setup, true);
}

// Channels count from 0: a firstChannel of 2 sets bits 2 and 3. Whether the device has both is
// left to the manager.
juce::String JuceAudioSystem::SetOutputChannelPair (int firstChannel)
{
    auto setup = manager.getAudioDeviceSetup();
    setup.outputChannels.clear();
    setup.outputChannels.setBit (firstChannel);
    setup.outputChannels.setBit (firstChannel + 1);
    setup.useDefaultOutputChannels = false;
    return manager.setAudioDeviceSetup (setup, true);
}

juce::String JuceAudioSystem::SetSampleRate (int rate, int bufferSize)
{
    // Starting from the current set-up keeps the devices and channel selection while the rate
    // changes.
    auto setup = manager.getAudioDeviceSetup();
    setup.sampleRate = rate;
    if (bufferSize > 0)
        setup.bufferSize = bufferSize;
    return manager.setAudioDeviceSetup (setup, true);
}

juce::String JuceAudioSystem::SetBufferSize (int size)
{
    auto setup = manager.getAudioDeviceSetup();
    setup.bufferSize = size;
    return manager.setAudioDeviceSetup (setup, true);
}

juce::String JuceAudioSystem::ApplySetup (const juce::String& inputName, int inputMask, const juce::String& outputName,
                                          int outputMask, int rate, int bufferSize)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = inputName;
    setup.outputDeviceName = outputName;
    // A rate of 22050, or a missing one given as 0, becomes 48000, while 44100 is used as it is.
    setup.sampleRate = rate <= 40000 ? 48000.0 : (double) rate;
    setup.bufferSize = bufferSize;
    // Bit k of a mask stands for channel k, so 3 selects channels 0 and 1. The unsigned cast
    // matters for bit 31: a signed BigInteger would take it as a minus sign and change the channel
    // bits.
    setup.inputChannels = juce::BigInteger ((juce::uint32) inputMask);
    setup.outputChannels = juce::BigInteger ((juce::uint32) outputMask);
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    const auto error = manager.setAudioDeviceSetup (setup, true);
    if (error.isEmpty())
        return error;
    // Names, buffer size and masks are kept for the second attempt; the first error text is
    // dropped, even when the retry fails as well.
    setup.sampleRate = 48000.0;
    return manager.setAudioDeviceSetup (setup, true);
}

bool JuceAudioSystem::HasControlPanel()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->hasControlPanel();
}

juce::String JuceAudioSystem::ShowControlPanel()
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return "Control panel not avaiable for your audio driver";
    bool changed = false;
    {
        // The empty component is on the desktop just while the panel call runs; the enclosing
        // scope destroys it before the device is closed and reopened.
        auto holder = std::make_unique<juce::Component>();
        holder->addToDesktop (0);
        holder->setVisible (true);
        changed = device->showControlPanel();
    }
    if (! changed)
        return "Error opening the audio driver's control window";
    // Reopening lets settings changed in the panel take effect. It also deletes the device object,
    // so the local pointer must not be used after this call.
    Reset();
    return {};
}

namespace juce_audio_system_detail
{
// Not owned. The atomic protects the pointer's value, not the manager's lifetime, so whoever
// published it has to store null before destroying it.
std::atomic<juce::AudioDeviceManager*> standaloneManager { nullptr };
} // namespace juce_audio_system_detail

void JuceAudioSystem::SetStandaloneDeviceManager (juce::AudioDeviceManager* manager) noexcept
{
    juce_audio_system_detail::standaloneManager.store (manager);
}

juce::AudioDeviceManager* JuceAudioSystem::GetStandaloneDeviceManager() noexcept
{
    return juce_audio_system_detail::standaloneManager.load();
}

// --- settings value tree -------------------------------------------------------------------------

namespace juce_audio_system_detail
{
// A function-local static is built on first use, so callers do not depend on the initialisation
// order of globals.
const juce::Identifier& ValueProperty()
{
    static const juce::Identifier value ("value");
    return value;
}

// The key's "value" property; empty when the child or the property is missing.
std::optional<juce::var> FindValue (const juce::ValueTree& tree, const juce::String& key)
{
    const auto child = tree.getChildWithName (key);
    // An absent value is kept apart from a stored empty or zero one: a key saved as 0 makes GetInt
    // answer 0, not the fallback.
    if (! child.isValid() || ! child.hasProperty (ValueProperty()))
        return std::nullopt;
    return child.getProperty (ValueProperty());
}

void Set (juce::ValueTree& tree, const juce::String& key, const juce::var& value)
{
    // A ValueTree is a handle on a shared node, so setting the property on the returned temporary
    // changes the child inside the tree.
    tree.getOrCreateChildWithName (key, nullptr).setProperty (ValueProperty(), value, nullptr);
}
} // namespace juce_audio_system_detail

juce::String SettingsTree::GetText (const juce::ValueTree& tree, const juce::String& key, const juce::String& fallback)
{
    const auto value = juce_audio_system_detail::FindValue (tree, key);
    return value.has_value() ? value->toString() : fallback;
}

// The conversion is juce::var's: the text "48000" becomes 48000, and text without a number becomes
// 0 instead of the fallback.
int SettingsTree::GetInt (const juce::ValueTree& tree, const juce::String& key, int fallback)
{
    const auto value = juce_audio_system_detail::FindValue (tree, key);
    return value.has_value() ? (int) *value : fallback;
}

// For stored text, "true", "yes" and non-zero numbers count as true; other words, such as "on",
// read as false without reaching the fallback.
bool SettingsTree::GetBool (const juce::ValueTree& tree, const juce::String& key, bool fallback)
{
    const auto value = juce_audio_system_detail::FindValue (tree, key);
    return value.has_value() ? (bool) *value : fallback;
}

double SettingsTree::GetDouble (const juce::ValueTree& tree, const juce::String& key, double fallback)
{
    const auto value = juce_audio_system_detail::FindValue (tree, key);
    return value.has_value() ? (double) *value : fallback;
}

// For the key "path" this looks up "path-64"; neither the plain key nor the "-32" form is tried
// before the fallback.
juce::String SettingsTree::GetText64 (const juce::ValueTree& tree, const juce::String& key, const juce::String& fallback)
{
    return GetText (tree, key + "-64", fallback);
}

void SettingsTree::SetText (juce::ValueTree& tree, const juce::String& key, const juce::String& value)
{
    juce_audio_system_detail::Set (tree, key, value);
}

void SettingsTree::SetInt (juce::ValueTree& tree, const juce::String& key, int value)
{
    juce_audio_system_detail::Set (tree, key, value);
}

void SettingsTree::SetBool (juce::ValueTree& tree, const juce::String& key, bool value)
{
    juce_audio_system_detail::Set (tree, key, value);
}

void SettingsTree::SetDouble (juce::ValueTree& tree, const juce::String& key, double value)
{
    juce_audio_system_detail::Set (tree, key, value);
}

// Without with32 an existing "-32" child is left alone and keeps its old value, so the two forms
// can then differ. GetText64 reads back the form that is written in both cases.
void SettingsTree::SetTextBothForms (juce::ValueTree& tree, const juce::String& key, const juce::String& value, bool with32)
{
    if (with32)
        SetText (tree, key + "-32", value);
    SetText (tree, key + "-64", value);
}
