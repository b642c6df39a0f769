/*
 * Manages which MIDI inputs are open and which channel and program changes each device name lets
 * through, and presents both to the panel and the patch file. ListDevices fills the device list;
 * selecting, enabling or closing a device changes the open ports or the DAW flag, and the device
 * selectors work out their answers from that state instead of storing a choice. A recursive
 * deviceLock guards list and ports, because methods holding it call others that take it again. The
 * filters sit behind a separate mapLock, so LookUpFilter does not wait while a device is opened or
 * closed.
 */
#include "modules/midi/AbstractMIDIInputModule.h"

#include "framework/EngineServices.h"
#include "framework/ModuleAPI.h"
#include "modules/midi/ExternalVSTModule.h"
#include "render/RenderLoop.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace abstract_midi_input_detail
{
bool StartsWithIgnoringCase (const std::string& text, const char* prefix)
{
    // An empty prefix matches any text. The casts matter because tolower is undefined for negative
    // char values, which non-ASCII bytes in a device name can produce.
    const std::string p (prefix);
    if (text.size() < p.size())
        return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (std::tolower ((unsigned char) text[i]) != std::tolower ((unsigned char) p[i]))
            return false;
    return true;
}

std::string Clean (const std::string& name) { return ExternalVSTModule::CleanName (name); }
} // namespace abstract_midi_input_detail

// --- construction ----------------------------------------------------------------------------

AbstractMIDIInputModule::AbstractMIDIInputModule (ModuleAPI& api, EngineServices& engine, PluginKind kind)
    : inputApi (api), inputEngine (engine), inputKind (kind)
{
    // The list is filled before the watch is connected, so a change notice finds a complete list
    // to replace.
    ListDevices();
    listWatch.Connect ([this] { DeviceListChanged(); });
}

AbstractMIDIInputModule::~AbstractMIDIInputModule()
{
    // The watch goes first, so that a list change does not reopen ports while they are being
    // closed. The ports were opened with this object as their receiver and must be gone before its
    // members are. Since a port's destructor waits for its callback while deviceLock is held, code
    // run by that callback must not take deviceLock.
    listWatch.Detach();
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    openInputs.clear(); // each port's destructor waits for a callback in progress
}

void AbstractMIDIInputModule::ReleaseDeviceListConnection()
{
    listWatch.Release();
}

void AbstractMIDIInputModule::DeviceListChanged()
{
    // The list is read first, so "Any MIDI Controller" reopens what is plugged in now (the old
    // list would try the unplugged device and miss a new one).
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    // True when more than one input is open, the DAW input included. With none or one open, the
    // ports are left alone and only the list is refreshed.
    const bool any = deviceSelector.Get() == 1;
    ListDevices();
    if (any)
        SelectDevices (kAnyController);
}

// --- device operations -----------------------------------------------------------------------

bool AbstractMIDIInputModule::IsListedName (const std::string& name)
{
    using abstract_midi_input_detail::StartsWithIgnoringCase;
    // The bare family name is let through here, before the loop would reject it as a prefix of
    // itself. Any longer name starting with it, and any name starting with one of the other
    // families, is hidden; case does not matter.
    if (name.size() == 7 && StartsWithIgnoringCase (name, "Tonvexa"))
        return true;
    for (const char* family : { "Tonvexa", "Quellor", "Serinth", "Cordaro", "Plenwire" })
        if (StartsWithIgnoringCase (name, family))
            return false;
    return true;
}

void AbstractMIDIInputModule::ListDevices()
{
    // Built in a local and moved in under the lock, so a reader gets the old list or the new one,
    // not a half-filled one. The DAW entry, present only when not standalone, must stay first:
    // DeviceSelector::Get answers 2 for it without searching.
    std::vector<MidiPortInfo> list;
    if (! inputApi.IsStandalone())
        list.push_back ({ kDawInput, kDawInput });
    for (auto& input : MidiInputBackend::Get().ListInputs())
        if (IsListedName (input.name))
            list.push_back (std::move (input));
    {
        const std::lock_guard<std::recursive_mutex> guard (deviceLock);
        devices = std::move (list);
    }
    deviceSelector.Invalidate();
}

void AbstractMIDIInputModule::SelectDevices (const std::string& choice)
{
    // Replaces the whole selection: every port and the DAW flag are closed first, then the choice
    // is opened. "No controller" therefore needs no branch of its own, and a name that is not in
    // the list also leaves everything closed. If several devices share the chosen name, all of
    // them are opened.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    openInputs.clear();
    dawInput.store (0, std::memory_order_release);
    if (choice == kAnyController)
    {
        // Iterates over a copy because the lock is recursive: it would not stop this same thread
        // from replacing `devices` during an open. The DAW entry passes through OpenDevice like
        // the others and sets its flag; a device that fails to open is skipped.
        const auto list = devices;
        for (const auto& device : list)
            OpenDevice (device.identifier);
    }
    else if (choice == kDawInput)
        dawInput.store (1, std::memory_order_release);
    else if (choice != kNoController)
    {
        const auto list = devices;
        for (const auto& device : list)
            if (device.name == choice)
                OpenDevice (device.identifier);
    }
    deviceSelector.Invalidate();
}

bool AbstractMIDIInputModule::OpenDevice (const std::string& identifier)
{
    // The DAW input has no port, only this flag, so it is not counted in openInputs. OpenDevice
    // does not check whether the device is already open; SelectDevices clears the ports first and
    // ParseDeviceChannel searches them.
    if (identifier == kDawInput)
    {
        dawInput.store (1, std::memory_order_release);
        return true;
    }
    auto port = MidiInputBackend::Get().Open (identifier, *this);
    if (port == nullptr)
        return false;
    if (port->GetName().empty())
        return false;
    inputApi.Log ("Opening MIDI controller: " + port->GetName(), true);
    {
        // The port is started only once openInputs owns it, so messages begin after the port can
        // be found and closed.
        const std::lock_guard<std::recursive_mutex> guard (deviceLock);
        openInputs.push_back (std::move (port));
        openInputs.back()->Start();
    }
    deviceSelector.Invalidate();
    return true;
}

std::string AbstractMIDIInputModule::SplitDeviceChannel (const std::string& text, int& channel)
{
    // Splits a trailing " (n)" off a name: "Keys (5)" has size 8 and its bracket pair at 4, so one
    // character from position 6 gives channel 5 and the name "Keys". The last bracket counts, so
    // "Pad (2) (10)" gives "Pad (2)" and 10. Channel 0 means that no number was found.
    channel = 0;
    if (text.empty() || text.back() != ')')
        return text;
    const auto open = text.rfind (" (");
    if (open == std::string::npos)
        return text;
    const auto inner = text.substr (open + 2, text.size() - open - 3);
    // At most six digits, so stoi cannot overflow or throw. The number may still exceed 16;
    // RecordChannel drops such values.
    if (! inner.empty() && inner.size() <= 6 && std::all_of (inner.begin(), inner.end(), [] (char c) { return c >= '0' && c <= '9'; }))
        channel = std::stoi (inner);
    return text.substr (0, open);
}

void AbstractMIDIInputModule::RecordChannel (const std::string& name, int channel)
{
    // A text without a channel arrives as 0 and must not overwrite a stored filter with "any
    // channel".
    if (channel >= 1 && channel <= 16)
        SetDeviceChannel (name, channel);
}

bool AbstractMIDIInputModule::ParseDeviceChannel (const std::string& text)
{
    // Adds one device to those already open, where SelectDevices replaces them all. The channel is
    // recorded before the port opens, so the filter holds from the first message, and it is kept
    // even when the device is not found.
    int channel = 0;
    const auto name = SplitDeviceChannel (text, channel);
    RecordChannel (name, channel);
    if (name == kDawInput)
    {
        dawInput.store (1, std::memory_order_release);
        deviceSelector.Invalidate();
        return true;
    }
    // Held across the search and the open, so two callers cannot both find the device closed and
    // open it twice. An already open device counts as success.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    if (FindOpenDevice (name) >= 0)
        return true;
    const auto wanted = abstract_midi_input_detail::Clean (name);
    const auto list = devices;
    for (const auto& device : list)
        if (abstract_midi_input_detail::Clean (device.name) == wanted && OpenDevice (device.identifier))
            return true;
    return false;
}

void AbstractMIDIInputModule::CloseDevice (const std::string& text)
{
    // A channel given in the text is recorded here too, so closing a device can still change its
    // filter.
    int channel = 0;
    const auto name = SplitDeviceChannel (text, channel);
    RecordChannel (name, channel);
    if (name == kDawInput)
    {
        dawInput.store (0, std::memory_order_release);
        deviceSelector.Invalidate();
        return;
    }
    std::unique_ptr<MidiInputPort> closing;
    {
        const std::lock_guard<std::recursive_mutex> guard (deviceLock);
        const int index = FindOpenDevice (name);
        if (index < 0)
            return;
        // Loops over openInputs must skip empty entries, and CountOpenInputs, not size(), tells
        // how many ports are open. The empty entries disappear when SelectDevices next clears the
        // list.
        closing = std::move (openInputs[(size_t) index]); // the entry stays, empty
        closing.reset();
    }
    deviceSelector.Invalidate();
}

int AbstractMIDIInputModule::FindOpenDevice (const std::string& name) const
{
    // The returned index is only good while the caller itself holds deviceLock, as
    // ParseDeviceChannel and CloseDevice do; after that SelectDevices may clear the vector. Both
    // names are cleaned, so a name read from a patch matches the port's raw one.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    const auto wanted = abstract_midi_input_detail::Clean (name);
    for (size_t i = 0; i < openInputs.size(); ++i)
        if (openInputs[i] != nullptr && abstract_midi_input_detail::Clean (openInputs[i]->GetName()) == wanted)
            return (int) i;
    return -1;
}

int AbstractMIDIInputModule::FindOpenDeviceById (const std::string& identifier) const
{
    // Compares identifiers exactly, which tells apart two devices that share a name.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    for (size_t i = 0; i < openInputs.size(); ++i)
        if (openInputs[i] != nullptr && openInputs[i]->GetIdentifier() == identifier)
            return (int) i;
    return -1;
}

// --- filters ---------------------------------------------------------------------------------

int AbstractMIDIInputModule::GetDeviceChannel (const std::string& name) const
{
    // 0 stands both for a stored "any channel" and for no entry at all; HasDeviceChannel tells the
    // two apart.
    const auto key = abstract_midi_input_detail::Clean (name);
    const std::lock_guard<std::mutex> guard (mapLock);
    const auto found = channels.find (key);
    return found != channels.end() ? found->second : 0;
}

bool AbstractMIDIInputModule::HasDeviceChannel (const std::string& name) const
{
    const auto key = abstract_midi_input_detail::Clean (name);
    const std::lock_guard<std::mutex> guard (mapLock);
    return channels.count (key) != 0;
}

void AbstractMIDIInputModule::SetDeviceChannel (const std::string& name, int channel)
{
    const auto key = abstract_midi_input_detail::Clean (name);
    const std::lock_guard<std::mutex> guard (mapLock);
    // Clamped, so 20 is stored as 16 and -1 as 0. Storing 0 keeps an entry in the map instead of
    // removing it.
    channels[key] = std::clamp (channel, 0, 16);
}

bool AbstractMIDIInputModule::GetProgramChange (const std::string& name) const
{
    const auto key = abstract_midi_input_detail::Clean (name);
    const std::lock_guard<std::mutex> guard (mapLock);
    const auto found = programChanges.find (key);
    // A device without an entry discards program changes.
    return found != programChanges.end() && found->second;
}

void AbstractMIDIInputModule::SetProgramChange (const std::string& name, bool receive)
{
    const auto key = abstract_midi_input_detail::Clean (name);
    const std::lock_guard<std::mutex> guard (mapLock);
    programChanges[key] = receive;
}

bool AbstractMIDIInputModule::LookUpFilter (const std::string& name, int messageChannel, bool& receivesPrograms) const
{
    // Device names rarely hold a quote or a line break: look the name up as it is first, so
    // the MIDI thread makes no copy for an ordinary name.
    const bool plain = name.find_first_of ("\"\r\n") == std::string::npos;
    const std::string cleaned = plain ? std::string() : abstract_midi_input_detail::Clean (name);
    // Binds to one of two strings that both outlive the lookups, so no copy is made. The setters
    // store cleaned names, so a new character changed by the cleaning must also be added to the
    // test above.
    const std::string& key = plain ? name : cleaned;
    const std::lock_guard<std::mutex> guard (mapLock);
    const auto program = programChanges.find (key);
    // Set even when the channel test below rejects the message. Both maps are read under one lock.
    receivesPrograms = program != programChanges.end() && program->second;
    const auto channel = channels.find (key);
    // With channel 3 stored, a message on 3 passes and one on 4 does not; no entry or 0 lets every
    // channel pass. Message channels therefore count from 1.
    return channel == channels.end() || channel->second <= 0 || channel->second == messageChannel;
}

// --- reads -----------------------------------------------------------------------------------

std::vector<MidiPortInfo> AbstractMIDIInputModule::GetDeviceList() const
{
    // Returns a copy, so callers can walk it without holding the lock.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    return devices;
}

std::vector<std::string> AbstractMIDIInputModule::GetOpenDeviceNames() const
{
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    std::vector<std::string> names;
    for (const auto& input : openInputs)
        if (input != nullptr)
            names.push_back (input->GetName());
    return names;
}

int AbstractMIDIInputModule::CountOpenInputs() const
{
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    return (int) std::count_if (openInputs.begin(), openInputs.end(), [] (const auto& input) { return input != nullptr; });
}

// --- selectors -------------------------------------------------------------------------------

int AbstractMIDIInputModule::DeviceSelector::GetCount()
{
    // Items 0 and 1 are the fixed choices and device i is item i + 2, so three devices give five
    // items.
    return (int) module.GetDeviceList().size() + 2;
}

std::string AbstractMIDIInputModule::DeviceSelector::GetItemText (int index)
{
    if (index == 0)
        return kNoController;
    if (index == 1)
        return kAnyController;
    // The list may have shrunk since GetCount was called, so the index is checked against this
    // copy and a stale one gives an empty text.
    const auto list = module.GetDeviceList();
    if (index < 2 || index - 2 >= (int) list.size())
        return {};
    return list[(size_t) index - 2].name;
}

bool AbstractMIDIInputModule::DeviceSelector::OnClick (const Sprite&, const MouseState&)
{
    // Opens nothing itself; it only raises the request flag.
    module.deviceViewRequest.store (1);
    return true;
}

void AbstractMIDIInputModule::DeviceSelector::Set (int value)
{
    if (value == 0 || value == 1)
        module.SelectDevices (GetItemText (value));
    else if (value >= 2)
    {
        const auto name = GetItemText (value);
        // A stale index gives an empty name, and passing that on would close every open input.
        if (! name.empty())
            module.SelectDevices (name);
    }
}

int AbstractMIDIInputModule::DeviceSelector::Get()
{
    // One lock over all the reads keeps ports and list consistent. The DAW input plus one port
    // makes n = 2 and answers 1; a single port found at devices[1] answers 3. A single open port
    // that is no longer listed answers 0.
    const std::lock_guard<std::recursive_mutex> guard (module.deviceLock);
    const bool daw = module.IsDawInput();
    const int n = module.CountOpenInputs() + (daw ? 1 : 0);
    if (n == 0)
        return 0;
    if (n > 1)
        return 1;
    if (daw)
        return 2;
    for (size_t i = 0; i < module.devices.size(); ++i)
        if (module.FindOpenDeviceById (module.devices[i].identifier) >= 0)
            return (int) i + 2;
    return 0;
}

bool AbstractMIDIInputModule::DeviceSelector::IsChoiceActive (int index)
{
    // Unlike Get, this can be true for several rows: with two ports open, row 1 and both device
    // rows are active.
    const std::lock_guard<std::recursive_mutex> guard (module.deviceLock);
    const bool daw = module.IsDawInput();
    const int open = module.CountOpenInputs();
    const int n = open + (daw ? 1 : 0);
    const auto label = GetItemText (index);
    // Tested by label before the identifier search, which looks only at ports and would not find
    // the DAW input.
    if (label == kDawInput)
        return daw;
    if (index == 1)
        return n > 1;
    if (index == 0)
        return ! daw && open == 0;
    if (index < 2 || index - 2 >= (int) module.devices.size())
        return false;
    return module.FindOpenDeviceById (module.devices[(size_t) index - 2].identifier) >= 0;
}

std::string AbstractMIDIInputModule::DeviceEnabledSelector::GetItemText (int index)
{
    return index == 0 ? "Disabled" : index == 1 ? "Enabled" : "";
}

void AbstractMIDIInputModule::DeviceEnabledSelector::Set (int value)
{
    // Enabling or disabling touches only this device and leaves the other open inputs as they are.
    if (value == 1)
        module.ParseDeviceChannel (name);
    else if (value == 0)
        module.CloseDevice (name);
}

int AbstractMIDIInputModule::DeviceEnabledSelector::Get()
{
    if (name == kDawInput)
        return module.IsDawInput() ? 1 : 0;
    return module.FindOpenDevice (name) >= 0 ? 1 : 0;
}

std::string AbstractMIDIInputModule::ProgramChangeSelector::GetItemText (int index)
{
    return index == 0 ? "Discard Program Change" : index == 1 ? "Receive Program Change" : "";
}

void AbstractMIDIInputModule::ProgramChangeSelector::Set (int value)
{
    if (value == 0 || value == 1)
        module.SetProgramChange (name, value == 1);
}

int AbstractMIDIInputModule::ProgramChangeSelector::Get()
{
    return module.GetProgramChange (name) ? 1 : 0;
}

std::string AbstractMIDIInputModule::ChannelSelector::GetItemText (int index)
{
    if (index == 0)
        return "Any Channel (OMNI)";
    if (index >= 1 && index <= 16)
        return "MIDI Channel " + std::to_string (index);
    return {};
}

void AbstractMIDIInputModule::ChannelSelector::Set (int value)
{
    // Out-of-range values are ignored here, whereas SetDeviceChannel would clamp 17 to 16.
    if (value >= 0 && value <= 16)
        module.SetDeviceChannel (name, value);
}

int AbstractMIDIInputModule::ChannelSelector::Get()
{
    return module.GetDeviceChannel (name);
}

// --- device view -----------------------------------------------------------------------------

int AbstractMIDIInputModule::DeviceViewModel::RowCount (int pane)
{
    // Pane 1 has 19 rows: the device name, a blank, "any channel" and the 16 channels.
    return pane == 0 ? module.GetDeviceSelector().GetCount() : pane == 1 ? 19 : 0;
}

std::string AbstractMIDIInputModule::DeviceViewModel::RowText (int row, int pane)
{
    if (pane == 0)
        return row == 0 || row == 1 ? " " : module.GetDeviceSelector().GetItemText (row);
    if (pane != 1 || device.empty())
        return {};
    if (row == 0)
        return device;
    if (row == 1)
        return " ";
    if (row == 2)
        return "Any MIDI Channel (OMNI)";
    // Row 3 is channel 1 and row 18 is channel 16; RowGrey and Choose use the same offset of 2.
    if (row >= 3 && row <= 18)
        return "MIDI Channel " + std::to_string (row - 2);
    return {};
}

float AbstractMIDIInputModule::DeviceViewModel::RowGrey (int row, int pane)
{
    if (pane == 0)
        return module.GetDeviceSelector().IsChoiceActive (row) ? 1.0f : 0.3f;
    if (device.empty())
        return 0.35f;
    const bool hasEntry = module.HasDeviceChannel (device);
    if (row == 0)
        return hasEntry ? 1.0f : 0.35f;
    // Channel 5 lights row 7. A device without an entry reads as channel 0, so the "any channel"
    // row is lit while its name stays grey.
    return row == 2 + module.GetDeviceChannel (device) ? 1.0f : 0.35f;
}

bool AbstractMIDIInputModule::DeviceViewModel::Choose (int row, int pane)
{
    // The three selectors carry the device name they were made with, so they are dropped first and
    // rebuilt below for the device that is current afterwards.
    enabled.reset();
    programs.reset();
    channel.reset();
    if (pane == 1)
    {
        if (row >= 2 && row <= 18 && ! device.empty())
        {
            // Row 7 stores channel 5. Choosing a channel also opens the device if it is closed,
            // and the filter is stored first so that it applies from the first message.
            module.SetDeviceChannel (device, row - 2);
            module.ParseDeviceChannel (device);
        }
    }
    else if (pane == 0)
    {
        const auto label = module.GetDeviceSelector().GetItemText (row);
        if (label == kNoController || label == kAnyController || label.empty())
            device.clear();
        else
            device = label;
    }
    // Choosing a device row neither opens nor closes it: its enabled selector does.
    if (! device.empty())
    {
        enabled = std::make_unique<DeviceEnabledSelector> (module, device);
        programs = std::make_unique<ProgramChangeSelector> (module, device);
        channel = std::make_unique<ChannelSelector> (module, device);
    }
    return true;
}

bool AbstractMIDIInputModule::OpenDeviceView (RenderLoop& loop, ModuleAPI& api)
{
    // Loaded once, so the null test and the call use the same pointer.
    const DeviceViewMaker maker = deviceViewMaker.load();
    if (maker == nullptr)
        return false;
    View* view = maker (api, deviceSelector);
    if (view == nullptr)
        return false;
    loop.OpenView (view);
    return true;
}

Rect AbstractMIDIInputModule::DeviceDetailBox (float height, float scale, float dotsPerInch) noexcept
{
    // Pixels per centimetre, rounded to whole pixels and at least 1. At scale 1 and 96 dots per
    // inch, 37.8 becomes 38, so the box is 304 by 152 and starts at x = 304; in a height of 600
    // its top is at 224, which centres it vertically.
    const float unit = std::max (1.0f, std::round (scale * dotsPerInch / 2.54f));
    return { 8.0f * unit, (height - 4.0f * unit) * 0.5f, 8.0f * unit, 4.0f * unit };
}

void AbstractMIDIInputModule::AppendDeviceBlocks (ByteBuffer& out)
{
    // Writes one block per open input, the DAW input first. Channel 0 and disabled program changes
    // are left out, and filters of closed devices are not written.
    auto device = [&] (const std::string& rawName) {
        const auto name = ExternalVSTModule::CleanName (rawName);
        if (name.empty())
            return;
        out.AppendKeyString ("device : ", "MIDI Device", true);
        out.AppendString ("{\n");
        out.AppendKeyString ("name : ", "\"" + name + "\"", true);
        const int channel = GetDeviceChannel (name);
        if (channel >= 1 && channel <= 16)
            out.AppendKeyInt ("channel : ", channel, true);
        if (GetProgramChange (name))
            out.AppendKeyString ("program change : ", "enabled", true);
        out.AppendString ("}\n");
    };
    if (IsDawInput())
        device (kDawInput);
    for (const auto& name : GetOpenDeviceNames())
        device (name);
}

bool AbstractMIDIInputModule::LoadDeviceBlock (const PatchNode& block)
{
    const auto* nameNode = block.FindChild ("name");
    const auto name = ExternalVSTModule::CleanName (
        nameNode != nullptr && nameNode->ChildCount() == 1 ? nameNode->Child (0)->GetText (true) : "");
    if (name.empty())
        return false;
    // The result is ignored on purpose: a device that is not plugged in still gets its filters
    // below, and the block counts as loaded.
    ParseDeviceChannel (name);
    int ignored = 0;
    // The filters are stored under the name without its channel suffix, the same key
    // ParseDeviceChannel used. An explicit channel entry wins over the suffix: "Keys (3)" with
    // channel 5 ends up on 5.
    const auto bare = SplitDeviceChannel (name, ignored);
    const auto* channelNode = block.FindChild ("channel");
    const int channel = channelNode != nullptr && channelNode->ChildCount() == 1
                            ? PatchNode::IntValueIfFits (*channelNode->Child (0)).value_or (0)
                            : 0;
    if (channel >= 1 && channel <= 16)
        SetDeviceChannel (bare, channel);
    const auto* program = block.FindChild ("program change");
    if (program != nullptr && program->ChildCount() == 1 && program->Child (0)->GetText (true) == "enabled")
        SetProgramChange (bare, true);
    return true;
}
