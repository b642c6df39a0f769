// The grip annotator (the cheapest cut of a track into hand positions) and the root annotator.

#include "livetracks/BestPathSearch.h"
#include "livetracks/Track.h"
#include "livetracks/TrackAnnotators.h"

#include <algorithm>
#include <vector>

namespace grip_annotator_detail
{
constexpr int kMaxGroupsPerGrip = 31; // groups one successor walk may add beyond a state
constexpr int kMaxExtraCells = 1;     // a chord joins a grid with at most this many extra cells
constexpr float kExtraCellCost = 0.5f;

// What every search state of one run shares: the track's groups and a scratch list for the
// fingering checks (the search runs on one thread).
struct Context
{
    const NoteGroupList* groups = nullptr;
    int count = 0;
    std::vector<FingerGrid>* scratch = nullptr;
};

bool Fit(FingerGrid& grid, std::uint8_t& singleNotes, const NoteGroup& group, std::vector<FingerGrid>& scratch)
{
    if (group.notes.isEmpty())
        return true;
    const FingerGrid before = grid;
    if (group.notes.size() == 1 && singleNotes == 1)
    {
        // Single notes may stop one string at several places: no one-note-per-string check.
        const StringPosition& p = *group.notes.getUnchecked(0);
        scratch.clear();
        if (grid.Place(p.string, p.fret))
        {
            grid.Fingerings(scratch, true);
            if (!scratch.empty())
                return true;
        }
        grid = before;
        return false;
    }
    if (GlobalGripAnnotator::ExtraCells(grid) > kMaxExtraCells)
        return false;
    for (const StringPosition* p : group.notes)
        if (!grid.PlaceChecked(p->string, p->fret))
        {
            grid = before;
            return false;
        }
    singleNotes = 0;
    return true;
}

// One grip: groups first..last held by one grid.
struct GripState
{
    const Context* context = nullptr;
    std::int32_t first = 0;
    std::int32_t last = 0;
    FingerGrid grid;
    std::uint8_t singleNotes = 1;

    bool IsGoal() const noexcept { return first >= context->count - 1; }
    bool SameState(const GripState& other) const noexcept { return first == other.first && last == other.last; }
    std::size_t Hash() const noexcept
    {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(first)) * 0x9e3779b1u
               ^ static_cast<std::size_t>(static_cast<std::uint32_t>(last));
    }
    float Estimate(const GripState&) const noexcept { return 0.0f; }
    float StepCost(const GripState& next) const noexcept
    {
        return GlobalGripAnnotator::GripCost(next.grid, next.singleNotes);
    }

    // Every prefix of the following groups that one grid holds, shortest first; groups without
    // notes after a prefix join it. When not even the next group fits, an empty grip of its own
    // that also covers the group after it.
    void AddSuccessors(BestPathSearch<GripState>& search) const
    {
        const NoteGroupList& groups = *context->groups;
        const int count = context->count;
        FingerGrid walk = grid;
        std::uint8_t single = singleNotes;
        bool offered = false;
        for (int e = last; e + 1 < count && e < last + kMaxGroupsPerGrip;)
        {
            if (!Fit(walk, single, *groups.getUnchecked(e + 1), *context->scratch))
                break;
            int next = e + 2;
            while (next < count && groups.getUnchecked(next)->notes.isEmpty())
                ++next;
            const int end = next < count ? next - 1 : count - 1;
            search.PushSuccessor(GripState{context, last + 1, end, walk, single});
            offered = true;
            e = end;
        }
        if (!offered)
            search.PushSuccessor(GripState{context, last + 1, last + 2, FingerGrid(), 1});
    }
};
// Same-state lookups go through the search's hash index, not through scans of its lists.
static_assert(BestPathSearch<GripState>::kIndexed);
} // namespace grip_annotator_detail

int GlobalGripAnnotator::ExtraCells(const FingerGrid& grid) noexcept
{
    int extra = 0;
    for (const auto& string : grid.cells)
    {
        int used = 0;
        for (const std::uint8_t cell : string)
            used += cell != FingerGrid::kEmpty ? 1 : 0;
        extra += std::max(used - 1, 0);
    }
    return extra;
}

float GlobalGripAnnotator::GripCost(const FingerGrid& grid, std::uint8_t singleNotes) noexcept
{
    if (singleNotes == 1)
        return 1.0f;
    return 1.0f + grip_annotator_detail::kExtraCellCost * static_cast<float>(ExtraCells(grid));
}

bool GlobalGripAnnotator::FitGroup(FingerGrid& grid, std::uint8_t& singleNotes, const NoteGroup& group)
{
    std::vector<FingerGrid> scratch;
    return grip_annotator_detail::Fit(grid, singleNotes, group, scratch);
}

bool GlobalGripAnnotator::Run(Track& track, bool keep)
{
    using namespace grip_annotator_detail;
    if (track.tuning.StringCount() > FingerGrid::kStrings)
        return false;
    NoteGroupList& groups = track.groups;
    if (keep && std::any_of(groups.begin(), groups.end(), [](const NoteGroup* g) { return g->grip != 0 && g->grip != 255; }))
    {
        track.CollectGrips();
        return true;
    }

    std::vector<FingerGrid> scratch;
    const Context context{&groups, groups.size(), &scratch};
    BestPathSearch<GripState> search;
    // The start already covers groups 0 and 1; the goal stands for the last group alone.
    search.Begin(GripState{&context, 0, 1, FingerGrid(), 1}, GripState{&context, context.count - 1, context.count, FingerGrid(), 1});
    while (search.Step() == SearchState::searching)
    {
    }
    if (search.GetState() != SearchState::succeeded)
        return false;

    std::uint8_t index = 0; // grip indices wrap in long tracks
    for (const GripState* s = search.PathStart(); s != nullptr; s = search.PathNext(), ++index)
        for (int i = std::max(s->first, 0); i <= s->last && i < context.count; ++i)
            groups.getUnchecked(i)->grip = index;
    search.ReleasePath();
    track.CollectGrips();
    return true;
}

bool RootAnnotator::Run(Track& track, bool)
{
    NoteGroupList& groups = track.groups;
    const int count = groups.size();
    for (int first = 0; first < count;)
    {
        const std::uint8_t grip = groups.getUnchecked(first)->grip;
        int end = first + 1;
        while (end < count && groups.getUnchecked(end)->grip == grip)
            ++end;

        // The grip's notes named on the standard guitar, whatever the track is tuned to.
        NoteGroup sounding;
        sounding.kind = NoteGroup::kBarMarker;
        for (int i = first; i < end; ++i)
            sounding.AddCopiesOf(*groups.getUnchecked(i));
        sounding.NameChord(true);
        // Bar markers keep their bar number and beat count.
        for (int i = first; i < end; ++i)
        {
            NoteGroup& g = *groups.getUnchecked(i);
            if (g.kind == NoteGroup::kBarMarker)
                continue;
            g.root = sounding.root;
            g.quality = sounding.quality;
        }
        first = end;
    }
    return true;
}
