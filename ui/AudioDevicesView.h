#pragma once

#include "framework/DedoridModule.h"
#include "ui/View.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioSystemManager;
class RenderLoop;
class Texture;
class TonvexaInterface;

// What the audio devices page reaches of the program: the main audio system (standalone only),
// the engine's dedicated input device, the devices file and the message thread. The program's
// form goes to the controller; tests give a fake. The device calls run on the message thread.
class AudioDeviceAccess
{
public:
    virtual ~AudioDeviceAccess() = default;
    // [message, or while the page is made] The main audio system; null in the plug-in builds.
    virtual AudioSystemManager* GetAudioSystem() = 0;
    // [message] The mounted dedicated input device's name (empty: none) and its active input
    // channels as a mask.
    virtual juce::String GetDedicatedInputName() = 0;
    virtual int GetDedicatedInputActiveChannels() = 0;
    // [message] Mounts and opens the dedicated input; false when it could not be opened.
    virtual bool MountDedicatedInput (const juce::String& name, int channelMask) = 0;
    virtual void UnMountDedicatedInput() = 0;
    // [message] Writes "Preferences/devices.txt".
    virtual void SaveDeviceSettings() = 0;
    // [any] Runs the work on the message thread later; never waits for it.
    virtual void Post (std::function<void()> work) = 0;
    // [any] A clock in milliseconds.
    virtual double NowMilliseconds() = 0;

    // The controller's devices.
    static std::shared_ptr<AudioDeviceAccess> OfController (TonvexaInterface& controller);
};

// The program's own audio settings page: input and output device and channels, sample rate,
// buffer size and whether the instrument comes from a second interface dedicated to it (the
// engine's dedicated input). Plug-in builds show the host's fixed input and output and the
// width of the input bus. Apply hands the choice to the message thread without waiting; the
// frames after it look at the result: on success the devices file is written, one second later
// the patch is reloaded ("RELOAD") and the page closes; a failure shows its text in the hint and
// keeps the page. An overlay (layer 1). [gl]
class AudioDevicesView : public View
{
public:
    static constexpr std::uint32_t kVeilColour = 0xd0000000;
    static constexpr std::uint32_t kSpriteColour = 0xff485d48;
    static constexpr double kReloadDelayMs = 1000.0;
    static constexpr int kLoadPatchCommand = 3;
    static constexpr const char* kInputFromDaw = "Input from DAW";
    static constexpr const char* kOutputToDaw = "Output to DAW";
    static constexpr const char* kDedicatedModeHint =
        "Using a dedicated audio device as input is an experimental feature and you will only get audio output if "
        "the input and output devices can agree upon the same sampling rate.";
    static constexpr const char* kDedicatedRowHint =
        "Usually you would want to use the same audio interface for input and output, but it's possible to run two "
        "audio interfaces asynchronously by dedicating an audio interface exclusively for guitar inputs.";
    static constexpr const char* kPluginInputHint =
        "This plugin can only process audio from the DAW/host, but the AUv3 plugin version has an option to shortcut "
        "the host and run Tonvexa directly of a dedicated audio interface which makes routing easier for hex setups.";

    // What Apply hands to the message thread.
    struct DeviceSettings
    {
        juce::String inputName;
        juce::String outputName;
        int inputMask = 1;
        int outputMask = 3;
        int sampleRate = 44100;
        int bufferSize = 128;
    };

    struct Selector : DedoridModule::SlotMachineSelector
    {
        explicit Selector (AudioDevicesView& ownerView, int drumRows) : owner (ownerView) { configuredRows = rows = drumRows; }
        AudioDevicesView& owner;
    };
    // Device names to choose from (the first may be blank: none) and the one chosen.
    struct DeviceListSelector : Selector
    {
        using Selector::Selector;
        int GetCount() override { return (int) items.size(); }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        std::vector<std::string> items;
        std::string name;
    };
    // A fixed number of items; the item chosen is held until Apply reads it.
    struct ChoiceSelector : Selector
    {
        ChoiceSelector (AudioDevicesView& o, int drumRows, int itemCount, std::int32_t first)
            : Selector (o, drumRows), count (itemCount), value (first)
        {
        }
        int GetCount() override { return count; }
        void Set (int v) override { value = v; }
        int Get() override { return value; }
        const int count;
        std::int32_t value;
    };
    // A choice that starts at, and shows, the item the running main device answers (-1: none,
    // or no device to ask).
    struct DeviceSettingSelector : ChoiceSelector
    {
        using ItemOfDevice = int (*) (AudioSystemManager* system, bool standalone);
        DeviceSettingSelector (AudioDevicesView& o, int itemCount, ItemOfDevice itemOfDevice);
        int Get() override;
        const ItemOfDevice itemOf;
    };
    struct DedicatedInputDeviceSelector final : Selector
    {
        explicit DedicatedInputDeviceSelector (AudioDevicesView& o) : Selector (o, 1) {}
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override { return owner.dedicatedMode ? 1 : 0; }
    };
    struct InputDeviceSelector final : DeviceListSelector
    {
        explicit InputDeviceSelector (AudioDevicesView& o);
        int Get() override;
    };
    struct OutputDeviceSelector final : DeviceListSelector
    {
        explicit OutputDeviceSelector (AudioDevicesView& o);
        int Get() override;
    };
    struct InputChannelSelector final : ChoiceSelector
    {
        explicit InputChannelSelector (AudioDevicesView& o);
        std::string GetItemText (int index) override;
    };
    struct OutputChannelSelector final : ChoiceSelector
    {
        explicit OutputChannelSelector (AudioDevicesView& o);
        std::string GetItemText (int index) override;
    };
    struct BufferSizeSelector final : DeviceSettingSelector
    {
        explicit BufferSizeSelector (AudioDevicesView& o);
        std::string GetItemText (int index) override;
    };
    struct SampleRateSelector final : DeviceSettingSelector
    {
        explicit SampleRateSelector (AudioDevicesView& o);
        std::string GetItemText (int index) override;
    };
    struct ForceHexSelector final : ChoiceSelector
    {
        explicit ForceHexSelector (AudioDevicesView& o);
        std::string GetItemText (int index) override;
        void Set (int v) override;
        int Get() override;
    };

    // Over the controller's host API and devices.
    AudioDevicesView (RenderLoop& root, TonvexaInterface& controller, bool dedicatedMode);
    // Over a given host API and devices (tests, benchmarks).
    AudioDevicesView (ModuleAPI& hostApi, RenderLoop& root, TonvexaInterface& controller, bool dedicatedMode,
                      std::shared_ptr<AudioDeviceAccess> access);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // [any] The tables of the channel selectors.
    static int InputMaskOfItem (int item) noexcept;
    static int OutputMaskOfItem (int item) noexcept;
    static int InputItemOfMask (int mask) noexcept;
    static int OutputItemOfMask (int mask) noexcept;
    // [any] Whether a device list holds a device whose input may feed its output back.
    static bool LooksLikeFeedbackDevice (const std::vector<std::string>& names) noexcept;
    // The choice the selectors hold now.
    DeviceSettings CurrentSettings() const;
    // [message] The device change: main device and dedicated input; the error text, empty on
    // success.
    static void ApplyDeviceSettings (AudioDeviceAccess& access, bool standalone, const DeviceSettings& settings,
                                     std::string& message);

    bool IsDedicatedMode() const noexcept { return dedicatedMode; }
    bool HasBossWarning() const noexcept { return bossWarning; }
    bool IsStandalonePage() const noexcept { return standalone; }
    // The text the hint shows; empty when cleared.
    const std::string& GetHintText() const noexcept { return hintText; }
    bool IsApplying() const noexcept { return pending != nullptr; }

    // The rectangles of a frame (fractions of the centred square), public for tests and probes.
    static Sprite SquareOf (const Sprite& sprite) noexcept { return sprite.FitAspect (1.0f); }
    Sprite ApplyRect (const Sprite& sprite) const noexcept;
    Sprite CancelRect (const Sprite& sprite) const noexcept;
    Sprite DedicatedRowRect (const Sprite& sprite) const noexcept;
    Sprite InputDeviceRect (const Sprite& sprite) const noexcept;

private:
    // Declared before the selectors, which read them when they are made.
    RenderLoop& root;
    TonvexaInterface& controller;
    std::shared_ptr<AudioDeviceAccess> access;
    bool dedicatedMode = false;
    bool standalone = true;
    bool bossWarning = false;
    MouseState lastMouse;

public:
    DedicatedInputDeviceSelector dedicatedSelector;
    InputDeviceSelector inputDevice;
    OutputDeviceSelector outputDevice;
    InputChannelSelector inputChannel;
    OutputChannelSelector outputChannel;
    BufferSizeSelector bufferSize;
    SampleRateSelector sampleRate;
    ForceHexSelector forceHex;

private:
    // The result of an Apply, shared with the work on the message thread, so that a page closed
    // meanwhile leaves the work nothing to touch.
    struct ApplyResult
    {
        std::atomic<bool> done { false };
        std::mutex lock;
        std::string message;
    };

    // The hint text is kept in a string that keeps its storage, so hovering rows allocates
    // nothing once each hint has been shown.
    void ShowHint (const char* text);
    void ShowHint (const std::string& text) { ShowHint (text.c_str()); }
    void ClearHint();
    void StartApply();
    // Looks at a running Apply; false when the page is to close.
    bool FollowApply();
    bool DrawButton (const Sprite& rectangle, Texture* texture, const MouseState& mouse);
    float FirstRowY() const noexcept { return standalone ? 0.25f : 0.15f; }

    Texture* background = nullptr;
    Texture* applyButton = nullptr;
    Texture* cancelButton = nullptr;
    Texture* bossTexture = nullptr;
    Texture* hintTexture = nullptr;
    Texture* inputLabel = nullptr;
    Texture* outputLabel = nullptr;
    Texture* drums[8] {};
    std::string hintText;
    std::shared_ptr<ApplyResult> pending;
    double successAt = -1.0;
};
