/*
 * Turns the change between two note frames into raw MIDI messages. PairFrameVoices splits the
 * change into ended notes, legato hand-overs and new notes, and FrameToMidi then works in a fixed
 * order: ended notes free their channels, hand-overs move map entries to new ids, new notes claim
 * a free channel, and a last pass over the current voices sends expression and note-ons. The note
 * map carries each note's channel and key from call to call, so a note-off names the key that was
 * really started. The optional cache holds back values that have not changed.
 */
#include "modules/midi/FrameToMidi.h"

#include "framework/ModulationNode.h"
#include "framework/MusicHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace frame_to_midi_detail
{
// A node that takes part: present and not of type None.
bool Active (const ModulationNode* node) noexcept
{
    return node != nullptr && node->type != ModulationNode::None;
}

// floor(x + 0.5) limited to lo..hi; NaN gives lo.
int RoundLimited (double x, int lo, int hi) noexcept
{
    // The lower test below is negated because comparisons with NaN are false, which sends NaN to
    // lo. Both limits are tested before the cast, since converting an out-of-range double to int
    // is undefined.
    const double r = std::floor (x + 0.5);
    if (! (r >= lo))
        return lo;
    if (r > hi)
        return hi;
    return (int) r;
}

// Example: 0.5 gives 63.5, which rounds up to 64; 1.0 and above give 127.
int ControllerScale (double x) noexcept { return RoundLimited (127.0 * x, 0, 127); }
// The floor is 1, so a computed pressure never equals the 0 that FrameToMidi sends as a reset.
// Example: 0.002 gives 0.254, rounds to 0 and is raised to 1.
int PressureScale (double x) noexcept { return RoundLimited (127.0 * x, 1, 127); }

// Halves away from zero, as the key of a pitch.
int NearestKey (float pitch) noexcept { return (int) std::round (pitch); }

// Age of the newest voice (the smallest age); 0 for an empty frame.
int NewestAge (const DedoridFrame& frame, int count) noexcept
{
    int newest = 0;
    // The i == 0 test seeds the minimum from the first voice; starting from the 0 above would hide
    // every positive age.
    for (int i = 0; i < count; ++i)
        if (i == 0 || frame.voices[i].age < newest)
            newest = frame.voices[i].age;
    return newest;
}

void SortAscending (NoteIdList& list) noexcept { std::sort (list.ids, list.ids + list.count); }

// The writer of one call: raw three- and two-byte messages at sample 0, in call order.
struct Writer
{
    juce::MidiBuffer& midi;

    // Channels are 1..16 here but 0..15 in the status byte: a note-on for channel 10 becomes 0x90
    // | 9 = 0x99. Masking the data with 0x7f keeps bit 7 clear, as a set bit would read as a new
    // status byte.
    void Three (int status, int channel, int a, int b) const noexcept
    {
        const juce::uint8 bytes[3] { (juce::uint8) (status | ((channel - 1) & 0x0f)), (juce::uint8) (a & 0x7f),
                                     (juce::uint8) (b & 0x7f) };
        // MidiBuffer places an event after those already at the same sample position, so the order
        // of calls is the order the receiver gets.
        midi.addEvent (bytes, 3, 0);
    }
    void Two (int status, int channel, int a) const noexcept
    {
        const juce::uint8 bytes[2] { (juce::uint8) (status | ((channel - 1) & 0x0f)), (juce::uint8) (a & 0x7f) };
        midi.addEvent (bytes, 2, 0);
    }
    void NoteOn (int channel, int key, int velocity) const noexcept { Three (0x90, channel, key, velocity); }
    void NoteOff (int channel, int key, int velocity) const noexcept { Three (0x80, channel, key, velocity); }
    void Controller (int channel, int number, int value) const noexcept { Three (0xb0, channel, number, value); }
    void ChannelPressure (int channel, int value) const noexcept { Two (0xd0, channel, value); }
    void PolyPressure (int channel, int key, int value) const noexcept { Three (0xa0, channel, key, value); }
    // The 14-bit value travels low seven bits first: the centre 8192 goes out as 0, 64.
    void PitchBend (int channel, int value) const noexcept { Three (0xe0, channel, value & 0x7f, (value >> 7) & 0x7f); }
};

// The sent-value cache of one call. Each call records a computed value and tells whether it
// must be sent: always without a cache, otherwise when it differs from the last one recorded.
struct SentFilter
{
    MidiSentValues* cache;

    static bool Record (int* last, int value) noexcept
    {
        if (last == nullptr)
            return true;
        // The new value is stored whether or not it changed, so a caller must ask only when it
        // will send on true; otherwise the cache would claim a value the receiver never got.
        const bool changed = *last != value;
        *last = value;
        return changed;
    }
    bool Controller (int number, int channel, int value) const noexcept
    {
        return Record (cache != nullptr ? &cache->controller[number][channel] : nullptr, value);
    }
    bool PitchBend (int channel, int value) const noexcept
    {
        return Record (cache != nullptr ? &cache->pitchBend[channel] : nullptr, value);
    }
    bool Pressure (int channel, int value) const noexcept
    {
        return Record (cache != nullptr ? &cache->pressure[channel] : nullptr, value);
    }
};

struct ControllerPair
{
    int number;
    const ModulationNode* node;
    // The upper bound also keeps the number inside the cache's 128 controller rows; 0 or less
    // means the slot is off.
    bool TakesPart() const noexcept { return number > 0 && number < 128 && Active (node); }
};
} // namespace frame_to_midi_detail

void NoteIdList::Remove (int id) noexcept
{
    for (int i = 0; i < count; ++i)
        if (ids[i] == id)
        {
            // Shifting the tail down instead of swapping in the last id keeps the ascending order
            // that PairFrameVoices relies on for ties. Only the first match goes, which is enough
            // because the lists are filled without duplicates.
            std::copy (ids + i + 1, ids + count, ids + i);
            --count;
            return;
        }
}

void PairFrameVoices (const DedoridFrame& current, const DedoridFrame& previous, NoteIdList& ended,
                      NotePairList& pairs, NoteIdList& added, int maxInterval) noexcept
{
    using namespace frame_to_midi_detail;
    ended.Clear();
    added.Clear();
    pairs.count = 0;

    // Both counts are limited to the array size before they bound a loop over voices.
    const int previousCount = std::clamp (previous.voiceCount, 0, DedoridFrame::kMaxVoices);
    const int currentCount = std::clamp (current.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < previousCount; ++i)
    {
        const int id = previous.voices[i].nid;
        if (current.FindVoice (id) == nullptr && ! ended.Contains (id))
            ended.Append (id);
    }
    for (int i = 0; i < currentCount; ++i)
    {
        const auto& voice = current.voices[i];
        // Age 1 marks a voice in its first block, so new notes are found without searching the
        // previous frame.
        if (voice.age == 1 && ! added.Contains (voice.nid))
            added.Append (voice.nid);
    }
    SortAscending (ended);
    SortAscending (added);

    // Greedy matching: each pass takes the closest pair left and removes both ids, so no note is
    // used twice and the loop ends. With new notes at 62 and 65, ended ones at 60 and 64 and a
    // maximum of 5, 65 takes 64 first (distance 1), then 62 takes 60 (distance 2).
    while (ended.count > 0 && added.count > 0 && pairs.count < DedoridFrame::kMaxVoices)
    {
        // Wide enough that the subtraction below never overflows for any interval.
        long long best = (long long) maxInterval + 1;
        int bestNew = 0, bestOld = 0;
        bool found = false;
        for (int c : added)
        {
            const auto* newVoice = current.FindVoice (c);
            if (newVoice == nullptr || newVoice->legato == 0)
                continue;
            const int f = NearestKey (newVoice->pitch.Current());
            for (int d : ended)
            {
                const auto* oldVoice = previous.FindVoice (d);
                if (oldVoice == nullptr)
                    continue;
                const int e = NearestKey (oldVoice->pitch.Current());
                const long long distance = std::llabs ((long long) f - e);
                // The strict comparison lets the first pair found win a tie, hence the lowest new
                // id and then the lowest old id. With maxInterval 2, best starts at 3, so a
                // distance of 2 passes and 3 does not; with 0 nothing can pair.
                if (e != f && distance < best)
                {
                    best = distance;
                    bestNew = c;
                    bestOld = d;
                    found = true;
                }
            }
        }
        if (! found || bestNew <= 0)
            break;
        pairs.pairs[pairs.count++] = { bestNew, bestOld };
        added.Remove (bestNew);
        ended.Remove (bestOld);
    }
}

int PickMidiChannel (const MidiNoteMap& map, int string) noexcept
{
    if (string >= 0 && string <= 5)
    {
        // String 0 prefers channel 7 and string 5 channel 2, so a string tends to keep its channel
        // from note to note.
        const int preferred = 7 - string;
        if (! map.UsesChannel (preferred))
            return preferred;
    }
    // Starting at 9 uses up 9 and 8, which no string prefers, before taking a channel another
    // string may want. Channel 1 is never handed out; in MPE mode it carries the global
    // controllers.
    for (int channel = 9; channel >= 2; --channel)
        if (! map.UsesChannel (channel))
            return channel;
    return 0;
}

void FrameToMidi (const DedoridFrame& current, const DedoridFrame& previous, MidiNoteMap& noteMap, int bendRange,
                  int maxLegatoInterval, int pressureMode, juce::MidiBuffer& midi, bool mpe, bool multiChannel,
                  int fixedChannel, double sampleRate, int blockLength, float transportPosition,
                  const ModulationNode* strikeNode, const ModulationNode* pressureNode,
                  const ModulationNode* timbreNode, const ModulationNode* glideNode,
                  const ModulationNode* releaseNode, int controller1, const ModulationNode* controllerNode1,
                  int controller2, const ModulationNode* controllerNode2, int controller3,
                  const ModulationNode* controllerNode3, int controller4, const ModulationNode* controllerNode4,
                  MidiSentValues* cache) noexcept
{
    using namespace frame_to_midi_detail;
    const Writer out { midi };
    const SentFilter sent { cache };
    const frame_to_midi_detail::ControllerPair controllers[4] { { controller1, controllerNode1 },
                                          { controller2, controllerNode2 },
                                          { controller3, controllerNode3 },
                                          { controller4, controllerNode4 } };
    const float rate = (float) sampleRate;
    const int currentCount = std::clamp (current.voiceCount, 0, DedoridFrame::kMaxVoices);
    fixedChannel = std::clamp (fixedChannel, 1, 16);

    // Evaluates a node at a time counted in samples from the note's start. Callers pass age - 1
    // blocks, so the first block evaluates at 0 and age 5 with 64-sample blocks at 256. The node
    // must be non-null, which callers ensure through Active or TakesPart.
    auto valueFor = [&] (const ModulationNode* node, const DedoridFrame::Voice& voice, int offsetBlocks) noexcept {
        return node->EvaluateForNote (&voice, offsetBlocks * blockLength, rate, transportPosition);
    };
    auto velocityFor = [&] (const DedoridFrame::Voice& voice) noexcept {
        const double s = Active (strikeNode) ? 127.0 * valueFor (strikeNode, voice, voice.age - 1) : (double) voice.strike;
        // The lower limit is 1 because a MIDI note-on with velocity 0 means note-off.
        return RoundLimited (s, 1, 127);
    };

    // 0. Preparation.
    if (mpe)
        maxLegatoInterval = std::min (maxLegatoInterval, bendRange / 2);
    const bool perNote = mpe || multiChannel;

    // 1. Global controllers, on one channel, for nodes that need no note.
    if (! multiChannel)
    {
        // With multiChannel set this step is skipped, as step 6a then sends every controller on
        // each note's own channel.
        const int channel = mpe ? 1 : fixedChannel;
        for (const auto& pair : controllers)
        {
            if (! pair.TakesPart() || pair.node->NeedsNoteContext())
                continue;
            const int v = ControllerScale (pair.node->EvaluateAt (transportPosition));
            if (sent.Controller (pair.number, channel, v))
                out.Controller (channel, pair.number, v);
        }
    }

    NoteIdList endedIds, newIds;
    NotePairList pairs;
    PairFrameVoices (current, previous, endedIds, pairs, newIds, maxLegatoInterval);

    // 2. Ended notes.
    for (int id : endedIds)
    {
        MidiNoteMap::Note note;
        // A note that never got a channel is not in the map and needs no note-off.
        if (! noteMap.Find (id, note))
            continue;
        if (pressureMode == 1 && mpe)
            out.ChannelPressure (note.channel, 0);
        float x = 0.0f;
        // The voice is gone from the current frame, so its last state comes from the previous one.
        // The offset is age rather than age - 1 because the release falls one block after that
        // state.
        if (Active (releaseNode))
            if (const auto* voice = previous.FindVoice (id))
                x = valueFor (releaseNode, *voice, voice->age);
        // NaN is handled first because std::clamp would pass it through.
        x = std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);
        out.NoteOff (note.channel, note.key, juce::MidiMessage::floatValueToMidiByte (x));
        // Erasing here frees the channel, so a new note in step 4 of the same call can take it.
        noteMap.Erase (id);
    }

    // 3. Legato pairs.
    NoteIdList continued;
    const int half = bendRange / 2;
    for (int i = 0; i < pairs.count; ++i)
    {
        const int newId = pairs.pairs[i].newId;
        const int oldId = pairs.pairs[i].oldId;
        MidiNoteMap::Note old;
        const auto* voice = current.FindVoice (newId);
        if (voice == nullptr || ! noteMap.Find (oldId, old))
            continue;
        // Measured from the key that is sounding, not from the ended voice's pitch, because an MPE
        // hand-over keeps the original key. With bendRange 48, key 60 carried on to 80 and then to
        // 90 has a last step of only 10, yet lies 30 from its key, beyond the half range of 24,
        // and is struck anew.
        const int distance = std::abs (old.key - voice->note);
        if (! mpe)
        {
            if (noteMap.Contains (newId) || old.channel <= 0)
                continue;
            // Erased before Set, because Set refuses a new id when the map is full.
            noteMap.Erase (oldId);
            noteMap.Set (newId, old.channel, voice->note);
            // The new voice has age 1, so step 6 would strike it again if it were not listed here.
            continued.Append (newId);
            // The new key sounds before the old one is released, so the instrument hears a
            // legato overlap. At the same key a note-on followed by a note-off of that key would
            // silence the note that is meant to go on: nothing is sent, the note just changes id.
            if (voice->note != old.key)
            {
                out.NoteOn (old.channel, voice->note, velocityFor (*voice));
                out.NoteOff (old.channel, old.key, 0);
            }
        }
        else if (distance > half)
        {
            // Out of bend reach: the voice joins the new notes, so step 4 gives it a channel and
            // step 6 its note-on, after the note-off sent here.
            newIds.Append (newId);
            noteMap.Erase (oldId);
            out.NoteOff (old.channel, old.key, 0);
        }
        else if (! noteMap.Contains (newId) && old.channel > 0)
        {
            noteMap.Erase (oldId);
            // The old key stays, and step 6b bends it to the new pitch: a hand-over from 60 to 63
            // keeps key 60 and bends by +3 semitones.
            noteMap.Set (newId, old.channel, old.key);
            continued.Append (newId);
        }
    }

    // 4. New notes get their channel; their note-on follows in step 6.
    for (int id : newIds)
    {
        const auto* voice = current.FindVoice (id);
        if (voice == nullptr || voice->age != 1 || noteMap.Contains (id))
            continue;
        // When no channel is free the result is 0 and the note stays out of the map, so step 6
        // passes over it.
        const int channel = perNote ? PickMidiChannel (noteMap, voice->string) : fixedChannel;
        if (channel > 0)
            noteMap.Set (id, channel, voice->note);
    }

    // 5. Legacy centre reset: a new note among several starts from an unbent channel.
    if (bendRange > 0 && ! perNote && currentCount >= 2)
    {
        if (NewestAge (current, currentCount) == 1)
            for (int i = 0; i < currentCount; ++i)
            {
                MidiNoteMap::Note note;
                if (noteMap.Find (current.voices[i].nid, note))
                    out.PitchBend (note.channel, 8192);
            }
    }

    // 6. Per voice: controllers, bend, timbre, pressure and the note-on.
    for (int i = 0; i < currentCount; ++i)
    {
        const auto& voice = current.voices[i];
        MidiNoteMap::Note note;
        if (! noteMap.Find (voice.nid, note))
            continue;
        const int channel = note.channel;
        const bool isContinued = continued.Contains (voice.nid);
        const bool starts = voice.age == 1 && ! isContinued;

        // a. Per-note controllers.
        for (const auto& pair : controllers)
        {
            if (! pair.TakesPart() || ! (multiChannel || pair.node->NeedsNoteContext()))
                continue;
            const int v = ControllerScale (valueFor (pair.node, voice, voice.age - 1));
            if (sent.Controller (pair.number, channel, v))
                out.Controller (channel, pair.number, v);
        }

        // b. Pitch bend.
        if (perNote || currentCount == 1)
        {
            double semitones = (double) voice.pitch.Current() - note.key;
            // A glide value of 0.5 is neutral; 0 lowers the pitch by one semitone and 1 raises it
            // by one.
            if (Active (glideNode))
                semitones += 2.0 * ((double) valueFor (glideNode, voice, voice.age - 1) - 0.5);
            const int bend = SemitonesToPitchBend (semitones, bendRange);
            // A starting voice always sends its bend, whatever the channel last had.
            if (sent.PitchBend (channel, bend) || voice.age == 1)
                out.PitchBend (channel, bend);
        }

        auto sendPolyPressure = [&] {
            // The message below names the mapped key rather than the voice's note, as the two
            // differ after an MPE hand-over.
            const int v = PressureScale (valueFor (pressureNode, voice, voice.age - 1));
            if (sent.Pressure (channel, v))
                out.PolyPressure (channel, note.key, v);
        };
        auto sendChannelPressure = [&] {
            const int v = PressureScale (valueFor (pressureNode, voice, voice.age - 1));
            if (sent.Pressure (channel, v))
                out.ChannelPressure (channel, v);
        };

        if (mpe)
        {
            // c. Timbre, only once the knob has been raised above 0.
            if (Active (timbreNode) && timbreNode->levelA > 0.0f)
            {
                const int v = ControllerScale (valueFor (timbreNode, voice, voice.age - 1));
                if (sent.Controller (74, channel, v))
                    out.Controller (channel, 74, v);
            }
            // d. Pressure before the note-on.
            if (Active (pressureNode))
            {
                if (pressureMode == 2)
                    sendPolyPressure();
                else if (pressureMode == 1)
                {
                    if (starts)
                    {
                        // Clears what an earlier note left on the channel. The cache is set to 0
                        // as well, so the value that follows, at least 1, always differs and is
                        // sent even if it equals the earlier note's last pressure.
                        out.ChannelPressure (channel, 0);
                        if (cache != nullptr)
                            cache->pressure[channel] = 0;
                    }
                    sendChannelPressure();
                }
            }
        }

        // e. Note-on.
        if (starts)
            out.NoteOn (channel, note.key, velocityFor (voice));

        // f. Pressure after the note-on.
        if (! mpe && Active (pressureNode))
        {
            // Polyphonic pressure needs a channel per note here, since the cache keeps one
            // pressure per channel; on a shared channel mode 2 sends nothing.
            if (pressureMode == 2 && multiChannel)
                sendPolyPressure();
            else if (pressureMode == 1)
                sendChannelPressure();
        }
    }
}
