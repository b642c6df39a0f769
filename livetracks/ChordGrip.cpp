/*
 * Builds, compares, looks up and refingers six-string chord grips. Grips come from fret bytes, a
 * var array, a list of string positions or the dictionary, and the frets are the data the other
 * operations work from. Comparisons use the fret bytes or position symbols derived from them.
 * Refingering turns the frets into notes on the standard tuning, lets the fingering search place
 * them again, and wraps the results as grips under the same name. Names are carried as pointers to
 * static text, so copying a grip does not copy its name.
 */
#include "livetracks/ChordGrip.h"

#include "livetracks/ChordClassifier.h"
#include "livetracks/Fingering.h"
#include "livetracks/NoteGroup.h"

#include <algorithm>
#include <cstdlib>

namespace chord_grip_detail
{
// One value for a muted string and 21 for frets 0..20; fret 21 would take the muted value of the
// next string.
constexpr int kSymbolStride = 22; // symbols per string
constexpr int kFromVarElements = 7;
constexpr int kGripVelocity = 100;
constexpr std::uint8_t kGripFingeringOrigin = 8;

// Root texts of FromDictionary, counted from A.
constexpr const char* kRootsFromA[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};

// The table spells these roots with flats.
const char* TableSpelling(const char* root) noexcept
{
    // The two lists are parallel: the flat at an index respells the sharp at the same index.
    static constexpr const char* kSharp[] = {"A#", "C#", "D#", "F#"};
    static constexpr const char* kFlat[] = {"Bb", "Db", "Eb", "Gb"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(root, kSharp[i]) == 0)
            return kFlat[i];
    return root;
}

// The notes of the played strings on the standard tuning, in string order.
int PlayedNotes(const ChordGrip& g, std::uint8_t (&notes)[ChordGrip::kStrings]) noexcept
{
    // Muted strings leave no gap, so an index into notes is not a string number; entries from the
    // returned count on are not written.
    int count = 0;
    for (int s = 0; s < ChordGrip::kStrings; ++s)
        if (ChordGrip::IsPlayed(g.frets[s]))
            notes[count++] = static_cast<std::uint8_t>(StandardGuitarNote(s, g.frets[s]));
    return count;
}
} // namespace chord_grip_detail

// The position in this list is the suffix index that FromDictionary takes, so reordering it
// changes which chord a stored index means.
const char* const kChordGripSuffixes[kChordGripSuffixCount] = {"",     "m",    "dim", "aug",  "5",    "7",
                                                               "m7",   "maj7", "dim7", "aug7", "9",    "m9",
                                                               "maj9", "sus2", "sus4", "add2"};

// The pointer is stored as it is, so the text must outlive the grip and every copy of it.
ChordGrip::ChordGrip(const char* staticName, const Frets& fretBytes) noexcept : name(staticName)
{
    std::copy(fretBytes, fretBytes + kStrings, frets);
}

// The value is deliberately not among the copied members, so it starts at 0, unlike with the plain
// copy constructor.
ChordGrip::ChordGrip(const ChordGrip& g, const juce::String& withLabel) : name(g.name), label(withLabel)
{
    std::copy(g.frets, g.frets + kStrings, frets);
}

ChordGrip::ChordGrip(const juce::String& withLabel) : label(withLabel) {}

// The classifier reads the parameter and not the member, because frets still holds its muted
// defaults while name is being initialised.
ChordGrip::ChordGrip(const Frets& fretBytes, const juce::String& withLabel)
    : name(GripChordName(fretBytes)), label(withLabel)
{
    std::copy(fretBytes, fretBytes + kStrings, frets);
}

ChordGrip::ChordGrip(const char* staticName, const Frets& fretBytes, const juce::String& withLabel)
    : name(staticName), label(withLabel)
{
    std::copy(fretBytes, fretBytes + kStrings, frets);
}

ChordGrip::ChordGrip(const char* staticName, int f0, int f1, int f2, int f3, int f4, int f5) noexcept
    : name(staticName)
{
    const int given[kStrings] = {f0, f1, f2, f3, f4, f5};
    // Keeping the low byte lets a table write -1 for a muted string, which becomes 255.
    for (int s = 0; s < kStrings; ++s)
        frets[s] = static_cast<std::uint8_t>(given[s] & 0xff);
}

ChordGrip ChordGrip::FromVar(const juce::var& v)
{
    const juce::Array<juce::var>* elements = v.getArray();
    // The size is checked before any element is read, as getReference below needs valid indexes.
    if (elements == nullptr || elements->size() < chord_grip_detail::kFromVarElements)
        return ChordGrip();
    std::uint8_t bytes[kStrings];
    // This undoes the signed form that ToVar writes: -1 becomes 255 again and frets 0..127 are
    // unchanged.
    for (int s = 0; s < kStrings; ++s)
        bytes[s] = static_cast<std::uint8_t>(static_cast<int>(elements->getReference(s)) & 0xff);
    return ChordGrip(bytes, elements->getReference(kStrings).toString());
}

ChordGrip ChordGrip::FromPositions(const StringPositionList* positions) noexcept
{
    ChordGrip g;
    if (positions == nullptr)
        return g;
    // Searching once per string ignores positions on strings outside 0..5, and the break lets the
    // first match win over later ones on the same string.
    for (int s = 0; s < kStrings; ++s)
        for (const StringPosition* p : *positions)
            if (p->string == s)
            {
                g.frets[s] = p->fret;
                break;
            }
    return g;
}

juce::var ChordGrip::ToVar() const
{
    juce::Array<juce::var> elements;
    elements.ensureStorageAllocated(chord_grip_detail::kFromVarElements);
    // Going through a signed byte makes 255 come out as -1. Name and value are not stored; FromVar
    // derives the name again from the frets.
    for (std::uint8_t fret : frets)
        elements.add(static_cast<int>(static_cast<std::int8_t>(fret)));
    elements.add(label);
    return juce::var(elements);
}

bool ChordGrip::SameFrets(const ChordGrip& other) const noexcept
{
    // Compares raw bytes alone, so grips that differ in name, label or value still count as the
    // same.
    return std::equal(frets, frets + kStrings, other.frets);
}

int ChordGrip::Distance(const ChordGrip& other) const noexcept
{
    int sum = 0;
    for (int s = 0; s < kStrings; ++s)
    {
        const bool mutedHere = frets[s] == kMuted;
        const bool mutedThere = other.frets[s] == kMuted;
        if (mutedHere && mutedThere)
            continue;
        // Muting costs a flat 1 whatever the fret, so a muted string against fret 12 adds 1 while
        // fret 1 against fret 12 adds 11.
        sum += (mutedHere || mutedThere) ? 1 : std::abs(frets[s] - other.frets[s]);
    }
    return sum;
}

std::uint8_t ChordGrip::PositionSymbol(int string, int fret) noexcept
{
    // The muted byte 255 wraps to its symbol: for string 2, 44 + 255 + 2 is 301, and the low byte
    // is 45, or 1 + 22 * 2. Fret 3 on that string gives 49.
    return static_cast<std::uint8_t>((chord_grip_detail::kSymbolStride * string + fret + 2) & 0xff);
}

std::uint64_t ChordGrip::Symbols() const noexcept
{
    std::uint64_t symbols = 0;
    for (int s = 0; s < kStrings; ++s)
        symbols |= std::uint64_t{PositionSymbol(s, frets[s])} << (8 * s);
    return symbols;
}

std::uint8_t ChordGrip::SingleSymbol() const noexcept
{
    int played = -1;
    for (int s = 0; s < kStrings; ++s)
        if (IsPlayed(frets[s]))
        {
            // A second played string ends the search. 0 is free to mean this, as a played string
            // gives a symbol from 2 to 239.
            if (played >= 0)
                return 0;
            played = s;
        }
    return played < 0 ? 0 : PositionSymbol(played, frets[played]);
}

bool ChordGrip::HasSound() const noexcept
{
    return std::any_of(frets, frets + kStrings, IsPlayed);
}

int ChordGrip::LowestFret() const noexcept
{
    int lowest = -1;
    // An open string counts as fret 0, so any grip with one has lowest fret 0.
    for (std::uint8_t fret : frets)
        if (IsPlayed(fret) && (lowest < 0 || fret < lowest))
            lowest = fret;
    return lowest;
}

int ChordGrip::LowestNote(const StringTuning& tuning) const noexcept
{
    int lowest = -1;
    // All strings are checked, because a high fret on a low string can sound above a lower fret on
    // the next one.
    for (int s = 0; s < kStrings; ++s)
        if (IsPlayed(frets[s]))
        {
            const int note = tuning.NoteAt(s, frets[s]);
            lowest = (lowest < 0 || note < lowest) ? note : lowest;
        }
    return lowest;
}

std::pair<int, int> ChordGrip::FindStringForPitch(const StringTuning& tuning, int pitch) const noexcept
{
    for (int s = 0; s < kStrings; ++s)
    {
        // As a signed byte, a muted string is negative; skipping it keeps 255 from being taken as
        // a fret number.
        if (static_cast<std::int8_t>(frets[s]) < 0)
            continue;
        if (tuning.NoteAt(s, frets[s]) == pitch)
            return {s, frets[s]};
    }
    return {-1, -1};
}

bool ChordGrip::HasLabel() const noexcept
{
    // An empty label and one made only of dashes, such as "--", both give false.
    for (auto c = label.getCharPointer(); !c.isEmpty(); ++c)
        if (*c != '-')
            return true;
    return false;
}

ChordGrip ChordGrip::FromDictionary(const GripDictionary& dictionary, int root, int suffix, int gripIndex)
{
    // A root outside 0..11 is looked up as A here, but in the single-note branch below it leaves
    // every string muted.
    const char* rootText = (root >= 0 && root < 12) ? chord_grip_detail::kRootsFromA[root] : "A";
    if (suffix == -1)
    {
        Frets bytes = {kMuted, kMuted, kMuted, kMuted, kMuted, kMuted};
        // Each open string serves the roots from its own note up to the next string used: A to C#
        // on string 1, D and D# on string 2, E to G# on string 0. Root 6 is thus fret 1 on string
        // 2.
        if (root >= 0 && root <= 4)
            bytes[1] = static_cast<std::uint8_t>(root);
        else if (root >= 5 && root <= 6)
            bytes[2] = static_cast<std::uint8_t>(root - 5);
        else if (root >= 7 && root <= 11)
            bytes[0] = static_cast<std::uint8_t>(root - 7);
        // The classifier names the single note as a plain major root with sharps, so root 6 is
        // "D#" and not the table's "Eb".
        return ChordGrip(bytes, juce::String());
    }
    if (suffix < 0 || suffix >= kChordGripSuffixCount)
        return NoGrip();
    // Root 1 with suffix 6 is "A#" respelled, giving the key "Bbm7"; the sharp spelling would not
    // match the table's names.
    const juce::String key = juce::String(chord_grip_detail::TableSpelling(rootText)) + kChordGripSuffixes[suffix];
    const auto found = dictionary.find(key);
    const std::size_t index = gripIndex > 0 ? static_cast<std::size_t>(gripIndex) : 0;
    // The end test must come first, since found can only be dereferenced when the key exists. A
    // negative grip index was already raised to 0.
    if (found == dictionary.end() || index >= found->second.size())
        return NoGrip();
    return found->second[index];
}

std::vector<ChordGrip> ChordGrip::AllFingerings() const
{
    NoteGroup group;
    for (int s = 0; s < kStrings; ++s)
        if (IsPlayed(frets[s]))
        {
            StringPosition p(static_cast<std::uint8_t>(s), frets[s]);
            p.velocity = chord_grip_detail::kGripVelocity;
            p.origin = chord_grip_detail::kGripFingeringOrigin;
            group.AddCopy(p);
        }
    std::vector<Fingering> fingerings;
    group.Fingerings(fingerings);
    std::vector<ChordGrip> grips;
    grips.reserve(fingerings.size());
    // Every result shares this grip's name pointer, as a new fingering plays the same notes.
    for (const Fingering& f : fingerings)
        grips.emplace_back(name, f.frets);
    return grips;
}

ChordGrip ChordGrip::RefingerNear(ChordGrip reference) const
{
    std::uint8_t notes[kStrings];
    const int count = chord_grip_detail::PlayedNotes(*this, notes);
    Fingering hint;
    // Any byte with the top bit set is normalised to 255 before it goes into the hint.
    for (int s = 0; s < kStrings; ++s)
        hint.frets[s] = IsPlayed(reference.frets[s]) ? reference.frets[s] : kMuted;
    // The notes were computed on the standard tuning, so the search has to use that tuning as
    // well.
    const Fingering nearest = NearestFingering(StringTuning(), notes, count, hint);
    // Starting from a full copy keeps name, label and value; just the frets are replaced.
    ChordGrip result(*this);
    std::copy(nearest.frets, nearest.frets + kStrings, result.frets);
    return result;
}

std::pair<juce::String, juce::String> SplitChordName(const juce::String& name)
{
    if (name.isEmpty())
        return {"X", "Y"};
    const int length = name.length();
    // Reading past the end yields 0, so one- and two-letter names can be tested like longer ones.
    const auto at = [&name, length](int i) { return i < length ? name[i] : juce::juce_wchar(0); };
    const bool twoLetterRoot = at(1) == '#' || at(2) == '#' || at(1) == 'b' || at(2) == 'b';
    const int rootLength = twoLetterRoot ? 2 : 1;
    // "Bbm7" splits into "Bb" and "m7", and "C" into "C" and an empty suffix.
    return {name.substring(0, rootLength), name.substring(rootLength)};
}
