// The two search passes of a live take: onset grouping and chord segmentation.

#include "livetracks/BestPathSearch.h"
#include "livetracks/LiveTrack.h"
#include "livetracks/LiveTrackAnnotators.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>

// Named (not anonymous): the passes' kept searches hold these states.
namespace live_track_segmenting
{
constexpr int kEmptyEarliest = 9999999;

std::size_t HashSegment(int first, int last) noexcept
{
    return std::hash<long long> {}((static_cast<long long>(first) << 32) ^ static_cast<unsigned>(last));
}

// --- Onset grouping ------------------------------------------------------------------------------

struct OnsetGroupState
{
    const LiveNoteList* notes = nullptr;
    int first = 0;
    int last = 0;
    int latest = 0;
    int earliest = kEmptyEarliest;
    int count = 0;

    int Count() const noexcept { return notes == nullptr ? 0 : notes->Count(); }
    bool IsGoal() const noexcept { return first == Count(); }
    bool SameState(const OnsetGroupState& o) const noexcept { return first == o.first && last == o.last; }
    std::size_t Hash() const noexcept { return HashSegment(first, last); }
    float Estimate(const OnsetGroupState& goal) const noexcept { return static_cast<float>(goal.last - last) / 6.0f; }
    // From the successor: 1 + its start spread / 100 (an empty group gives a large negative
    // cost, the same on every path since only the terminal step has one).
    float StepCost(const OnsetGroupState& next) const noexcept
    {
        return static_cast<float>(next.latest - next.earliest) / 100.0f + 1.0f;
    }

    void AddSuccessors(BestPathSearch<OnsetGroupState>& search) const
    {
        const int n = Count();
        if (last + 1 >= n)
        {
            OnsetGroupState terminal;
            terminal.notes = notes;
            terminal.first = last + 1;
            terminal.last = last + 2;
            search.PushSuccessor(terminal);
            return;
        }
        OnsetGroupState group;
        group.notes = notes;
        group.first = last + 1;
        for (int i = last + 1; i < n; ++i)
        {
            if (group.count >= GripAnnotator::kMaxGroupNotes)
                break;
            const int start = (*notes)[i].start;
            const int latest = group.count == 0 ? start : std::max(group.latest, start);
            const int earliest = std::min(group.earliest, start);
            if (latest - earliest > GripAnnotator::kMaxSpreadMs)
                break;
            group.latest = latest;
            group.earliest = earliest;
            ++group.count;
            group.last = i;
            search.PushSuccessor(group); // a full pool skips this one; the others still come
        }
    }
};

// --- Chord segmentation --------------------------------------------------------------------------

struct ChordContext
{
    const LiveNoteList* notes = nullptr;
    const std::map<int, int>* positionPins = nullptr;
    StringTuning standard; // always the six standard strings, never the take's own tuning
};

struct ChordSegmentState
{
    const ChordContext* context = nullptr;
    int first = 0;
    int last = 0;
    NoteSet pitches = 0;
    int latest = 0;
    int earliest = kEmptyEarliest;

    int Count() const noexcept { return context == nullptr ? 0 : context->notes->Count(); }
    bool IsGoal() const noexcept { return first == Count(); }
    bool SameState(const ChordSegmentState& o) const noexcept { return first == o.first && last == o.last; }
    std::size_t Hash() const noexcept { return HashSegment(first, last); }
    float Estimate(const ChordSegmentState& goal) const noexcept { return static_cast<float>(goal.last - last) / 6.0f; }
    // From the popped state: each real segment is charged on the step that leaves it.
    float StepCost(const ChordSegmentState&) const noexcept
    {
        const int p = NoteSetCount(pitches);
        return 1.0f + static_cast<float>(std::max(0, p - 6)) / 2.5f + static_cast<float>(latest - earliest) / 50000.0f;
    }

    void Widen(int start) noexcept
    {
        latest = std::max(latest, start);
        earliest = std::min(earliest, start);
    }

    // Adds the group starting at b; answers the index after it, or b (chord unchanged) when
    // its pitches do not fit.
    int AddGroup(int b) noexcept
    {
        const LiveNoteList& list = *context->notes;
        const ChordSegmentState before = *this;
        const int group = list[b].group;
        int i = b;
        for (; i < list.Count() && list[i].group == group; ++i)
        {
            const LiveNote& note = list[i];
            if (note.excluded == 0)
            {
                pitches |= NoteSetBit(note.pitch);
                if (! context->standard.CanPlayNotes(pitches))
                {
                    *this = before;
                    return b;
                }
            }
            Widen(note.start);
        }
        return i;
    }

    bool AddNote(int index) noexcept
    {
        const LiveNote& note = (*context->notes)[index];
        if (note.excluded == 0)
        {
            const NoteSet next = pitches | NoteSetBit(note.pitch);
            if (! context->standard.CanPlayNotes(next))
                return false;
            pitches = next;
        }
        Widen(note.start);
        return true;
    }

    void AddSuccessors(BestPathSearch<ChordSegmentState>& search) const
    {
        const int n = Count();
        const LiveNoteList& list = *context->notes;
        ChordSegmentState working;
        working.context = context;
        working.first = last + 1;
        bool added = false;
        for (int b = last + 1; b < n;)
        {
            if (b == 0 || list[b].grid != list[b - 1].grid)
            {
                const auto pin = context->positionPins->find(list[b].grid);
                if (pin != context->positionPins->end() && pin->second >= 0 && b != last + 1)
                    break; // a pinned position always begins a new segment
            }
            const int after = working.AddGroup(b);
            if (after == b)
                break;
            added = true;
            working.last = after - 1;
            search.PushSuccessor(working);
            b = after;
        }
        if (! added && last + 1 < n)
        {
            ChordSegmentState single;
            single.context = context;
            single.first = single.last = last + 1;
            if (single.AddNote(last + 1))
                search.PushSuccessor(single);
        }
        if (last + 1 == n)
        {
            ChordSegmentState terminal;
            terminal.context = context;
            terminal.first = terminal.last = n;
            search.PushSuccessor(terminal);
        }
    }
};

// Runs the search to its end; on success numbers the chain's nodes 0, 1, 2, ... and hands each
// covered note index with its node's number to write.
template <class State, class Write>
bool SearchAndNumber(BestPathSearch<State>& search, const State& start, const State& goal, int n, Write write)
{
    search.Begin(start, goal);
    while (search.Step() == SearchState::searching)
    {
    }
    if (search.GetState() != SearchState::succeeded)
        return false;
    int k = 0;
    for (const State* s = search.PathStart(); s != nullptr; s = search.PathNext(), ++k)
        for (int i = std::max(s->first, 0); i <= s->last && i < n; ++i)
            write(i, k);
    search.ReleasePath();
    return true;
}

// Cuts the whole list of n notes: from the start state {-2, -1} to the goal {n, n + 1}, both
// made from blank (a state that carries only the pass's context), in a search made on the
// first run and kept.
template <class Search, class State, class Write>
bool CutTake(std::unique_ptr<Search>& kept, const State& blank, int n, Write write)
{
    if (kept == nullptr)
        kept = std::make_unique<Search>();
    State start = blank;
    start.first = -2;
    start.last = -1;
    State goal = blank;
    goal.first = n;
    goal.last = n + 1;
    return SearchAndNumber(kept->search, start, goal, n, write);
}
} // namespace live_track_segmenting

struct GripAnnotator::Search
{
    BestPathSearch<live_track_segmenting::OnsetGroupState> search;
};

struct ChordAnnotator::Search
{
    BestPathSearch<live_track_segmenting::ChordSegmentState> search;
};

GripAnnotator::GripAnnotator() = default;
GripAnnotator::~GripAnnotator() = default;
ChordAnnotator::ChordAnnotator() = default;
ChordAnnotator::~ChordAnnotator() = default;

bool GripAnnotator::run(LiveTrack& track)
{
    using namespace live_track_segmenting;
    LiveNoteList& notes = track.Notes();
    OnsetGroupState blank;
    blank.notes = &notes;
    return CutTake(search, blank, notes.Count(), [&notes](int i, int k) { notes[i].group = k; });
}

bool ChordAnnotator::run(LiveTrack& track)
{
    using namespace live_track_segmenting;
    LiveNoteList& notes = track.Notes();
    ChordContext context;
    context.notes = &notes;
    context.positionPins = &track.PositionPins();
    ChordSegmentState blank;
    blank.context = &context;
    return CutTake(search, blank, notes.Count(), [&notes](int i, int k) { notes[i].chord = k; });
}
