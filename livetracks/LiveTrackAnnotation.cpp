// The worker's annotation step, the melody runs, the group grips and their helpers.

#include "livetracks/LiveTrack.h"
#include "livetracks/LiveTrackAnnotators.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
// Built on the first call and shared from then on, so the pin checks measure frets on the same
// tuning that the grips were searched with.
const StringTuning& StandardGuitar()
{
    static const StringTuning standard; // the six standard strings, never the take's tuning
    return standard;
}

// Must pass before a note's string is used as an index into a grip's frets; a string of -1 fails.
bool HasString(const LiveNote& note) noexcept
{
    return note.string >= 0 && note.string < Fingering::kStrings;
}
} // namespace

// Turns the raw marks of the melody pass into run numbers. The step order matters: the first step
// needs the old groups, the third replaces them. Afterwards melody is 0 or a run number, and a
// flagged note shares its group with no neighbour.
void LiveTrack::NumberMelodyRuns()
{
    const int n = notes.Count();
    if (n == 0)
        return;

    // 1. A group keeps its flags only when every note of it is flagged.
    LiveNoteRefs run;
    for (int i = 0; i < n;)
    {
        run.clear();
        const int after = notes.CollectSameGroup(i, run);
        const bool all = std::all_of(run.begin(), run.end(), [](const LiveNote* x) { return x->melody != 0; });
        if (! all)
            for (LiveNote* x : run)
                x->melody = 0;
        // Moves on by at least one note whatever index the collector returns, so the loop ends.
        i = std::max(after, i + 1);
    }

    // 2. Lone flags go, reading the flags as already changed.
    for (int k = 0; k < n; ++k)
    {
        if (notes[k].melody == 0)
            continue;
        const bool nextFlagged = k + 1 < n && notes[k + 1].melody != 0;
        const bool previousFlagged = k > 0 && notes[k - 1].melody != 0;
        // Clearing in place changes no later verdict, since a flag goes only when both neighbours
        // are already clear: flags 1 0 1 1 become 0 0 1 1.
        if (! nextFlagged && ! previousFlagged)
            notes[k].melody = 0;
    }

    // 3. New group numbers: every flagged note stands alone, the others keep their groups.
    std::vector<std::int32_t> numbers(static_cast<std::size_t>(n));
    // Numbers are gathered in a separate table because the comparison below still needs the old
    // group of the previous note.
    numbers[0] = 1;
    for (int k = 1; k < n; ++k)
    {
        // A flagged note splits on both sides. Old groups 4 4 5 6 7 7 with flags 0 0 1 1 0 0 give
        // 1 1 2 3 4 4.
        const bool split = notes[k].melody != 0 || notes[k - 1].melody != 0 || notes[k].group != notes[k - 1].group;
        numbers[static_cast<std::size_t>(k)] = numbers[static_cast<std::size_t>(k - 1)] + (split ? 1 : 0);
    }
    for (int k = 0; k < n; ++k)
        notes[k].group = numbers[static_cast<std::size_t>(k)];

    // 4. Runs: a flagged note after an unflagged one starts the next number.
    int counter = 1;
    for (int k = 0; k < n; ++k)
    {
        if (notes[k].melody == 0)
            continue;
        // The previous mark may already hold a run number, which is nonzero too, so numbering in
        // place works. Flags 1 1 0 1 1 give 1 1 0 2 2; when note 0 is unflagged, the first run
        // gets 2.
        if (k > 0 && notes[k - 1].melody == 0)
            ++counter;
        notes[k].melody = counter;
    }
}

// Regroups the notes by grid position, counting from 0 so that a note's group is also its index
// into groupGrips. Notes are left out one at a time until the rest can be fingered, and excluded
// records which ones.
void LiveTrack::BuildGroupGrips()
{
    // Only the contents go: after a take with more groups, the surplus entries stay behind as
    // empty lists.
    for (auto& list : groupGrips)
        list.clear();
    LiveNoteRefs run;
    std::vector<LiveNote*> dropped;
    int g = 0;
    for (int i = 0; i < notes.Count(); ++g)
    {
        run.clear();
        dropped.clear();
        const int after = notes.CollectSameGrid(i, run);
        i = std::max(after, i + 1);
        if (groupGrips.size() <= static_cast<std::size_t>(g))
            groupGrips.resize(static_cast<std::size_t>(g) + 1);
        for (LiveNote* x : run)
            x->group = g;

        // Duplicate pitches: the longer note stays (on equal lengths the later one).
        LiveNoteRefs kept;
        // Lengths 300 then 200 keep the first note; 200 then 200 keep the second.
        for (LiveNote* x : run)
        {
            auto same = std::find_if(kept.begin(), kept.end(), [x](const LiveNote* k) { return k->pitch == x->pitch; });
            if (same == kept.end())
                kept.push_back(x);
            else if (x->length < (*same)->length)
                dropped.push_back(x);
            else
            {
                dropped.push_back(*same);
                kept.erase(same);
                kept.push_back(x);
            }
        }
        // Keep run order among the notes that stay.
        LiveNoteRefs playing;
        // A replacement was appended at the end of kept, so the run is walked again:
        // ChooseNoteToDrop picks pairs and breaks ties by this order.
        for (LiveNote* x : run)
            if (std::find(kept.begin(), kept.end(), x) != kept.end())
                playing.push_back(x);

        auto& grips = groupGrips[static_cast<std::size_t>(g)];
        // Each failed round takes one note out, so this ends with a grip or with no notes. In the
        // latter case the list stays empty and the group later keeps its strings.
        while (! playing.empty())
        {
            if (FindGroupFingerings(playing, grips))
            {
                for (LiveNote* x : playing)
                    x->excluded = 0;
                break;
            }
            LiveNote* drop = ChooseNoteToDrop(playing);
            dropped.push_back(drop);
            RemoveNotePointer(playing, drop);
        }
        for (LiveNote* x : dropped)
            x->excluded = 1;
    }
}

// Searches grips for the bare pitches first and applies the pins as a filter afterwards. The list
// is emptied before any exit, so a failure leaves no grips of an earlier round.
bool FindGroupFingerings(const LiveNoteRefs& run, std::vector<Fingering>& list)
{
    list.clear();
    std::vector<std::uint8_t> pitches;
    pitches.reserve(run.size());
    for (const LiveNote* x : run)
    {
        // Checked before the narrowing cast, which would turn 256 into 0 and search for another
        // pitch.
        if (x->pitch < 0 || x->pitch > 255)
            return false; // no string can sound it
        pitches.push_back(static_cast<std::uint8_t>(x->pitch));
    }
    FindFingerings(StandardGuitar(), pitches.data(), static_cast<int>(pitches.size()), list);
    list.erase(std::remove_if(list.begin(), list.end(), [&run](const Fingering& f) { return ! GripKeepsPinnedNotes(run, f); }),
               list.end());
    return ! list.empty();
}

bool GripKeepsPinnedNotes(const LiveNoteRefs& run, const Fingering& grip)
{
    for (const LiveNote* x : run)
        if (x->pin == -1 && HasString(*x)
            && grip.frets[x->string] != StandardGuitar().FretOf(x->string, x->pitch))
            return false;
    return true;
}

// The first rule that finds a note decides. BuildGroupGrips calls this only with notes left, so it
// never gets the null of an empty run.
LiveNote* ChooseNoteToDrop(const LiveNoteRefs& run)
{
    // 1. Two pasted notes on one string: the earlier of the pair.
    int perSource[Fingering::kStrings] = {};
    // Walking backwards, the second note met on a string is the earlier one: source strings 2 3 2
    // return the first note.
    for (auto it = run.rbegin(); it != run.rend(); ++it)
    {
        const int s = (*it)->sourceString;
        if (s >= 0 && s < Fingering::kStrings && ++perSource[s] > 1)
            return *it;
    }
    // 2. A note on a string that a pasted note of the run was entered on.
    for (LiveNote* x : run)
        if (HasString(*x) && x->sourceString == -1)
            for (const LiveNote* y : run)
                if (y->sourceString == x->string)
                    return x;
    // 3. The cheapest; pinned notes cost a hundred times more; ties to the earlier.
    LiveNote* cheapest = nullptr;
    float lowest = 0.0f;
    for (LiveNote* x : run)
    {
        // Widened before multiplying, so the product does not overflow an int. Velocity 80 and
        // length 500 cost 40000; a pinned note of 10 and 50 costs 500 x 100 = 50000 and outlasts
        // it.
        float cost = static_cast<float>(static_cast<long long>(x->velocity) * x->length);
        if (x->pin == -1)
            cost *= 100.0f;
        if (cheapest == nullptr || cost < lowest)
        {
            cheapest = x;
            lowest = cost;
        }
    }
    return cheapest;
}

// Counts what GripKeepsPinnedNotes demands: for the same run, a grip that passes there matches
// every pinned note that has a string.
int CountGripMatches(const LiveNoteRefs& run, const Fingering& grip)
{
    int matches = 0;
    for (const LiveNote* x : run)
        if (x->pin == -1 && HasString(*x) && StandardGuitar().FretOf(x->string, x->pitch) == grip.frets[x->string])
            ++matches;
    return matches;
}

void AssignStringsFromGrip(const LiveNoteRefs& run, const Fingering& grip)
{
    int sounding[Fingering::kStrings];
    // Worked out once per string; -1 marks an unplayed string and is ruled out below before
    // pitches are compared.
    for (int s = 0; s < Fingering::kStrings; ++s)
        sounding[s] = grip.frets[s] == Fingering::kUnplayed ? -1 : StandardGuitar().NoteAt(s, grip.frets[s]) % 256;
    for (LiveNote* x : run)
        for (int s = 0; s < Fingering::kStrings; ++s)
            if (sounding[s] >= 0 && sounding[s] == x->pitch)
            {
                x->string = s;
                break;
            }
}

void AssignStringsFromChosenGrips(LiveTrack& track, const std::vector<int>& chosen)
{
    LiveNoteList& notes = track.Notes();
    auto& groupGrips = track.GroupGrips();
    LiveNoteRefs run;
    for (int i = 0; i < notes.Count();)
    {
        run.clear();
        const int after = notes.CollectSameGroup(i, run);
        // Read before i moves on to the next group.
        const int g = notes[i].group;
        i = std::max(after, i + 1);
        if (g < 0 || static_cast<std::size_t>(g) >= groupGrips.size() || static_cast<std::size_t>(g) >= chosen.size())
            continue;
        const auto& grips = groupGrips[static_cast<std::size_t>(g)];
        const int j = chosen[static_cast<std::size_t>(g)];
        if (j < 0 || static_cast<std::size_t>(j) >= grips.size())
            continue; // no usable choice: the strings stay
        AssignStringsFromGrip(run, grips[static_cast<std::size_t>(j)]);
    }
}

// Each pass feeds the next: grouping and melody marks feed the run numbering, melody marks set the
// grid step, the grid forms the final groups, and their exclusions and grips feed segmenting and
// hand positions. The strings come last, once chosen is filled.
void AnnotateLiveTrack(LiveTrack& track, LiveTrackPasses& passes)
{
    LiveNoteList& notes = track.Notes();
    if (notes.Empty())
        return;
    passes.grouping.run(track);
    RunMelodyLinePass(notes, track.GetBlockMs());
    track.NumberMelodyRuns();
    RunBeatGridPass(notes, track.GetSixteenth());
    track.BuildGroupGrips();
    passes.segmenting.run(track);
    RunHandPositionPass(track, passes.chosen);
    AssignStringsFromChosenGrips(track, passes.chosen);
}

void AnnotateLiveTrack(LiveTrack& track)
{
    LiveTrackPasses passes;
    AnnotateLiveTrack(track, passes);
}
