/*
 * Draws the page on which the user picks audio devices, channels, sample rate and buffer size, and
 * puts the choice into effect. The selectors fill themselves from the live devices while the page
 * is constructed, then hold the user's choices without touching a device. Apply copies those
 * choices into work posted through AudioDeviceAccess, and each later frame polls the shared
 * result: an error becomes the hint, a success reloads the patch after a short wait and ends the
 * page. Standalone and plugin runs share the page but differ in their rows and in what Apply does.
 */
#include "ui/AudioDevicesView.h"

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "engine/JuceAudioSystem.h"
#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/ViewLight.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace audio_devices_detail
{
constexpr const char* kBossText =
    "Warning! Some BOSS devices have a \"USB Audio:MIX\" setting inside that can cause a nasty feedback loop of "
    "screaming sound! So, please make sure your speakers are turned all way down when setting up BOSS devices.";

// The controller's devices: its audio system and its engine's dedicated input.
class ControllerAccess final : public AudioDeviceAccess
{
public:
    explicit ControllerAccess (TonvexaInterface& c) : controller (c) {}
    AudioSystemManager* GetAudioSystem() override { return controller.GetAudioSystem(); }
    juce::String GetDedicatedInputName() override
    {
        auto* engine = controller.GetEngine();
        return engine != nullptr ? engine->GetDedicatedInputName() : juce::String();
    }
    int GetDedicatedInputActiveChannels() override
    {
        auto* engine = controller.GetEngine();
        return engine != nullptr ? engine->GetDedicatedInputActiveChannels() : 0;
    }
    bool MountDedicatedInput (const juce::String& name, int mask) override
    {
        auto* engine = controller.GetEngine();
        // BigInteger takes the mask as a set of channel bits: 3 selects channels 0 and 1. Without
        // an engine the result is false, which ApplyDeviceSettings reports as an input that could
        // not be opened.
        return engine != nullptr && engine->MountDedicatedInputDevice (name, juce::BigInteger (mask));
    }
    void UnMountDedicatedInput() override
    {
        if (auto* engine = controller.GetEngine())
            engine->UnMountDedicatedInputDevice();
    }
    void SaveDeviceSettings() override { controller.SaveAudioDeviceSettings(); }
    // Queues the work on JUCE's message thread and returns at once, so the drawing thread does not
    // wait for devices to open.
    void Post (std::function<void()> work) override { juce::MessageManager::callAsync (std::move (work)); }
    double NowMilliseconds() override { return juce::Time::getMillisecondCounterHiRes(); }

private:
    TonvexaInterface& controller;
};

std::string FindOr (const std::vector<std::string>& items, int index, const std::string& other)
{
    return index >= 0 && index < (int) items.size() ? items[(size_t) index] : other;
}

// The first match wins, so of two devices with the same name the earlier one is reported. The
// result is -1 when the name is absent.
int IndexOf (const std::vector<std::string>& items, const std::string& name)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == name)
            return (int) i;
    return -1;
}
} // namespace audio_devices_detail

// Shared ownership lets the page, the page that replaces it on a mode change and posted work all
// use one access object, whichever of them ends last.
std::shared_ptr<AudioDeviceAccess> AudioDeviceAccess::OfController (TonvexaInterface& controller)
{
    return std::make_shared<audio_devices_detail::ControllerAccess> (controller);
}

// --- tables ----------------------------------------------------------------------------------

int AudioDevicesView::InputMaskOfItem (int item) noexcept
{
    int mask = 0;
    if (item >= 1 && item <= 16)
        mask = 1 << (item - 1);
    else if (item == 17)
        mask = 3;
    else if (item == 18)
        mask = 63;
    else if (item == 19)
        mask = 255;
    return mask == 0 ? 1 : mask; // the input always opens at least channel 1
}

// Each item is a stereo pair, two bits further up than the one before: item 2 gives binary 1100,
// which is 12. Item 0 and unknown items give no channels.
int AudioDevicesView::OutputMaskOfItem (int item) noexcept
{
    switch (item)
    {
        case 1: return 3;
        case 2: return 12;
        case 3: return 48;
        case 4: return 192;
        default: return 0;
    }
}

int AudioDevicesView::InputItemOfMask (int mask) noexcept
{
    switch (mask)
    {
        case 3: return 17;
        case 63: return 18;
        case 255: return 19;
        default: break;
    }
    // mask & (mask - 1) is zero only for a single set bit, and the limit 0x8000 is channel 16. For
    // 16, log2 is 4, and 4 + 1.5 floored gives item 5; the extra half keeps a slightly low
    // logarithm from dropping to the item below. Other combinations, such as 5, end as item 0.
    if (mask > 0 && mask <= 0x8000 && (mask & (mask - 1)) == 0)
        return (int) std::floor (std::log2 ((double) mask) + 1.5);
    return 0;
}

// Unlike the input side, an unlisted mask falls back to the default pair: 15 gives item 1, which
// OutputMaskOfItem would turn into 3 on the next Apply.
int AudioDevicesView::OutputItemOfMask (int mask) noexcept
{
    switch (mask)
    {
        case 0: return 0;
        case 12: return 2;
        case 48: return 3;
        case 192: return 4;
        default: return 1;
    }
}

// Judges the whole list, so one matching device is enough even if it is not the selected one. The
// short prefixes are case-sensitive while "Boss" is not: "GP-10" and "BOSS X" match, "gp-10" does
// not.
bool AudioDevicesView::LooksLikeFeedbackDevice (const std::vector<std::string>& names) noexcept
{
    for (const auto& name : names)
    {
        for (const char* prefix : { "GP", "SY", "VG", "GM" })
            if (name.rfind (prefix, 0) == 0)
                return true;
        if (juce::String (name).startsWithIgnoreCase ("Boss"))
            return true;
    }
    return false;
}

// --- selectors --------------------------------------------------------------------------------

std::string AudioDevicesView::DedicatedInputDeviceSelector::GetItemText (int index)
{
    return index == 0   ? "Same audio interface for input and output"
           : index == 1 ? "Dedicate an audio interface exclusively for input"
                        : "?";
}

// The value is not used. The new page shares this page's access and reads the live devices again,
// so choices not yet applied here are not carried over.
void AudioDevicesView::DedicatedInputDeviceSelector::Set (int)
{
    // Two items: every change is to the other one, which is a page in the other mode.
    owner.root.OpenView (new AudioDevicesView (owner.GetAPI(), owner.root, owner.controller, ! owner.dedicatedMode,
                                               owner.access));
}

// Runs while the page is still being constructed, so the page's access, standalone and
// dedicatedMode must be initialised before its selectors. Members are initialised in the order of
// their declaration, whatever the order in the initialiser list.
AudioDevicesView::InputDeviceSelector::InputDeviceSelector (AudioDevicesView& o) : DeviceListSelector (o, 3)
{
    auto& access = *owner.access;
    const juce::String dedicated = access.GetDedicatedInputName();
    if (! owner.standalone)
    {
        items.push_back (kInputFromDaw);
        // A dedicated device becomes the name although the list holds only the DAW entry, so Get
        // then finds no item and returns -1.
        name = dedicated.isNotEmpty() ? dedicated.toStdString() : std::string (kInputFromDaw);
    }
    else if (auto* system = access.GetAudioSystem())
    {
        juce::StringArray names;
        system->GetDeviceNames (true, names);
        // The empty first entry stands for no device. An empty current name therefore matches item
        // 0 in Get instead of giving -1.
        items.push_back ({});
        for (const auto& n : names)
            items.push_back (n.toStdString());
        name = owner.dedicatedMode ? dedicated.toStdString() : system->GetCurrentDeviceName (true).toStdString();
    }
    else
    {
        name = owner.dedicatedMode ? dedicated.toStdString() : std::string();
    }
    // The flag is only ever raised here, and _Draw then shows the warning for as long as the page
    // lives.
    if (LooksLikeFeedbackDevice (items))
        owner.bossWarning = true;
}

// Reports the device that is open now, not the choice in name; the two differ between a selection
// and a finished Apply. The source follows the constructor's: the engine's dedicated input for a
// plugin or in dedicated mode, otherwise the audio system's input.
int AudioDevicesView::InputDeviceSelector::Get()
{
    auto& access = *owner.access;
    std::string live;
    if (! owner.standalone || owner.dedicatedMode)
    {
        live = access.GetDedicatedInputName().toStdString();
        if (! owner.standalone && live.empty())
            live = kInputFromDaw;
    }
    else if (auto* system = access.GetAudioSystem())
        live = system->GetCurrentDeviceName (true).toStdString();
    else
        return -1;
    return audio_devices_detail::IndexOf (items, live);
}

AudioDevicesView::OutputDeviceSelector::OutputDeviceSelector (AudioDevicesView& o) : DeviceListSelector (o, 3)
{
    if (! owner.standalone)
    {
        items.push_back (kOutputToDaw);
    }
    else if (auto* system = owner.access->GetAudioSystem())
    {
        juce::StringArray names;
        system->GetDeviceNames (false, names);
        items.push_back ({});
        for (const auto& n : names)
            items.push_back (n.toStdString());
        name = system->GetCurrentDeviceName (false).toStdString();
    }
}

std::string AudioDevicesView::DeviceListSelector::GetItemText (int index)
{
    return audio_devices_detail::FindOr (items, index, {});
}

// Only remembers the choice; the device opens when Apply passes name on through CurrentSettings.
// An index outside the list leaves the earlier choice in place.
void AudioDevicesView::DeviceListSelector::Set (int value)
{
    if (value >= 0 && value < (int) items.size())
        name = items[(size_t) value];
}

// A plugin's list has the DAW as its single entry, hence the fixed 0. Without an audio system
// nothing can be selected and the result is -1.
int AudioDevicesView::OutputDeviceSelector::Get()
{
    if (! owner.standalone)
        return 0;
    auto* system = owner.access->GetAudioSystem();
    if (system == nullptr)
        return -1;
    return audio_devices_detail::IndexOf (items, system->GetCurrentDeviceName (false).toStdString());
}

// Turns the channels now open into an item: channels 1 and 2 give mask 3 and so item 17. No
// dedicated input, or no audio system, leaves mask 0 and item 0. The 20 items are the indices 0 to
// 19 that GetItemText names.
AudioDevicesView::InputChannelSelector::InputChannelSelector (AudioDevicesView& o) : ChoiceSelector (o, 3, 20, 1)
{
    auto& access = *owner.access;
    int mask = 0;
    if (! owner.standalone || owner.dedicatedMode)
        mask = access.GetDedicatedInputName().isNotEmpty() ? access.GetDedicatedInputActiveChannels() : 0;
    else if (auto* system = access.GetAudioSystem())
        mask = system->GetActiveInputChannels().getBitRangeAsInt (0, 32);
    value = InputItemOfMask (mask);
}

std::string AudioDevicesView::InputChannelSelector::GetItemText (int index)
{
    if (index == 0)
        return "No Input!";
    if (index == 1)
        return "Channel 1 (default)";
    if (index >= 2 && index <= 16)
        return "Channel " + std::to_string (index);
    if (index == 17)
        return "Channel 1+2";
    if (index == 18)
        return "Channel 1 ... 6";
    if (index == 19)
        return "Channel 1 ... 8 (HEX PICKUPS)";
    return "Unknown configuration";
}

AudioDevicesView::OutputChannelSelector::OutputChannelSelector (AudioDevicesView& o) : ChoiceSelector (o, 3, 5, 1)
{
    // Channels 1 and 2 are assumed for a plugin or when there is no audio system, which selects
    // item 1.
    int mask = 3;
    if (owner.standalone)
        if (auto* system = owner.access->GetAudioSystem())
            mask = system->GetActiveOutputChannels().getBitRangeAsInt (0, 32);
    value = OutputItemOfMask (mask);
}

std::string AudioDevicesView::OutputChannelSelector::GetItemText (int index)
{
    static const char* const texts[] = { "No Output!", "Channel 1+2 (default)", "Channel 3+4", "Channel 5+6",
                                         "Channel 7+8" };
    return index >= 0 && index < 5 ? texts[index] : "Unknown configuration";
}

namespace audio_devices_detail
{
// Maps the running buffer size to an item, or -1 for a plugin, a missing system or a size that is
// not offered. CurrentSettings reads -1 as 128, so applying the page on a device running at 512
// without picking a size asks for 128.
int BufferItem (AudioSystemManager* system, bool standalone)
{
    if (! standalone || system == nullptr)
        return -1;
    switch (system->GetBufferSize())
    {
        case 64: return 0;
        case 128: return 1;
        case 256: return 2;
        default: return -1;
    }
}

// Follows the same scheme as BufferItem. A device at 96000 gives -1, and CurrentSettings then asks
// for 44100 unless the user picks a rate.
int RateItem (AudioSystemManager* system, bool standalone)
{
    if (! standalone || system == nullptr)
        return -1;
    switch (system->GetSampleRate())
    {
        case 44100: return 0;
        case 48000: return 1;
        default: return -1;
    }
}
} // namespace audio_devices_detail

AudioDevicesView::DeviceSettingSelector::DeviceSettingSelector (AudioDevicesView& o, int itemCount, ItemOfDevice itemOfDevice)
    : ChoiceSelector (o, 3, itemCount, -1), itemOf (itemOfDevice)
{
    // Needs itemOf, which the initialiser list has already set. A virtual call in a constructor
    // reaches this class's own Get, not an override further down.
    value = Get();
}

int AudioDevicesView::DeviceSettingSelector::Get()
{
    return itemOf (owner.access->GetAudioSystem(), owner.standalone);
}

AudioDevicesView::BufferSizeSelector::BufferSizeSelector (AudioDevicesView& o)
    : DeviceSettingSelector (o, 3, audio_devices_detail::BufferItem)
{
}

std::string AudioDevicesView::BufferSizeSelector::GetItemText (int index)
{
    return index == 0 ? "64 buffer size" : index == 2 ? "256 buffer size (slower)" : "128 buffer size (recommended)";
}

AudioDevicesView::SampleRateSelector::SampleRateSelector (AudioDevicesView& o)
    : DeviceSettingSelector (o, 2, audio_devices_detail::RateItem)
{
}

std::string AudioDevicesView::SampleRateSelector::GetItemText (int index)
{
    return index == 0 ? "44.1Khz" : index == 1 ? "48Khz" : "?";
}

AudioDevicesView::ForceHexSelector::ForceHexSelector (AudioDevicesView& o) : ChoiceSelector (o, 1, 2, 0)
{
    value = Get();
}

std::string AudioDevicesView::ForceHexSelector::GetItemText (int index)
{
    return index == 0 ? "Ask DAW to give it 1 input channel (recommended). Will take effect upon reloading the plugin."
           : index == 1
               ? "Ask DAW to give it 8 input channels (for advanced hex routing). Will take effect upon reloading the plugin."
               : "?";
}

// Stored at once, without waiting for Apply, and Cancel does not undo it. Get treats anything
// other than "enabled" as item 0.
void AudioDevicesView::ForceHexSelector::Set (int v)
{
    value = v;
    owner.controller.SetSetting ("forcehex", v == 1 ? "enabled" : "");
}

int AudioDevicesView::ForceHexSelector::Get() { return owner.controller.GetSetting ("forcehex") == "enabled" ? 1 : 0; }

// --- the page ---------------------------------------------------------------------------------

AudioDevicesView::AudioDevicesView (RenderLoop& rootToUse, TonvexaInterface& controllerToUse, bool dedicated)
    : AudioDevicesView (controllerToUse.GetModuleAPI(), rootToUse, controllerToUse, dedicated,
                        AudioDeviceAccess::OfController (controllerToUse))
{
}

// access, dedicatedMode and standalone come before the selectors because their constructors read
// them through the page passed as *this. The textures are made afterwards, in the body, and no
// selector constructor uses them.
AudioDevicesView::AudioDevicesView (ModuleAPI& hostApi, RenderLoop& rootToUse, TonvexaInterface& controllerToUse,
                                    bool dedicated, std::shared_ptr<AudioDeviceAccess> accessToUse)
    : View (hostApi, 1),
      root (rootToUse),
      controller (controllerToUse),
      access (std::move (accessToUse)),
      dedicatedMode (dedicated),
      standalone (hostApi.IsStandalone()),
      dedicatedSelector (*this),
      inputDevice (*this),
      outputDevice (*this),
      inputChannel (*this),
      outputChannel (*this),
      bufferSize (*this),
      sampleRate (*this),
      forceHex (*this)
{
    applyButton = api->NewButtonTexture ("Apply", api->GetStyle());
    cancelButton = api->NewButtonTexture ("Cancel", api->GetStyle());
    bossTexture = api->CreateTexture (1);
    // CreateTexture may return null, so each texture drawn into here or in the hint methods is
    // checked first.
    if (bossTexture != nullptr)
    {
        bossTexture->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.1f, 0.2f);
        bossTexture->Text (audio_devices_detail::kBossText, { 0.0f, 0.1f, 1.0f, 0.8f }, 0.9f, 4, 1);
    }
    inputLabel = api->NewLabelTexture ("Input Device", nullptr);
    outputLabel = api->NewLabelTexture ("Output Device", nullptr);
    // Recording needs no runtime permission on this platform: the answer is granted at once.
    api->Log ("Record audio permission granted!", true);
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kVeilColour));
    hintTexture = api->CreateTexture (1);
    // One texture per selector; _Draw ties each to a fixed index from 0 to 7, so a new selector
    // needs an index of its own.
    for (auto& drum : drums)
        drum = api->CreateTexture (1);
}

void AudioDevicesView::ShowHint (const char* text)
{
    // The text is kept even without a texture, because _Draw tests hintText to decide whether the
    // dedicated mode hint is due.
    hintText.assign (text);
    if (hintTexture == nullptr)
        return;
    hintTexture->Clear();
    hintTexture->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.1f, 0.1f);
    hintTexture->Text (hintText.c_str(), { 0.0f, 0.0f, 1.0f, 1.0f }, 0.9f, 6, 1);
}

void AudioDevicesView::ClearHint()
{
    hintText.clear();
    if (hintTexture != nullptr)
        hintTexture->Clear();
}

// Snapshots the choices as plain values, so posted work need not read the page. Input item 17
// becomes mask 3 and rate item 1 becomes 48000; unset rate and buffer items fall to 44100 and 128.
AudioDevicesView::DeviceSettings AudioDevicesView::CurrentSettings() const
{
    DeviceSettings settings;
    settings.inputName = juce::String (inputDevice.name);
    settings.outputName = juce::String (outputDevice.name);
    settings.inputMask = InputMaskOfItem (inputChannel.value);
    settings.outputMask = OutputMaskOfItem (outputChannel.value);
    settings.sampleRate = sampleRate.value == 1 ? 48000 : 44100;
    settings.bufferSize = bufferSize.value == 0 ? 64 : bufferSize.value == 2 ? 256 : 128;
    return settings;
}

// Chooses the route by the names, not by the page's mode: input "A" with output "B" mounts "A" on
// the engine, while "A" with "A", or an empty input, goes through the audio system alone. An empty
// message means success. A plugin only gives up its dedicated input, since the remaining settings
// are for the standalone program.
void AudioDevicesView::ApplyDeviceSettings (AudioDeviceAccess& access, bool standalone, const DeviceSettings& s,
                                            std::string& message)
{
    if (! standalone)
    {
        access.UnMountDedicatedInput();
        return;
    }
    auto* system = access.GetAudioSystem();
    if (s.inputName != s.outputName && s.inputName.isNotEmpty() && s.inputName != kInputFromDaw)
    {
        // The system is opened for output only, with an empty input name and mask 0, because the
        // engine opens the input separately. A failed mount adds its text to any error from this
        // step, so both can be reported.
        if (system != nullptr)
            message = system->ApplySetup ({}, 0, s.outputName, s.outputMask, s.sampleRate, s.bufferSize).toStdString();
        if (! access.MountDedicatedInput (s.inputName, s.inputMask))
            message += "Could not open " + s.inputName.toStdString() + " for input";
        return;
    }
    // The dedicated input is released first, so that the engine does not still hold a device the
    // audio system is about to open.
    access.UnMountDedicatedInput();
    if (system != nullptr)
        message = system->ApplySetup (s.inputName, s.inputMask, s.outputName, s.outputMask, s.sampleRate, s.bufferSize)
                      .toStdString();
}

// Each run gets a fresh result, shared by the page and the work. The -1 in successAt tells
// FollowApply that no success has been seen yet.
void AudioDevicesView::StartApply()
{
    auto result = std::make_shared<ApplyResult>();
    pending = result;
    successAt = -1.0;
    // The work holds only shared state: a page closed meanwhile is never touched.
    access->Post ([result, devices = access, isStandalone = standalone, settings = CurrentSettings()] {
        std::string message;
        ApplyDeviceSettings (*devices, isStandalone, settings, message);
        devices->SaveDeviceSettings(); // whatever the outcome
        {
            std::lock_guard<std::mutex> guard (result->lock);
            result->message = std::move (message);
        }
        // Set last, after the message is in place, because FollowApply reads the message once it
        // sees this flag.
        result->done.store (true);
    });
}

// Called at the end of each frame that Cancel does not end, it moves through waiting, result seen
// and delay over. It returns true while the page should go on and false after asking for the
// reload, the same answer _Draw gives for Cancel.
bool AudioDevicesView::FollowApply()
{
    if (pending == nullptr || ! pending->done.load())
        return true;
    if (successAt < 0.0)
    {
        std::string message;
        {
            std::lock_guard<std::mutex> guard (pending->lock);
            message = pending->message;
        }
        if (! message.empty())
        {
            // Dropping the result lets the user press Apply again after an error. After a success
            // it stays until the reload, so further clicks are ignored during the delay.
            pending.reset();
            ShowHint (message);
            return true;
        }
        ClearHint();
        successAt = access->NowMilliseconds();
        return true;
    }
    // The second after a success is counted between frames; the GL thread never sleeps.
    if (access->NowMilliseconds() - successAt < kReloadDelayMs)
        return true;
    pending.reset();
    api->PostPatchCommand (0, kLoadPatchCommand, "RELOAD");
    return false;
}

// Draws the button, raised to depth 1 while the mouse is over it, and returns true only for a
// click over it that nothing else has consumed.
bool AudioDevicesView::DrawButton (const Sprite& rectangle, Texture* texture, const MouseState& mouse)
{
    const bool over = mouse.IsOver (rectangle);
    Sprite placed = rectangle;
    placed.depth = over ? 1.0f : 0.0f;
    Sprite added;
    DrawTextureSprite (added, placed, texture);
    return over && mouse.consumed == 0 && mouse.clicked > 0;
}

Sprite AudioDevicesView::DedicatedRowRect (const Sprite& sprite) const noexcept
{
    return SquareOf (sprite).SliceY (0.15f, 0.05f);
}

// Repeats the place _Draw gives the input device row, so the two must change together.
Sprite AudioDevicesView::InputDeviceRect (const Sprite& sprite) const noexcept
{
    return SquareOf (sprite).SliceY (FirstRowY() + 0.05f, 0.1f).LeftPart (0.45f);
}

// The sum puts the buttons at FirstRowY() + 0.61, which is 0.15 below the top of the hint that
// _Draw places at + 0.46. Cancel spans 0.3 to 0.5 across and Apply 0.5 to 0.7, so they touch
// without overlapping.
Sprite AudioDevicesView::CancelRect (const Sprite& sprite) const noexcept
{
    return SquareOf (sprite).Sub (0.3f, FirstRowY() + 0.05f + 0.11f + 0.15f + 0.15f + 0.15f, 0.2f, 0.05f);
}

Sprite AudioDevicesView::ApplyRect (const Sprite& sprite) const noexcept
{
    return SquareOf (sprite).Sub (0.5f, FirstRowY() + 0.05f + 0.11f + 0.15f + 0.15f + 0.15f, 0.2f, 0.05f);
}

bool AudioDevicesView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    AddViewLight (*api, 0.5f, 0.1f, 0.5f, 0.5f);

    SetSpriteColour (kSpriteColour);
    Sprite added;
    DrawTextureSprite (added, sprite, background);
    const Sprite square = SquareOf (sprite);
    const auto& style = *api->GetStyle();

    // Restores the mode's own hint whenever the text is empty, for example in the frame after the
    // mouse leaves a row and ClearHint has run.
    if (hintText.empty() && dedicatedMode)
        ShowHint (kDedicatedModeHint);

    const float y = FirstRowY();
    if (standalone)
    {
        const Sprite row = DedicatedRowRect (sprite);
        dedicatedSelector.Draw (*api, row, drums[0], mouse, style);
        // Comparing with the last frame's mouse changes the hint only on entering or leaving the
        // row. An error from Apply therefore stays readable while the mouse rests or moves
        // elsewhere.
        const bool over = mouse.IsOver (row), wasOver = lastMouse.IsOver (row);
        if (over && ! wasOver)
            ShowHint (kDedicatedRowHint);
        else if (! over && wasOver)
            ClearHint();
    }
    const Sprite labels = square.SliceY (y, 0.04f);
    DrawTextureSprite (added, labels.LeftPart (0.45f), inputLabel);
    DrawTextureSprite (added, labels.RightPart (0.45f), outputLabel);

    const float y2 = y + 0.05f;
    const Sprite devices = square.SliceY (y2, 0.1f);
    inputDevice.Draw (*api, devices.LeftPart (0.45f), drums[1], mouse, style);
    outputDevice.Draw (*api, devices.RightPart (0.45f), drums[2], mouse, style);
    if (! standalone)
    {
        const Sprite input = devices.LeftPart (0.45f);
        const bool over = mouse.IsOver (input), wasOver = lastMouse.IsOver (input);
        if (over && ! wasOver)
            ShowHint (kPluginInputHint);
        else if (! over && wasOver)
            ClearHint();
    }

    const float y3 = y2 + 0.11f;
    // A named device gets the channel selector and the DAW entry gets the channel request setting.
    // With no device chosen neither is drawn, though CurrentSettings still reads the channel item.
    if (! inputDevice.name.empty() && inputDevice.name != kInputFromDaw)
        inputChannel.Draw (*api, square.SliceY (y3, 0.1f).LeftPart (0.45f), drums[3], mouse, style);
    else if (inputDevice.name == kInputFromDaw)
        forceHex.Draw (*api, square.SliceY (y3, 0.07f).LeftPart (0.45f), drums[7], mouse, style);
    if (! outputDevice.name.empty() && outputDevice.name != kOutputToDaw)
        outputChannel.Draw (*api, square.SliceY (y3, 0.1f).RightPart (0.45f), drums[4], mouse, style);

    const float y4 = y3 + 0.15f;
    const Sprite band4 = square.SliceY (y4, 0.1f);
    if (bossWarning)
        DrawTextureSprite (added, band4.LeftPart (0.45f), bossTexture);
    if (standalone)
    {
        const Sprite right = band4.RightPart (0.45f);
        sampleRate.Draw (*api, right.LeftPart (0.28f), drums[6], mouse, style);
        bufferSize.Draw (*api, right.RightPart (0.7f), drums[5], mouse, style);
    }

    const float y5 = y4 + 0.15f;
    DrawTextureSprite (added, square.Sub (0.05f, y5, 0.9f, 0.1f), hintTexture);
    // Must follow the hover tests above; stored earlier, it would equal the current mouse and no
    // row would ever be seen as entered or left.
    lastMouse = mouse;

    // Both buttons are drawn before either click is acted on, so the frame is complete even when
    // Cancel ends the page.
    const bool cancel = DrawButton (CancelRect (sprite), cancelButton, mouse);
    const bool apply = DrawButton (ApplyRect (sprite), applyButton, mouse);
    // Cancel does not stop work already posted: the devices still change and are saved, but with
    // no page left to follow the result there is no reload.
    if (cancel)
        return false;
    if (apply && pending == nullptr)
        StartApply();
    return FollowApply();
}
