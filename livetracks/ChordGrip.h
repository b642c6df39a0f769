#pragma once

#include "livetracks/StringTuning.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

struct ChordGrip;

// Orders chord names byte by byte, as the grip dictionary keeps them.
struct ChordNameOrder
{
    bool operator()(const juce::String& a, const juce::String& b) const noexcept
    {
        return std::strcmp(a.toRawUTF8(), b.toRawUTF8()) < 0;
    }
};

// The live track's grip dictionary: per chord name ("Am7", flats spelled as the table spells
// them) the grips that play it.
using GripDictionary = std::map<juce::String, std::vector<ChordGrip>, ChordNameOrder>;

// One way of fretting a chord on a six-string guitar: the chord's name, a fret per string
// (string 0, the low E, first; 255 muted, 0 open) and two pieces of free data. Notes of a grip
// are always taken on the standard guitar tuning. A fret byte with the top bit set counts as
// muted wherever a string is tested for being played.
//
// A value: copying copies the label. The name is never owned: it points at static text (a
// table name or a classifier name) or is null. Used by the live-track worker and its edit
// commands; every function is [any] for the one thread that holds the grip, allocation-free
// unless it makes a label, a var or a list.
struct ChordGrip
{
    static constexpr int kStrings = 6;
    static constexpr std::uint8_t kMuted = 255;
    using Frets = std::uint8_t[kStrings];

    const char* name = nullptr;
    std::uint8_t frets[kStrings] = {kMuted, kMuted, kMuted, kMuted, kMuted, kMuted};
    juce::String label;     // empty in every table entry
    std::int32_t value = 0; // 0 in every table entry and every grip made here

    // Null name, every string muted.
    ChordGrip() = default;
    ChordGrip(const char* staticName, const Frets& fretBytes) noexcept;
    // g's name and frets with the given label; value 0.
    ChordGrip(const ChordGrip& g, const juce::String& withLabel);
    // Null name, every string muted, the given label.
    explicit ChordGrip(const juce::String& withLabel);
    // The frets with the given label, named by the grip classifier.
    ChordGrip(const Frets& fretBytes, const juce::String& withLabel);
    ChordGrip(const char* staticName, const Frets& fretBytes, const juce::String& withLabel);
    // Frets from the low byte of each integer.
    ChordGrip(const char* staticName, int f0, int f1, int f2, int f3, int f4, int f5) noexcept;

    ChordGrip(const ChordGrip&) = default;
    ChordGrip& operator=(const ChordGrip&) = default;
    ChordGrip(ChordGrip&&) noexcept = default;
    ChordGrip& operator=(ChordGrip&&) noexcept = default;
    ~ChordGrip() = default;

    // A var array of at least seven elements: frets from the low byte of elements 0..5, the
    // label from element 6, the name from the classifier. Anything else (not an array, fewer
    // elements) gives an all-muted grip with an empty label.
    static ChordGrip FromVar(const juce::var& v);
    // Null name; each string takes the fret of the first position on it in list order, the
    // others stay muted (all muted without a list).
    static ChordGrip FromPositions(const StringPositionList* positions) noexcept;

    // Seven elements: the six frets as signed integers (a muted string gives -1), then the label.
    juce::var ToVar() const;

    bool SameFrets(const ChordGrip& other) const noexcept;
    bool DifferentFrets(const ChordGrip& other) const noexcept { return !SameFrets(other); }
    // Per string: 0 when both are muted, 1 when one is, else the fret difference; summed.
    int Distance(const ChordGrip& other) const noexcept;

    // Position symbols: every string has its own 22 values, 1 + 22s for a muted string s and
    // 2 + 22s + f for fret f, so grips can be compared position by position.
    static std::uint8_t PositionSymbol(int string, int fret) noexcept;
    // Six symbol bytes, string 0 in the lowest byte, muted strings included.
    std::uint64_t Symbols() const noexcept;
    // The symbol of the one played string, 0 unless exactly one string is played.
    std::uint8_t SingleSymbol() const noexcept;
    bool IsSingleNote() const noexcept { return SingleSymbol() != 0; }

    static bool IsPlayed(std::uint8_t fret) noexcept { return fret < 128; }
    bool HasSound() const noexcept;
    int LowestFret() const noexcept;                          // -1 when no string is played
    int LowestNote(const StringTuning& tuning) const noexcept; // -1 when no string is played
    // (string, fret) of the first string, lowest first, whose fret sounds the pitch on the
    // tuning; a fret byte above 127 is skipped. (-1, -1) when no string sounds it.
    std::pair<int, int> FindStringForPitch(const StringTuning& tuning, int pitch) const noexcept;
    // True when the label holds a character other than '-'.
    bool HasLabel() const noexcept;

    // A copy of the dictionary's grip i for (root index 0..11 counted from A, suffix index
    // 0..15), the root respelled as the table spells it; suffix -1 gives the root note alone at
    // its lowest position on the standard tuning. A key the dictionary lacks, a grip index past
    // its list or a suffix outside -1..15 gives a copy of NoGrip.
    static ChordGrip FromDictionary(const GripDictionary& dictionary, int root, int suffix, int gripIndex);

    // Every fingering of this grip's notes, cheapest first as the fingering search orders
    // them, each named as this grip, with an empty label and value 0.
    std::vector<ChordGrip> AllFingerings() const;
    // This grip (name, label, value kept) with the fingering of its notes nearest to the
    // reference's frets; all muted when the notes have no fingering.
    ChordGrip RefingerNear(ChordGrip reference) const;
};

// The 16 chord kinds of the table, in table order: "", "m", "dim", "aug", "5", "7", "m7",
// "maj7", "dim7", "aug7", "9", "m9", "maj9", "sus2", "sus4", "add2".
inline constexpr int kChordGripSuffixCount = 16;
extern const char* const kChordGripSuffixes[kChordGripSuffixCount];

// The built-in grips: 588 entries (192 names, three grips each, four for the power chords)
// followed by a terminator whose name is null. Walk it from the first entry until the null
// name. Built on first use under thread-safe initialisation, read-only afterwards and kept
// to program exit; [any].
const ChordGrip* ChordGripTable();
inline constexpr int kChordGripCount = 588;

// The grip with a null name and every string muted; it stands directly before the table.
const ChordGrip& NoGrip();

// [any] The first table entry whose name is exactly the text; null when there is none (the
// table spells Bb, Db, Eb and Gb with flats).
const ChordGrip* FindChordGrip(const juce::String& name);

// [any, allocates] Splits a chord name into root and suffix: ("X", "Y") for the empty name;
// else the first two characters are the root when the second or the third character is '#'
// or 'b', otherwise the first character is.
std::pair<juce::String, juce::String> SplitChordName(const juce::String& name);
