// Shaping and fingering of note groups: placing notes on the fretboard, choosing a whole-group
// fingering, moving positions next to a reference shape, folding high notes and completing a
// shape with chord tones.

#include "livetracks/Fingering.h"
#include "livetracks/NoteGroup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace note_group_shaping_detail
{
constexpr int kStrings = 6;
constexpr int kMaxFingered = 6;       // positions the fingering searches look at
constexpr int kPitchIndexCount = 48;  // AddNoteAtIndex: MIDI notes 40 .. 87
constexpr int kHighestPlacedFret = 23;
constexpr int kWindowFrets = 4;       // the hand window c .. c + 3
constexpr int kSpreadLimit = 4;       // BestFingering: fretted notes within five frets
constexpr std::uint8_t kSearchOrigin = 4;
constexpr std::uint8_t kRefingerVelocity = 100;
constexpr std::uint8_t kUnplayed = 255;

// Lowest-fret position of MIDI note 40 + i on the standard guitar.
struct IndexPosition
{
    int string;
    int fret;
};

// Picks the highest standard string whose open note is not above 40 + i; the bounds 5, 10, 15, 19
// and 24 are the open strings' distances from 40. So i = 18 (note 58) gives string 3, fret 3, i =
// 19 gives string 4 open, and the last index, 47, gives string 5, fret 23.
IndexPosition PositionOfIndex(int i) noexcept
{
    if (i < 5)
        return {0, i};
    if (i < 10)
        return {1, i - 5};
    if (i < 15)
        return {2, i - 10};
    if (i < 19)
        return {3, i - 15};
    if (i < 24)
        return {4, i - 19};
    return {5, i - 24};
}

bool StringTaken(const NoteGroup& g, int string) noexcept
{
    for (const StringPosition* p : g.notes)
        if (p->string == string)
            return true;
    return false;
}

// The notes of the first six positions, in order; returns how many.
int FirstNotes(const NoteGroup& g, std::uint8_t (&pitches)[kMaxFingered]) noexcept
{
    // Keeps list order, not pitch order, so callers can match pitches[i] with position i.
    const int count = std::min(g.notes.size(), kMaxFingered);
    for (int i = 0; i < count; ++i)
        pitches[i] = static_cast<std::uint8_t>(g.NoteOf(*g.notes.getUnchecked(i)));
    return count;
}

// Appends a new position with the given velocity and origin (other fields 0).
void Append(NoteGroup& g, int string, int fret, int velocity, std::uint8_t origin)
{
    // The list owns the record and deletes it. Nothing here checks that the string is free;
    // callers see to that.
    auto* p = new StringPosition(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret));
    p->velocity = static_cast<std::uint8_t>(velocity);
    p->origin = origin;
    g.notes.add(p);
}

// The first fret of the hand window c .. c + 3 on the string whose pitch class is pc; -1 if none.
int WindowFretWithPitchClass(const StringTuning& tuning, int string, int c, int pc) noexcept
{
    // pc must be 0..11. For c = 5 on a string open at 40 the window holds 45..48: class 0 is found
    // at fret 8 (48), while class 1 would need fret 9 and gives -1.
    for (int u = 0; u < kWindowFrets; ++u)
        if (tuning.NoteAt(string, c + u) % 12 == pc)
            return c + u;
    return -1;
}

// Gives each empty string above the lowest sounding one the fret choose(string) picks (-1 for
// none); strings below the lowest sounding one stay empty.
template <class Choose>
void FillStringsAbove(NoteGroup& g, Choose choose)
{
    // Strings are visited from the lowest up and each pick is added at once, so choose sees
    // earlier additions when it looks at the group.
    bool begun = false;
    for (int s = 0; s < kStrings; ++s)
    {
        if (StringTaken(g, s))
        {
            begun = true;
            continue;
        }
        if (!begun)
            continue;
        const int fret = choose(s);
        if (fret >= 0)
            g.AddPosition(s, fret);
    }
}
} // namespace note_group_shaping_detail

// Works on the standard-guitar grid whatever the group's tuning is, and does not test playability.
// An index outside 0..47 or a taken string leaves the group unchanged.
bool NoteGroup::AddNoteAtIndex(int index, int /*note*/, float level)
{
    using namespace note_group_shaping_detail;
    if (index < 0 || index >= kPitchIndexCount)
        return false;
    const IndexPosition at = PositionOfIndex(index);
    if (StringTaken(*this, at.string))
        return false;
    // After clamping, the level is rounded to the nearest step: 0.5 gives floor(64.0) = 64, and
    // 1.0 or more gives 127.
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    Append(*this, at.string, at.fret, static_cast<int>(std::floor(clamped * 127.0f + 0.5f)), 0);
    return true;
}

bool NoteGroup::TryAddPosition(int string, int fret)
{
    if (!AddPosition(string, fret))
        return false;
    if (IsPlayable())
        return true;
    // Undoing this way relies on AddPosition putting its new record at the end of the list.
    notes.removeLast();
    return false;
}

bool NoteGroup::PlaceNotes(const std::uint8_t* pitches, const std::uint8_t* velocities, int count)
{
    // A count of zero or less succeeds with nothing placed. Negative counts must stop here,
    // because the recursion ends only at exactly 0.
    return count <= 0 || PlaceFrom(pitches, velocities, count);
}

// One level of the depth-first placement. Each candidate is tried on the group itself and taken
// back when the rest fails, which leaves the group exactly as a trial copy would.
bool NoteGroup::PlaceFrom(const std::uint8_t* pitches, const std::uint8_t* velocities, int count)
{
    using namespace note_group_shaping_detail;
    if (count == 0)
        return true;
    // Frets are the outer loop, so low frets win over low strings: on a standard guitar note 45 is
    // tried on open string 1 before fret 5 of string 0. The first complete placement is kept; no
    // better one is sought.
    for (int fret = 0; fret <= kHighestPlacedFret; ++fret)
        for (int s = 0; s < kStrings; ++s)
        {
            if (tuning.NoteAt(s, fret) != pitches[0] || StringTaken(*this, s))
                continue;
            Append(*this, s, fret, velocities[0], kSearchOrigin);
            // Testing each partial shape cuts off a branch before the remaining notes are tried.
            // Positions already in the group count in that test and block their strings.
            if (IsPlayable() && PlaceFrom(pitches + 1, velocities + 1, count - 1))
                return true;
            notes.removeLast();
        }
    return false;
}

// Pitches are read through source but placed with this group's tuning, next to the notes already
// here. Notes past the sixth are ignored, and a failed search leaves this group as it was.
bool NoteGroup::FingerFrom(const NoteGroup& source)
{
    using namespace note_group_shaping_detail;
    std::uint8_t pitches[kMaxFingered];
    std::uint8_t velocities[kMaxFingered];
    const int count = FirstNotes(source, pitches);
    for (int i = 0; i < count; ++i)
        velocities[i] = source.notes.getUnchecked(i)->velocity;
    return PlaceNotes(pitches, velocities, count);
}

void NoteGroup::Fingerings(std::vector<Fingering>& out) const
{
    std::uint8_t pitches[note_group_shaping_detail::kMaxFingered];
    const int count = note_group_shaping_detail::FirstNotes(*this, pitches);
    FindFingerings(tuning, pitches, count, out);
}

// Ranks whole-group fingerings, drops notes while there are none, then writes the first one with
// an acceptable stretch into the existing records. A false result can still leave fewer positions
// than before, since dropped ones are not restored.
bool NoteGroup::BestFingering(const StringPositionList* reference)
{
    using namespace note_group_shaping_detail;
    if (notes.size() > kMaxFingered)
        return false;
    std::uint8_t pitches[kMaxFingered];
    int count = FirstNotes(*this, pitches);

    // The target is the mean fret of the reference's fretted notes; open strings would pull it
    // down and are skipped. Frets 0, 5, 7, 7 give 19 / 3, about 6.3. Without fretted notes it is
    // 0.
    float target = 0.0f;
    if (reference != nullptr)
    {
        int sum = 0;
        int fretted = 0;
        for (const StringPosition* p : *reference)
            if (p->fret != 0)
            {
                sum += p->fret;
                ++fretted;
            }
        target = fretted > 0 ? static_cast<float>(sum) / static_cast<float>(fretted) : 0.0f;
    }

    FingeringCostMap costs;
    RankFingerings(tuning, pitches, count, costs, reference, target);
    // No way to play them all: drop the lowest pitch (and the last position) until there is.
    while (costs.empty() && !notes.isEmpty())
    {
        // The pitch and the record removed need not belong together: the surviving records get new
        // strings and frets below, so only their number has to match count. Pitches 52, 40, 47
        // become 52, 47.
        const auto lowest = std::min_element(pitches, pitches + count);
        std::copy(lowest + 1, pitches + count, lowest);
        --count;
        notes.removeLast();
        if (notes.isEmpty())
            break;
        RankFingerings(tuning, pitches, count, costs, reference, target);
    }

    for (const auto& [cost, f] : costs)
    {
        int lowFretted = INT_MAX;
        int highPlayed = -1;
        for (std::uint8_t fret : f.frets)
        {
            if (fret == kUnplayed)
                continue;
            highPlayed = std::max<int>(highPlayed, fret);
            if (fret != 0)
                lowFretted = std::min<int>(lowFretted, fret);
        }
        // With the lowest fretted note at 5, fret 9 passes and fret 10 is rejected. An all-open
        // fingering has no lowest fret; testing for INT_MAX first also keeps the sum from
        // overflowing.
        if (lowFretted != INT_MAX && lowFretted + kSpreadLimit < highPlayed)
            continue;
        // The k-th record takes the k-th played string, counted from the lowest, and keeps its
        // velocity and other fields.
        int k = 0;
        for (int s = 0; s < kStrings && k < notes.size(); ++s)
            if (f.frets[s] != kUnplayed)
            {
                notes.getUnchecked(k)->string = static_cast<std::uint8_t>(s);
                notes.getUnchecked(k)->fret = f.frets[s];
                ++k;
            }
        return true;
    }
    return false;
}

// Rebuilds the group from its first six pitches alone: the old records are deleted, with their
// velocities and marks. Pitches and hint are therefore gathered before the list is cleared, which
// also lets reference be this group's own list.
void NoteGroup::RefingerLike(const StringPositionList& reference)
{
    using namespace note_group_shaping_detail;
    std::uint8_t pitches[kMaxFingered];
    const int count = FirstNotes(*this, pitches);
    Fingering hint;
    for (const StringPosition* p : reference)
        if (p->string < kStrings)
            hint.frets[p->string] = p->fret;
    const Fingering nearest = NearestFingering(tuning, pitches, count, hint);
    notes.clear();
    for (int s = 0; s < kStrings; ++s)
        if (nearest.frets[s] != kUnplayed)
            Append(*this, s, nearest.frets[s], kRefingerVelocity, kSearchOrigin);
}

// Compares each place of the note at frets 0..22 with each position in the group and keeps the
// smallest distance. Returns false, leaving string and fret untouched, when the group is empty or
// the note has no such place.
bool NoteGroup::FindNearestPosition(int note, int& string, int& fret) const
{
    StringPositionList candidates;
    tuning.AddPositionsOfNote(note, candidates);
    int best = INT_MAX;
    for (const StringPosition* c : candidates)
        for (const StringPosition* p : notes)
        {
            // For note 64 beside string 3, fret 7 on a standard guitar, string 3 fret 9 scores 2
            // and string 4 fret 5 scores 3. The strict comparison keeps the lower string on a tie.
            const int d = std::abs(c->fret - p->fret) + std::abs(c->string - p->string);
            if (d < best)
            {
                best = d;
                string = c->string;
                fret = c->fret;
            }
        }
    return best != INT_MAX;
}

// The fallback 0, 0 looks the same as a real hit on the open lowest string; FindNearestPosition
// tells the two apart.
StringPosition NoteGroup::NearestPosition(int note) const
{
    int string = 0;
    int fret = 0;
    if (!FindNearestPosition(note, string, fret))
        return StringPosition(0, 0);
    return StringPosition(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret));
}

// The group serves only as the reference; p keeps its other fields, and stays put when nothing is
// found.
void NoteGroup::MoveNearest(StringPosition& p) const
{
    int string = 0;
    int fret = 0;
    if (FindNearestPosition(NoteOf(p), string, fret))
    {
        p.string = static_cast<std::uint8_t>(string);
        p.fret = static_cast<std::uint8_t>(fret);
    }
}

// Each position is moved on its own, next to the reference group or, without one, onto the highest
// string that reaches its note. Positions whose note cannot be placed keep their string and fret.
void NoteGroup::PlaceNearest(const NoteGroup* reference)
{
    for (StringPosition* p : notes)
    {
        const int note = NoteOf(*p);
        int string = 0;
        int fret = 0;
        if (reference != nullptr)
        {
            if (!reference->FindNearestPosition(note, string, fret))
                continue;
        }
        else
        {
            // Below the lowest open string no string can sound the note.
            if (tuning.StringCount() == 0 || note < tuning.LowestNote())
                continue;
            // Both calls pick the same string, so the pair fits together: note 60 on a standard
            // guitar gives string 4, fret 1.
            string = tuning.HighestStringFor(note);
            fret = tuning.FretOnHighestString(note);
        }
        p->string = static_cast<std::uint8_t>(string);
        p->fret = static_cast<std::uint8_t>(fret);
    }
}

// Removes a note above limit when its lower octave is already in the group, otherwise moves it
// down an octave onto string 0. Returns how many positions remain.
int NoteGroup::FoldHighNotes(int limit)
{
    bool removed = true;
    while (removed)
    {
        removed = false;
        for (int i = 0; i < notes.size(); ++i)
        {
            const int note = NoteOf(*notes.getUnchecked(i));
            if (note <= limit)
                continue;
            if (ContainsNote(note - 12, true))
            {
                // Removal shifts the indices, so the scan starts again from the first position.
                RemoveNote(note);
                removed = true;
                break;
            }
            // Nowhere to fold to: an octave lower on the lowest string, whatever fret that takes.
            notes.getUnchecked(i)->string = 0;
            // Note 80 with string 0 open at 40 lands on fret 80 - 12 - 40 = 28.
            notes.getUnchecked(i)->fret = static_cast<std::uint8_t>((note - 12 - tuning.OpenNote(0)) & 0xff);
        }
    }
    return notes.size();
}

// Doubles root and fifth on free strings above the lowest sounding one. The fifth must already be
// present, so it is not added to a chord that lacks it. True means the conditions held, even if no
// string got a note.
bool NoteGroup::CompleteWithRootAndFifth()
{
    using namespace note_group_shaping_detail;
    if (notes.size() < 4)
        return false;
    const int rootClass = FindRoot(nullptr);
    const int fifth = (rootClass + 7) % 12;
    const int c = HandPosition();
    if (!HasPitchClass(fifth))
        return false;
    FillStringsAbove(*this, [&](int s) {
        int fret = WindowFretWithPitchClass(tuning, s, c, rootClass);
        if (fret < 0)
            fret = WindowFretWithPitchClass(tuning, s, c, fifth);
        // With c = 0 the window already covers the open string, so this extra look is only needed
        // higher up the neck.
        if (fret < 0 && c > 0)
        {
            const int open = tuning.NoteAt(s, 0) % 12;
            fret = (open == rootClass || open == fifth) ? 0 : -1;
        }
        return fret;
    });
    return true;
}

// Each free string takes the lowest window fret that doubles a pitch class already in the group,
// or else the open string, so no new pitch class comes in.
void NoteGroup::CompleteWithChordTones()
{
    using namespace note_group_shaping_detail;
    if (notes.size() < 4)
        return;
    const int c = HandPosition();
    // Positions added on lower strings in this pass count as chord tones too.
    FillStringsAbove(*this, [&](int s) {
        for (int u = 0; u < kWindowFrets; ++u)
            if (HasPitchClass(tuning.NoteAt(s, c + u)))
                return c + u;
        return (c > 0 && HasPitchClass(tuning.NoteAt(s, 0))) ? 0 : -1;
    });
}

// Puts the root or fifth on the lowest of strings 2 to 4 that is silent between two played
// neighbours. It works from the group's stored root, not from FindRoot.
void NoteGroup::FillGap(int velocity)
{
    using namespace note_group_shaping_detail;
    if (notes.size() < 2)
        return;
    std::uint8_t frets[7];
    FretsPerString(frets, 7);
    const auto played = [&frets](int s) { return frets[s] != kUnplayed; };
    const int rootClass = root % 12;
    const int fifth = (root + 7) % 12;

    // The open C shape without its E.
    if (frets[1] == 3 && frets[3] == 0 && !StringTaken(*this, 2))
        Append(*this, 2, 2, velocity, 0);

    const int c = HandPosition();
    // frets was read before the append above, so after the C shape is completed string 2 still
    // shows as a gap here; the StringTaken test below then keeps it from getting a second note.
    int gap = -1;
    if (played(1) && !played(2) && played(3))
        gap = 2;
    else if (played(2) && !played(3) && played(4))
        gap = 3;
    else if (played(3) && !played(4) && played(5))
        gap = 4;
    if (gap < 0)
        return;
    // The root is preferred to the fifth. If neither lies in the window the gap stays silent, with
    // no separate try of the open string.
    int fret = WindowFretWithPitchClass(tuning, gap, c, rootClass);
    if (fret < 0)
        fret = WindowFretWithPitchClass(tuning, gap, c, fifth);
    if (fret >= 0 && !StringTaken(*this, gap))
        Append(*this, gap, fret, velocity, 0);
}
