#pragma once

// "Audio Device": the block becomes a mono input, the player's own input ("Main Audio Device")
// or a second audio input device the module opens at the engine's rate with 128-sample
// buffers, scaled by 4·v² (v = 0.5 unity), with a level meter and an enable button.
//
// Threads:
// - the own device's audio thread (audioDeviceIOCallbackWithContext): the only writer of the
//   sample queue.
// - the engine's audio thread (ProcessAudio, MonoDedoridSource::Read): the only reader.
// - message thread: listing the inputs, opening, switching and deleting devices; a device is
//   stopped (its callbacks ended) before it is deleted.
// - GL thread (Render, selectors): a device choice is posted to the message thread.
// - loader thread: construction and Load, which wait for the message thread.

#include "framework/DedoridModule.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct LoadData;

// The sample queue between a second device's callback and the engine's audio thread. It drops
// surplus whole blocks when the fill level stays high and plays silence when it runs dry, so
// drift between the two clocks never builds up.
class MonoDedoridSource
{
public:
    static constexpr int kQueueSize = 1024;
    static constexpr int kHistorySize = 100;
    static constexpr int kHistoryUsed = 20;

    MonoDedoridSource() noexcept;

    // [device audio] Appends samples, as many as fit; the rest are dropped. Nothing is
    // written while a reset waits for the reader.
    void Write (const float* samples, int count) noexcept;
    // [device audio] Asks the reader to empty the queue; the writer drops samples until it has.
    void RequestReset() noexcept;
    // [engine audio] Fills `count` samples (silence when fewer are queued) and drops surplus
    // whole blocks that stayed queued for the last 20 reads.
    void Read (float* out, int count) noexcept;
    // [engine audio] Samples queued now.
    int Queued() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { kQueueSize };
    std::array<float, kQueueSize> buffer {};
    std::array<int, kHistorySize> history {};
    int historyIndex = 0;
    std::atomic<bool> resetRequest { false };
};

class AudioDeviceModule final : public DedoridModule, public MonoDedoridSource, public juce::AudioIODeviceCallback
{
public:
    static constexpr const char* kMainDevice = "Main Audio Device";
    static constexpr int kDeviceBlock = 128;

    // Where the device types come from: the program installs the engine's replaceable factory,
    // tests a fake one. Without one, the framework's own types.
    using TypeFactory = std::function<std::vector<std::unique_ptr<juce::AudioIODeviceType>>()>;
    // [message or loader] Replaces the factory (an empty one restores the default).
    static void SetTypeFactory (TypeFactory factory);

    struct AudioDeviceSelector : DedoridModule::SlotMachineSelector
    {
        int GetCount() override { return (int) module->devices.size(); }
        std::string GetItemText (int index) override;
        bool OnClick (const Sprite& sprite, const MouseState& mouse) override;
        void Set (int value) override;
        int Get() override;

        AudioDeviceModule* module = nullptr;
        int seenLength = 0;
    };

    struct ChannelSelector : DedoridModule::SlotMachineSelector
    {
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override { return "Channel " + std::to_string (index + 1); }
        void Set (int value) override;
        int Get() override;

        AudioDeviceModule* module = nullptr;
    };

    // [loader] The device list (on the message thread), the gain at 0.5, then the settings.
    AudioDeviceModule (ModuleAPI& api, const LoadData& data);
    // Stops and deletes the own device.
    ~AudioDeviceModule() override;

    // [message, or any thread that waits for it] Switches to the named input ("Main Audio
    // Device": the player's input). False when the device could not be kept: not found, no
    // input, an open error, or a rate other than the engine's (logged); the previous source
    // stays.
    bool SetAudioInputDevice (const std::string& name);
    // [gl] The same, posted to the message thread; the selector re-reads its choice when done.
    void PostAudioInputDevice (const std::string& name);
    // [message] Sets the channel the player's input and the device callback take.
    void SetChannel (int channel);

    // --- DedoridModule -------------------------------------------------------------------------
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    bool Stop() override;
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // --- juce::AudioIODeviceCallback ------------------------------------------------------------
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int inputCount, float* const* outputs,
                                           int outputCount, int samples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    // The knob text of a gain value: "+12dB", "0dB", "-12dB", "-100dB".
    static std::string GainText (float v);

    const std::vector<std::string>& GetDeviceList() const noexcept { return devices; }
    // [any] The own device's name, empty without one.
    std::string GetOwnDeviceName() const;
    bool HasOwnDevice() const noexcept { return ownDeviceRunning.load (std::memory_order_acquire); }
    int GetChannel() const noexcept { return channel.load (std::memory_order_relaxed); }
    float GetLevel() const noexcept { return level.load (std::memory_order_relaxed); }
    AudioDeviceSelector& GetDeviceSelector() noexcept { return deviceSelector; }
    ChannelSelector& GetChannelSelector() noexcept { return channelSelector; }

private:
    struct Token
    {
        std::mutex lock;
        AudioDeviceModule* owner = nullptr;
    };

    bool SwitchOnMessageThread (const std::string& name);
    void DeleteOwnDevice();

    AudioDeviceSelector deviceSelector;
    ChannelSelector channelSelector;
    std::unique_ptr<juce::AudioIODevice> ownDevice; // message thread
    std::atomic<bool> ownDeviceRunning { false };   // read by the engine's audio thread
    mutable std::mutex nameLock;
    std::string ownDeviceName;
    std::vector<std::string> devices; // built once at construction
    std::atomic<int> channel { 0 };
    std::atomic<float> level { 0.0f };
    std::atomic<bool> popup { false };
    float drawnGain = -1.0f; // GL thread: the gain the knob face shows
    Texture* deviceTexture = nullptr;
    Texture* channelTexture = nullptr;
    std::shared_ptr<Token> token;
};
