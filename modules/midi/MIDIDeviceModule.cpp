/*
 * Turns the notes and control changes of the opened MIDI inputs into voices merged into the
 * passing frame, and into controller histories that the CC rows read. HandleIncomingMidi queues
 * raw messages on the input threads; Process has the processor drain them once per block and then
 * merges its voices with the incoming ones. A learned row travels from TakeMidi through
 * ObserveFrame into a second queue, which Render empties into the stored block. Inputs are opened
 * and closed under the device lock, and closing them only raises a flag, on which the audio thread
 * ends the held notes.
 */
#include "modules/midi/MIDIDeviceModule.h"
#include "modules/midi/RowKeys.h"

#include "framework/IncomingNotes.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SelectorPopup.h"
#include "modules/midi/ExternalVSTModule.h"
#include "modules/midi/MIDIControlModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace midi_device_module_detail
{
constexpr const char* kFamilyWords[] = { "Tonvexa", "Quellor", "Serinth", "Cordaro", "Plenwire" };
constexpr int kCCKind = 2;

std::string Lower (const std::string& text)
{
    std::string out (text);
    // The cast is needed because tolower is undefined for negative char values, which the bytes of
    // a non-ASCII device name can be.
    for (auto& c : out)
        c = (char) std::tolower ((unsigned char) c);
    return out;
}

int IntChild (const PatchNode& block, const char* key, int fallback)
{
    // A malformed value answers the fallback just as a missing key does, so a "latch" with two
    // values reads as 0, not latched.
    const auto* child = block.FindChild (key);
    if (child == nullptr || child->ChildCount() != 1)
        return fallback;
    return PatchNode::IntValueIfFits (*child->Child (0)).value_or (fallback);
}
} // namespace midi_device_module_detail

// --- processor -------------------------------------------------------------------------------

MIDIDeviceModule::Processor::Processor (MIDIDeviceModule& owner, const ParameterBlock* live) noexcept
    : module (owner), liveBlock (live)
{
    // The array starts as zeros, and EndNote takes an id of 0 or more for a held note, so the map
    // has to be set to -1 before the first message.
    noteIds.fill (-1);
}

// MakeCCRow stores this pointer as a node's source. It stays valid for the processor's lifetime,
// since TakeMidi shifts the values in place and does not move the tables.
const float* MIDIDeviceModule::Processor::History (int controller, bool latchedTable) const noexcept
{
    const auto c = (size_t) std::clamp (controller, 0, 127);
    return latchedTable ? latched[c] : cc[c];
}

// Goes from the key to its note id and from the id to the voice. The map holds ids and not voice
// indexes, because a removal can change the index of another voice. A key without a held note is
// left alone, so a stray note-off does nothing.
void MIDIDeviceModule::Processor::EndNote (int key) noexcept
{
    const int id = noteIds[(size_t) key];
    if (id < 0)
        return;
    for (int i = 0; i < voices.voiceCount; ++i)
        if (voices.voices[i].nid == id)
        {
            voices.RemoveVoiceAt (i);
            break;
        }
    // Cleared even when no voice had the id, so the key counts as released either way.
    noteIds[(size_t) key] = -1;
}

const DedoridFrame& MIDIDeviceModule::Processor::TakeMidi() noexcept
{
    // Acquire: pairs with the closing thread's release, after which no message of the closed
    // inputs is pushed any more.
    if (allNotesOff.exchange (false, std::memory_order_acquire))
    {
        // Taking the last voice each time empties the frame without depending on how a removal
        // reorders the rest. The flag is handled before the queue is drained, so notes still
        // waiting in the queue start after it.
        while (voices.voiceCount > 0)
            voices.RemoveVoiceAt (voices.voiceCount - 1);
        noteIds.fill (-1);
    }

    // The newest history values are the starting point, so a controller without a message in this
    // block keeps its position.
    for (int c = 0; c < 128; ++c)
        values[c] = cc[c][kHistory - 1];
    int last = 0;

    QueuedMidi message;
    while (midiQueue.TryPop (message))
    {
        if (message.size != 3)
            continue;
        // Dropping the low four bits merges all channels: 0x93 is handled as 0x90. A note-on with
        // velocity 0 fails the second test below and ends the note in the last one, as MIDI
        // defines it.
        const int kind = message.bytes[0] & 0xf0;
        const int data1 = message.bytes[1] & 0x7f;
        const int data2 = message.bytes[2] & 0x7f;
        if (kind == 0xb0)
        {
            // Controller 0 is passed over because 0 means "none moved" in last and "LEARN CC"
            // among the choices.
            if (data1 >= 1)
            {
                values[data1] = std::clamp ((float) data2 / 127.0f, 0.0f, 1.0f);
                last = data1;
            }
        }
        else if (kind == 0x90 && data2 > 0)
        {
            // A key struck again ends its old voice first. The map has one id per key, so the old
            // voice could not be found by its note-off later. It also frees a voice before the
            // limit is tested.
            EndNote (data1);
            const int id = TakeNoteId(); // taken also by a note that is then ignored
            // Keys 0 and 1 and a ninth simultaneous note get no voice. Their map entry stays -1,
            // so the matching note-off is ignored.
            if (data1 < 2 || voices.voiceCount >= kMaxDeviceVoices)
                continue;
            auto& voice = voices.voices[voices.voiceCount++];
            voice.Start (id, data1, (float) data1, (float) data2, 0.5f, 0, -1);
            voice.inputPitch = 0.0f;
            voice.age = 0; // the push below makes it 1
            // Stored only once the voice exists; this is the link by which the note-off finds it.
            noteIds[(size_t) data1] = id;
        }
        else if (kind == 0x80 || kind == 0x90)
            EndNote (data1);
    }

    // Each held voice gets one set of values per block, including those started just above. Pitch
    // and brightness repeat their current values, and pressure is kept at 1 or more.
    for (int i = 0; i < voices.voiceCount; ++i)
    {
        auto& voice = voices.voices[i];
        voice.PushValues (voice.inputPitch, voice.pitch.Current(), std::max (voice.pressure.Current(), 1.0f),
                          voice.brightness.Current());
    }

    // All tables move by one step per block whether or not a message came, so an index in a
    // history is an age in blocks.
    for (int c = 0; c < 128; ++c)
    {
        std::memmove (cc[c], cc[c] + 1, sizeof (float) * (kHistory - 1));
        cc[c][kHistory - 1] = values[c];
    }
    // Needs the plain histories already shifted, since a press is this block above 0.5 with the
    // one before at or below it. A controller going from 63 to 64 (0.496 to 0.504) flips the
    // latch; holding it or letting go keeps the latch.
    for (int c = 0; c < 128; ++c)
    {
        const float previous = latched[c][kHistory - 1];
        std::memmove (latched[c], latched[c] + 1, sizeof (float) * (kHistory - 1));
        const bool pressed = cc[c][kHistory - 1] > 0.5f && cc[c][kHistory - 2] <= 0.5f;
        latched[c][kHistory - 1] = pressed ? (previous > 0.5f ? 0.0f : 1.0f) : previous;
    }

    // The last controller moved goes to the first row that is not a CC row, at most one row per
    // block. The live block is not changed here, so until the GL thread has stored the row,
    // further movement can queue the same row again.
    if (last > 0 && liveBlock != nullptr)
        for (int row = 0; row < kRowCount; ++row)
            if ((*liveBlock)[row].type != ModulationNode::Controller)
            {
                const LearnedRow entry { row, module.MakeCCRow (last, kModeExpression) };
                // Written and read on this thread: a full queue makes room by dropping its
                // oldest entry.
                if (! learned.TryPush (entry))
                {
                    LearnedRow dropped;
                    learned.TryPop (dropped);
                    learned.TryPush (entry);
                }
                break;
            }
    // The answer refers to the processor's own frame and is overwritten by the next call.
    return voices;
}

// --- construction ----------------------------------------------------------------------------

MIDIDeviceModule::MIDIDeviceModule (ModuleAPI& api, const LoadData& data, EngineServices&)
    : DedoridModule (api, 3), processor (*this, liveParameters)
{
    updated.reserve ((size_t) DedoridFrame::kMaxVoices * 4);
    deviceSelector.module = this;
    deviceTexture = api.NewTexture (0);
    for (int r = 0; r < kShownRows; ++r)
    {
        // The selectors use their module pointer without a test, so the links are set before the
        // rows and the device list touch them.
        ccSelectors[(size_t) r].module = this;
        ccSelectors[(size_t) r].row = r;
    }
    for (auto& texture : rowTextures)
        texture = api.NewTexture (0);
    // Row 0 cannot follow its own index as the rows below do, because 0 is not a controller a row
    // can have; it gets 64.
    SetRow (0, MakeCCRow (64, kModeExpression));
    for (int row = 1; row < kRowCount; ++row)
        SetRow (row, MakeCCRow (row, kModeExpression));
    ListDevices();

    // Reopening closes the inputs first, so held notes end whenever the system's list changes
    // under "Any MIDI Controller". With a single named device only the list is renewed, and the
    // open inputs stay as they are.
    listWatch.Connect ([this] {
        // A chosen "Any MIDI Controller" follows what is plugged in now.
        if (GetDeviceName() == kAnyController)
            OpenDevice();
        ListDevices();
    });

    // Comes last, so that the patch's rows and device replace the defaults set above.
    if (data.settings != nullptr)
        Load (data);
}

MIDIDeviceModule::~MIDIDeviceModule()
{
    // Detached first, so that no list change or posted device choice can open an input again after
    // the inputs are cleared.
    listWatch.Detach();
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    openInputs.clear(); // each port's destructor waits for a callback in progress
}

// --- devices ---------------------------------------------------------------------------------

bool MIDIDeviceModule::IsFamilyName (const std::string& name)
{
    const auto lower = midi_device_module_detail::Lower (name);
    // rfind with start position 0 can only match at the beginning, which makes this a prefix test
    // without a search through the rest of the name.
    for (const char* word : midi_device_module_detail::kFamilyWords)
        if (lower.rfind (midi_device_module_detail::Lower (word), 0) == 0)
            return true;
    return false;
}

bool MIDIDeviceModule::ContainsFamilyWord (const std::string& name)
{
    const auto lower = midi_device_module_detail::Lower (name);
    for (const char* word : midi_device_module_detail::kFamilyWords)
        if (lower.find (midi_device_module_detail::Lower (word)) != std::string::npos)
            return true;
    return false;
}

void MIDIDeviceModule::ListDevices()
{
    // The list is built without the lock and moved in at the end, so a caller waiting for the
    // device name is not held up by the query of the system. Two accepted inputs give four
    // entries: index 0 is no controller, index 3 any controller.
    std::vector<std::string> list { kNoController };
    for (const auto& input : MidiInputBackend::Get().ListInputs())
        if (! IsFamilyName (input.name))
            list.push_back (input.name);
    list.push_back (kAnyController);
    {
        const std::lock_guard<std::recursive_mutex> guard (deviceLock);
        devices = std::move (list);
    }
    deviceSelector.Invalidate();
}

void MIDIDeviceModule::OpenDevice()
{
    // The lock is recursive because ChooseDevice already holds it when it calls here.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    const bool hadInputs = ! openInputs.empty();
    openInputs.clear(); // no callback of these runs after this
    // Notes of the closed inputs would never see their note-offs: the audio thread ends them.
    if (hadInputs)
        processor.allNotesOff.store (true, std::memory_order_release);
    // An empty name, as before any choice, opens nothing, just like "No MIDI Controller".
    if (deviceName != kNoController && ! deviceName.empty())
    {
        const bool any = deviceName == kAnyController;
        for (const auto& input : MidiInputBackend::Get().ListInputs())
        {
            // "Any" leaves out names that begin with a family word; a named choice leaves out
            // names with such a word anywhere. If two inputs share the chosen name, both are
            // opened.
            if (any ? IsFamilyName (input.name) : (ContainsFamilyWord (input.name) || input.name != deviceName))
                continue;
            OpenInput (input);
        }
    }
    deviceSelector.Invalidate();
}

void MIDIDeviceModule::OpenInput (const MidiPortInfo& input)
{
    auto port = MidiInputBackend::Get().Open (input.identifier, *this);
    // A port that did not open, or has no name, is dropped here before it is started.
    if (port == nullptr || port->GetName().empty())
        return;
    hostApi->Log ("Opening MIDI controller: " + port->GetName(), true);
    openInputs.push_back (std::move (port));
    // Started only once the list owns it, so OpenDevice and the destructor can close a port that
    // is already delivering. The local pointer is empty after the move, hence back().
    openInputs.back()->Start();
}

void MIDIDeviceModule::ChooseDevice (const std::string& name)
{
    // Held across both steps, so another thread cannot see the new name while the old inputs are
    // still open.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    deviceName = name;
    OpenDevice();
}

std::string MIDIDeviceModule::GetDeviceName() const
{
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    return deviceName;
}

std::vector<std::string> MIDIDeviceModule::GetDeviceList() const
{
    // Answers a copy, so callers can walk the list without the lock while ListDevices replaces it.
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    return devices;
}

int MIDIDeviceModule::CountOpenInputs() const
{
    const std::lock_guard<std::recursive_mutex> guard (deviceLock);
    return (int) openInputs.size();
}

void MIDIDeviceModule::PostToMessageThread (std::function<void (MIDIDeviceModule&)> work)
{
    listWatch.Post ([this, work = std::move (work)] { work (*this); });
}

void MIDIDeviceModule::HandleIncomingMidi (const std::string&, const juce::MidiMessage& message)
{
    // This test comes first, as raw[0] may be read only when there are bytes. It already drops the
    // two-byte program changes and channel pressure.
    if (message.getRawDataSize() != 3)
        return;
    const auto* raw = message.getRawData();
    const int kind = raw[0] & 0xf0;
    if (kind != 0xb0 && kind != 0x80 && kind != 0x90)
        return; // pitch bend, pressure, programs, system and clock messages are dropped
    QueuedMidi entry;
    std::copy (raw, raw + 3, entry.bytes);
    // TakeMidi skips entries of another size, so a message left at the default 0 would be lost.
    entry.size = 3;
    // Several inputs may push at once; a full queue drops the new message, so the audio
    // thread's entries are never taken from under it.
    if (! processor.midiQueue.TryPush (entry))
        processor.droppedMidi.fetch_add (1, std::memory_order_relaxed);
}

// --- selectors -------------------------------------------------------------------------------

int MIDIDeviceModule::DeviceSelector::GetCount()
{
    return (int) module->GetDeviceList().size();
}

std::string MIDIDeviceModule::DeviceSelector::GetItemText (int index)
{
    const auto list = module->GetDeviceList();
    // The list may have become shorter since the caller asked for the count, so the index is
    // tested against a fresh copy.
    return index >= 0 && index < (int) list.size() ? list[(size_t) index] : std::string();
}

void MIDIDeviceModule::DeviceSelector::Set (int value)
{
    // The name is posted and not the index, because the list can change before the work runs.
    const auto list = module->GetDeviceList();
    if (value < 0 || value >= (int) list.size())
        return;
    // Opening runs on the message thread; the selector re-reads its choice when it is done.
    module->PostToMessageThread ([name = list[(size_t) value]] (MIDIDeviceModule& m) { m.ChooseDevice (name); });
}

int MIDIDeviceModule::DeviceSelector::Get()
{
    const auto list = module->GetDeviceList();
    const auto name = module->GetDeviceName();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == name)
            return (int) i;
    // A chosen device that is not in the list shows as entry 0, although its name is kept and
    // saved.
    return 0;
}

bool MIDIDeviceModule::CCSelector::OnClick (const Sprite&, const MouseState&)
{
    // Only notes the row; Render picks it up, where the RenderLoop that the popup needs is at
    // hand.
    module->popupRow.store (row);
    return true;
}

void MIDIDeviceModule::CCSelector::Set (int value)
{
    if (value >= 1 && value <= 127)
    {
        const auto& old = module->GetRow (row);
        // Read before SetRow, because old refers to the stored row that is about to be
        // overwritten. A latched row stays latched when its controller changes; a learn row
        // becomes a plain one.
        const bool latched = old.type == ModulationNode::Controller && old.mode == kModeLatched;
        module->SetRow (row, module->MakeCCRow (value, latched ? kModeLatched : kModeExpression));
    }
    else
        module->SetRow (row, MakeLearnRow());
}

int MIDIDeviceModule::CCSelector::Get()
{
    return module->RowController (row);
}

// --- rows ------------------------------------------------------------------------------------

std::string MIDIDeviceModule::ChoiceLabel (int choice)
{
    if (choice == 0)
        return "LEARN CC";
    // Also bounds the text: "CC 127" is the longest kind of label and fits the buffer easily.
    if (choice < 0 || choice > 127)
        return {};
    char text[16];
    std::snprintf (text, sizeof (text), "CC %03d", choice);
    return text;
}

ModulationNode MIDIDeviceModule::MakeCCRow (int cc, int mode) const noexcept
{
    // The numeric fields a new scalar node gets, floor 0, ceil 0.5, curve 0.
    ModulationNode node;
    node.type = ModulationNode::Controller;
    node.levelA = 0.5f;
    node.time1 = 0.25f;
    node.levelB = 0.0f;
    node.time2 = 0.5f;
    node.levelC = 0.5f;
    node.time3 = 1.0f;
    node.levelD = 0.0f;
    // Points into this module's history tables, so the node must not outlive the module. The mode
    // decides between the plain and the latched table at this moment; changing only the mode of a
    // finished node would leave the source behind.
    node.source = processor.History (cc, mode == kModeLatched);
    // The controller number travels in period, where RowController and Save find it again.
    node.period = cc;
    node.mode = mode == kModeLatched ? kModeLatched : kModeExpression;
    return node;
}

ModulationNode MIDIDeviceModule::MakeLearnRow() noexcept
{
    // The learn row of "MIDI Control": a fresh parameter node as the player makes it.
    return MIDIControlModule::MakeLearnRow();
}

void MIDIDeviceModule::SetRow (int row, const ModulationNode& node)
{
    // Writing to a row outside 0..9, or without a stored block, is silently ignored.
    if (row < 0 || row >= kRowCount || storedParameters == nullptr)
        return;
    (*storedParameters)[row] = node;
    hostApi->SetSlotSetting (OwnSlot(), row, midi_device_module_detail::kCCKind);
    // Rows 3..9 have no selector, so the test also guards the array index.
    if (row < kShownRows)
        ccSelectors[(size_t) row].Invalidate();
}

const ModulationNode& MIDIDeviceModule::GetRow (int row) const noexcept
{
    return (*storedParameters)[std::clamp (row, 0, kRowCount - 1)];
}

int MIDIDeviceModule::RowController (int row) const noexcept
{
    const auto& node = GetRow (row);
    // The clamp to 1..127 leaves 0 free to mean that the row follows no controller.
    return node.type == ModulationNode::Controller ? std::clamp ((int) node.period, 1, 127) : 0;
}

void MIDIDeviceModule::ApplyLearnedRows()
{
    // Rows are applied in the order they were learned, so of two entries for one row the later
    // stays.
    LearnedRow learned;
    while (rowsToApply.TryPop (learned))
        SetRow (learned.row, learned.node);
}

// --- audio thread ----------------------------------------------------------------------------

DedoridFrame* MIDIDeviceModule::Process (DedoridFrame* incoming) noexcept
{
    // Without a frame there is nothing to merge into; queued messages wait for the next block that
    // has one.
    if (incoming == nullptr)
        return incoming;
    processor.voices.blockMs = incoming->blockMs;
    const auto& deviceVoices = processor.TakeMidi();
    DedoridFrame::CopyEvents (output, *incoming);
    output.blockMs = incoming->blockMs;
    // Clearing keeps the reserved capacity, so the ids collected below need no allocation on the
    // audio thread.
    updated.clear();
    MidiNotesToFrame (output, *incoming, updated);
    MidiNotesToFrame (output, deviceVoices, updated);
    // Must follow both merges: updated then holds the ids of the incoming and the device voices,
    // and a voice in neither has ended. Called between them, it would cut the device's notes.
    output.RemoveVoicesNotIn (updated);
    return &output;
}

void MIDIDeviceModule::ObserveFrame (const DedoridFrame*) noexcept
{
    // The GL thread writes the rows (see the class note); a full queue drops the new row.
    LearnedRow learned;
    while (processor.learned.TryPop (learned))
        rowsToApply.TryPush (learned);
}

// --- settings --------------------------------------------------------------------------------

bool MIDIDeviceModule::Save (ByteBuffer& out)
{
    const auto name = GetDeviceName();
    if (! name.empty())
        // Quotes and line breaks cannot stand in a quoted value: they are left out.
        out.AppendKeyString ("device : ", "\"" + ExternalVSTModule::CleanName (name) + "\"", true);
    // Rows 3..9 are not written, so changes to them do not survive a reload; they come back with
    // their default controllers.
    for (int row = 0; row < kShownRows; ++row)
    {
        const auto& node = GetRow (row);
        if (node.type != ModulationNode::Controller)
            continue; // learn rows are not saved
        out.AppendKeyString (("cc" + std::to_string (row + 1) + " : ").c_str(), "Modulation", true);
        out.AppendString ("{\n");
        out.AppendKeyInt ("cc : ", RowController (row), true);
        // Written only when set, because LoadRows takes a missing "latch" as 0.
        if (node.mode == kModeLatched)
            out.AppendKeyInt ("latch : ", 2, true);
        out.AppendString ("}\n");
    }
    return true;
}

void MIDIDeviceModule::LoadRows (const PatchNode& settings)
{
    using namespace midi_device_module_detail;
    // Counts the "Modulation" entries only, so a "device" entry in front does not shift the rows
    // placed by position.
    int taken = 0;
    for (int i = 0; i < settings.ChildCount() && taken < kRowCount; ++i)
    {
        const auto& entry = *settings.Child (i);
        if (entry.name == "device")
        {
            if (entry.ChildCount() != 1)
                continue;
            auto text = entry.Child (0)->GetText (false);
            // The size test keeps a lone quote from passing as both the opening and the closing
            // one. A value of six characters with its quotes gives a name of four.
            if (text.size() < 2 || text.front() != '"' || text.back() != '"')
                continue; // an unquoted value is not a device name
            ChooseDevice (text.substr (1, text.size() - 2));
            continue;
        }
        if (entry.value != "Modulation")
            continue;
        // Learn rows are not saved, so a row is placed by the number in its key; only a key
        // without one falls back to the entry's position.
        const int keyed = RowFromKey (entry.name, MIDIDeviceModule::kRowCount);
        const int row = keyed >= 0 ? keyed : taken;
        // Raised before the controller is checked, so an entry that is skipped as invalid still
        // uses up its position.
        ++taken;
        // The zero-based row is the fallback, which matches the constructor's defaults for rows
        // 1..9; row 0 falls back to 0 and is skipped, keeping its default.
        const int cc = IntChild (entry, "cc", row);
        if (cc < 1 || cc > 127)
            continue;
        const bool latch = IntChild (entry, "latch", 0) == 2;
        SetRow (row, MakeCCRow (cc, latch ? kModeLatched : kModeExpression));
    }
    deviceSelector.Invalidate();
    for (auto& selector : ccSelectors)
        selector.Invalidate();
}

bool MIDIDeviceModule::Load (const LoadData& data)
{
    // A missing settings node is not a failure: the default rows stand.
    if (data.settings != nullptr)
        LoadRows (*data.settings);
    return true;
}

// --- panel -----------------------------------------------------------------------------------

PanelLayout& MIDIDeviceModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    // Set after the base has filled the layout, which would otherwise overwrite the width.
    out.width = 1.5f; // kind byte 255 as the base leaves it
    return out;
}

void MIDIDeviceModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || index < 0 || index >= kRowCount)
    {
        DedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    const auto& node = GetRow (index);
    texture->Clear();
    // A learn row has no controller to evaluate, so its knob is drawn at 0.
    texture->Knob (node.type == ModulationNode::Controller ? node.Evaluate (hostApi->GetTime()) : 0.0f, hovered,
                   GetStyle(), nullptr, nullptr, 0);
}

void MIDIDeviceModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, keys, loop);
    // Done before the selectors and knobs are drawn, so a learned row shows in this same frame.
    ApplyLearnedRows();
    const auto& style = GetStyle();

    // The list follows the system while the pointer is over the selector.
    const auto selectorSprite = panel.Sub (0.0f, 0.165f, 1.0f, 0.11f);
    if (mouse.IsOver (selectorSprite))
    {
        const int length = (int) GetDeviceList().size();
        if (length != deviceSelector.seenLength)
        {
            deviceSelector.seenLength = length;
            deviceSelector.Invalidate();
        }
    }
    deviceSelector.Draw (*hostApi, selectorSprite, deviceTexture, mouse, style);

    for (int r = 0; r < kShownRows; ++r)
    {
        // The three bands start at 0.33, 0.55 and 0.77 of the panel height and end at 0.99, below
        // the device selector, which ends at 0.275.
        const auto band = panel.Sub (0.0f, 0.33f + 0.22f * (float) r, 1.0f, 0.22f);
        ccSelectors[(size_t) r].Draw (*hostApi, band.Sub (0.25f, 0.75f, 0.5f, 0.25f), rowTextures[(size_t) r], mouse,
                                      style);
        if (GetRow (r).type != ModulationNode::Controller)
            continue;
        const auto knob = band.Sub (0.0f, 0.16f, 1.0f, 0.58f).FitAspect (1.0f);
        if (r < kKnobCount && knobTextures[r] != nullptr)
        {
            // A knob's texture is drawn again only when its value moved (drawing costs a raster).
            const float value = GetRow (r).Evaluate (hostApi->GetTime());
            // The remembered values start at 0, so a knob that rests at 0 would never be drawn
            // without the test for an empty texture.
            if (knobTextures[r]->IsEmpty() || std::fabs (value - drawnValues[(size_t) r]) > 1e-4f)
            {
                DrawKnob (r, knobTextures[r], false);
                drawnValues[(size_t) r] = value;
            }
            hostApi->DrawSprite (knob, knobTextures[r], 0.0f, 0.0f);
        }
        hostApi->AddParameterSpot (0, r, knob);
    }

    // The exchange takes the request and clears it in one step, so one click opens the list once
    // and a click arriving meanwhile is not lost.
    const int popup = popupRow.exchange (-1);
    if (popup >= 0 && popup < kShownRows)
        OpenSelectorPopup (loop, *hostApi, ccSelectors[(size_t) popup], false);
}
