// The hypothesis stage of the final tracker's block: which set of notes sounds. Candidate sets
// (nothing, the strongest notes, their pairs with the most independent partners, and the best
// hypotheses of the last block) are scored by the medium-spectrum energy their harmonics
// explain; each is linked to the best-fitting hypothesis of the last block, so scores add up
// along a path over blocks, with a penalty for sets whose notes are new or missing from the
// linked hypothesis. Analysis thread; allocation-free.

#include "recognition/FinalTracker3Module.h"

#include "framework/MusicHelpers.h"

#include <algorithm>
#include <cmath>

namespace final_tracker3_hypotheses_detail
{
constexpr float kEmptySetScore = 0.1f;
constexpr int kCacheFromLastBlock = 5;  // entries the last block's hypotheses may fill
constexpr float kPairValueFloor = 0.02f;
constexpr float kShortSpectrumAbove = 110.0f; // Hz: a strongest note above it is scored on the short spectrum
constexpr float kSupportFactor = 1.25f;
constexpr float kWeakShare = 0.2f;
constexpr int kLowestRelative = 28;

inline int roundNote (float v) noexcept
{
    return static_cast<int> (std::floor (v + 0.5f));
}

// The chain persistence of a note's nearest whole note, truncated; 0 outside the table.
inline int persistenceOf (const FinalTracker3Module::AnalysisState& s, float note) noexcept
{
    const int n = roundNote (note);
    return n >= 0 && n < FinalTracker3Module::kNotes ? static_cast<int> (s.chainPersistence[n]) : 0;
}

inline void insert (FinalTracker3Module::HypothesisMap& map, std::initializer_list<float> notes, float score) noexcept
{
    map.Insert (notes.begin(), static_cast<int> (notes.size()), score);
}
} // namespace final_tracker3_hypotheses_detail

bool FinalTracker3Module::AllNotesKnown (const HypothesisMap& map, const float* notes, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        bool known = false;
        for (int k = 0; k < map.Size() && ! known; ++k)
            for (int j = 0; j < map[k].count && ! known; ++j)
                known = std::abs (map[k].notes[j] - notes[i]) < 0.5f;
        if (! known)
            return false;
    }
    return true;
}

void FinalTracker3Module::FillScoreCache (const BlockSpectra& b, const AnalysisState& s,
                                          HypothesisMap& cache) const noexcept
{
    namespace d = final_tracker3_hypotheses_detail;
    auto energy = [&] (const CandidateSet::Entry& e) {
        return ExplainedEnergy (e.notes, e.count, b.mediumSpectrum, b.mediumRegions);
    };
    cache.Clear();
    d::insert (cache, {}, d::kEmptySetScore);

    // The best hypothesis of at most one note, and the second-largest score of all.
    int bestShort = -1;
    float first = 0.0f, second = 0.0f, third = 0.0f;
    const HypothesisMap& current = s.current;
    for (int i = 0; i < current.Size(); ++i)
    {
        const float score = current[i].score;
        if (current[i].count <= 1 && score > 0.0f && (bestShort < 0 || score > current[bestShort].score))
            bestShort = i;
        if (score > first)
            third = second, second = first, first = score;
        else if (score > second)
            third = second, second = score;
        else if (score > third)
            third = score;
    }
    if (bestShort >= 0)
        if (const float e = energy (current[bestShort]); e > 0.0f)
            cache.Insert (current[bestShort].notes, current[bestShort].count, e);
    for (int i = 0; i < current.Size() && cache.Size() < d::kCacheFromLastBlock; ++i)
        if (current[i].score >= second && current[i].score > 0.0f)
            if (const float e = energy (current[i]); e > 0.0f)
                cache.Insert (current[i].notes, current[i].count, e);

    // The two strongest notes: a higher one on the short spectrum, a low one on the medium.
    const Candidates& c = b.candidates;
    auto single = [&] (const NoteChoice& n) {
        const float note = HzToMidi (n.frequency);
        if (n.frequency > d::kShortSpectrumAbove)
            d::insert (cache, { note }, ExplainedEnergy (&note, 1, b.shortSpectrum, b.shortRegions));
        else if (n.strength > 0.0f)
            d::insert (cache, { note }, ExplainedEnergy (&note, 1, b.mediumSpectrum, b.mediumRegions));
    };
    single (c.a);
    single (c.b);

    // Each strong note with its partners, and the partners together.
    auto pairs = [&] (const NoteChoice& n, const Partner& p1, const Partner& p2) {
        if (! (n.strength > 0.0f) || ! (p1.value > d::kPairValueFloor))
            return;
        const float root = HzToMidi (n.frequency), a = HzToMidi (p1.frequency), z = HzToMidi (p2.frequency);
        auto add = [&] (float x, float y) {
            const float set[2] { x, y };
            cache.Insert (set, 2, ExplainedEnergy (set, 2, b.mediumSpectrum, b.mediumRegions));
        };
        add (root, a);
        if (p2.value > d::kPairValueFloor)
        {
            add (root, z);
            add (a, z);
        }
    };
    pairs (c.a, c.p1, c.p2);
    pairs (c.b, c.q1, c.q2);
}

bool FinalTracker3Module::IsWeakNote (float y, const BlockSpectra& b) const noexcept
{
    namespace d = final_tracker3_hypotheses_detail;
    // The share of harmonics 1, 5 and 7 among the measured ones: a note explained by the
    // harmonics another note would also have (2, 3, 4, 6, ...) is weak.
    const float f = static_cast<float> (MidiToHz (y));
    const int harmonics = f > 0.0f ? std::min (static_cast<int> (10000.0f / f), 11) : 0;
    float all = 0.0f, odd = 0.0f;
    for (int h = 1; h <= harmonics; ++h)
    {
        const float root = std::sqrt (SpectrumAt (b.mediumSpectrum, static_cast<double> (h) * f));
        all += root;
        if (h == 1 || h == 5 || h == 7)
            odd += root;
    }
    const float share = all < 0.001f ? 0.0f : odd / all;
    if (share < d::kWeakShare)
        return true;

    // Relatives a fifth, an octave and a twelfth away that explain more than the note itself.
    auto e = [&] (float note) { return ExplainedEnergy (&note, 1, b.mediumSpectrum, b.mediumRegions); };
    const float own = e (y);
    if (y - 19.0f >= static_cast<float> (d::kLowestRelative) && MedianClamp (e (y - 7.0f), e (y - 12.0f), e (y - 19.0f)) > own)
        return true;
    return MedianClamp (e (y + 7.0f), e (y + 12.0f), e (y + 19.0f)) > own;
}

void FinalTracker3Module::LinkHypotheses (const BlockSpectra& b, const AnalysisState& s, const HypothesisMap& cache,
                                          HypothesisMap& next) const noexcept
{
    namespace d = final_tracker3_hypotheses_detail;
    next.Clear();
    for (int i = 0; i < cache.Size(); ++i)
    {
        const CandidateSet::Entry& k = cache[i];
        const float e = k.score;
        const float novelty = AllNotesKnown (s.previous2, k.notes, k.count) && AllNotesKnown (s.previous1, k.notes, k.count)
                                      && AllNotesKnown (s.current, k.notes, k.count)
                                  ? 1.0f
                                  : 2.0f;

        // A pair needs each note to have had a chain, or to explain less than the pair does.
        bool rejected = false;
        for (int j = 0; j < k.count && k.count >= 2 && ! rejected; ++j)
            rejected = d::persistenceOf (s, k.notes[j]) == 0
                       && d::kSupportFactor * ExplainedEnergy (&k.notes[j], 1, b.mediumSpectrum, b.mediumRegions) > e;
        if (rejected)
            continue;

        bool weak = false;
        for (int j = 0; j < k.count && ! weak; ++j)
            weak = IsWeakNote (k.notes[j], b);

        float best = 0.0f;
        const HypothesisMap& current = s.current;
        for (int h = 0; h < current.Size(); ++h)
        {
            const CandidateSet::Entry& kh = current[h];
            if (std::abs (k.count - kh.count) > 1)
                continue;
            if (k.count == 1 && kh.count == 1 && std::abs (k.notes[0] - kh.notes[0]) > 0.5f)
                continue;
            if (k.count >= 2 && kh.count == 0)
                continue;
            bool missing = false;
            for (int j = 0; j < k.count && ! missing; ++j)
            {
                bool found = false;
                for (int m = 0; m < kh.count && ! found; ++m)
                    found = d::roundNote (k.notes[j]) == d::roundNote (kh.notes[m]);
                missing = ! found;
            }
            bool unsupported = false;
            for (int j = 0; j < k.count && ! unsupported; ++j)
                unsupported = d::persistenceOf (s, k.notes[j]) == 0 && (k.count == 1 || missing);
            if (unsupported || (weak && missing))
                continue;
            const float base = missing ? 3.0f : novelty;
            const float factor = k.count == 0 ? 1.0f
                                              : 1.0f / std::pow (base, 1.0f - 1.0f / static_cast<float> (k.count));
            const float total = kh.score + factor * e;
            if (total >= best)
                best = total;
        }
        if (best == 0.0f && k.count > 0)
            continue;
        next.Insert (k.notes, k.count, best);
    }
}

int FinalTracker3Module::ScoreHypotheses (const BlockSpectra& b, AnalysisState& s, float* bestNotes) noexcept
{
    HypothesisMap cache, next;
    FillScoreCache (b, s, cache);
    LinkHypotheses (b, s, cache, next);

    int bestIndex = -1;
    float bestScore = 0.0f;
    for (int i = 0; i < next.Size(); ++i)
        if (next[i].score >= bestScore)
            bestScore = next[i].score, bestIndex = i;
    int count = 0;
    if (bestScore == 0.0f || bestIndex < 0)
    {
        next.Clear();
        next.Insert (nullptr, 0, 0.0f);
    }
    else
    {
        count = next[bestIndex].count;
        std::copy_n (next[bestIndex].notes, count, bestNotes);
    }

    float largest = 0.0f;
    for (int n = 1; n < kNotes; ++n)
        largest = std::max (largest, s.noteScore[n]);
    s.level.store (0.5f * largest, std::memory_order_relaxed);

    s.previous2 = s.previous1;
    s.previous1 = s.current;
    s.current = next;
    return count;
}
