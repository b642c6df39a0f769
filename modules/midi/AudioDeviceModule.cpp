/*
 * Fills a mono block either from the host's picked input or from a second device opened here, then
 * applies the gain and measures the level. The device callback writes into the sample queue
 * inherited from MonoDedoridSource, and ProcessAudio reads that queue while ownDeviceRunning is
 * set. Loading and switching wait for the message thread, whereas the panel posts its choice and
 * goes on drawing. A switch has to stop the old device before the new one starts, because both
 * would write to the same queue.
 */
#include "modules/midi/AudioDeviceModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SelectorPopup.h"
#include "modules/audio/effects/SettingsLines.h"
#include "modules/midi/ExternalVSTModule.h"
#include "modules/midi/MidiOutputDevices.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

namespace audio_device_module_detail
{
std::mutex factoryLock;
// A function-local static is built on first use, so the factory exists however early
// SetTypeFactory is called. Hold factoryLock while touching the returned reference.
AudioDeviceModule::TypeFactory& Factory()
{
    static AudioDeviceModule::TypeFactory factory;
    return factory;
}

// Returns types that have already been scanned, which JUCE requires before their device names are
// read or a device is created.
std::vector<std::unique_ptr<juce::AudioIODeviceType>> MakeTypes()
{
    AudioDeviceModule::TypeFactory factory;
    {
        // The factory is copied under the lock and called outside it, so a slow factory, or one
        // that calls SetTypeFactory itself, does not block on factoryLock.
        const std::lock_guard<std::mutex> guard (factoryLock);
        factory = Factory();
    }
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    if (factory)
        types = factory();
    else
    {
        juce::AudioDeviceManager manager;
        juce::OwnedArray<juce::AudioIODeviceType> owned;
        manager.createAudioDeviceTypes (owned);
        // removeAndReturn hands over ownership, so the array does not delete the type as well;
        // taking index 0 each time keeps the order.
        while (! owned.isEmpty())
            types.emplace_back (owned.removeAndReturn (0));
    }
    for (auto& type : types)
        type->scanForDevices();
    return types;
}

// Runs `work` on the message thread and waits for it.
template <typename Work>
void RunOnMessageThread (Work&& work)
{
    // The posted call blocks until the function has run, which is why `work` can be passed by
    // address and callers can capture locals by reference. Pass a temporary lambda: with an
    // lvalue, Work would be a reference type and Work* would not compile.
    if (OnMessageThreadOrNone())
        work();
    else
        juce::MessageManager::getInstance()->callFunctionOnMessageThread (
            [] (void* w) -> void* {
                (*static_cast<Work*> (w))();
                return nullptr;
            },
            &work);
}

constexpr int kGainKnobSteps = 21;
} // namespace audio_device_module_detail

// --- the sample queue ------------------------------------------------------------------------

MonoDedoridSource::MonoDedoridSource() noexcept = default;

void MonoDedoridSource::Write (const float* samples, int count) noexcept
{
    if (resetRequest.load (std::memory_order_acquire) || count <= 0)
        return;
    // The scope object commits the samples when it is destroyed, after both copies, so the reader
    // does not see a half-written block. Where the ring wraps, the range comes in two parts: 128
    // samples starting at 960 of 1024 split into 64 and 64.
    const auto scope = fifo.write (std::min (count, fifo.getFreeSpace()));
    if (scope.blockSize1 > 0)
        std::copy_n (samples, scope.blockSize1, buffer.data() + scope.startIndex1);
    if (scope.blockSize2 > 0)
        std::copy_n (samples + scope.blockSize1, scope.blockSize2, buffer.data() + scope.startIndex2);
}

void MonoDedoridSource::RequestReset() noexcept
{
    // Release: the writer's earlier writes are complete before the reader empties the queue.
    resetRequest.store (true, std::memory_order_release);
}

void MonoDedoridSource::Read (float* out, int count) noexcept
{
    // Acquire: pairs with RequestReset; the writer writes nothing until the flag is cleared.
    if (resetRequest.load (std::memory_order_acquire))
    {
        fifo.reset();
        resetRequest.store (false, std::memory_order_release);
    }
    const int queued = fifo.getNumReady();
    // Keeps the fill level left after each read in a ring, which the surplus calculation below
    // looks back on.
    auto record = [this] (int value) {
        historyIndex = (historyIndex + 1) % kHistorySize;
        history[(size_t) historyIndex] = value;
    };
    // Nothing is copied in this case: `out` keeps what the caller put there, and ProcessAudio
    // zeroes it beforehand. Recording the low level also holds off dropping for the next 20
    // successful reads, as it is less than one block.
    if (count <= 0 || queued < count)
    {
        record (queued);
        return;
    }
    // Starts from what this read would leave behind, the same measure the history holds, and takes
    // the minimum with the last 20 entries. A short burst therefore does not count as surplus, but
    // a level that stays high does.
    int least = queued - count;
    // Adding kHistorySize keeps the index from going negative: with historyIndex 5 and k = 10 it
    // is 95.
    for (int k = 0; k < kHistoryUsed; ++k)
        least = std::min (least, history[(size_t) ((historyIndex - k + kHistorySize) % kHistorySize)]);
    // Rounds down to whole blocks, but takes at least the one being played. With count 128, 640
    // queued and a lowest level of 300, surplus is 300 - 44 = 256, so two blocks are read. Since
    // `least` is at most queued - count, the loop cannot run out of samples.
    const int surplus = std::max (least - least % count, count);
    for (int done = 0; done < surplus; done += count)
    {
        // Each pass overwrites `out`, so the last block read is the one heard and the earlier ones
        // are dropped.
        const auto scope = fifo.read (count);
        if (scope.blockSize1 > 0)
            std::copy_n (buffer.data() + scope.startIndex1, scope.blockSize1, out);
        if (scope.blockSize2 > 0)
            std::copy_n (buffer.data() + scope.startIndex2, scope.blockSize2, out + scope.blockSize1);
    }
    record (fifo.getNumReady());
}

// --- construction ----------------------------------------------------------------------------

void AudioDeviceModule::SetTypeFactory (TypeFactory factory)
{
    // Affects the next MakeTypes call; the device list a module has already built stays as it is.
    const std::lock_guard<std::mutex> guard (audio_device_module_detail::factoryLock);
    audio_device_module_detail::Factory() = std::move (factory);
}

AudioDeviceModule::AudioDeviceModule (ModuleAPI& api, const LoadData& data)
    : DedoridModule (api, 2), token (std::make_shared<Token>())
{
    token->owner = this;
    deviceSelector.module = this;
    channelSelector.module = this;
    deviceTexture = api.NewTexture (0);
    channelTexture = api.NewTexture (0);
    // Enable on, gain at unity.
    api.SetParameterValue (OwnSlot(), 0, 1.0f);
    api.SetParameterValue (OwnSlot(), 1, 0.5f);

    // The main device must stay at index 0, because AudioDeviceSelector::Get returns 0 when there
    // is no own device.
    devices.push_back (kMainDevice);
    audio_device_module_detail::RunOnMessageThread ([this] {
        for (const auto& type : audio_device_module_detail::MakeTypes())
            for (const auto& name : type->getDeviceNames (true))
                devices.push_back (name.toStdString());
    });
    // Loading comes last, so saved values replace the defaults set above.
    if (data.settings != nullptr)
        Load (data);
}

AudioDeviceModule::~AudioDeviceModule()
{
    {
        // Taking the lock waits for a posted switch that is already running; one that runs later
        // finds no owner and does nothing.
        const std::lock_guard<std::mutex> guard (token->lock);
        token->owner = nullptr;
    }
    DeleteOwnDevice();
}

void AudioDeviceModule::DeleteOwnDevice()
{
    // Cleared before the device stops, so that following blocks take the player's input and not a
    // queue nobody fills any more.
    ownDeviceRunning.store (false, std::memory_order_release);
    if (ownDevice != nullptr)
    {
        ownDevice->stop(); // no callback runs after this
        ownDevice.reset();
    }
    // The name is also read from other threads, such as the GL thread through the selector, hence
    // the lock.
    const std::lock_guard<std::mutex> guard (nameLock);
    ownDeviceName.clear();
}

bool AudioDeviceModule::Stop()
{
    // The own device is gone by the time the base class stops, as the call waits for the message
    // thread.
    audio_device_module_detail::RunOnMessageThread ([this] { DeleteOwnDevice(); });
    return DedoridModule::Stop();
}

std::string AudioDeviceModule::GetOwnDeviceName() const
{
    const std::lock_guard<std::mutex> guard (nameLock);
    return ownDeviceName;
}

// --- switching -------------------------------------------------------------------------------

bool AudioDeviceModule::SetAudioInputDevice (const std::string& name)
{
    bool result = true;
    audio_device_module_detail::RunOnMessageThread ([&] { result = SwitchOnMessageThread (name); });
    // Done after a failed switch too, so the selector goes back to showing the source that is
    // really in use.
    deviceSelector.Invalidate();
    return result;
}

void AudioDeviceModule::PostAudioInputDevice (const std::string& name)
{
    // The posted function holds a weak token and not `this`, because it may run after the module
    // has been destroyed.
    auto run = [weak = std::weak_ptr<Token> (token), name] {
        if (auto t = weak.lock())
        {
            // Held for the whole switch, so the destructor cannot get past its own lock while the
            // module is still in use here.
            const std::lock_guard<std::mutex> g (t->lock);
            if (t->owner != nullptr)
                t->owner->SetAudioInputDevice (name);
        }
    };
    if (OnMessageThreadOrNone())
        run();
    else
        juce::MessageManager::callAsync (std::move (run));
}

// Opens and checks the new device completely before touching the current one. Every early `return
// false` therefore leaves the previous source playing, and the rejected device is deleted by its
// unique_ptr.
bool AudioDeviceModule::SwitchOnMessageThread (const std::string& name)
{
    if (name == kMainDevice)
    {
        DeleteOwnDevice();
        return true;
    }
    // The first type that lists the name creates the device: only that one can.
    std::unique_ptr<juce::AudioIODevice> device;
    for (const auto& type : audio_device_module_detail::MakeTypes())
        if (type->getDeviceNames (true).contains (juce::String (name)))
        {
            // The first argument is the output device name; it stays empty because the device is
            // opened for input alone.
            device.reset (type->createDevice ({}, juce::String (name)));
            break;
        }
    if (device == nullptr)
        return false;
    const int inputCount = device->getInputChannelNames().size();
    if (inputCount == 0)
        return false;
    int rate = 0, block = 0;
    hostApi->GetAudioSetup (&rate, &block);
    juce::BigInteger inputs;
    // Opens channels 0 and 1 when the device has several, or channel 0 of a mono one; these are
    // the two that ChannelSelector offers.
    inputs.setRange (0, inputCount > 1 ? 2 : 1, true);
    const auto error = device->open (inputs, {}, (double) rate, kDeviceBlock);
    if (error.isNotEmpty())
        return false;
    // A device may settle on another rate than the one asked for, so the actual rate is read back.
    // The queue passes samples on without resampling, so a different rate would change the pitch
    // and keep over- or underfilling it.
    const int deviceRate = (int) std::lround (device->getCurrentSampleRate());
    if (deviceRate != rate)
    {
        hostApi->Log ("Audio Device: " + name + " runs at " + std::to_string (deviceRate) + " Hz, the engine at "
                          + std::to_string (rate) + " Hz",
                      false);
        return false;
    }
    // Must come before start, since the queue takes a single writer, and before the name is set,
    // since it clears ownDeviceName.
    DeleteOwnDevice();
    ownDevice = std::move (device);
    {
        const std::lock_guard<std::mutex> guard (nameLock);
        ownDeviceName = name;
    }
    ownDevice->start (this);
    // Release: the device's queue reset request is visible before the reader starts reading.
    ownDeviceRunning.store (true, std::memory_order_release);
    return true;
}

void AudioDeviceModule::SetChannel (int value)
{
    // Both sources are told, so the choice holds when the module later switches between the
    // player's input and its own device.
    hostApi->SetInputSelector (value);
    channel.store (value, std::memory_order_relaxed);
}

// --- device callback -------------------------------------------------------------------------

void AudioDeviceModule::audioDeviceIOCallbackWithContext (const float* const* inputs, int inputCount, float* const*,
                                                          int, int samples, const juce::AudioIODeviceCallbackContext&)
{
    // Read once, so the range check and the indexing use the same value even if the channel
    // changes meanwhile. Channel 1 on a mono device fails the check: nothing is queued and the
    // block stays silent.
    const int c = channel.load (std::memory_order_relaxed);
    if (samples <= 0 || inputs == nullptr || c < 0 || c >= inputCount || inputs[c] == nullptr)
        return;
    Write (inputs[c], samples);
}

void AudioDeviceModule::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    // Samples of an earlier device may still be queued; the request makes the next Read discard
    // them before the new ones are played.
    RequestReset();
}

void AudioDeviceModule::audioDeviceStopped()
{
    RequestReset();
}

// --- audio thread ----------------------------------------------------------------------------

DedoridFrame* AudioDeviceModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    if (block->mono == nullptr)
    {
        // An exception must not leave this noexcept method, so a failed allocation comes back as
        // null and the block passes unchanged.
        block->mono = new (std::nothrow) MonoBuffer; // once per block object, as the base does
        if (block->mono == nullptr)
            return frame;
        block->mono->sampleCount = std::min (block->sampleCount, MonoBuffer::kCapacity);
    }
    block->format = DedoridAudioBlock::Mono;
    auto& mono = *block->mono;
    // Cleared before the early returns and before Read, so a disabled module or a queue that has
    // run dry gives silence. The level is reset here for the same reason and the meter falls to
    // zero.
    std::fill (std::begin (mono.samples), std::end (mono.samples), 0.0f);
    level.store (0.0f, std::memory_order_relaxed);
    if (liveParameters == nullptr)
        return frame;
    const float time = hostApi->GetTime();
    if ((*liveParameters)[0].Evaluate (time) < 0.5f)
        return frame;
    const float v = std::clamp ((*liveParameters)[1].Evaluate (time), 0.0f, 1.0f);

    // Acquire pairs with the release store in SwitchOnMessageThread.
    if (ownDeviceRunning.load (std::memory_order_acquire))
        Read (mono.samples, mono.sampleCount);
    else
        hostApi->CopyPickedInput (reinterpret_cast<float*> (&mono)); // samples follow the count

    // A square law with unity at the centre: v = 0.5 gives 1 and skips the loop, v = 1 gives 4
    // (about +12 dB), v = 0 gives silence.
    const float g = 4.0f * v * v;
    const int n = std::clamp (mono.sampleCount, 0, MonoBuffer::kCapacity);
    if (g != 1.0f)
        for (int i = 0; i < n; ++i)
            mono.samples[i] *= g;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) mono.samples[i] * mono.samples[i];
    const double r = n > 0 ? std::sqrt (sum / n) : 0.0;
    // Silence is handled apart because log10 (0) is minus infinity; quieter signals stop at -60
    // dB.
    const float db = r > 0.0 ? std::max ((float) (20.0 * std::log10 (r)), -60.0f) : -60.0f;
    // Maps -60 to 0 dB onto 0 to 1, measured after the gain. An RMS of 0.1 is -20 dB, so 40 / 60 =
    // 0.67; above 0 dB the value exceeds 1.
    level.store ((db + 60.0f) / 60.0f, std::memory_order_relaxed);
    return frame;
}

// --- selectors -------------------------------------------------------------------------------

std::string AudioDeviceModule::AudioDeviceSelector::GetItemText (int index)
{
    return index >= 0 && index < (int) module->devices.size() ? module->devices[(size_t) index] : std::string();
}

bool AudioDeviceModule::AudioDeviceSelector::OnClick (const Sprite&, const MouseState&)
{
    // Opening the popup takes the RenderLoop, which is not passed here, so the click leaves a flag
    // for Render to pick up.
    module->popup.store (true);
    return true;
}

void AudioDeviceModule::AudioDeviceSelector::Set (int value)
{
    // Entry 0 posts kMainDevice, which closes the own device.
    if (value >= 0 && value < (int) module->devices.size())
        module->PostAudioInputDevice (module->devices[(size_t) value]);
}

int AudioDeviceModule::AudioDeviceSelector::Get()
{
    const auto name = module->GetOwnDeviceName();
    if (name.empty())
        return 0;
    // When two device types list the same name, the first entry is shown, matching the switch,
    // which also takes the first type that has it.
    for (size_t i = 0; i < module->devices.size(); ++i)
        if (module->devices[i] == name)
            return (int) i;
    return 0;
}

void AudioDeviceModule::ChannelSelector::Set (int value)
{
    module->SetChannel (value);
}

int AudioDeviceModule::ChannelSelector::Get()
{
    return module->GetChannel();
}

// --- settings --------------------------------------------------------------------------------

bool AudioDeviceModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "enable", 0);
    SaveParameterCable (out, "gain", 1);
    const auto name = GetOwnDeviceName();
    // No device line is written while the player's input is in use.
    if (! name.empty())
        // Quotes and line breaks cannot stand in a quoted value: they are left out.
        out.AppendKeyString ("device : ", "\"" + ExternalVSTModule::CleanName (name) + "\"", true);
    out.AppendKeyInt ("channel : ", GetChannel(), true);
    return true;
}

bool AudioDeviceModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return true;
    // Children are applied in the order they stand in, and unknown names are skipped. The result
    // of a device switch is not passed on: with a saved device that is absent, Load still returns
    // true and the current source stays.
    for (const auto& child : data.settings->children)
    {
        if (child->name == "gain")
            LoadPlainParameter (*this, *child, 1);
        else if (child->name == "enable")
            LoadPlainParameter (*this, *child, 0);
        else if (child->name == "channel")
        {
            // Anything but a single integer that fits selects channel 0.
            const int value = child->ChildCount() == 1 ? PatchNode::IntValueIfFits (*child->Child (0)).value_or (0) : 0;
            SetChannel (value);
        }
        else if (child->name == "device")
            SetAudioInputDevice (child->ChildCount() == 1 ? child->Child (0)->GetText (true) : std::string());
    }
    return true;
}

// --- panel -----------------------------------------------------------------------------------

std::string AudioDeviceModule::GainText (float v)
{
    // Uses the same law as ProcessAudio: v = 0.25 gives 0.25, or -12.04 dB, shown as "-12dB". Zero
    // gain has no logarithm and reads "-100dB".
    const double g = 4.0 * (double) v * (double) v;
    const double db = g > 0.0 ? std::max (20.0 * std::log10 (g), -100.0) : -100.0;
    const int n = (int) std::floor (db + 0.5);
    return (n > 0 ? "+" : "") + std::to_string (n) + "dB";
}

void AudioDeviceModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index == 2 || index == 3)
        return;
    // Only the gain knob has its own face, and it needs both a texture and stored parameters;
    // other cases go to the base class.
    if (index != 1 || texture == nullptr || storedParameters == nullptr)
    {
        DedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    const float v = (*storedParameters)[1].Evaluate (hostApi->GetTime());
    const auto text = GainText (v);
    texture->Clear();
    texture->Knob (v, hovered, GetStyle(), "GAIN", text.c_str(), audio_device_module_detail::kGainKnobSteps);
}

void AudioDeviceModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, keys, loop);
    const auto& style = GetStyle();
    const auto selectorSprite = panel.Sub (0.0f, 0.12f, 1.0f, 0.11f);
    // The list length is compared only while the mouse is over the selector. seenLength starts at
    // 0 and the list has at least the main device, so the first hover refreshes it.
    if (mouse.IsOver (selectorSprite) && (int) devices.size() != deviceSelector.seenLength)
    {
        deviceSelector.seenLength = (int) devices.size();
        deviceSelector.Invalidate();
    }
    deviceSelector.Draw (*hostApi, selectorSprite, deviceTexture, mouse, style);
    channelSelector.Draw (*hostApi, panel.Sub (0.0f, 0.24f, 1.0f, 0.11f), channelTexture, mouse, style);
    // The gain knob shows the level as its meter; its face is drawn again when the gain moved.
    if (knobTextures[1] != nullptr && storedParameters != nullptr)
    {
        const float v = (*storedParameters)[1].Evaluate (hostApi->GetTime());
        // drawnGain starts at -1, outside the 0 to 1 range of the gain, so the first pass draws
        // the face.
        if (knobTextures[1]->IsEmpty() || v != drawnGain)
        {
            DrawKnob (1, knobTextures[1], false);
            drawnGain = v;
        }
    }
    DrawParameterSprite (panel, mouse, 1, 0.05f, 0.37f, 0.9f, 0.28f, GetLevel());
    const auto button = panel.Sub (0.0f, 0.705f, 1.0f, 0.29f);
    DrawToggleButton (button, knobTextures[0], 0, 0, mouse);
    hostApi->AddParameterSpot (0, 0, button);
    // Exchange reads and clears the flag in one step, so a click opens the popup once and not on
    // each following frame.
    if (popup.exchange (false))
        OpenSelectorPopup (loop, *hostApi, deviceSelector, false);
}
