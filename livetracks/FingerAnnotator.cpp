// The finger annotator (one fingering per grip, the hand moving as little as possible) and the
// whole-track annotation.

#include "livetracks/BestPathSearch.h"
#include "livetracks/Track.h"
#include "livetracks/TrackAnnotators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace finger_annotator_detail
{
constexpr int kFingers = 4;
constexpr int kWindowFrets = 4;
constexpr float kSame = 0.1f;          // frets or strings closer than this are the same
constexpr float kHandStill = 0.1f;     // cost of a hand that moves at most one fret ...
constexpr float kHandMoved = 1.1f;     // ... and of one that moves further
constexpr float kFingerMoved = 2.0f;
constexpr float kBarreShifted = 1.0f;
constexpr float kBarreChanged = 2.0f;
constexpr int kNoHand = -10;

// What every search state of one run shares: the track's groups and two scratch lists.
struct Context
{
    const NoteGroupList* groups = nullptr;
    int count = 0;
    std::vector<FingerGrid>* check = nullptr;      // for the fingering check of each note
    std::vector<FingerGrid>* fingerings = nullptr; // every fingering of the grip being expanded
};

// Where a finger stops: fret and string, -1 when the finger is not used.
struct Stop
{
    int fret = -1;
    int string = -1;
};

using Stops = std::array<Stop, kFingers + 1>; // by finger 1..4

Stops StopsOf(const FingerGrid& g) noexcept
{
    Stops stops{};
    for (int s = 0; s < FingerGrid::kStrings; ++s)
        for (int c = 0; c < FingerGrid::kColumns; ++c)
        {
            const int finger = g.cells[s][c];
            if (finger >= 1 && finger <= kFingers)
                stops[static_cast<std::size_t>(finger)] = Stop{g.baseFret + c - 1, s};
        }
    return stops;
}

// The fret the index finger is at, judged from the lowest finger in use.
int HandOf(const Stops& stops) noexcept
{
    for (int f = 1; f <= kFingers; ++f)
        if (stops[static_cast<std::size_t>(f)].fret > 0)
            return stops[static_cast<std::size_t>(f)].fret - (f - 1);
    return kNoHand;
}

// Barre of one fingering against a fingering without one: 1 when the other stops the barre's
// fret with the barre's finger, else 2.
float LoneBarre(const FingerGrid& withBarre, const Stops& other) noexcept
{
    const int barreFret = withBarre.baseFret + withBarre.barreColumn - 1;
    const int finger = withBarre.barreFinger;
    if (finger >= 1 && finger <= kFingers
        && std::fabs(static_cast<float>(other[static_cast<std::size_t>(finger)].fret - barreFret)) < kSame)
        return kBarreShifted;
    return kBarreChanged;
}

// The finger of a note in a chosen fingering: 0 for open strings, fret 0, no window, a note
// outside the four frets or a cell without a finger.
std::uint8_t FingerOf(const FingerGrid& g, const StringPosition& p) noexcept
{
    const int fret = p.fret;
    if (fret == 0 || g.baseFret == 0 || fret < g.baseFret || fret >= g.baseFret + kWindowFrets
        || p.string >= FingerGrid::kStrings)
        return 0;
    const std::uint8_t cell = g.cells[p.string][fret - g.baseFret + 1];
    return cell > kFingers ? 0 : cell;
}

// One fingering of one grip: groups first..last.
struct FingerState
{
    const Context* context = nullptr;
    std::int32_t first = 0;
    std::int32_t last = 0;
    FingerGrid grid;
    std::int32_t fingering = 0;

    bool IsGoal() const noexcept { return first >= context->count - 1; }
    bool SameState(const FingerState& other) const noexcept
    {
        return first == other.first && last == other.last && fingering == other.fingering;
    }
    std::size_t Hash() const noexcept
    {
        const auto word = [](std::int32_t v) { return static_cast<std::size_t>(static_cast<std::uint32_t>(v)); };
        return (word(first) * 0x9e3779b1u ^ word(last)) * 0x85ebca6bu ^ word(fingering);
    }
    float Estimate(const FingerState&) const noexcept { return 0.0f; }
    float StepCost(const FingerState& next) const noexcept { return FingerAnnotator::TransitionCost(grid, next.grid); }

    // Every fingering of the next grip (the groups that follow with one grip index, each added
    // to the grid while it can be fingered). A grip without fingering offers nothing.
    void AddSuccessors(BestPathSearch<FingerState>& search) const;
};

bool Fit(FingerGrid& grid, const NoteGroup& group, std::vector<FingerGrid>& check)
{
    const FingerGrid before = grid;
    for (const StringPosition* p : group.notes)
    {
        check.clear();
        if (!grid.Place(p->string, p->fret))
        {
            grid = before;
            return false;
        }
        grid.Fingerings(check, true);
        if (check.empty())
        {
            grid = before;
            return false;
        }
    }
    return true;
}

void FingerState::AddSuccessors(BestPathSearch<FingerState>& search) const
{
    const NoteGroupList& groups = *context->groups;
    const int count = context->count;
    const int e = last;
    if (e + 1 >= count)
    {
        search.PushSuccessor(FingerState{context, e + 1, e + 2, FingerGrid(), 0});
        return;
    }
    const std::uint8_t grip = groups.getUnchecked(e + 1)->grip;
    FingerGrid walk;
    int end = e + 1;
    for (int j = e + 1; j < count && groups.getUnchecked(j)->grip == grip; ++j)
    {
        Fit(walk, *groups.getUnchecked(j), *context->check);
        end = j;
    }
    std::vector<FingerGrid>& all = *context->fingerings;
    all.clear();
    walk.Fingerings(all, false);
    for (std::size_t k = 0; k < all.size(); ++k)
        search.PushSuccessor(FingerState{context, e + 1, end, all[k], static_cast<std::int32_t>(k)});
}
// Same-state lookups go through the search's hash index, not through scans of its lists.
static_assert(BestPathSearch<FingerState>::kIndexed);
} // namespace finger_annotator_detail

float FingerAnnotator::TransitionCost(const FingerGrid& a, const FingerGrid& b) noexcept
{
    using namespace finger_annotator_detail;
    const Stops stopsA = StopsOf(a);
    const Stops stopsB = StopsOf(b);

    const float d = std::fabs(static_cast<float>(HandOf(stopsA) - HandOf(stopsB)));
    float cost = d <= 1.0f ? kHandStill + d : kHandMoved;

    // A finger that stays on its string and fret is free; every other finger, used or not, costs.
    for (int f = 1; f <= kFingers; ++f)
    {
        const Stop& sa = stopsA[static_cast<std::size_t>(f)];
        const Stop& sb = stopsB[static_cast<std::size_t>(f)];
        const bool stays = sa.fret > 0 && sb.fret > 0 && std::fabs(static_cast<float>(sa.fret - sb.fret)) < kSame
                           && std::fabs(static_cast<float>(sa.string - sb.string)) < kSame;
        if (!stays)
            cost += kFingerMoved;
    }

    if (a.barreColumn != 0 && b.barreColumn != 0)
    {
        if (a.baseFret + a.barreColumn - a.barreFinger != b.baseFret + b.barreColumn - b.barreFinger)
            cost += a.barreFinger == b.barreFinger ? kBarreShifted : kBarreChanged;
    }
    else if (a.barreColumn != 0)
        cost += LoneBarre(a, stopsB);
    else if (b.barreFinger != 0)
        cost += LoneBarre(b, stopsA);
    return cost;
}

bool FingerAnnotator::FitGroup(FingerGrid& grid, const NoteGroup& group)
{
    std::vector<FingerGrid> check;
    return finger_annotator_detail::Fit(grid, group, check);
}

bool FingerAnnotator::Run(Track& track, bool keep)
{
    using namespace finger_annotator_detail;
    if (track.tuning.StringCount() > FingerGrid::kStrings)
        return false;
    NoteGroupList& groups = track.groups;
    if (keep)
        for (const NoteGroup* g : groups)
            for (const StringPosition* p : g->notes)
                if (p->finger >= 1 && p->finger <= kFingers)
                    return true;

    std::vector<FingerGrid> check;
    std::vector<FingerGrid> fingerings;
    const Context context{&groups, groups.size(), &check, &fingerings};
    BestPathSearch<FingerState> search;
    search.Begin(FingerState{&context, 0, 1, FingerGrid(), 0}, FingerState{&context, context.count - 1, context.count, FingerGrid(), 0});
    while (search.Step() == SearchState::searching)
    {
    }
    if (search.GetState() != SearchState::succeeded)
        return false;

    // Each chosen fingering fingers its grip, found back from the grip's last group.
    for (const FingerState* s = search.PathStart(); s != nullptr; s = search.PathNext())
    {
        if (s->last < 0 || s->last >= context.count)
            continue;
        const std::uint8_t grip = groups.getUnchecked(s->last)->grip;
        for (int i = s->last; i >= 0 && groups.getUnchecked(i)->grip == grip; --i)
            for (StringPosition* p : groups.getUnchecked(i)->notes)
                p->finger = FingerOf(s->grid, *p);
    }
    search.ReleasePath();
    track.CollectGrips();
    return true;
}

bool AnnotateTrack(Track& track, bool keepGrips, bool keepFingers, bool keepRoots)
{
    GlobalGripAnnotator().Run(track, keepGrips);
    if (track.channel != Track::kPercussionChannel)
        FingerAnnotator().Run(track, keepFingers);
    return RootAnnotator().Run(track, keepRoots);
}
