// The hand-position pass of a live take: a hand position per chord segment, a grip per group.

#include "livetracks/LiveTrack.h"
#include "livetracks/LiveTrackAnnotators.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
constexpr int kSeenFrets = 25; // frets 0..24 are marked; a higher fret always counts as new

// What one segment's choice yields: where the hand lies and how well the grips fit.
struct SegmentChoice
{
    // Lowest fretted fret over the chosen grips; 0 when no string is fretted.
    int position = 0;
    // FLT_MAX marks a rejected segment.
    float cost = 0.0f;
};

// Scores one candidate against the target: distance of its mean fretted fret, plus 1000 when
// its lowest fretted fret lies below the target.
float ScoreGrip(const Fingering& grip, float target) noexcept
{
    int sum = 0;
    int count = 0;
    // 100 stands for "nothing fretted yet" and is turned back into 0 after the loop.
    int low = 100;
    for (int s = 0; s < Fingering::kStrings; ++s)
    {
        const int fret = grip.frets[s];
        // Open and unplayed strings need no finger, so they count neither towards the mean nor as
        // the lowest fret.
        if (fret == 0 || fret == Fingering::kUnplayed)
            continue;
        sum += fret;
        ++count;
        low = std::min(low, fret);
    }
    const float average = count == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(count);
    if (low == 100)
        low = 0;
    // Frets 5, 7, 7 have a mean of 6.33. Target 5 scores 1.33; target 6 scores 0.33 plus 1000,
    // because fret 5 lies below it. A grip with no fretted string scores the target itself and
    // takes no penalty.
    float score = std::fabs(target - average);
    if (low != 0 && static_cast<float>(low) < target)
        score += 1000.0f;
    return score;
}

// Chooses a candidate for each group e .. c - 1 with target t; choices[g] receives the index.
SegmentChoice ChooseForGroups(const std::vector<std::vector<Fingering>>& grips, const std::vector<int>& pinned, int e,
                              int c, float target, std::vector<int>& choices)
{
    SegmentChoice result;
    // An empty range is not a rejection: it returns position 0 at cost 0, which the caller
    // accepts.
    if (e >= c)
        return result;
    float total = 0.0f;
    bool rejected = false;
    for (int g = e; g < c; ++g)
    {
        const auto index = static_cast<std::size_t>(g);
        const std::vector<Fingering>* list = index < grips.size() ? &grips[index] : nullptr;
        const int pin = index < pinned.size() ? pinned[index] : -1;
        int best = -1;
        float bestScore = FLT_MAX;
        if (list != nullptr)
            for (int j = 0; j < static_cast<int>(list->size()); ++j)
            {
                // A pin leaves a single candidate, whatever its score.
                if (pin >= 0 && j != pin)
                    continue;
                const float score = ScoreGrip((*list)[static_cast<std::size_t>(j)], target);
                // Strictly smaller, so a tie stays with the lower index.
                if (best < 0 || score < bestScore)
                {
                    best = j;
                    bestScore = score;
                }
            }
        // Without a candidate this is a placeholder 0; the caller copies choices only from
        // segments that were not rejected.
        choices[index] = std::max(best, 0);
        if (best < 0)
            rejected = true; // no candidate (or a pinned index past the list): the segment fails
        else
            total += bestScore;
    }
    if (rejected)
    {
        result.cost = FLT_MAX;
        return result;
    }

    // Counts each string and fret pair below kSeenFrets once for the whole segment, so groups
    // repeating a grip add nothing. Open strings count here too, but do not touch low and high.
    bool seen[Fingering::kStrings][kSeenFrets] = {};
    int low = 100;
    int high = 0;
    int distinct = 0;
    for (int g = e; g < c; ++g)
    {
        const Fingering& grip = grips[static_cast<std::size_t>(g)][static_cast<std::size_t>(choices[static_cast<std::size_t>(g)])];
        for (int s = 0; s < Fingering::kStrings; ++s)
        {
            const int fret = grip.frets[s];
            if (fret == Fingering::kUnplayed)
                continue;
            if (fret >= kSeenFrets)
                ++distinct; // beyond the table: counted, never marked
            else if (! seen[s][fret])
            {
                seen[s][fret] = true;
                ++distinct;
            }
            if (fret != 0)
            {
                low = std::min(low, fret);
                high = std::max(high, fret);
            }
        }
    }
    if (low == 100)
        low = 0;
    result.position = low;
    // Fret span in tenths plus distinct places, times the summed scores: one grip of 5, 7, 7 at
    // target 5 gives (0.2 + 3) * 1.33, about 4.27. RunHandPositionPass only compares the result
    // with FLT_MAX; the position is what it carries on.
    result.cost = (static_cast<float>(std::abs(high - low)) / 10.0f + static_cast<float>(distinct)) * total;
    return result;
}
} // namespace

// Walks the segments in list order, and each segment's position becomes the target of the next, so
// an early choice shapes the later ones. The notes' group and chord numbers must already be set.
// On return, chosen holds -1 for groups that got no grip.
void RunHandPositionPass(LiveTrack& track, std::vector<int>& chosen)
{
    const LiveNoteList& notes = track.Notes();
    const auto& grips = track.GroupGrips();
    auto& positions = track.ChordPositions();
    const auto& gripPins = track.GripPins();
    const auto& positionPins = track.PositionPins();
    const int n = notes.Count();

    // Tables sized from the take: group and segment numbers never exceed the note count + 1.
    int groups = static_cast<int>(grips.size());
    int segments = 0;
    for (int i = 0; i < n; ++i)
    {
        groups = std::max(groups, notes[i].group + 1);
        segments = std::max(segments, notes[i].chord + 1);
    }
    chosen.assign(static_cast<std::size_t>(std::max(groups, 0)), -1);
    std::vector<int> pinned(chosen.size(), -1);
    std::vector<int> scratch(chosen.size(), -1);
    // Grows but does not shrink, so entries beyond the present segments keep their old values.
    if (positions.size() < static_cast<std::size_t>(segments))
        positions.resize(static_cast<std::size_t>(segments), 0);

    for (int i = 0; i < n; ++i)
    {
        // Pins are keyed by grid position while grips are chosen per group; if notes of one group
        // sit on different pinned positions, the last of them decides.
        const auto pin = gripPins.find(notes[i].grid);
        if (pin != gripPins.end() && notes[i].group >= 0)
            pinned[static_cast<std::size_t>(notes[i].group)] = pin->second;
    }

    float target = 0.0f;
    for (int i = 0; i < n;)
    {
        int end = i + 1;
        while (end < n && notes[end].chord == notes[i].chord)
            ++end;
        const int e = notes[i].group;
        // The segment covers groups e to c - 1. With note groups 3, 3, 4 and the next segment
        // starting at group 5, e is 3 and c is 5; the last segment ends after its last note's
        // group.
        const int c = end < n ? notes[end].group : notes[n - 1].group + 1;
        // Only the segment's first note is looked up. A pin replaces the target carried over from
        // the previous segment.
        if (const auto pin = positionPins.find(notes[i].grid); pin != positionPins.end())
            target = static_cast<float>(pin->second);
        const SegmentChoice choice = ChooseForGroups(grips, pinned, std::max(e, 0), std::max(c, 0), target, scratch);
        if (choice.cost < FLT_MAX)
        {
            // The fret actually found replaces even a pinned target: with a pin at 5 and a lowest
            // chosen fret of 7, 7 is stored and carried on.
            target = static_cast<float>(choice.position);
            for (int g = std::max(e, 0); g < c; ++g)
                chosen[static_cast<std::size_t>(g)] = scratch[static_cast<std::size_t>(g)];
        }
        else
            target = 0.0f;
        // A rejected segment stores 0 here, and the next one starts from 0 as well.
        if (notes[i].chord >= 0)
            positions[static_cast<std::size_t>(notes[i].chord)] = static_cast<int>(target);
        i = end;
    }
}
