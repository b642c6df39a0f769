// The live track's grip dictionary and the rating of its selection.

#include "livetracks/LiveTrack.h"

#include <algorithm>
#include <cstring>

namespace live_track_rating_detail
{
// Quality codes by the ending of a chord name, tried in this order.
struct Ending
{
    const char* text;
    int code;
};
// Order matters, since the first match wins: "maj7" and "m7" must come before "7", "maj9" and "m9"
// before "9", and "dim" before "m", which it also ends in.
constexpr Ending kEndings[] = {{"add2", 15}, {"sus4", 14}, {"sus2", 13}, {"maj9", 12}, {"m9", 11},
                               {"9", 10},    {"aug7", 9},  {"dim7", 8},  {"maj7", 7},  {"m7", 6},
                               {"7", 5},     {"5", 4},     {"aug", 3},   {"dim", 2},   {"m", 1}};

// A name with none of the endings, such as plain "C", gives 0.
int QualityOf(const char* name) noexcept
{
    const std::size_t length = std::strlen(name);
    for (const auto& e : kEndings)
    {
        const std::size_t n = std::strlen(e.text);
        // The length test comes first so that the tail pointer cannot start before the name.
        if (length >= n && std::strcmp(name + length - n, e.text) == 0)
            return e.code;
    }
    return 0;
}

// Answers semitones above C, or -1 when the name does not start with a capital A to G.
int RootOf(const char* name) noexcept
{
    int root = -1;
    switch (name[0])
    {
        case 'A': root = 9; break;
        case 'B': root = 11; break;
        case 'C': root = 0; break;
        case 'D': root = 2; break;
        case 'E': root = 4; break;
        case 'F': root = 5; break;
        case 'G': root = 7; break;
        default: return -1;
    }
    // Adding 11 instead of subtracting 1 keeps the value from going negative: "Cb" gives 11. In
    // the other direction "B#" wraps to 0.
    if (name[1] == 'b')
        return (root + 11) % 12;
    if (name[1] == '#')
        return (root + 1) % 12;
    return root;
}

// Frets above 0, read as signed bytes, summed.
int FretSum(const ChordGrip& g) noexcept
{
    int sum = 0;
    // Bytes from 128 up read as negative and add nothing: 255 becomes -1.
    for (std::uint8_t f : g.frets)
        if (static_cast<std::int8_t>(f) > 0)
            sum += static_cast<std::int8_t>(f);
    return sum;
}
} // namespace live_track_rating_detail

using namespace live_track_rating_detail;

// Files the table's grips under their names, adds the fingerings found for the same pitches on the
// standard tuning, then sorts and thins each list. The table must end with an entry whose name is
// null.
void LiveTrack::BuildGripDictionary(GripDictionary& dictionary)
{
    const ChordGrip* table = ChordGripTable();
    for (const ChordGrip* g = table; g->name != nullptr; ++g)
        dictionary[juce::String(g->name)].push_back(*g);

    const StringTuning standard;
    std::vector<Fingering> fingerings;
    for (const ChordGrip* g = table; g->name != nullptr; ++g)
    {
        std::uint8_t pitches[ChordGrip::kStrings];
        int count = 0;
        for (int s = 0; s < ChordGrip::kStrings; ++s)
            if (ChordGrip::IsPlayed(g->frets[s]))
                pitches[count++] = static_cast<std::uint8_t>(standard.NoteAt(s, g->frets[s]));
        fingerings.clear();
        FindFingerings(standard, pitches, count, fingerings);
        auto& list = dictionary[juce::String(g->name)];
        for (const auto& f : fingerings)
            list.emplace_back(g->name, f.frets);
    }

    for (auto& [name, list] : dictionary)
    {
        // The sort is stable, so at equal fret sums the table's own grips stay ahead of the added
        // ones. std::unique compares neighbours only and keeps the first, so it has to follow the
        // sort.
        std::stable_sort(list.begin(), list.end(),
                         [](const ChordGrip& a, const ChordGrip& b) { return FretSum(a) < FretSum(b); });
        list.erase(std::unique(list.begin(), list.end(),
                               [](const ChordGrip& a, const ChordGrip& b) { return a.SameFrets(b); }),
                   list.end());
    }
}

// Turns the selected notes into one grip and rates it by the nearest dictionary entry. It takes no
// lock itself, so the caller must keep the notes and the selection from changing meanwhile.
void LiveTrack::RateSelection()
{
    const int first = std::max(selectionFirst, 0);
    const int end = std::min(selectionEnd, notes.Count());
    ChordGrip selection;
    bool any = false;
    for (int i = first; i < end; ++i)
    {
        const LiveNote& n = notes[i];
        if (n.excluded != 0)
            continue;
        any = true;
        // A note without a valid string is put on string 0. When two notes land on one string, the
        // later one overwrites the earlier.
        const int s = (n.string >= 0 && n.string < ChordGrip::kStrings) ? n.string : 0;
        selection.frets[s] = static_cast<std::uint8_t>(tuning.FretOf(s, n.pitch));
    }
    if (! any)
    {
        selectedRoot.store(-1, std::memory_order_relaxed);
        selectedQuality.store(-1, std::memory_order_relaxed);
        selectedGrip.store(-1, std::memory_order_relaxed);
        return;
    }

    // The nearest grip of the dictionary; a later one must be strictly nearer.
    const ChordGrip* winner = nullptr;
    int winnerIndex = -1;
    // Also the limit of reach: a grip at distance 100 or more cannot win.
    int best = 100;
    for (const auto& [name, list] : gripDictionary)
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            const int d = list[i].Distance(selection);
            if (d < best)
            {
                best = d;
                winner = &list[i];
                winnerIndex = static_cast<int>(i);
            }
        }
    // An index within the list of the winning name, not across the dictionary; -1 when nothing was
    // in reach. A single note gets one as well.
    selectedGrip.store(winnerIndex, std::memory_order_relaxed);

    if (selection.IsSingleNote())
    {
        // A single note is its own root, on the same scale as RootOf: pitch 64 gives 4, an E. It
        // has no quality.
        selectedRoot.store(selection.LowestNote(tuning) % 12, std::memory_order_relaxed);
        selectedQuality.store(-1, std::memory_order_relaxed);
        return;
    }
    if (winner == nullptr || winner->name == nullptr)
    {
        // Two or more strings and no grip within reach: root and quality are unknown.
        selectedRoot.store(-1, std::memory_order_relaxed);
        selectedQuality.store(-1, std::memory_order_relaxed);
        return;
    }
    selectedRoot.store(RootOf(winner->name), std::memory_order_relaxed);
    selectedQuality.store(QualityOf(winner->name), std::memory_order_relaxed);
}

int LiveTrack::RootOfChordName(const char* name) noexcept
{
    return name != nullptr ? RootOf(name) : -1;
}

// Null gives 0, the same code as a name without a known ending, whereas RootOfChordName answers
// -1.
int LiveTrack::QualityOfChordName(const char* name) noexcept
{
    return name != nullptr ? QualityOf(name) : 0;
}

// Stores the half-open range first to end - 1 as given, with (-1, -1) for none. It does not rate;
// that takes a call to RateSelection.
void LiveTrack::SetSelection(int first, int end) noexcept
{
    selectionFirst = first;
    selectionEnd = end;
}

// Finds the note nearest to t and widens both ways while the group number stays the same: with
// groups 0, 1, 1, 2 and note 2 nearest, the selection becomes 1 to 3, end excluded.
void LiveTrack::SelectGroupAt(int t)
{
    const int i = notes.NearestNote(t, false, false, false);
    if (i < 0)
    {
        SetSelection(-1, -1);
    }
    else
    {
        const int group = notes[i].group;
        int first = i;
        while (first > 0 && notes[first - 1].group == group)
            --first;
        int end = i + 1;
        while (end < notes.Count() && notes[end].group == group)
            ++end;
        SetSelection(first, end);
    }
    // Runs for an empty selection too, which resets the rated root, quality and grip to -1.
    RateSelection();
}
