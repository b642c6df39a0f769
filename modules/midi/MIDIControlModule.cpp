/*
 * Turns controller messages, program changes and arrow keys into patch requests, and keeps the
 * rows of modulation nodes that selectors and learning write. HandleIncomingMidi filters on the
 * MIDI threads and queues what passes; ProcessAudio runs the processor, then drains the step,
 * arrow and program queues into the engine's requests. ObserveFrame moves learned rows to a second
 * queue, which ApplyLearnedRows empties into SetRow. It also publishes the loudest voice under a
 * sequence count, so that KnobValue can read it without a lock.
 */
#include "modules/midi/MIDIControlModule.h"

#include "framework/EngineServices.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/PatchStepRequests.h"
#include "render/KeyState.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace midi_control_module_detail
{
// Wall-clock milliseconds, so a change of the system time moves it forwards or backwards.
std::int64_t SystemClock() noexcept { return juce::Time::currentTimeMillis(); }

constexpr std::int32_t kKeyUp = 65574;
constexpr std::int32_t kKeyDown = 65576;
// SetRow passes one of these two to SetSlotSetting, so a row's slot setting follows the type of
// its node.
constexpr int kCCKind = 2;
constexpr int kOtherKind = 5;
} // namespace midi_control_module_detail

// --- construction ----------------------------------------------------------------------------

MIDIControlModule::MIDIControlModule (ModuleAPI& api, EngineServices& engine, const LoadData& data)
    : DedoridModule (api, 3),
      AbstractMIDIInputModule (api, engine, 3),
      clock (&midi_control_module_detail::SystemClock),
      processor (*this, liveParameters)
{
    patchChangeLabel = api.NewTexture (0);
    deviceTexture = api.NewTexture (0);
    for (int i = 0; i < kSelectorCount; ++i)
    {
        // OnClick, Set and Get work from these two fields. Indexes 0 and 1 are the previous and
        // next CC; row r belongs to selector r + 2.
        selectors[(size_t) i].module = this;
        selectors[(size_t) i].index = i;
        selectorTextures[(size_t) i] = api.NewTexture (0);
    }
    // The defaults are written before the preferences and settings are loaded, so they cannot
    // overwrite a loaded row.
    SetRow (0, MakeCCRow (64, kModeExpression));
    for (int row = 1; row <= 5; ++row)
        SetRow (row, MakeCCRow (row, kModeExpression));
    SetRow (6, MakeNoteRow (ModulationNode::Strike));
    SetRow (7, MakeNoteRow (ModulationNode::Pressure));
    SetRow (8, MakeNoteRow (ModulationNode::Brightness));
    SetRow (9, MakeCCRow (9, kModeExpression));
    LoadPreferences();
    if (data.settings != nullptr)
        Load (data);
}

MIDIControlModule::~MIDIControlModule()
{
    // The inputs go first: their callbacks push into the processor, which is destroyed after
    // this body, before the input part.
    SelectDevices (kNoController);
}

// --- rows ------------------------------------------------------------------------------------

std::string MIDIControlModule::ChoiceLabel (int choice)
{
    switch (choice)
    {
        case 0: return "LEARN CC";
        case 1: return "STRIKE";
        case 2: return "PRESSURE";
        case 3: return "BRIGHTNESS";
        default: break;
    }
    // Choices from 4 up are controllers, offset by 3: choice 4 is CC 001 and choice 67 is CC 064.
    // Choices outside the list get an empty label.
    if (choice < 4 || choice >= kChoiceCount)
        return {};
    char text[16];
    std::snprintf (text, sizeof (text), "CC %03d", choice - 3);
    return text;
}

ModulationNode MIDIControlModule::MakeCCRow (int cc, int mode, float floor, float ceil, float curve) const noexcept
{
    ModulationNode node;
    node.type = ModulationNode::Controller;
    node.levelA = 0.5f;
    node.time1 = 0.25f;
    node.levelB = floor;
    node.time2 = 0.5f;
    node.levelC = ceil;
    node.time3 = 1.0f;
    node.levelD = curve;
    // The history is picked by controller and by mode, so changing either means building a new
    // node rather than editing the old one.
    node.source = processor.History (cc, mode == kModeLatched);
    // RowChoice reads the controller number back from here.
    node.period = cc;
    // Any mode other than latched becomes expression.
    node.mode = mode == kModeLatched ? kModeLatched : kModeExpression;
    return node;
}

ModulationNode MIDIControlModule::MakeLearnRow() noexcept
{
    ModulationNode node;
    // A Scalar node is what RowChoice reports as choice 0, the learn entry.
    node.type = ModulationNode::Scalar;
    node.levelA = 1.0f;
    node.time1 = 0.25f;
    node.levelB = 0.5f;
    node.time2 = 0.5f;
    node.levelC = 1.0f;
    node.time3 = 1.0f;
    node.levelD = 0.15f;
    return node;
}

ModulationNode MIDIControlModule::MakeNoteRow (int type) noexcept
{
    ModulationNode node;
    node.Init ((std::uint32_t) type);
    node.levelB = 0.0f;
    node.levelC = 0.5f;
    node.levelD = 0.0f;
    return node;
}

void MIDIControlModule::SetRow (int row, const ModulationNode& node)
{
    // A row out of range, or a call without stored parameters, changes nothing.
    if (row < 0 || row >= kRowCount || storedParameters == nullptr)
        return;
    (*storedParameters)[row] = node;
    const int kind = node.type == ModulationNode::Controller ? midi_control_module_detail::kCCKind
                                                             : midi_control_module_detail::kOtherKind;
    hostApi->SetSlotSetting (OwnSlot(), row, kind);
    // The selector shows the row's choice, so it has to be refreshed whenever the node changes,
    // also when learning changed it.
    selectors[(size_t) row + 2].Invalidate();
}

const ModulationNode& MIDIControlModule::GetRow (int row) const noexcept
{
    return (*storedParameters)[std::clamp (row, 0, kRowCount - 1)];
}

int MIDIControlModule::RowChoice (int row) const noexcept
{
    const auto& node = GetRow (row);
    switch (node.type)
    {
        case ModulationNode::Strike: return 1;
        case ModulationNode::Pressure: return 2;
        case ModulationNode::Brightness: return 3;
        // The inverse of the offset in Set: controller 64 gives choice 67. The clamp keeps the
        // result within 4 to 130.
        case ModulationNode::Controller: return std::clamp ((int) node.period, 1, 127) + 3;
        default: return 0;
    }
}

void MIDIControlModule::ApplyLearnedRows()
{
    LearnedRow learned;
    // Rows are applied in queue order, so the last entry for a row wins.
    while (rowsToApply.TryPop (learned))
        SetRow (learned.row, learned.node);
}

// --- selectors -------------------------------------------------------------------------------

bool MIDIControlModule::CCSelector::OnClick (const Sprite&, const MouseState&)
{
    // A click only records which selector was hit; the choice itself arrives later through Set.
    module->editorRequest.store (index);
    return true;
}

void MIDIControlModule::CCSelector::Set (int value)
{
    if (value < 0 || value >= kChoiceCount)
        return;
    auto& p = module->processor;
    // These two hold a bare controller number and have no learn or note choice: values 0 to 3 are
    // raised to 4 and become CC 1, and 67 becomes CC 64. Get adds the 3 back.
    if (index < 2)
    {
        (index == 0 ? p.previousCC : p.nextCC).store (std::max (value, 4) - 3);
        Invalidate();
        return;
    }
    const int row = index - 2;
    // Each branch replaces the whole node, so nothing of the old row survives except the latched
    // mode kept below. The note branch passes the choice as the node type and so relies on Strike,
    // Pressure and Brightness being 1, 2 and 3.
    if (value == 0)
        module->SetRow (row, MakeLearnRow());
    else if (value <= 3)
        module->SetRow (row, MakeNoteRow (value)); // 1 STRIKE, 2 PRESSURE, 3 BRIGHTNESS
    else
    {
        const auto& old = module->GetRow (row);
        // Worked out before SetRow overwrites the node that old refers to. A row that was not a
        // controller starts in expression mode; floor, ceil and curve return to their defaults.
        const bool latched = old.type == ModulationNode::Controller && old.mode == kModeLatched;
        module->SetRow (row, module->MakeCCRow (value - 3, latched ? kModeLatched : kModeExpression));
    }
}

int MIDIControlModule::CCSelector::Get()
{
    if (index == 0)
        return module->processor.previousCC.load() + 3;
    if (index == 1)
        return module->processor.nextCC.load() + 3;
    return module->RowChoice (index - 2);
}

// --- MIDI input ------------------------------------------------------------------------------

void MIDIControlModule::HandleIncomingMidi (const std::string& deviceName, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    // Both kinds accepted below are two or three bytes long, so longer messages such as system
    // exclusive stop here before any byte is read.
    if (size < 2 || size > 3)
        return;
    const auto* raw = message.getRawData();
    // The high four bits give the kind and the low four the channel, counted from 1 for the
    // filter: 0xB2 is a controller message on channel 3.
    const int kind = raw[0] & 0xf0;
    if (kind != 0xb0 && kind != 0xc0)
        return; // notes and everything else never pass
    bool receivesPrograms = false;
    if (! LookUpFilter (deviceName, (raw[0] & 0x0f) + 1, receivesPrograms))
        return;
    // The filter can admit a device and channel for controllers and still keep its program changes
    // out.
    if (kind == 0xc0 && ! receivesPrograms)
        return;
    // A controller message needs its number and value, a program change only its number; other
    // lengths are dropped before the copy.
    if ((kind == 0xb0 && size != 3) || (kind == 0xc0 && size != 2))
        return;
    QueuedMidi entry;
    std::copy (raw, raw + size, entry.bytes);
    entry.size = (std::uint8_t) size;
    // Written on the MIDI threads, read on the audio thread: a full queue drops the new
    // message, so the reader's entries are never taken from under it.
    if (! processor.midiQueue.TryPush (entry))
        processor.droppedMidi.fetch_add (1, std::memory_order_relaxed);
}

// --- audio thread ----------------------------------------------------------------------------

DedoridFrame* MIDIControlModule::ProcessAudio (DedoridAudioBlock*, DedoridFrame* frame) noexcept
{
    // Has to run before the queues are drained, so that steps it produces are handled in this same
    // block.
    processor.Process (frame, IsDawInput());
    auto& requests = inputEngine.GetPatchStepRequests();
    StepEntry entry;
    // Only the sign of a step counts. Non-zero entries add up without requesting anything, and a
    // zero entry commits the sum: +1, +1, 0 publishes 1, then 2, then requests 2 and publishes 0.
    // A zero with nothing pending requests nothing. The sum is a member, so it survives from block
    // to block, and both queues below share it.
    auto apply = [&] (const StepEntry& e) {
        if (e.step > 0)
            ++pendingStep;
        else if (e.step < 0)
            --pendingStep;
        else if (pendingStep != 0)
        {
            requests.RequestStep (pendingStep);
            pendingStep = 0;
        }
        requests.PublishPending (pendingStep);
    };
    while (processor.stepQueue.Pop (entry))
        apply (entry);
    while (processor.arrowQueue.TryPop (entry))
        apply (entry);
    ProgramEntry program;
    bool any = false;
    ProgramEntry lastProgram;
    while (processor.programQueue.Pop (program))
    {
        // Of several program changes in one block only the last is requested.
        lastProgram = program;
        any = true;
    }
    if (any)
        requests.RequestProgram (lastProgram.program);
    return frame;
}

void MIDIControlModule::ObserveFrame (const DedoridFrame* frame) noexcept
{
    LearnedRow learned;
    while (processor.learnedQueue.Pop (learned))
        rowsToApply.TryPush (learned); // the GL thread writes the row (see the class note)

    // Relaxed increment then a release fence: the reader that sees an even, unchanged count
    // around its copy saw no part of this write.
    loudestSequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    // With no frame or no voices, this default voice is what readers get, not the one from the
    // block before.
    loudest = DedoridFrame::Voice();
    if (frame == nullptr)
    {
        loudestSequence.fetch_add (1, std::memory_order_release);
        return;
    }
    // Pressures are raised to at least 1 below, so the first voice beats this start value; on a
    // tie the earlier voice stays.
    float best = -1.0f;
    for (int i = 0; i < frame->voiceCount && i < DedoridFrame::kMaxVoices; ++i)
    {
        const auto& voice = frame->voices[i];
        const float pressure = std::max (voice.pressure.Current(), 1.0f);
        if (pressure > best)
        {
            best = pressure;
            loudest = voice;
        }
    }
    // The limit of 127 applies to the published copy only; the voice in the frame keeps its
    // values.
    loudest.strike = std::min (loudest.strike, 127.0f);
    loudest.pressure.values[loudest.pressure.index] = std::min (loudest.pressure.Current(), 127.0f);
    // Release: the copy is complete before the count turns even again.
    loudestSequence.fetch_add (1, std::memory_order_release);
}

bool MIDIControlModule::ReadLoudestVoice (DedoridFrame::Voice& out) const noexcept
{
    // The number of attempts is bounded so that a reader never waits on the audio thread. After a
    // false result, out may hold a mixture of two writes and must not be used.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        // Acquire: pairs with the writer's final release, so the copy below sees its write.
        const auto before = loudestSequence.load (std::memory_order_acquire);
        // An odd count means that a write is in progress.
        if ((before & 1u) != 0)
            continue;
        std::memcpy (static_cast<void*> (&out), &loudest, sizeof (out));
        // Acquire fence: the copy's reads happen before the count is read again.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (loudestSequence.load (std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

float MIDIControlModule::KnobValue (int row) const noexcept
{
    const auto& node = GetRow (row);
    // A learn row has no value to show and falls to the default, 0.
    switch (node.type)
    {
        case ModulationNode::Controller: return node.Evaluate (hostApi->GetTime());
        case ModulationNode::Strike:
        case ModulationNode::Pressure:
        case ModulationNode::Brightness:
        {
            DedoridFrame::Voice voice;
            // A failed read and a voice that has not yet sounded both show as 0.
            if (! ReadLoudestVoice (voice) || voice.age <= 0)
                return 0.0f;
            return node.EvaluateForVoice (&voice, (float) sampleRate, hostApi->GetTime());
        }
        default: return 0.0f;
    }
}

void MIDIControlModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // Anything that is not one of the rows goes to the base class.
    if (texture == nullptr || index < 0 || index >= kRowCount)
    {
        DedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    texture->Clear();
    texture->Knob (KnobValue (index), hovered, GetStyle(), nullptr, nullptr, 0);
}

void MIDIControlModule::Prepare (std::uint8_t, int rate, int)
{
    // A rate of 0 or less keeps the previous one, which KnobValue passes on to the evaluation.
    if (rate > 0)
        sampleRate = rate;
}

bool MIDIControlModule::Stop()
{
    ReleaseDeviceListConnection();
    return DedoridModule::Stop();
}

// --- keys ------------------------------------------------------------------------------------

void MIDIControlModule::HandleKeys (bool allowed, bool upHeld, bool downHeld, const KeyState& keys)
{
    using namespace midi_control_module_detail;
    if (allowed)
    {
        const bool held = upHeld || downHeld;
        // Up wins when both keys are held.
        const int step = upHeld ? -1 : 1;
        const auto now = Now();
        bool pressed = false;
        // A key event that something else consumed does not count, so a hold that began in a text
        // field queues no step below.
        for (const auto& key : keys)
            pressed = pressed || (key.consumed == 0 && (key.keyCode == kKeyUp || key.keyCode == kKeyDown));
        auto& last = processor.lastStepTime;
        // The arrow-key queue is written here and read on the audio thread: a full queue drops
        // the new entry.
        if (held && arrowState <= 0.5f)
        {
            // A step needs a fresh press, not just a held key. Without one the hold is still noted
            // in arrowState, and the release later queues its zero.
            if (pressed)
            {
                processor.arrowQueue.TryPush ({ step, now });
                last.store (now);
            }
        }
        else if (! held && arrowState > 0.5f)
        {
            // The zero makes ProcessAudio commit the steps gathered during the hold.
            processor.arrowQueue.TryPush ({ 0, now });
            last.store (0);
        }
        else if (held && now - last.load() > 1000 && now - last.load() < 2000)
        {
            // Repeats a held key: after a step at 5000 ms the next comes at the first frame past
            // 6000. The upper limit stops a hold that queued no step from repeating, because a
            // time of 0 left by the last release lies far more than 2000 ms back.
            processor.arrowQueue.TryPush ({ step, now });
            last.store (now);
        }
        // Updated only while keys are allowed, so a release that happens in between is noticed at
        // the next allowed call.
        arrowState = held ? 1.0f : 0.0f;
    }
    // A press another panel took in this frame (a text field) is not a toggle.
    for (const auto& key : keys)
        if (key.consumed == 0 && key.keyCode >= '1' && key.keyCode <= '9')
            processor.toggleRequest.store (key.keyCode - '0');
}
