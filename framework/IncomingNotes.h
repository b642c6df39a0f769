#pragma once

// Notes arriving from MIDI, from other frames and from the network, turned into voices of a
// frame that the calling module keeps from step to step. The callers finish a merge step with
// DedoridFrame::RemoveVoicesNotIn (update list), so voices no source named are removed.

#include "framework/DedoridFrame.h"
#include "framework/FlatIntMap.h"

#include <vector>

namespace juce
{
class MidiBuffer;
}

// Per MIDI channel state, kept by the caller between calls (index c for channel c = 1..16,
// index 0 unused); values persist until a message changes them.
struct MidiChannelState
{
    float bend = 0.0f;       // semitones
    float pressure = 0.0f;   // 0..127 (MIDI scale)
    float brightness = 0.5f; // 0..1
};

inline constexpr int kMidiChannelStates = 17;

// Note id → MIDI channel (1..16) of the voices ConvertMidiToFrame created and that still sound.
// Entries of voices the caller removed itself are pruned when the map runs full.
using NoteChannelMap = FlatIntMap<32>;

// MIDI formats of ConvertMidiToFrame.
enum MidiNoteFormat : int
{
    MidiFormatMidi1 = 0,        // "MIDI 1.0": several notes per channel
    MidiFormatMultiChannel = 1, // "multi-channel MIDI": one note per channel
    MidiFormatMpe = 2           // "MIDI-MPE": one note per channel, channel 1 bends every note
};

// [audio] / [worker] Applies one block of MIDI messages in order (controller 74 brightness,
// pressure, pitch wheel, note-on with replacement and legato, note-off), then advances every
// voice of the frame by one step. channels points at kMidiChannelStates records;
// stringChannels, when not null, gives the MIDI channel of each string 0..5. Every note-on
// consumes a note id, even when refused (note outside 2..127 or 8 voices sounding).
void ConvertMidiToFrame (const juce::MidiBuffer& messages, DedoridFrame& target, MidiChannelState* channels,
                         NoteChannelMap& channelMap, int bendRange, int masterBendRange, const int* stringChannels,
                         int format) noexcept;

// [audio] / [worker] Adds the source's new notes (age 1, not yet in target) and updates every
// target voice the source still holds, appending its id to updated.
void MidiNotesToFrame (DedoridFrame& target, const DedoridFrame& source, std::vector<int>& updated);

// [worker] The same for one note record received from the network. A record with a history
// index outside 0..19, a string outside −1..5, or a non-finite current pitch, pressure or
// brightness is ignored (nothing added or updated).
void NetworkNotesToFrame (DedoridFrame& target, const DedoridFrame::Voice& record, std::vector<int>& updated);
