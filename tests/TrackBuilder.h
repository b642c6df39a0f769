#pragma once

// Builds the tracks of the track tests: bars of given lengths and beat counts laid end to end,
// note groups at positions in the current bar holding (string, fret) notes, and a one-line
// description of a track to compare against.

#include "livetracks/Track.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace track_test
{
using Frets = std::initializer_list<std::pair<int, int>>; // (string, fret) per note

inline StringPosition Note(int string, int fret, int velocity = 100)
{
    StringPosition p(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret));
    p.velocity = static_cast<std::uint8_t>(velocity);
    return p;
}

inline NoteGroup Group(int time, Frets notes, float position = 0.0f, int kind = NoteGroup::kNotes)
{
    NoteGroup g;
    g.kind = kind;
    g.time = time;
    g.position = position;
    for (const auto& [string, fret] : notes)
        g.AddCopy(Note(string, fret));
    return g;
}

inline NoteGroup Marker(int time, int bar = 0, int beats = 0)
{
    NoteGroup g;
    g.kind = NoteGroup::kBarMarker;
    g.time = time;
    g.root = static_cast<std::uint16_t>(bar);
    g.quality = static_cast<std::uint8_t>(beats);
    return g;
}

inline NoteGroup Slot(int time)
{
    NoteGroup g;
    g.kind = NoteGroup::kEmptySlot;
    g.time = time;
    return g;
}

// Lays bars end to end from a start time, inserting through the track's sorted insertion.
class TrackBuilder
{
public:
    explicit TrackBuilder(Track& track, int start = 0) : track_(track), next_(start) {}

    // Opens a bar of the given length where the previous one ends: a marker numbered after the
    // bars opened so far, with the beat count in its quality.
    TrackBuilder& Bar(int length, int beats = 4)
    {
        barStart_ = next_;
        barLength_ = length;
        track_.InsertGroup(Marker(barStart_, bar_++, beats));
        next_ = barStart_ + length;
        return *this;
    }

    // A note group at the position in the current bar.
    TrackBuilder& At(float position, Frets notes, int grip = 0)
    {
        NoteGroup g = Group(TimeAt(position), notes, position);
        g.grip = static_cast<std::uint8_t>(grip);
        track_.InsertGroup(g);
        return *this;
    }

    TrackBuilder& SlotAt(float position)
    {
        NoteGroup g = Slot(TimeAt(position));
        g.position = position;
        track_.InsertGroup(g);
        return *this;
    }

    int TimeAt(float position) const
    {
        return barStart_ + static_cast<int>(std::floor(static_cast<float>(barLength_) * position + 0.5f));
    }

private:
    Track& track_;
    int next_ = 0;
    int barStart_ = 0;
    int barLength_ = 0;
    int bar_ = 0;
};

// "M0@0 N@500[1/3,2/2] S@750 ..." — kind (M and the bar number for markers, N notes, S slot,
// G grip record), time and the notes as string/fret.
inline std::string Describe(const NoteGroupList& groups)
{
    std::string s;
    for (const NoteGroup* g : groups)
    {
        if (!s.empty())
            s += ' ';
        switch (g->kind)
        {
            case NoteGroup::kBarMarker: s += "M" + std::to_string(g->root); break;
            case NoteGroup::kEmptySlot: s += "S"; break;
            case NoteGroup::kGripRecord: s += "G"; break;
            default: s += "N"; break;
        }
        s += "@" + std::to_string(g->time);
        if (!g->notes.isEmpty())
        {
            s += '[';
            for (int i = 0; i < g->notes.size(); ++i)
                s += (i > 0 ? "," : "") + std::to_string(g->notes[i]->string) + "/" + std::to_string(g->notes[i]->fret);
            s += ']';
        }
    }
    return s;
}

inline std::string Describe(const Track& track)
{
    return Describe(track.groups);
}

// "t:i t:i" of the bar index.
inline std::string DescribeBarIndex(const Track& track)
{
    std::string s;
    for (const auto& [time, index] : track.barIndex)
        s += (s.empty() ? "" : " ") + std::to_string(time) + ":" + std::to_string(index);
    return s;
}

// Per group, its field selected by the getter, joined by blanks.
template <class Getter>
std::string Each(const Track& track, Getter get)
{
    std::string s;
    for (const NoteGroup* g : track.groups)
        s += (s.empty() ? "" : " ") + std::to_string(get(*g));
    return s;
}
} // namespace track_test
