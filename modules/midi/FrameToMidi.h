#pragma once

// Note frames to MIDI 1.0 channel messages: the one conversion every MIDI-producing module and
// the built-in synthesizers use. Each call compares this block's frame with the previous one and
// appends, at sample position 0, the messages that bring the receiving instrument from the old
// state to the new: note-offs, note-ons, legato transitions, pitch bend, pressure, CC 74 and up
// to four mapped controllers. All state (note map, sent-value cache, previous frame) belongs to
// the caller; distinct callers may run at the same time.
//
// Nothing here allocates as long as the caller's MIDI buffer has room (reserve it up front).

#include "framework/DedoridFrame.h"
#include "framework/FlatIntMap.h"

#include <cstdint>

namespace juce
{
class MidiBuffer;
}

struct ModulationNode;

// Note id → (channel 1..16, key 0..127) of every note the conversion started and has not
// ended yet. Fixed capacity: a frame holds at most 16 voices, so 32 places leave room for the
// legato hand-over within one call.
class MidiNoteMap
{
public:
    static constexpr int kCapacity = 32;

    struct Note
    {
        int channel = 0;
        int key = 0;
    };

    // [any] The note of id; false when the id is not mapped.
    bool Find (int id, Note& out) const noexcept
    {
        const std::int32_t* packed = map.Find (id);
        if (packed == nullptr)
            return false;
        out = { *packed >> 8, *packed & 0xff };
        return true;
    }
    bool Contains (int id) const noexcept { return map.Contains (id); }
    // [any] False (map unchanged) when a new id finds the map full.
    bool Set (int id, int channel, int key) noexcept { return map.Set (id, (channel << 8) | (key & 0xff)); }
    void Erase (int id) noexcept { map.Erase (id); }
    void Clear() noexcept { map.Clear(); }
    int Size() const noexcept { return map.Size(); }

    // [any] True when some mapped note uses the channel.
    bool UsesChannel (int channel) const noexcept
    {
        for (const auto& entry : map)
            if ((entry.value >> 8) == channel)
                return true;
        return false;
    }

private:
    FlatIntMap<kCapacity> map;
};

// The last value computed per channel (index 1..16) and per (controller, channel); index 0 of
// each channel array is unused. Starts zeroed; the conversion writes every value it computes.
struct MidiSentValues
{
    int pitchBend[17] {};
    int pressure[17] {};
    int controller[128][17] {};

    // [any] Back to all zero.
    void Clear() noexcept { *this = MidiSentValues {}; }
};

// A short ascending list of note ids (sets and lists of PairFrameVoices).
struct NoteIdList
{
    static constexpr int kCapacity = DedoridFrame::kMaxVoices;

    std::int32_t ids[kCapacity] {};
    int count = 0;

    // [any] Appends; false when full.
    bool Append (int id) noexcept
    {
        if (count >= kCapacity)
            return false;
        ids[count++] = id;
        return true;
    }
    bool Contains (int id) const noexcept
    {
        for (int i = 0; i < count; ++i)
            if (ids[i] == id)
                return true;
        return false;
    }
    void Remove (int id) noexcept;
    void Clear() noexcept { count = 0; }
    const std::int32_t* begin() const noexcept { return ids; }
    const std::int32_t* end() const noexcept { return ids + count; }
};

// One legato hand-over: the new note continues the ended one.
struct NotePair
{
    std::int32_t newId = 0;
    std::int32_t oldId = 0;
};

struct NotePairList
{
    NotePair pairs[DedoridFrame::kMaxVoices] {};
    int count = 0;
};

// [any] Splits the change from previous to current into ended notes (previous ids missing now),
// legato pairs (a new legato voice and the ended note nearest in whole semitones, at most
// maxInterval apart, never at the same semitone) and new notes (age-1 voices left unpaired).
// All three lists come out in ascending id order (pairs in the order found).
void PairFrameVoices (const DedoridFrame& current, const DedoridFrame& previous, NoteIdList& ended,
                      NotePairList& pairs, NoteIdList& added, int maxInterval) noexcept;

// [any] The channel for a new note when every note gets its own: 7 − string for strings 0..5
// when free, else the first free of 9, 8, ..., 2; 0 when all eight are in use.
int PickMidiChannel (const MidiNoteMap& map, int string) noexcept;

// [any] Appends at sample 0 of `midi` the messages that turn the previous frame's notes into the
// current frame's (see the file comment). Pressure mode: 0 none, 1 channel pressure, 2
// polyphonic aftertouch. Per-note channels when mpe or multiChannel is set, else every note on
// fixedChannel (1..16). Nodes may be null; a node of type 255 counts as absent. A controller pair
// takes part when its number is above 0 and its node is present. `cache` may be null: every
// computed value is then sent every time.
void FrameToMidi (const DedoridFrame& current, const DedoridFrame& previous, MidiNoteMap& noteMap, int bendRange,
                  int maxLegatoInterval, int pressureMode, juce::MidiBuffer& midi, bool mpe, bool multiChannel,
                  int fixedChannel, double sampleRate, int blockLength, float transportPosition,
                  const ModulationNode* strikeNode, const ModulationNode* pressureNode,
                  const ModulationNode* timbreNode, const ModulationNode* glideNode,
                  const ModulationNode* releaseNode, int controller1, const ModulationNode* controllerNode1,
                  int controller2, const ModulationNode* controllerNode2, int controller3,
                  const ModulationNode* controllerNode3, int controller4, const ModulationNode* controllerNode4,
                  MidiSentValues* cache) noexcept;
