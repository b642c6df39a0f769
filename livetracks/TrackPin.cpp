// Pinning bars: moving one bar in every track of a song, and the undoable pin command that
// stretches the bars between pinned neighbours.

#include "livetracks/TrackPin.h"

#include <cmath>
#include <utility>
#include <vector>

namespace track_pin_detail
{
constexpr int kMinimumGap = 250;        // ms between markers, and the most a group may lie
                                        // before the one ahead of it
constexpr int kBeforeAnyMarker = -99999; // what the first marker is compared with
constexpr int kNoLowerPin = -999999;

bool IsMarker(const NoteGroup* g) noexcept
{
    return g->kind == NoteGroup::kBarMarker;
}

// Group indices of the track's bar markers, in order.
std::vector<int> MarkerIndices(const Track& track)
{
    std::vector<int> markers;
    for (int i = 0; i < track.groups.size(); ++i)
        if (IsMarker(track.groups.getUnchecked(i)))
            markers.push_back(i);
    return markers;
}

// Group index of the track's n-th bar marker; -1 when it has fewer.
int NthMarker(const Track& track, int n) noexcept
{
    if (n < 0)
        return -1;
    for (int i = 0; i < track.groups.size(); ++i)
        if (IsMarker(track.groups.getUnchecked(i)) && n-- == 0)
            return i;
    return -1;
}

int MarkerCount(const Track& track) noexcept
{
    int count = 0;
    for (const NoteGroup* g : track.groups)
        count += IsMarker(g) ? 1 : 0;
    return count;
}

bool IsMarkerAt(const Track& track, int index) noexcept
{
    return index >= 0 && index < track.groups.size() && IsMarker(track.groups.getUnchecked(index));
}

// floor(span * ((t - from) / (to - from)) + base + 0.5), the fraction in single precision.
int Stretch(int span, int t, int from, int to, int base) noexcept
{
    const float fraction = static_cast<float>(t - from) / static_cast<float>(to - from);
    return static_cast<int>(std::floor(static_cast<float>(span) * fraction + static_cast<float>(base) + 0.5f));
}

struct Move
{
    int marker; // group index in the moved track
    int time;
};
} // namespace track_pin_detail

bool Track::MoveBar(int index, int t, OldTimes& oldTimes)
{
    using namespace track_pin_detail;
    if (!IsMarkerAt(*this, index) || song == nullptr)
        return false;
    const int bar = groups.getUnchecked(index)->root;
    // Every track must have the bar before any moves: a song's tracks share their bars.
    for (const std::shared_ptr<Track>& other : song->tracks)
        if (other != nullptr && NthMarker(*other, bar) < 0)
            return false;
    for (const std::shared_ptr<Track>& other : song->tracks)
    {
        if (other == nullptr)
            continue;
        const int k = NthMarker(*other, bar);
        NoteGroup* marker = other->groups.getUnchecked(k);
        // The first record is the time before this edit; a second move must not overwrite it.
        oldTimes[other.get()].try_emplace(k, marker->time);
        marker->time = t;
    }
    return true;
}

bool Track::MoveBarRounded(int index, float t, OldTimes& oldTimes)
{
    return MoveBar(index, static_cast<int>(std::floor(t + 0.5f)), oldTimes);
}

bool Track::Pin(int index, int time)
{
    if (song == nullptr)
        return false;
    auto command = std::make_unique<PinCommand>(song->history, *this, index, time);
    if (!command->Perform())
        return false;
    song->history.push_back(std::move(command));
    return true;
}

Track::PinCommand::PinCommand(History& songHistory, Track& movedTrack, int markerIndex, int pinTime)
    : history(&songHistory), track(&movedTrack), index(markerIndex), time(pinTime)
{
}

int Track::PinCommand::BarNumber() const noexcept
{
    using namespace track_pin_detail;
    if (!IsMarkerAt(*track, index))
        return -1;
    int bar = 0;
    for (int i = 0; i < index; ++i)
        bar += IsMarker(track->groups.getUnchecked(i)) ? 1 : 0;
    return bar;
}

bool Track::PinCommand::TimesAreSound() const noexcept
{
    using namespace track_pin_detail;
    int previousMarker = kBeforeAnyMarker;
    for (int i = 0; i < track->groups.size(); ++i)
    {
        const NoteGroup* g = track->groups.getUnchecked(i);
        if (i > 0 && g->time + kMinimumGap < track->groups.getUnchecked(i - 1)->time)
            return false;
        if (IsMarker(g))
        {
            if (g->time - kMinimumGap < previousMarker)
                return false;
            previousMarker = g->time;
        }
    }
    return true;
}

bool Track::PinCommand::Perform()
{
    using namespace track_pin_detail;
    Song* const song = SongOf();
    if (song == nullptr || !IsMarkerAt(*track, index))
        return false;

    // Pinning the same bar again replaces the previous pin. It is kept aside until this one
    // succeeds, so that a refused pin leaves the song as it was.
    std::unique_ptr<Command> replaced;
    if (!history->empty())
        if (auto* last = dynamic_cast<PinCommand*>(history->back().get());
            last != nullptr && last != this && last->track == track && last->index == index && last->Undo())
        {
            replaced = std::move(history->back());
            history->pop_back();
        }
    const auto refuse = [this, &replaced]() {
        if (replaced != nullptr && replaced->Perform())
            history->push_back(std::move(replaced));
        return false;
    };

    oldTimes.clear();
    wasPinned = false;
    const std::vector<int> markers = MarkerIndices(*track);
    const int m = track->groups.getUnchecked(index)->time;
    const int lastTime = track->groups.getLast()->time;

    // The nearest pinned markers below and above the moved one (above: before the last group).
    int lower = -1;
    int lowerTime = kNoLowerPin;
    int upper = -1;
    int upperTime = lastTime;
    for (const auto& pin : song->pins)
    {
        const int bar = pin.first;
        if (bar < 0 || bar >= static_cast<int>(markers.size()))
            continue;
        const int k = markers[static_cast<std::size_t>(bar)];
        const int t = track->groups.getUnchecked(k)->time;
        if (t < m && t > lowerTime)
        {
            lower = k;
            lowerTime = t;
        }
        if (t > m && t < upperTime)
        {
            upper = k;
            upperTime = t;
        }
    }

    std::vector<Move> moves;
    const auto timeOf = [this](int k) { return track->groups.getUnchecked(k)->time; };
    const int shift = time - m;
    if (lower < 0 && upper < 0)
        for (const int k : markers)
            moves.push_back({k, timeOf(k) + shift});
    else
    {
        if (upper >= 0)
        {
            for (const int k : markers)
                if (k > index && k <= upper)
                    moves.push_back({k, Stretch(upperTime - time, timeOf(k), m, upperTime, time)});
        }
        else
            for (const int k : markers)
                if (k > index)
                    moves.push_back({k, timeOf(k) + shift});
        if (lower >= 0)
        {
            for (const int k : markers)
                if (k >= lower && k <= index)
                    moves.push_back({k, Stretch(time - lowerTime, timeOf(k), lowerTime, m, lowerTime)});
        }
        else
            for (const int k : markers)
                if (k <= index)
                    moves.push_back({k, timeOf(k) + shift});
    }

    // A track lacking one of the moved bars would leave the song's bars disagreeing.
    for (const std::shared_ptr<Track>& other : song->tracks)
        if (other != nullptr)
        {
            const int count = MarkerCount(*other);
            for (const Move& move : moves)
                if (track->groups.getUnchecked(move.marker)->root >= count)
                    return refuse();
        }
    for (const Move& move : moves)
        track->MoveBar(move.marker, move.time, oldTimes);
    for (const std::shared_ptr<Track>& other : song->tracks)
        if (other != nullptr)
            other->Retime();

    const int bar = BarNumber();
    const auto before = song->pins.find(bar);
    wasPinned = before != song->pins.end();
    pinBefore_ = wasPinned ? std::optional<int>(before->second) : std::nullopt;
    song->pins[bar] = time;

    if (!TimesAreSound())
    {
        Undo();
        if (pinBefore_.has_value())
            song->pins[bar] = *pinBefore_;
        return refuse();
    }
    return true;
}

bool Track::PinCommand::Undo()
{
    Song* const song = SongOf();
    if (song == nullptr)
        return true;
    if (!wasPinned)
        song->pins.erase(BarNumber());
    for (const std::shared_ptr<Track>& other : song->tracks)
    {
        const auto recorded = oldTimes.find(other.get());
        if (other == nullptr || recorded == oldTimes.end())
            continue;
        for (const auto& [k, t] : recorded->second)
            if (k >= 0 && k < other->groups.size())
                other->groups.getUnchecked(k)->time = t;
    }
    for (const std::shared_ptr<Track>& other : song->tracks)
        if (other != nullptr)
            other->Retime();
    return true;
}
