/*
 * Finds every way to play a set of notes with one note per string and files the results by cost.
 * Enumerate starts a depth-first recursion that scores each complete fingering and inserts it into
 * a cost map. FindFingerings reads that map in order and drops wide stretches, and
 * NearestFingering picks from what remains by distance. Nothing is kept between calls; results go
 * only into the caller's map or vector.
 */
#include "livetracks/Fingering.h"

#include "livetracks/StringPosition.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <type_traits>

static_assert(sizeof(Fingering) == 6, "a fingering is six fret bytes");
static_assert(std::is_trivially_copyable_v<Fingering>, "fingerings are copied by value");

namespace fingering_detail
{
constexpr int kMaxNotes = 6;
constexpr int kHighestFret = 23;
constexpr float kSteeringThreshold = 0.0001f;
constexpr float kPreferredBonus = 100.0f;
constexpr float kKeyStep = 0.01f;

bool IsFretted(std::uint8_t fret) noexcept
{
    return fret >= 1 && fret <= 254;
}

// Sum of the played frets plus the span penalty: with low the lowest played fret (open strings
// included, capped at 22) and high the highest (0 when none), a span of six or more is added.
int PlainCost(const Fingering& f) noexcept
{
    // Frets 0 and 7 give sum 7 and span 7, so 14; frets 2 and 7 span only five and cost 9.
    int sum = 0;
    int low = 22;
    int high = 0;
    for (std::uint8_t fret : f.frets)
    {
        if (fret == Fingering::kUnplayed)
            continue;
        sum += fret;
        low = fret < low ? fret : low;
        high = fret > high ? fret : high;
    }
    // Negative when nothing is played (0 - 22), which adds no penalty.
    const int span = high - low;
    return sum + (span >= 6 ? span : 0);
}

// Holds references to the caller's tuning and map, so it must not outlive the Enumerate call that
// builds it.
struct Enumeration
{
    const StringTuning& tuning;
    const std::uint8_t* notes;
    FingeringCostMap& costs;
    const StringPositionList* preferred;
    float targetFret;

    float Cost(const Fingering& f) const noexcept
    {
        float cost = 0.0f;
        int frettedCount = 0;
        int frettedSum = 0;
        for (std::uint8_t fret : f.frets)
            if (IsFretted(fret))
            {
                ++frettedCount;
                frettedSum += fret;
            }
        // With target 5, frets 3 and 5 have mean 4 and cost 1. Open strings do not enter the mean,
        // and a chord of open strings alone has none, so it takes the plain cost.
        if (targetFret > kSteeringThreshold && frettedCount > 0)
        {
            const float mean = static_cast<float>(frettedSum) / static_cast<float>(frettedCount);
            cost = (targetFret - mean) * (targetFret - mean);
        }
        else
        {
            cost = static_cast<float>(PlainCost(f));
        }
        if (preferred != nullptr)
            for (int s = 0; s < Fingering::kStrings; ++s)
            {
                if (f.frets[s] == Fingering::kUnplayed)
                    continue;
                // A position listed twice lowers the cost twice, and the result may be negative.
                for (const StringPosition* p : *preferred)
                    if (p != nullptr && p->string == s && p->fret == f.frets[s])
                        cost -= kPreferredBonus;
            }
        return cost;
    }

    // The map holds one fingering per key, so a tie must move: a second fingering of cost 12 lands
    // near 12.01, a third near 12.02. A stored key can therefore lie slightly above the real cost.
    void Insert(const Fingering& f) const
    {
        float key = Cost(f);
        while (costs.find(key) != costs.end())
        {
            // 0.01 is lost below the rounding of a large cost; the next float up keeps the loop moving.
            const float bumped = key + kKeyStep;
            key = bumped != key ? bumped : std::nextafter(key, std::numeric_limits<float>::infinity());
        }
        costs.emplace(key, f);
    }

    // Places notes[0 .. remaining - 1], the last one first.
    void Place(const Fingering& partial, int remaining) const
    {
        // With a count of 0 this is reached at once, and the one result is a fingering with no
        // string played.
        if (remaining == 0)
        {
            Insert(partial);
            return;
        }
        const int note = notes[remaining - 1];
        // Trying every free string yields all assignments. Two equal notes can swap strings, so
        // the same fingering is then inserted twice under different keys.
        for (int s = 0; s < Fingering::kStrings; ++s)
        {
            if (partial.frets[s] != Fingering::kUnplayed)
                continue;
            const int fret = tuning.FretOf(s, note);
            // This range also lets the fret fit a byte without ever colliding with 255, the
            // unplayed mark.
            if (fret < 0 || fret > kHighestFret)
                continue;
            // Each branch works on its own copy, so the next string starts from the same partial
            // fingering.
            Fingering next = partial;
            next.frets[s] = static_cast<std::uint8_t>(fret);
            Place(next, remaining - 1);
        }
    }
};

void Enumerate(const StringTuning& tuning, const std::uint8_t* notes, int count, FingeringCostMap& costs,
               const StringPositionList* preferred, float targetFret)
{
    if (count > kMaxNotes || count < 0)
        return;
    const Enumeration e{tuning, notes, costs, preferred, targetFret};
    e.Place(Fingering{}, count);
}

bool WithinHandSpan(const Fingering& f) noexcept
{
    int low = 255;
    int high = 0;
    for (std::uint8_t fret : f.frets)
        if (IsFretted(fret))
        {
            low = fret < low ? fret : low;
            high = fret > high ? fret : high;
        }
    // Frets 3 and 7 pass, 3 and 8 do not. Open strings are ignored, and a chord without fretted
    // strings passes.
    return high == 0 || high - low <= 4;
}

float MeanPlayedFret(const Fingering& f) noexcept
{
    int count = 0;
    int sum = 0;
    for (std::uint8_t fret : f.frets)
        if (fret != Fingering::kUnplayed)
        {
            ++count;
            sum += fret;
        }
    return count == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(count);
}
} // namespace fingering_detail

void FindFingerings(const StringTuning& tuning, const std::uint8_t* notes, int count, std::vector<Fingering>& out)
{
    FingeringCostMap costs;
    fingering_detail::Enumerate(tuning, notes, count, costs, nullptr, 0.0f);
    // The map iterates by ascending key, which gives the cheapest-first order; out is not cleared.
    for (const auto& [cost, fingering] : costs)
        if (fingering_detail::WithinHandSpan(fingering))
            out.push_back(fingering);
}

void RankFingerings(const StringTuning& tuning, const std::uint8_t* notes, int count, FingeringCostMap& costs,
                    const StringPositionList* preferred, float targetFret)
{
    // The map is not cleared either, so entries already in it stay and push equal costs upward.
    fingering_detail::Enumerate(tuning, notes, count, costs, preferred, targetFret);
}

Fingering NearestFingering(const StringTuning& tuning, const std::uint8_t* notes, int count,
                           const Fingering& reference)
{
    std::vector<Fingering> candidates;
    FindFingerings(tuning, notes, count, candidates);
    Fingering best;
    // Against a reference with frets 0..23 a distance is at most 6 x 23² = 3174, so the first
    // candidate always replaces this start value.
    int bestDistance = 10000;
    for (const Fingering& f : candidates)
    {
        // Truncation makes 4.2 and 4.9 tie at 4; the strict comparison then keeps the earlier,
        // cheaper candidate.
        const int distance = static_cast<int>(FingeringDistance(f, reference));
        if (distance < bestDistance)
        {
            best = f;
            bestDistance = distance;
        }
    }
    return best;
}

float FingeringDistance(const Fingering& a, const Fingering& b) noexcept
{
    const float meanA = fingering_detail::MeanPlayedFret(a);
    const float meanB = fingering_detail::MeanPlayedFret(b);
    float distance = 0.0f;
    for (int s = 0; s < Fingering::kStrings; ++s)
    {
        // The mean stands in for a silent string, so silence near the other hand position costs
        // little: mean 6 against fret 8 adds 4.
        const float va = a.frets[s] == Fingering::kUnplayed ? meanA : static_cast<float>(a.frets[s]);
        const float vb = b.frets[s] == Fingering::kUnplayed ? meanB : static_cast<float>(b.frets[s]);
        distance += (va - vb) * (va - vb);
    }
    return distance;
}

bool AssignNoteToString(const StringTuning& tuning, int string, int note, Fingering& fingering) noexcept
{
    // The range test must come first, since it guards the array index.
    if (string < 0 || string >= Fingering::kStrings || fingering.frets[string] != Fingering::kUnplayed)
        return false;
    const int fret = tuning.FretOf(string, note);
    if (fret < 0 || fret > fingering_detail::kHighestFret)
        return false;
    fingering.frets[string] = static_cast<std::uint8_t>(fret);
    return true;
}
