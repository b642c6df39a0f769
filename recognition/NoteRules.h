#pragma once

// Small note-deciding rules shared by the trackers. Each one guards against a wrong note that a
// tracker's own pitch and level measures would otherwise give; each is the same at every sample
// rate and block size. Header only, no state beyond what the caller keeps, nothing allocates.

#include <algorithm>
#include <cmath>

namespace note_rules
{
// --- harmonics of a sounding note ------------------------------------------------------------

// The intervals in semitones, rounded, of harmonics 2, 3 and 4 above a note. A candidate this far
// above a note whose own fundamental sounds is that note's harmonic, not a note of its own.
constexpr int kHarmonicIntervals[] = { 12, 19, 24 };

// Whether the fundamental at f stands as a peak: louder than the spectrum half-way to its second
// harmonic. A note made only of the even (or every third) harmonics of f has nothing at f but the
// skirt of its own fundamental at 2f (or 3f) at 1.5 f, so its sub-octave fails this test.
template <typename Spectrum>
bool FundamentalStands (Spectrum&& spectrumAt, float f) noexcept
{
    return f > 0.0f && spectrumAt (f) > spectrumAt (1.5f * f);
}

// Whether a new note at `pitch` lies on the 2nd, 3rd or 4th harmonic of a sounding note at
// `lower` (both MIDI, fractional): their interval rounds to one of kHarmonicIntervals. A low
// string whose upper partials are strong (a picked bass's third, a bowed string's octave) puts a
// pitch there that holds as steadily as the note itself; while the lower note's fundamental
// stands (FundamentalStands) that pitch is its partial, not a note of its own, and starts none.
inline bool OnHarmonicOf (float lower, float pitch) noexcept
{
    if (! (lower > 0.0f) || ! (pitch > lower))
        return false;
    const int interval = static_cast<int> (std::floor (pitch - lower + 0.5f));
    for (const int harmonic : kHarmonicIntervals)
        if (interval == harmonic)
            return true;
    return false;
}

// Whether a new note at `pitch` lies on the 2nd, 3rd or 4th harmonic of one of `count` sounding
// notes `lower` (MIDI; 0 for none) for which `fundamentalStands` (a MIDI note -> bool, the
// tracker's FundamentalStands on its own spectrum) holds.
template <typename Stands>
bool OnSoundingHarmonic (float pitch, const float* lower, int count, Stands&& fundamentalStands) noexcept
{
    for (int i = 0; i < count; ++i)
        if (OnHarmonicOf (lower[i], pitch) && fundamentalStands (lower[i]))
            return true;
    return false;
}

// --- onsets ----------------------------------------------------------------------------------

// A new note's pitch, in semitones, must agree with the block before within this much before a
// voice starts. The first blocks of a pluck are read by analysis frames that still hold mostly
// the time before it, and their pitch lies up to a semitone off; a voice started there sounds a
// short wrong note before the right one.
constexpr float kSettledPitchSemitones = 0.2f;

// Whether a pitch (MIDI, fractional) has held since the previous block.
inline bool PitchSettled (float previous, float current) noexcept
{
    return previous > 0.0f && current > 0.0f && std::fabs (current - previous) < kSettledPitchSemitones;
}

// Two blocks can agree within kSettledPitchSemitones while the pitch still glides from a first
// reading off the note: A2 read 45.62 then 45.57 before 45.40, 45.21 and 45.09, and a voice
// started on the agreeing pair sounded key 46. A pitch that settles moves towards its nearest
// note; one lying more than the tolerance off that note and moving further from it by more
// than this fraction of the tolerance since the block before is still on its way to another
// note. (Within the tolerance of its note a pitch may waver either way: it is on its key.)
constexpr float kGlideOffKeyFraction = 0.2f;

// Whether the pitch lies more than kSettledPitchSemitones off its nearest note (the note it
// rounds to now) and has moved away from it by more than kGlideOffKeyFraction of
// kSettledPitchSemitones since the previous block.
inline bool GlidingOffKey (float previous, float current) noexcept
{
    const float key = std::floor (current + 0.5f);
    const float offKey = std::fabs (current - key);
    return offKey > kSettledPitchSemitones
           && offKey - std::fabs (previous - key) > kGlideOffKeyFraction * kSettledPitchSemitones;
}

// Whether a new note may start at `current`: it has held since the previous block
// (PitchSettled) and is not gliding away from its nearest note (GlidingOffKey).
inline bool PitchSettledOnKey (float previous, float current) noexcept
{
    return PitchSettled (previous, current) && ! GlidingOffKey (previous, current);
}

// --- a sounding note's level -----------------------------------------------------------------

// A note ends once its level has fallen this many dB below its peak: a string that is damped,
// or left to ring out, would otherwise hold its note for as long as any trace of its harmonics
// stands above silence.
constexpr float kEndBelowPeakDb = 40.0f;

// A note that has decayed by this many dB from its peak and then rises again by as much is
// played again at its own pitch: it re-attacks instead of carrying the earlier note on.
constexpr float kReattackRiseDb = 10.0f;

enum class LevelStep
{
    Continue,
    Reattack,
    End
};

// The level envelope of one sounding note, in dB. Start it with the note's first level, then
// step it with each later block's level. A plain value: the caller keeps one per note.
struct LevelEnvelope
{
    float peakDb = 0.0f;   // the loudest level since the note started or re-attacked
    float troughDb = 0.0f; // the softest level since that peak

    void Start (float levelDb) noexcept { peakDb = troughDb = levelDb; }

    // The step of a later block. A re-attack must come back to within kEndBelowPeakDb of the
    // earlier peak, so a note that has ended is not woken by the flicker of a noise floor.
    LevelStep Step (float levelDb) noexcept
    {
        if (peakDb - troughDb >= kReattackRiseDb && levelDb >= troughDb + kReattackRiseDb
            && levelDb >= peakDb - kEndBelowPeakDb)
        {
            Start (levelDb);
            return LevelStep::Reattack;
        }
        if (levelDb > peakDb)
            Start (levelDb);
        else
            troughDb = std::min (troughDb, levelDb);
        return levelDb < peakDb - kEndBelowPeakDb ? LevelStep::End : LevelStep::Continue;
    }
};

// Notes whose voice ended while the analysis still hears them, each with the softest level (dB)
// read at it since. Such a note starts no voice again until its level has risen by
// kReattackRiseDb above that softest level: after a note's end its spectrum still rings, and its
// pitch would otherwise start the note once more. The caller decides when a note is let go
// (ForgetUnless). A plain value of fixed size; a full memory gives its first entry to a new note.
template <int Capacity>
struct EndedNotes
{
    struct Entry
    {
        int note = 0;
        float troughDb = 0.0f;
    };
    Entry entries[Capacity] {};
    int count = 0;

    // Whether a whole note is remembered.
    bool Holds (int note) const noexcept { return Find (note) >= 0; }

    // Remembers a note whose voice ended, at its level then (or starts its memory afresh).
    void Remember (int note, float levelDb) noexcept
    {
        int k = Find (note);
        if (k < 0)
            k = count < Capacity ? count++ : 0;
        entries[k] = { note, levelDb };
    }

    // Every remembered note's softest level follows its level now (`levelDb`: a whole note ->
    // its level in dB).
    template <typename Level>
    void FollowEach (Level&& levelDb) noexcept
    {
        for (int k = 0; k < count; ++k)
            entries[k].troughDb = std::min (entries[k].troughDb, levelDb (entries[k].note));
    }

    // Whether the note may start a voice at this level: any note not remembered may; a
    // remembered one only once it has risen kReattackRiseDb above its softest level, and it is
    // forgotten then. A remembered note that may not start follows its level down.
    bool MayStart (int note, float levelDb) noexcept
    {
        const int k = Find (note);
        if (k < 0)
            return true;
        if (levelDb < entries[k].troughDb + kReattackRiseDb)
        {
            entries[k].troughDb = std::min (entries[k].troughDb, levelDb);
            return false;
        }
        entries[k] = entries[--count];
        return true;
    }

    // Forgets every remembered note for which `keep` (a whole note -> bool) does not hold.
    template <typename Keep>
    void ForgetUnless (Keep&& keep) noexcept
    {
        for (int k = count - 1; k >= 0; --k)
            if (! keep (entries[k].note))
                entries[k] = entries[--count];
    }

private:
    int Find (int note) const noexcept
    {
        for (int k = 0; k < count; ++k)
            if (entries[k].note == note)
                return k;
        return -1;
    }
};

// A level in dB of a linear magnitude; -200 for nothing.
inline float LevelDb (float magnitude) noexcept
{
    return magnitude > 0.0f ? 20.0f * std::log10 (magnitude) : -200.0f;
}

// --- a harmonic's own rise ------------------------------------------------------------------

// A note on the 2nd to kHighestHarmonic-th harmonic (kUpperHarmonicIntervals, below) of a note
// already sounding has all its partials on that note's harmonics, whose level only falls once
// the note has sounded a while. It
// is a note of its own only when its partials rise above what those harmonics gave: this many
// times (6 dB) the least level they had while the sounding note sounded. A bright timbre (strong
// even or every third harmonics) fades with its note; a string struck on the harmonic raises it.
constexpr float kHarmonicGhostRise = 2.0f;

// The sounding note must have been heard for this many analysis hops, the length of an analysis
// frame (2048 samples in hops of 256 at every rate): before that its frames still hold its own
// onset, and an octave or twelfth struck with it cannot be told from its harmonic by time.
constexpr int kSoundingHops = 8;

// Whether a new note's partials (their level now) have risen above the least level the sounding
// note's harmonics gave there.
inline bool RoseAboveHarmonic (float levelNow, float leastLevel) noexcept
{
    return levelNow > kHarmonicGhostRise * leastLevel;
}

// --- upper harmonics of a sounding note, the 2nd to the 8th -----------------------------------

// A bright string (a new steel string, a noise-excited one) keeps its upper harmonics about as
// strong and as long as its fundamental, so a note on its 5th to 8th harmonic (a major third, a
// fifth, a minor seventh or an octave two or three octaves up) finds all its partials there just
// as one on its 2nd to 4th does. The rules below cover harmonics 2 to kHighestHarmonic.
constexpr int kHighestHarmonic = 8;

// The interval in semitones of harmonic k above its note (index k = 2 .. kHighestHarmonic):
// 12 log2 k rounded. Harmonics 5 and 7 lie 14 and 31 cents under their whole note.
constexpr int kUpperHarmonicIntervals[kHighestHarmonic + 1] = { 0, 0, 12, 19, 24, 28, 31, 34, 36 };

// The harmonic (2 .. kHighestHarmonic) of a note at `lower` on which a note at `upper` lies (whole
// MIDI notes), or 0.
constexpr int HarmonicNumber (int lower, int upper) noexcept
{
    for (int k = 2; k <= kHighestHarmonic; ++k)
        if (upper - lower == kUpperHarmonicIntervals[k])
            return k;
    return 0;
}

// A note on the k-th harmonic of a sounding note has its partials on that note's harmonics k,
// 2k, 3k ... It is a note of its own only when those stand this many times (6 dB) above the
// sounding note's harmonics beside them (k - 1 and k + 1, 2k - 1 and 2k + 1, ...): a string
// struck there adds its own partials to the comb, a harmonic alone is one tooth of it. The
// sounding note's comb is read only where its fundamental stands as clear (this many times above
// the gap half-way to its 2nd harmonic): in a chord another string's partial there, or beside
// the teeth, would make a struck note look like a tooth.
constexpr float kCombRise = 2.0f;

// The partials of the upper note compared: its first four (they carry most of its level; the
// sum over several keeps the random level of any one harmonic of a noisy string from deciding).
constexpr int kComparedPartials = 4;

// Whether the fundamental at f stands kCombRise times above the spectrum half-way to its 2nd
// harmonic. `spectrumAt` gives the spectrum's level at a frequency in the unit of f.
template <typename Spectrum>
bool FundamentalStandsClear (Spectrum&& spectrumAt, float f) noexcept
{
    return f > 0.0f && spectrumAt (f) > kCombRise * spectrumAt (1.5f * f);
}

// Whether a note on harmonic k of a note whose fundamental lies at f stands out of that note's
// harmonic comb: its first kComparedPartials partials stand kCombRise times above the harmonics
// beside them. `spectrumAt` as above (0 beyond the spectrum: partials there count for nothing on
// either side).
template <typename Spectrum>
bool StandsOutOfHarmonics (Spectrum&& spectrumAt, float f, int k) noexcept
{
    float own = 0.0f, beside = 0.0f;
    for (int j = 1; j <= kComparedPartials; ++j)
    {
        const float h = static_cast<float> (j * k);
        own += spectrumAt (h * f);
        beside += 0.5f * (spectrumAt ((h - 1.0f) * f) + spectrumAt ((h + 1.0f) * f));
    }
    return own > kCombRise * beside;
}

// Chords double their notes on the 2nd to this harmonic (octaves, twelfths, double octaves), and
// in a chord the other strings' partials fill the comb beside them: a note struck there with its
// chord can stand no clearer of the comb than a harmonic does. The comb decides on these
// harmonics only while the sounding note is alone with its harmonics (AloneWithItsHarmonics).
constexpr int kChordHarmonic = 4;

// Whether every one of `count` notes (whole MIDI notes) other than `lower` lies on the harmonic
// series of `lower`: on its harmonics 2 .. kHighestHarmonic or above them, where its harmonics
// lie a semitone or less apart.
inline bool AloneWithItsHarmonics (int lower, const int* notes, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (notes[i] != lower && HarmonicNumber (lower, notes[i]) == 0
            && notes[i] - lower <= kUpperHarmonicIntervals[kHighestHarmonic])
            return false;
    return true;
}

// Whether a new note at `upper` is only a harmonic (2 .. kHighestHarmonic) of a sounding note at
// `lower` whose fundamental, at f, stands clear (FundamentalStandsClear): it lies on one of its
// harmonics and does not stand out of them (StandsOutOfHarmonics). On harmonics 2 ..
// kChordHarmonic only while `lower` is alone with its harmonics among the `count` sounding
// `notes`. The same at every rate and block size: the tests compare levels of one spectrum at
// multiples of f.
template <typename Spectrum>
bool UpperHarmonicOf (Spectrum&& spectrumAt, int lower, float f, int upper, const int* notes, int count) noexcept
{
    const int k = HarmonicNumber (lower, upper);
    if (k == 0 || (k <= kChordHarmonic && ! AloneWithItsHarmonics (lower, notes, count)))
        return false;
    return FundamentalStandsClear (spectrumAt, f) && ! StandsOutOfHarmonics (spectrumAt, f, k);
}

// --- a fundamental heard under its harmonics ------------------------------------------------

// A note whose fundamental stands (FundamentalStands) takes the notes on its harmonics as its own
// partials only while that fundamental is heard: its level over the tracker's level floor must
// exceed this share of the level of the harmonic it claims. Under a note that is almost its
// fundamental alone (a string fretted high, picked near the middle of what sounds), the spectrum
// a twelfth below holds only the window's skirt of that note, the pickup's hum and its noise,
// 50 dB and more under the note; two such readings decide FundamentalStands by chance, and the
// note a twelfth below took the played note's place block by block. A real lower note's
// fundamental lies within a few dB of its harmonics, far above this share.
constexpr float kHeardFundamentalShare = 0.5f;

// Whether a fundamental is heard beside its harmonic: both levels mapped over the level floor
// (0 at or under the floor, 1 at full scale), the fundamental's above kHeardFundamentalShare of
// the harmonic's. Never while the fundamental lies at or under the floor.
inline bool FundamentalHeard (float fundamentalLevel, float harmonicLevel) noexcept
{
    return fundamentalLevel > 0.0f && fundamentalLevel > kHeardFundamentalShare * harmonicLevel;
}
} // namespace note_rules
