#pragma once

// The audio device settings of the standalone program: which interface, channels, rate and
// buffer size. `AudioSystemManager` is what the settings views and the controller talk to;
// `JuceAudioSystem` implements it over the standalone holder's juce::AudioDeviceManager.
// Message thread only.

#include <juce_core/juce_core.h>

#include <string>

namespace juce
{
class AudioDeviceManager;
class AudioIODeviceType;
class ValueTree;
} // namespace juce

class AudioSystemManager
{
public:
    virtual ~AudioSystemManager() = default;

    // Closes the current device and opens the last one again.
    virtual void Reset() = 0;
    virtual juce::String GetDeviceTypeName() = 0;
    virtual void GetDeviceNames (bool inputs, juce::StringArray& names) = 0;
    virtual juce::String GetCurrentDeviceName (bool input) = 0;
    virtual juce::BigInteger GetActiveInputChannels() = 0;
    virtual juce::BigInteger GetActiveOutputChannels() = 0;
    virtual juce::StringArray GetInputChannelNames() = 0;
    virtual juce::StringArray GetOutputChannelNames() = 0;
    virtual int GetSampleRate() = 0;
    virtual int GetBufferSize() = 0;
    // The setters answer the device manager's error text, empty on success.
    virtual juce::String SetDevices (const juce::String& inputName, const juce::String& outputName) = 0;
    virtual juce::String SetInputChannel (int channel) = 0;
    virtual juce::String SetOutputChannelPair (int firstChannel) = 0;
    virtual juce::String SetSampleRate (int rate, int bufferSize) = 0;
    virtual juce::String SetBufferSize (int size) = 0;
    virtual juce::String ApplySetup (const juce::String& inputName, int inputMask, const juce::String& outputName,
                                     int outputMask, int rate, int bufferSize) = 0;
    virtual bool HasControlPanel() = 0;
    virtual juce::String ShowControlPanel() = 0;
};

class JuceAudioSystem : public AudioSystemManager
{
public:
    // [message] Keeps the manager (not owned) and its current device type at this moment.
    explicit JuceAudioSystem (juce::AudioDeviceManager& manager);
    // [message] Writes "Destroy Audio System" to the global logger.
    ~JuceAudioSystem() override;

    JuceAudioSystem (const JuceAudioSystem&) = delete;
    JuceAudioSystem& operator= (const JuceAudioSystem&) = delete;

    void Reset() override;
    juce::String GetDeviceTypeName() override;
    void GetDeviceNames (bool inputs, juce::StringArray& names) override;
    juce::String GetCurrentDeviceName (bool input) override;
    juce::BigInteger GetActiveInputChannels() override;
    juce::BigInteger GetActiveOutputChannels() override;
    juce::StringArray GetInputChannelNames() override;
    juce::StringArray GetOutputChannelNames() override;
    // The current device's rate rounded to whole hertz; 0 without a device.
    int GetSampleRate() override;
    int GetBufferSize() override;
    // Devices by name (see the type's rules for one or two devices), 44100 Hz, 256 samples,
    // default channels.
    juce::String SetDevices (const juce::String& inputName, const juce::String& outputName) override;
    juce::String SetInputChannel (int channel) override;
    juce::String SetOutputChannelPair (int firstChannel) override;
    // The buffer size changes only when `bufferSize` is above 0.
    juce::String SetSampleRate (int rate, int bufferSize) override;
    juce::String SetBufferSize (int size) override;
    // A fresh set-up; a rate of 40000 or less asks for 48000; refused, it tries once more at
    // 48000 and answers that attempt's error.
    juce::String ApplySetup (const juce::String& inputName, int inputMask, const juce::String& outputName, int outputMask,
                             int rate, int bufferSize) override;
    bool HasControlPanel() override;
    juce::String ShowControlPanel() override;

    // [message] The standalone holder's device manager, published by the standalone shell
    // while its holder lives (null otherwise, and always in the plug-in builds); the
    // controller makes its device audio system over it.
    static void SetStandaloneDeviceManager (juce::AudioDeviceManager* manager) noexcept;
    static juce::AudioDeviceManager* GetStandaloneDeviceManager() noexcept;

private:
    juce::AudioDeviceManager& manager;
    juce::AudioIODeviceType* type = nullptr;
};

// Typed access to settings kept in a framework value tree (older settings being imported):
// one child per key, named after the key, holding its value in the property "value".
// Message thread.
namespace SettingsTree
{
// The value of the key's child converted to the type; `fallback` when the child or its
// "value" property is missing.
juce::String GetText (const juce::ValueTree& tree, const juce::String& key, const juce::String& fallback);
int GetInt (const juce::ValueTree& tree, const juce::String& key, int fallback);
bool GetBool (const juce::ValueTree& tree, const juce::String& key, bool fallback);
double GetDouble (const juce::ValueTree& tree, const juce::String& key, double fallback);
// The 64-bit form of a key: the text under the key followed by "-64".
juce::String GetText64 (const juce::ValueTree& tree, const juce::String& key, const juce::String& fallback);

// Sets the "value" property of the key's child, made when missing (no undo).
void SetText (juce::ValueTree& tree, const juce::String& key, const juce::String& value);
void SetInt (juce::ValueTree& tree, const juce::String& key, int value);
void SetBool (juce::ValueTree& tree, const juce::String& key, bool value);
void SetDouble (juce::ValueTree& tree, const juce::String& key, double value);
// Both forms of a key: under key + "-32" (only when `with32` is set) and under key + "-64".
void SetTextBothForms (juce::ValueTree& tree, const juce::String& key, const juce::String& value, bool with32);
} // namespace SettingsTree
