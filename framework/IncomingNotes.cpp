#include "framework/IncomingNotes.h"

#include "framework/MusicHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace incoming_notes_detail
{
// Removes voice i from the frame (order-preserving) and its id from the channel map.
void removeVoice (DedoridFrame& frame, NoteChannelMap& channelMap, int i) noexcept
{
    channelMap.Erase (frame.voices[i].nid);
    frame.RemoveVoiceAt (i);
}

bool channelIs (const NoteChannelMap& channelMap, std::int32_t nid, int channel) noexcept
{
    const std::int32_t* c = channelMap.Find (nid);
    return c != nullptr && *c == channel;
}

void noteOn (DedoridFrame& frame, MidiChannelState* channels, NoteChannelMap& channelMap, const int* stringChannels,
             int format, int c, int n, float velocity) noexcept
{
    // Replace this channel's voices: the same note in "MIDI 1.0", every voice otherwise.
    int removed = 0;
    for (int i = 0; i < frame.voiceCount;)
    {
        const auto& v = frame.voices[i];
        if ((format != MidiFormatMidi1 || v.note == n) && channelIs (channelMap, v.nid, c))
        {
            removeVoice (frame, channelMap, i);
            ++removed;
        }
        else
        {
            ++i;
        }
    }

    const int id = TakeNoteId(); // consumed even when the note is refused
    if (n < 2 || n > 127 || frame.voiceCount > 7)
        return;

    int string = -1;
    if (stringChannels != nullptr)
        for (int s = 0; s < 6; ++s)
            if (stringChannels[s] == c)
                string = s;

    if (channelMap.Full())
    {
        // Entries of voices the caller removed itself: ids are never reused, so drop them.
        channelMap.RetainIf ([&frame] (const NoteChannelMap::Entry& e) { return frame.FindVoice (e.key) != nullptr; });
    }
    if (! channelMap.Set (id, c))
        return;

    auto& v = frame.voices[frame.voiceCount++];
    v.Start (id, n, static_cast<float> (n), velocity, 0.5f, removed > 0 ? 1 : 0, string);
    v.age = 0;
    channels[c].pressure = velocity;
}

void noteOff (DedoridFrame& frame, NoteChannelMap& channelMap, int c, int n) noexcept
{
    for (int i = 0; i < frame.voiceCount;)
    {
        if (frame.voices[i].note == n && channelIs (channelMap, frame.voices[i].nid, c))
            removeVoice (frame, channelMap, i);
        else
            ++i;
    }
}

// One step of a target voice from a source voice, as the merges do it.
void follow (DedoridFrame::Voice& target, const DedoridFrame::Voice& source, std::vector<int>& updated)
{
    target.string = source.string;
    target.PushValues (source.inputPitch, source.pitch.Current(), std::max (source.pressure.Current(), 1.0f),
                       source.brightness.Current());
    target.SetHarmonics (source.harmonics);
    target.legato = source.legato;
    updated.push_back (target.nid);
}

void addIfNew (DedoridFrame& target, const DedoridFrame::Voice& source)
{
    if (source.age == 1 && target.FindVoice (source.nid) == nullptr)
        target.AddVoice (source.nid, source.string, source.note, std::max (source.pressure.Current(), 1.0f), source.legato);
}

bool historyIsValid (const DedoridFrame::History& h) noexcept
{
    return h.index >= 0 && h.index < DedoridFrame::kHistoryLength;
}

// A record read from a datagram: its ring indexes must lie inside the rings before anything
// reads through them, and its string and current values must be possible ones.
bool recordIsValid (const DedoridFrame::Voice& r) noexcept
{
    return historyIsValid (r.pitch) && historyIsValid (r.pressure) && historyIsValid (r.brightness)
           && historyIsValid (r.explained) && r.string >= -1 && r.string <= 5 && std::isfinite (r.pitch.Current())
           && std::isfinite (r.pressure.Current()) && std::isfinite (r.brightness.Current());
}
} // namespace incoming_notes_detail

void ConvertMidiToFrame (const juce::MidiBuffer& messages, DedoridFrame& target, MidiChannelState* channels,
                         NoteChannelMap& channelMap, int bendRange, int masterBendRange, const int* stringChannels,
                         int format) noexcept
{
    using namespace incoming_notes_detail;

    // Raw bytes are read directly: building juce::MidiMessage objects could allocate for
    // long system-exclusive messages, which only need to be skipped here.
    for (const auto metadata : messages)
    {
        const std::uint8_t* d = metadata.data;
        const int size = metadata.numBytes;
        if (size < 1 || d[0] < 0x80 || d[0] >= 0xf0)
            continue; // no channel
        const int c = (d[0] & 0x0f) + 1;
        const int kind = d[0] & 0xf0;
        const int d1 = size > 1 ? (d[1] & 0x7f) : 0;
        const int d2 = size > 2 ? (d[2] & 0x7f) : 0;

        switch (kind)
        {
            case 0xb0: // controller: only 74 (brightness) is used
                if (d1 == 74)
                    channels[c].brightness = static_cast<float> (d2) / 127.0f;
                break;
            case 0xd0: // channel pressure
                channels[c].pressure = static_cast<float> (d1);
                break;
            case 0xa0: // polyphonic aftertouch sets the whole channel's pressure
                channels[c].pressure = static_cast<float> (d2);
                break;
            case 0xe0: // pitch wheel, 14 bits
                channels[c].bend = static_cast<float> (
                    PitchBendToSemitones (d1 | (d2 << 7), c == 1 ? masterBendRange : bendRange));
                break;
            case 0x90:
                if (d2 > 0)
                    noteOn (target, channels, channelMap, stringChannels, format, c, d1, static_cast<float> (d2));
                else
                    noteOff (target, channelMap, c, d1);
                break;
            case 0x80:
                noteOff (target, channelMap, c, d1);
                break;
            default:
                break;
        }
    }

    // One step for every voice: MIDI voices from their channel's state, others carried along.
    for (int i = 0; i < target.voiceCount; ++i)
    {
        auto& v = target.voices[i];
        if (const std::int32_t* channel = channelMap.Find (v.nid))
        {
            const auto& state = channels[*channel];
            float pitch = static_cast<float> (v.note) + state.bend;
            if (format == MidiFormatMpe)
                pitch += channels[1].bend;
            v.PushValues (v.inputPitch, pitch, state.pressure, state.brightness);
        }
        else
        {
            v.PushValues (v.inputPitch, v.pitch.Current(), std::max (v.pressure.Current(), 1.0f), v.brightness.Current());
        }
    }
}

void MidiNotesToFrame (DedoridFrame& target, const DedoridFrame& source, std::vector<int>& updated)
{
    using namespace incoming_notes_detail;

    const int sourceCount = std::clamp (source.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < sourceCount; ++i)
        addIfNew (target, source.voices[i]);

    for (int t = 0; t < target.voiceCount; ++t)
        if (const auto* s = source.FindVoice (target.voices[t].nid))
            follow (target.voices[t], *s, updated);
}

void NetworkNotesToFrame (DedoridFrame& target, const DedoridFrame::Voice& record, std::vector<int>& updated)
{
    using namespace incoming_notes_detail;

    if (! recordIsValid (record))
        return;
    addIfNew (target, record);
    for (int t = 0; t < target.voiceCount; ++t)
        if (target.voices[t].nid == record.nid)
            follow (target.voices[t], record, updated);
}
