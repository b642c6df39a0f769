// The track: sorted insertion with its bar index, strum patterns, bar arithmetic, re-timing,
// tempo, MIDI export and the grip records.

#include "livetracks/Track.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace track_detail
{
constexpr int kBeatBits = 0x0f;        // low four bits of a marker's quality: beats in the bar
constexpr std::int32_t kStrokeExtra = 16;
constexpr std::int32_t kFlaggedStroke = 0x80; // flag bit of the notes of 'X' and 'Y' strokes
constexpr int kOpenStrokeStrings = 3;   // an 'O' stroke sounds the three lowest open strings
constexpr std::uint8_t kOpenStrokeVelocity = 100;
constexpr std::uint8_t kOpenStrokeOrigin = 16;
constexpr int kStepsPerStrokeStep = 4;  // four pattern characters fill one step

// Halves round up for negative values too: 2.5 gives 3 and -2.5 gives -2. Retime and ComputeTempo
// both round through here.
int RoundToInt(float x) noexcept
{
    return static_cast<int>(std::floor(x + 0.5f));
}

bool IsMarker(const NoteGroup* g) noexcept
{
    return g->kind == NoteGroup::kBarMarker;
}
} // namespace track_detail

Track::Track(int tempoBpm) : tempo(tempoBpm) {}

Track::~Track() = default;

// The list takes ownership of the copy. InsertionIndex bisects groups by time, so its result can
// be relied on only while callers append in time order.
void Track::AppendGroup(const NoteGroup& group)
{
    groups.add(new NoteGroup(group));
}

// Both searches need groups in non-decreasing time. With a marker and a note group at 0 and a
// group at 500, a new marker at 0 gets index 1, and anything else at 0 gets index 2.
int Track::InsertionIndex(int t, bool marker) const noexcept
{
    NoteGroup* const* begin = groups.begin();
    NoteGroup* const* end = groups.end();
    if (!marker)
        return static_cast<int>(
            std::upper_bound(begin, end, t, [](int time, const NoteGroup* g) { return time < g->time; }) - begin);
    // A marker opens the bar: after the markers of its time, before the groups that sit in it.
    auto at = std::lower_bound(begin, end, t, [](const NoteGroup* g, int time) { return g->time < time; });
    while (at != end && (*at)->time == t && track_detail::IsMarker(*at))
        ++at;
    return static_cast<int>(at - begin);
}

// Runs after the list has grown but before the new marker is recorded. In the other order, the new
// marker's own entry would move up as well and point one group too far.
void Track::ShiftBarIndexFrom(int index) noexcept
{
    for (auto& entry : barIndex)
        if (entry.second >= index)
            ++entry.second;
}

NoteGroup* Track::InsertGroup(const NoteGroup& group)
{
    const bool marker = group.kind == NoteGroup::kBarMarker;
    const int count = groups.size();
    // When the last group is earlier than the new one, no group can share its time, so the search
    // is skipped. Markers skip it because they never replace.
    if (!marker && count > 0 && groups.getLast()->time >= group.time)
    {
        const int same = FindGroupIndex(groups, group.time, 0, count - 1, false, true, true);
        // The time is compared again because only a group at exactly this time may be replaced.
        // Otherwise control falls through to a plain insertion.
        if (same >= 0 && groups.getUnchecked(same)->time == group.time)
        {
            auto* copy = new NoteGroup(group);
            // The flag deletes the replaced group, so pointers to it become invalid. The list
            // keeps its length, which is why no bar index needs shifting.
            groups.set(same, copy, true);
            return copy;
        }
    }
    const int j = InsertionIndex(group.time, marker);
    auto* copy = groups.insert(j, new NoteGroup(group));
    ShiftBarIndexFrom(j);
    if (marker)
        barIndex[group.time] = j;
    return copy;
}

void Track::InsertFlaggedCopy(const NoteGroup& group)
{
    // Starting from a fresh group keeps the source's extra, grip and position out of the flagged
    // stroke. Only the time, tuning and notes are carried over.
    NoteGroup flagged;
    flagged.time = group.time;
    flagged.tuning = group.tuning;
    flagged.notes.ensureStorageAllocated(group.notes.size());
    for (const StringPosition* p : group.notes)
        flagged.notes.getUnchecked(flagged.AddCopy(*p))->flags |= track_detail::kFlaggedStroke;
    InsertGroup(flagged);
}

// Strokes go in through InsertGroup, so one that falls on the time of an existing note group or
// empty slot replaces it. With a group at 1000, pattern "D-U-" and step 400, the strokes land at
// 1000 and 1200.
void Track::AddStrumPattern(const NoteGroup& group, std::string_view pattern, int step)
{
    using namespace track_detail;
    if (group.kind == NoteGroup::kBarMarker)
    {
        InsertGroup(group);
        return;
    }
    NoteGroup stroke(group);
    stroke.extra = kStrokeExtra;
    int t = group.time;
    for (const char c : pattern)
    {
        stroke.time = t;
        switch (c)
        {
            case 'D':
            case 'U': InsertGroup(stroke); break;
            case 'X':
            case 'Y': InsertFlaggedCopy(stroke); break;
            case 'O':
            {
                NoteGroup open;
                open.time = t;
                open.extra = kStrokeExtra;
                open.tuning = group.tuning;
                for (int s = 0; s < kOpenStrokeStrings; ++s)
                {
                    StringPosition p(static_cast<std::uint8_t>(s), 0);
                    p.velocity = kOpenStrokeVelocity;
                    p.origin = kOpenStrokeOrigin;
                    open.AddCopy(p);
                }
                InsertGroup(open);
                break;
            }
            default: break; // unknown strokes only take their time
        }
        // This is integer division, done once per character: a step of 250 advances 62 ms each
        // time, so four characters take 248 ms.
        t += step / kStepsPerStrokeStep;
    }
}

int Track::BarAt(int t) const
{
    // Finds the first marker later than t, so the entry before it is the wanted bar. With markers
    // at 0 and 2000, t = 1999 gives the first, t = 2000 the second and t = -1 gives -1.
    const auto after = barIndex.upper_bound(t);
    if (after == barIndex.begin())
        return -1;
    return std::prev(after)->second;
}

// Scans outwards from the index in both directions, and a marker counts as the start of its own
// bar. With markers at 0 and 2000 and a last group at 2500, the bars measure 2000 and 500.
int Track::BarLength(int index) const noexcept
{
    const int count = groups.size();
    int previous = -1;
    if (index >= 0 && index < count)
        for (int k = index; k >= 0; --k)
            if (track_detail::IsMarker(groups.getUnchecked(k)))
            {
                previous = k;
                break;
            }
    int next = -1;
    for (int k = std::max(index + 1, 0); k < count; ++k)
        if (track_detail::IsMarker(groups.getUnchecked(k)))
        {
            next = k;
            break;
        }
    if (previous >= 0 && next >= 0)
        return groups.getUnchecked(next)->time - groups.getUnchecked(previous)->time;
    if (next >= 0)
        return groups.getUnchecked(next)->time;
    if (previous >= 0)
        return groups.getLast()->time - groups.getUnchecked(previous)->time;
    return 0;
}

float Track::BarsBetween(int a, int b) const noexcept
{
    const int count = groups.size();
    int markers = 0;
    // An index of -1 for a starts the count at the first group, so the opening marker is counted
    // too. From -1 to a group halfway through the second bar, the result is 2 + 0.5 = 2.5.
    if (a < b)
        for (int k = std::max(a + 1, 0); k <= std::min(b, count - 1); ++k)
            if (track_detail::IsMarker(groups.getUnchecked(k)))
                ++markers;
    const auto positionOf = [this, count](int i) { return i >= 0 && i < count ? groups.getUnchecked(i)->position : 0.0f; };
    // The position difference corrects the whole-bar count: from 0.75 in one bar to 0.25 in the
    // next is 1 + (0.25 - 0.75) = 0.5 bars.
    return static_cast<float>(markers) + (positionOf(b) - positionOf(a));
}

// The pin command calls this after moving markers, so that the other groups follow their bars. In
// a bar starting at 4000 with length 2000, a group at position 0.25 goes to 4500.
void Track::Retime() noexcept
{
    if (groups.isEmpty())
        return;
    int start = groups.getFirst()->time;
    int length = BarLength(0);
    for (int i = 0; i < groups.size(); ++i)
    {
        NoteGroup* g = groups.getUnchecked(i);
        if (track_detail::IsMarker(g))
        {
            start = g->time;
            length = BarLength(i);
        }
        else
            g->time = track_detail::RoundToInt(static_cast<float>(length) * g->position + static_cast<float>(start));
    }
}

void Track::ComputeTempo() noexcept
{
    int beats = 0;
    int lastCount = 0;
    for (const NoteGroup* g : groups)
        if (track_detail::IsMarker(g))
        {
            // A marker without a count keeps the previous one, and markers before the first count
            // add nothing. Qualities 4, 0, 0, 0 add up to 16 beats.
            if ((g->quality & track_detail::kBeatBits) != 0)
                lastCount = g->quality & track_detail::kBeatBits;
            beats += lastCount;
        }
    // One group, or all at one time, has no duration to measure a tempo by.
    const int span = groups.isEmpty() ? 0 : groups.getLast()->time - groups.getFirst()->time;
    if (span <= 0)
    {
        tempo = 0;
        return;
    }
    // Times are in milliseconds, hence the factor 1000: 16 beats over 8000 ms give 16 * 60 / 8000
    // * 1000 = 120.
    tempo = track_detail::RoundToInt(static_cast<float>(beats) * 60.0f / static_cast<float>(span) * 1000.0f);
}

void Track::ToMidi(juce::MidiBuffer& buffer) const
{
    constexpr int kMidiChannel = 1;
    for (const NoteGroup* g : groups)
        for (const StringPosition* p : g->notes)
        {
            const int pitch = g->tuning.NoteAt(p->string, p->fret) + g->tuning.GetMidiShift();
            // A byte above 127 would read as a status byte; such a note has no MIDI key.
            if (pitch < 0 || pitch > 127)
                continue;
            // MIDI receivers take a note-on with velocity 0 as a note-off, so the note-off is
            // written explicitly here.
            const auto message = p->velocity != 0 ? juce::MidiMessage::noteOn(kMidiChannel, pitch, p->velocity)
                                                  : juce::MidiMessage::noteOff(kMidiChannel, pitch, std::uint8_t{0});
            // Events are added to what the buffer already holds; it is not cleared first.
            buffer.addEvent(message, g->time);
        }
}

void Track::CollectGrips()
{
    grips.clear(true);
    const int count = groups.size();
    // The loop has no increment of its own: i jumps to the end of each run, which is always at
    // least one group further on.
    for (int i = 0; i < count;)
    {
        const NoteGroup& head = *groups.getUnchecked(i);
        auto record = std::make_unique<NoteGroup>();
        record->AddCopiesOf(head);
        int next = i + 1;
        // Only neighbouring groups are joined. Grip indices 0, 0, 1, 0 form three runs, so an
        // index that comes back later starts a new record.
        for (; next < count && groups.getUnchecked(next)->grip == head.grip; ++next)
            for (const StringPosition* p : groups.getUnchecked(next)->notes)
                if (!record->ContainsPosition(p->string, p->fret))
                    record->AddCopy(*p);
        // A run without any notes, such as a lone bar marker, leaves no record, so grips can hold
        // fewer entries than there are runs.
        if (!record->notes.isEmpty())
        {
            record->kind = NoteGroup::kGripRecord;
            record->time = head.time;
            record->position = head.position;
            record->extra = head.extra;
            record->root = head.root;
            record->quality = head.quality;
            record->grip = head.grip;
            record->afterGrip = head.afterGrip;
            record->spare2 = head.spare2;
            record->tuning = head.tuning;
            record->trailing = head.trailing;
            grips.add(record.release());
        }
        i = next;
    }
}

float GroupDistanceInBars(const NoteGroup& a, const NoteGroup& b, const Track& track)
{
    // Groups are looked up by time and kind rather than by address, so a and b may be copies that
    // are not in the track's own list.
    const auto indexOf = [&track](const NoteGroup& g) {
        const int count = track.groups.size();
        if (count == 0 || track.groups.getLast()->time < g.time)
            return -1;
        return FindGroupIndex(track.groups, g.time, 0, count - 1, g.kind == NoteGroup::kBarMarker,
                              g.kind == NoteGroup::kNotes, g.kind == NoteGroup::kEmptySlot);
    };
    return track.BarsBetween(indexOf(a), indexOf(b));
}
