/*
 * Decodes a MIDI stream one message at a time into a growing list of notes. Per-channel bend,
 * selected parameter and range persist between messages, so messages must arrive in time order: a
 * note's pitch is fixed at its note-on from the state left by earlier ones.
 */
#include "tools/harness/HeardNotes.h"

#include <algorithm>
#include <cmath>

namespace tonvexa::road
{
void HeardNotes::Take (const std::uint8_t* bytes, int size, double seconds, double heardAt)
{
    if (bytes == nullptr || size < 2 || bytes[0] < 0x80 || bytes[0] >= 0xf0)
        return;
    const int kind = bytes[0] & 0xf0, ch = bytes[0] & 0x0f;
    const int data1 = bytes[1] & 0x7f, data2 = size > 2 ? bytes[2] & 0x7f : 0;
    auto& c = channels[(size_t) ch];
    if (kind == 0xe0 && size > 2)
        c.bend = (data1 | (data2 << 7)) - 8192;
    else if (kind == 0x90 && size > 2 && data2 > 0)
    {
        PlayedNote note;
        note.on = seconds;
        note.heardAt = heardAt;
        note.key = data1;
        note.channel = ch;
        // With the default range of 2, bend bytes 00 50 give 10240 - 8192 = 2048, a quarter of
        // full bend, so key 60 becomes 60.5.
        note.pitch = note.key + c.bend / 8192.0 * RangeOf (ch);
        notes.push_back (note);
        // Stores an index, since growing the notes vector may move its elements.
        sounding.push_back (notes.size() - 1);
    }
    else if ((kind == 0x80 || kind == 0x90) && size > 2)
    {
        // Entries stay in note-on order, so the first match is the oldest.
        const auto it = std::find_if (sounding.begin(), sounding.end(),
                                      [&] (size_t i) { return notes[i].key == data1 && notes[i].channel == ch; });
        if (it != sounding.end())
        {
            notes[*it].off = seconds;
            sounding.erase (it);
        }
    }
    else if (kind == 0xb0 && size > 2)
        Controller (ch, data1, data2, seconds);
}

void HeardNotes::Controller (int ch, int number, int value, double seconds)
{
    auto& c = channels[(size_t) ch];
    if (number == 101)
        c.rpnMsb = value;
    else if (number == 100)
        c.rpnLsb = value;
    else if ((number == 6 || number == 38) && c.rpnMsb == 0 && c.rpnLsb == 0)
    {
        // Coarse 48 then fine 50 gives 48.5; a repeated fine value replaces the cents, while a new
        // coarse value drops them.
        const double whole = c.range < 0.0 ? 0.0 : std::floor (c.range);
        c.range = number == 6 ? (double) value : whole + value / 100.0;
    }
    else if (number == 121)
        c.bend = 0;
    else if (number == 120 || number == 123)
    {
        for (auto it = sounding.begin(); it != sounding.end();)
            if (notes[*it].channel == ch)
            {
                notes[*it].off = seconds;
                it = sounding.erase (it);
            }
            else
                ++it;
    }
}

double HeardNotes::RangeOf (int ch) const
{
    if (channels[(size_t) ch].range >= 0.0)
        return channels[(size_t) ch].range;
    // Indices are zero-based; the lowest member with a range wins.
    for (int member = 1; member < 15; ++member)
        if (channels[(size_t) member].range >= 0.0)
            return channels[(size_t) member].range;
    return channels[0].range >= 0.0 ? channels[0].range : fallbackRange;
}
} // namespace tonvexa::road
