/*
 * Delivers each audio block's MIDI to one chosen destination while other threads list, pick, draw
 * and save that destination. The constructor and Load settle which name to open, a one-shot timer
 * opens it, and later picks arrive from the selector through ChooseDevice. Both routes end in
 * SetCurrentDevice, which publishes a raw pointer for ProcessPlugin and retires the replaced
 * device until the block markers show it is out of use. listLock guards the list and the current
 * name, and must not be held when calling SetCurrentDevice, which locks it itself.
 */
#include "modules/midi/MIDIOutputModule.h"

#include "framework/EngineServices.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/SelectorPopup.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace midi_output_module_detail
{
bool StartsWith (const std::string& text, const std::string& prefix, bool ignoreCase)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
    {
        // The casts matter for bytes above 127: std::tolower is undefined for negative values
        // other than EOF, which a signed char would give.
        const auto a = (unsigned char) text[i], b = (unsigned char) prefix[i];
        if (ignoreCase ? std::tolower (a) != std::tolower (b) : a != b)
            return false;
    }
    return true;
}
} // namespace midi_output_module_detail

// --- device ----------------------------------------------------------------------------------

MIDIOutputModule::Device::Device (const std::string& requestedName, ModuleAPI& api)
{
    if (requestedName == kDirectOutput)
    {
        name = kDirectOutput;
        direct = true;
        return;
    }
    // Returning here, or after a failed open below, keeps the member defaults, so the name stays
    // kNoOutput and output stays null.
    if (requestedName == kNoOutput)
        return;
    auto& backend = MidiOutputBackend::Get();
    // Both sides of every comparison go through CleanName, because a name loaded from a patch has
    // been cleaned while the system's list has not.
    const std::string wanted = CleanName (requestedName);
    std::unique_ptr<MidiOutputPort> port;
    if (wanted == CleanName (MidiOutputBackend::kOwnPortName))
        port = backend.OpenOwnPort();
    else
        for (const auto& info : backend.ListOutputs())
        {
            if (CleanName (info.name) != wanted)
                continue;
            // Several outputs can share a name, so a failed or nameless port moves the search on
            // to the next match instead of ending it.
            port = backend.Open (info.identifier);
            if (port != nullptr && ! port->GetName().empty())
                break;
            port.reset();  // a port that reports no name is not used
        }
    if (port == nullptr)
        return;
    // Keeps the requested spelling rather than the port's own, because the selector's Get finds
    // the current row by exact comparison with the list entry.
    name = requestedName;
    output = std::move (port);
    api.Log ("Opening MIDI output: " + output->GetName(), true);
}

// --- selector --------------------------------------------------------------------------------

std::string MIDIOutputModule::DeviceSelector::GetDisplayText (int index)
{
    const auto text = GetItemText (index);
    return text == kDirectOutput ? kDirectOutputLabel : text;
}

void MIDIOutputModule::DeviceSelector::DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr || rows <= 0)
        return;
    if (style.flat != 0)
    {
        SlotMachineSelector::DrawItem (row, offset, texture, style);
        return;
    }
    // With one row the centre is 0, so an offset of 0.2 rounds to 0 and keeps full brightness,
    // while 0.6 rounds to 1 and dims the text by 0.3.
    const int centre = rows / 2;
    float grey = style.captionGrey;
    if ((int) std::lround (offset) + row != centre)
        grey -= 0.3f;
    const auto text = GetDisplayText (row);
    const float height = 1.0f / (float) rows;
    texture->Text (text.c_str(), { 0.05f, ((float) row + offset) / (float) rows, 0.9f, height }, grey, 3, 1);
}

float MIDIOutputModule::DeviceSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    if (module->active.load() != 0)
        return 1.0f;
    return DarkSlotMachineSelector::GetHighlight (sprite, mouse);
}

int MIDIOutputModule::DeviceSelector::GetCount()
{
    std::lock_guard<std::mutex> guard (module->listLock);
    return (int) module->deviceList.size();
}

std::string MIDIOutputModule::DeviceSelector::GetItemText (int index)
{
    std::lock_guard<std::mutex> guard (module->listLock);
    // The list can shrink between GetCount and this call, since each takes the lock separately; a
    // stale index yields an empty string.
    if (index < 0 || index >= (int) module->deviceList.size())
        return {};
    return module->deviceList[(size_t) index];
}

bool MIDIOutputModule::DeviceSelector::OnClick (const Sprite&, const MouseState&)
{
    // Only leaves a request; Render has the RenderLoop that the popup needs and consumes it there.
    module->popupRequest.store (1);
    return true;
}

void MIDIOutputModule::DeviceSelector::Set (int value)
{
    // Devices are opened and closed on the message thread only. A caller on that thread, or one
    // holding its lock, runs the choice at once: posting and waiting would never return there.
    if (OnMessageThreadOrNone())
    {
        module->ChooseDevice (value);
        return;
    }
    // The event is shared with the posted lambda so that it outlives whichever side finishes last,
    // including the tail of signal().
    auto done = std::make_shared<juce::WaitableEvent>();
    auto* owner = module;
    const bool posted = juce::MessageManager::callAsync ([owner, value, done] {
        owner->ChooseDevice (value);
        done->signal();
    });
    // If posting failed nothing would ever signal, so the wait is skipped. The value -1 waits
    // without a timeout.
    if (posted)
        done->wait (-1);
}

int MIDIOutputModule::DeviceSelector::Get()
{
    std::lock_guard<std::mutex> guard (module->listLock);
    const auto found = std::find (module->deviceList.begin(), module->deviceList.end(), module->currentName);
    // Falls back to row 0, which is kNoOutput because both the constructor and BuildDeviceList put
    // it first.
    return found != module->deviceList.end() ? (int) (found - module->deviceList.begin()) : 0;
}

// --- module ----------------------------------------------------------------------------------

MIDIOutputModule::MIDIOutputModule (ModuleAPI& apiRef, int slot, EngineServices& engineRef,
                                    const juce::PluginDescription& pluginDescription, const LoadData& loadData)
    : ExternalVSTModule (apiRef, slot, engineRef, pluginDescription, nullptr, 0, 0, true, false, true, true, nullptr)
{
    drumTexture = hostApi->CreateTexture (1);
    const HostInfo* info = hostApi->GetHostInfo();
    hostKind = info != nullptr ? info->hostKind : 0;
    deviceList.push_back (kNoOutput);
    if (hostKind != 1)
    {
        deviceList.push_back (kDirectOutput);
        // This is only a starting value: a device name found by Load below replaces it. For kinds
        // 4 and 5 the direct entry is listed but not preselected.
        if (hostKind != 4 && hostKind != 5)
            chosenName = kDirectOutput;
    }

    const bool loaded = loadData.settings != nullptr && Load (loadData);
    // The binary state is a fallback, read only when there are no settings or loading them failed.
    if (! loaded && loadData.state != nullptr && loadData.stateSize > 0)
        LoadState (loadData.state, loadData.stateSize);

    // The selector must exist before the timer starts, because timerCallback uses it without a
    // null check.
    selector = std::make_unique<DeviceSelector> (*this);
    startTimer (1000);
}

MIDIOutputModule::~MIDIOutputModule()
{
    // The timer and the list connection go first, since their callbacks use the selector. The
    // release at the end ignores the block markers, so no audio block may still be running here.
    stopTimer();
    connection.reset();
    selector.reset();
    deviceForAudio.store (nullptr);
    currentDevice.reset();
    ReleaseRetiredDevices (true);
}

void MIDIOutputModule::SetupPanel (const std::string& caption) { ExternalVSTModule::SetupPanel (caption); }

std::string MIDIOutputModule::DefaultDeviceName (const std::vector<std::string>& list)
{
    using midi_output_module_detail::StartsWith;
    // List order decides, not prefix order: if an own-port entry precedes a LoopBe entry, the own
    // port wins. The trailing space in "LoopMidi " is required, so "loopMIDI Port" matches but a
    // bare "loopMIDI" does not.
    for (const auto& entry : list)
        if (StartsWith (entry, "LoopBe", false) || StartsWith (entry, "LoopMidi ", true)
            || StartsWith (entry, MidiOutputBackend::kOwnPortName, false))
            return entry;
    return {};
}

Rect MIDIOutputModule::SelectorRect() noexcept
{
    // x 0.26, y 0.11, w 0.48, h 0.21 of the panel narrowed to 0.98 of its width about its centre.
    constexpr float scale = 0.98f;
    // Gives x = 0.01 + 0.2548 = 0.2648 and w = 0.4704, so the centre stays at 0.5; y and height
    // are not scaled.
    const float x0 = (1.0f - scale) * 0.5f;
    return { x0 + 0.26f * scale, 0.11f, 0.48f * scale, 0.21f };
}

std::vector<std::string> MIDIOutputModule::GetDeviceList() const
{
    std::lock_guard<std::mutex> guard (listLock);
    return deviceList;
}

std::vector<std::string> MIDIOutputModule::BuildDeviceList()
{
    std::vector<std::string> list { kNoOutput };
    if (hostKind != 1)
        list.push_back (kDirectOutput);
    auto& backend = MidiOutputBackend::Get();
    for (const auto& info : backend.ListOutputs())
        list.push_back (info.name);
    if (hostKind == 1 && backend.HasOwnPort())
        list.push_back (MidiOutputBackend::kOwnPortName);
    return list;
}

void MIDIOutputModule::RebuildDeviceList()
{
    // The system is queried before locking, so the drawing thread waits only for a swap. The old
    // strings are freed after the guard is released, as list was declared first.
    auto list = BuildDeviceList();
    std::lock_guard<std::mutex> guard (listLock);
    deviceList.swap (list);
}

void MIDIOutputModule::timerCallback()
{
    // Makes the timer one-shot.
    stopTimer();
    RebuildDeviceList();
    const auto list = GetDeviceList();
    if (chosenName.empty())
        chosenName = DefaultDeviceName (list);
    if (! chosenName.empty())
    {
        const std::string wanted = CleanName (chosenName);
        const auto found = std::find_if (list.begin(), list.end(),
                                         [&] (const std::string& entry) { return CleanName (entry) == wanted; });
        // When the wanted device is absent nothing is opened, and savedName keeps the loaded name,
        // so saving the patch does not lose it.
        if (found != list.end())
        {
            if (*found == kNoOutput)
                SetCurrentDevice (nullptr);
            else
            {
                // Passes the list's own spelling, not the cleaned chosenName, so that the selector
                // can find the row again.
                auto device = std::make_shared<Device> (*found, *hostApi);
                if (savedName.empty() && device->name != kNoOutput)
                    savedName = *found;
                SetCurrentDevice (std::move (device));
            }
        }
    }
    selector->Invalidate();
    // Later device changes only refresh the list and retry pending releases; they do not reopen or
    // switch the current device.
    if (connection == nullptr)
        connection = MidiDeviceListConnection::Make ([this] {
            RebuildDeviceList();
            selector->Invalidate();
            ReleaseRetiredDevices (false);
        });
}

void MIDIOutputModule::ChooseDevice (int index)
{
    // Working on a copy keeps the entry reference valid and leaves listLock free for
    // SetCurrentDevice; the mutex is not recursive.
    const auto list = GetDeviceList();
    if (index < 0 || index >= (int) list.size())
        return;
    const std::string& entry = list[(size_t) index];
    if (entry == kNoOutput)
    {
        SetCurrentDevice (nullptr);
        savedName.clear();
    }
    else
    {
        SetCurrentDevice (std::make_shared<Device> (entry, *hostApi));
        // Stored even if the open failed, so the patch still names the device the user picked.
        savedName = entry;
    }
    if (selector != nullptr)
        selector->Invalidate();
}

void MIDIOutputModule::SetCurrentDevice (std::shared_ptr<Device> device)
{
    // Worked out before device is moved from. A Device whose open failed can still become current,
    // but it does not count as a destination.
    const bool destination = device != nullptr && (device->IsDirect() || device->output != nullptr);
    {
        std::lock_guard<std::mutex> guard (listLock);
        currentName = device != nullptr ? device->name : kNoOutput;
    }
    // Sequentially consistent, like the audio thread's marks (see ReleaseRetiredDevices).
    deviceForAudio.store (device.get());
    auto old = std::exchange (currentDevice, std::move (device));
    // A receiver that starts listening now has missed the set-up: send it again.
    if (destination && processor != nullptr)
        processor->setupPending.store (1);
    // The mark must be read after the new pointer was stored; an earlier count could let a block
    // that still holds the old pointer appear finished.
    if (old != nullptr)
        retired.push_back ({ std::move (old), finishedBlocks.load() });
    ReleaseRetiredDevices (false);
}

void MIDIOutputModule::ReleaseRetiredDevices (bool all)
{
    // Read after the store that retired the devices (all sequentially consistent): when no
    // block is running now, every later block reads the new pointer and every earlier one has
    // finished with the old; a block that finished after a device was retired was the last
    // one that could use it (one audio thread runs the module's blocks one after another).
    const bool blockRunning = inBlock.load() != 0;
    const std::uint64_t finished = finishedBlocks.load();
    // Example: a device retired during a block at count 41 stays while the count is 41 and goes
    // once it reaches 42. If no block is running it goes at once.
    retired.erase (std::remove_if (retired.begin(), retired.end(),
                                   [&] (const Retired& r) { return all || ! blockRunning || finished > r.blockMark; }),
                   retired.end());
}

bool MIDIOutputModule::Stop()
{
    // savedName is left alone, so a save after stopping still writes the device.
    SetCurrentDevice (nullptr);
    return ExternalVSTModule::Stop();
}

bool MIDIOutputModule::SaveWithFiles (ByteBuffer& out, FileTree* files, bool)
{
    ExternalVSTModule::SaveWithFiles (out, files, false);
    // Writes the remembered name, not the open device's, in the quoted form that Load expects.
    const std::string name = CleanName (savedName);
    if (! name.empty() && name != kNoOutput)
        out.AppendKeyString ("device : ", "\"" + name + "\"", true);
    return true;
}

bool MIDIOutputModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child->name != "device")
            continue;
        // A device entry needs exactly one quoted child, otherwise it is skipped. With several
        // valid entries the last one wins. Names are only recorded here; opening is left to the
        // timer.
        std::string text = child->ChildCount() == 1 ? child->Child (0)->name : std::string {};
        if (! stripQuotes (text))
            continue;
        text = CleanName (text);
        if (! text.empty() && text != kNoOutput)
        {
            chosenName = text;
            savedName = text;
        }
    }
    return ExternalVSTModule::Load (data);
}

void MIDIOutputModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    ExternalVSTModule::Render (panel, mouse, loop);
    const Rect r = SelectorRect();
    // A click on the drum asks for the device list (OnClick), which opens here on the next
    // frame.
    selector->Draw (*hostApi, panel.Sub (r.x, r.y, r.w, r.h), drumTexture, mouse, GetStyle(), -1);
    if (popupRequest.load() >= 0)
    {
        OpenSelectorPopup (loop, *hostApi, *selector, false);
        // Cleared after opening, so one click opens one popup; -1 means no request.
        popupRequest.store (-1);
    }
}

void MIDIOutputModule::ProcessPlugin (DedoridAudioBlock* block, DedoridFrame* converted, juce::MidiBuffer& midi,
                                      juce::MidiBuffer& returned) noexcept
{
    active.store (converted != nullptr && converted->voiceCount > 0 ? 1 : 0);
    // Must be set before the pointer is loaded. In the other order the message thread could see no
    // running block and free a device this block had just fetched.
    inBlock.store (1);
    if (const Device* device = deviceForAudio.load())
    {
        if (device->IsDirect())
            engine.PushMidiBuffer (midi);
        else if (device->output != nullptr)
            device->output->SendBlockNow (midi);
    }
    // Both markers change only after the last use of device, since either one may allow its
    // release.
    inBlock.store (0);
    finishedBlocks.fetch_add (1);
    // The module itself makes no sound and returns no MIDI, so both results are emptied.
    if (block != nullptr)
        block->Clear();
    returned.clear();
}
