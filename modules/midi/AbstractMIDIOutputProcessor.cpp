// The real-time converter of the MIDI output modules: settings, set-up messages, the legacy
// semitone frame and the call into FrameToMidi. Audio thread only, apart from construction.

#include "modules/midi/AbstractMIDIOutputModule.h"

#include "framework/EngineServices.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ParameterBlock.h"

#include <algorithm>
#include <cmath>

namespace abstract_midi_output_processor_detail
{
void Controller (juce::MidiBuffer& midi, int channel, int number, int value) noexcept
{
    const juce::uint8 bytes[3] { (juce::uint8) (0xb0 | ((channel - 1) & 0x0f)), (juce::uint8) (number & 0x7f),
                                 (juce::uint8) (value & 0x7f) };
    midi.addEvent (bytes, 3, 0);
}

// Controllers 100, 101 and 6 on one channel: a registered parameter and its value, in the order
// of the zone-layout messages.
void Triple (juce::MidiBuffer& midi, int channel, int lsb, int msb, int value) noexcept
{
    Controller (midi, channel, 100, lsb);
    Controller (midi, channel, 101, msb);
    Controller (midi, channel, 6, value);
}

// The key of a pitch: nearest integer, halves away from zero.
int KeyOf (float pitch) noexcept
{
    const float r = std::round (pitch);
    if (! (r > -1000.0f && r < 1000.0f))
        return -1;
    return (int) r;
}

bool CanStart (const DedoridFrame& legacy, int key, float strike, int string) noexcept
{
    return key >= 2 && key <= 127 && strike > 0.0f && strike <= 10000.0f && string >= -1 && string <= 5
           && legacy.voiceCount <= 7;
}

// Starts a voice at the end of the legacy frame with age 0 (the update that follows makes it 1).
void StartLegacyVoice (DedoridFrame& legacy, int id, int key, float strike, const DedoridFrame::Voice& input) noexcept
{
    auto& voice = legacy.voices[legacy.voiceCount++];
    voice.Start (id, key, (float) key, strike, 0.5f, input.legato, input.string);
    voice.age = 0;
}
} // namespace abstract_midi_output_processor_detail

AbstractMIDIOutputModule::AbstractProcessor::AbstractProcessor (ParameterBlock* live) : parameters (live)
{
    midi.ensureSize (kMidiReserveBytes);
}

DedoridFrame* AbstractMIDIOutputModule::AbstractProcessor::TakeFrame (const DedoridFrame* frame) noexcept
{
    if (frame != nullptr && frame != &inputFrame)
        inputFrame = *frame; // the frame's event list has room reserved: no allocation
    return &inputFrame;
}

void AbstractMIDIOutputModule::AbstractProcessor::PickControllers (int numbers[4],
                                                                   const ModulationNode* nodes[4]) const noexcept
{
    int n = 0;
    for (int i = 0; i < kWidgetCount && n < 4; ++i)
    {
        const int mapping = widgetMappings[i].load (std::memory_order_relaxed);
        if (mapping >= -127 && mapping <= -1)
        {
            numbers[n] = -mapping;
            nodes[n] = parameters != nullptr ? &(*parameters)[kFirstWidgetParameter + i] : nullptr;
            ++n;
        }
    }
    for (; n < 4; ++n)
    {
        numbers[n] = 0;
        nodes[n] = nullptr;
    }
}

void AbstractMIDIOutputModule::AbstractProcessor::EndAllNotes() noexcept
{
    inputFrame.voiceCount = 0;
    legacyIds.Clear();
    legacyFrame.voiceCount = 0;
}

void AbstractMIDIOutputModule::AbstractProcessor::WriteSetup (int range, bool mpeNow) noexcept
{
    using namespace abstract_midi_output_processor_detail;
    for (int channel = 1; channel <= 16; ++channel)
        Controller (midi, channel, 120, 0);
    for (int channel = 1; channel <= 16; ++channel)
        Controller (midi, channel, 121, 0);
    // Both MPE zones cleared first, whatever the format.
    Triple (midi, 1, 6, 0, 0);
    Triple (midi, 16, 6, 0, 0);
    if (mpeNow)
    {
        Triple (midi, 1, 6, 0, 8);     // lower zone with 8 member channels
        Triple (midi, 2, 0, 0, range); // per-note bend range
        Triple (midi, 1, 0, 0, 2);     // master bend range
        return;
    }
    // Pitch-bend sensitivity on channel 1, then the null parameter.
    Controller (midi, 1, 101, 0);
    Controller (midi, 1, 100, 0);
    Controller (midi, 1, 6, range);
    Controller (midi, 1, 38, 0);
    Controller (midi, 1, 101, 127);
    Controller (midi, 1, 100, 127);
}

DedoridFrame* AbstractMIDIOutputModule::AbstractProcessor::ConvertFrame (DedoridAudioBlock* block,
                                                                         const TransportState* transport) noexcept
{
    // The beat position at which the nodes are evaluated (the engine's modulation clock).
    const float beat = transport != nullptr ? (float) transport->clampedBeatClock.load (std::memory_order_relaxed) : 0.0f;

    // 1. Settings, read once for the block.
    const bool mpeNow = mpe.load() != 0;
    const bool multiNow = multiChannel.load() != 0;
    const bool legacy = ! mpeNow && ! multiNow;
    int channel = 0;
    if (legacy)
    {
        const float v = parameters != nullptr ? (*parameters)[1].EvaluateAt (beat) : 0.0f;
        channel = std::clamp ((int) std::floor (15.0f * v + 0.5f) + 1, 1, 16);
    }
    const int range = std::clamp (bendRange.load(), 0, 48);
    const int pressure = pressureMode.load();

    // 2. The enable parameter at exactly 0 ends every note.
    if (parameters != nullptr && (*parameters)[0].EvaluateAt (beat) == 0.0f)
        EndAllNotes();

    // 3. A change of format, channel or bend range ends every note and sends the set-up again.
    if ((mpeNow ? 1 : 0) != previousMpe || (multiNow ? 1 : 0) != previousMultiChannel || channel != previousChannel
        || range != previousBendRange)
    {
        EndAllNotes();
        previousMpe = mpeNow ? 1 : 0;
        previousMultiChannel = multiNow ? 1 : 0;
        previousChannel = channel;
        previousBendRange = range;
        setupPending.store (1);
    }

    // 4. Controllers of the widgets.
    int numbers[4];
    const ModulationNode* nodes[4];
    PickControllers (numbers, nodes);

    // 5, 6. This block's MIDI starts with the set-up when one is pending. Taking the flag before
    // writing keeps a request made meanwhile for the next block.
    midi.clear();
    if (setupPending.exchange (0) != 0)
        WriteSetup (range, mpeNow);

    // 7. Conversion.
    DedoridFrame* converted = &inputFrame;
    if (legacy)
    {
        BuildLegacyFrame (inputFrame, legacyFrame, range, legacyIds);
        converted = &legacyFrame;
    }
    const ModulationNode* node[5] {};
    if (parameters != nullptr)
        for (int i = 0; i < 5; ++i)
            node[i] = &(*parameters)[2 + i];
    const int samples = block != nullptr ? block->sampleCount : 128;
    FrameToMidi (*converted, previousFrame, noteMap, range, 12, pressure, midi, mpeNow, legacy ? false : multiNow,
                 legacy ? channel : 1, (double) sampleRate, samples, beat, node[0], node[1], node[2], node[3], node[4],
                 numbers[0], nodes[0], numbers[1], nodes[1], numbers[2], nodes[2], numbers[3], nodes[3],
                 &sentValues);

    // 8. Remember what was converted.
    previousFrame = *converted;
    return converted;
}

void AbstractMIDIOutputModule::AbstractProcessor::BuildLegacyFrame (const DedoridFrame& input, DedoridFrame& legacy,
                                                                    int range, NoteIdMap& ids) noexcept
{
    using namespace abstract_midi_output_processor_detail;
    // 1. Events and block length.
    DedoridFrame::CopyEvents (legacy, input);
    legacy.blockMs = input.blockMs;
    legacy.voiceCount = std::clamp (legacy.voiceCount, 0, DedoridFrame::kMaxVoices);
    const int inputCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);

    // 2. Starts.
    for (int i = 0; i < inputCount; ++i)
    {
        const auto& voice = input.voices[i];
        if (voice.age != 1)
            continue;
        const int id = TakeNoteId(); // taken even when the voice is refused
        const int key = KeyOf (voice.pitch.Current());
        if (! CanStart (legacy, key, voice.strike, voice.string))
            continue;
        if (! ids.Set (voice.nid, id))
            continue;
        StartLegacyVoice (legacy, id, key, voice.strike, voice);
    }

    // 3. Updates, with a restart on a new key where the pitch left the bend's reach.
    int kept[DedoridFrame::kMaxVoices];
    int keptCount = 0;
    for (int i = 0; i < inputCount; ++i)
    {
        const auto& voice = input.voices[i];
        const std::int32_t* mapped = ids.Find (voice.nid);
        if (mapped == nullptr)
            continue;
        auto* target = legacy.FindVoice (*mapped);
        if (target == nullptr)
            continue;
        const int key = KeyOf (voice.pitch.Current());
        const bool retrigger = inputCount < 2 ? std::abs (key - target->note) > range : key != target->note;
        const float pressure = std::max (voice.pressure.Current(), 1.0f);
        if (retrigger)
        {
            const int id = TakeNoteId();
            if (CanStart (legacy, key, pressure, voice.string))
            {
                ids.Set (voice.nid, id);
                StartLegacyVoice (legacy, id, key, pressure, voice);
                target = &legacy.voices[legacy.voiceCount - 1];
            }
        }
        target->PushValues (voice.inputPitch, voice.pitch.Current(), pressure, voice.brightness.Current());
        target->SetHarmonics (voice.harmonics);
        if (keptCount < DedoridFrame::kMaxVoices)
            kept[keptCount++] = target->nid;
    }

    // 4. Ended notes and the old voices of restarts go.
    legacy.RemoveVoicesNotIn (kept, keptCount);

    // 5. Only input notes still present keep their mapping.
    ids.RetainIf ([&input] (const NoteIdMap::Entry& entry) { return input.FindVoice (entry.key) != nullptr; });
}
