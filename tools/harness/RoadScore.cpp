/*
 * Pairs played notes with heard ones and derives the scores from the pairing. ScoreNotes lists for
 * each reference the heard notes inside the onset and pitch windows, lets Augment build a largest
 * one-to-one matching, and then walks the references in order to collect pairs, latencies and
 * note-offs. Note-offs never influence who is paired with whom. No state outlives a call.
 */
#include "tools/harness/RoadScore.h"

#include <algorithm>
#include <cmath>

namespace road_score_detail
{
// Time and pitch bounds are inclusive; this slack keeps a difference that is exactly on a
// bound (0.05 s written as a difference of two doubles) inside it.
constexpr double kSlack = 1.0e-9;

// Harmonic mean of precision and recall. 3 matched of 4 references and 6 played gives 0.5 and
// 0.75, so F is 0.6. The zero cases leave first because they would divide by zero.
double FScore (int matched, int references, int played)
{
    if (references == 0 || played == 0 || matched == 0)
        return 0.0;
    const double precision = (double) matched / played, recall = (double) matched / references;
    return 2.0 * precision * recall / (precision + recall);
}

// Kuhn's augmenting path from reference r; matchOfPlayed[j] is the reference holding played
// note j (-1: free). Depth is bounded by the number of references.
bool Augment (int r, const std::vector<std::vector<int>>& candidates, std::vector<int>& matchOfPlayed,
              std::vector<char>& visited)
{
    for (int j : candidates[(size_t) r])
    {
        if (visited[(size_t) j])
            continue;
        visited[(size_t) j] = 1;
        // A taken note is won if its holder can move elsewhere. Reference 0 holds note 0 but also
        // fits note 1; when reference 1 fits only note 0, the recursion moves reference 0 to note
        // 1 and note 0 becomes free.
        if (matchOfPlayed[(size_t) j] < 0 || Augment (matchOfPlayed[(size_t) j], candidates, matchOfPlayed, visited))
        {
            matchOfPlayed[(size_t) j] = r;
            return true;
        }
    }
    return false;
}
} // namespace road_score_detail

namespace tonvexa::road
{
RoadScore ScoreNotes (const std::vector<ReferenceNote>& truth, const std::vector<PlayedNote>& heard, const ScoreWindows& windows)
{
    using road_score_detail::kSlack;
    RoadScore score;
    score.references = (int) truth.size();
    score.played = (int) heard.size();

    // Candidates of each reference, closest onset first.
    std::vector<std::vector<int>> candidates (truth.size());
    for (size_t r = 0; r < truth.size(); ++r)
    {
        const auto& reference = truth[r];
        for (size_t j = 0; j < heard.size(); ++j)
        {
            // Positive when the note came late. Pitch is in semitones, hence the factor 100 for
            // cents.
            const double dt = heard[j].on - reference.onset;
            const double cents = std::fabs (heard[j].pitch - reference.pitch) * 100.0;
            if (dt >= -windows.onsetEarly - kSlack && dt <= windows.onsetLate + kSlack && cents <= windows.pitchCents + kSlack)
                candidates[r].push_back ((int) j);
        }
        // Stable, so notes equally far from the onset keep their order in `heard` and the result
        // is repeatable.
        std::stable_sort (candidates[r].begin(), candidates[r].end(), [&] (int a, int b) {
            return std::fabs (heard[(size_t) a].on - reference.onset) < std::fabs (heard[(size_t) b].on - reference.onset);
        });
    }

    std::vector<int> matchOfPlayed (heard.size(), -1);
    std::vector<char> visited (heard.size());
    for (int r = 0; r < (int) truth.size(); ++r)
    {
        // Marks hold for one search only; kept longer, they would bar later references from notes
        // that could still be freed.
        std::fill (visited.begin(), visited.end(), 0);
        road_score_detail::Augment (r, candidates, matchOfPlayed, visited);
    }

    // Turned round to reference order, the order in which the pairs are reported.
    std::vector<int> matchOfReference (truth.size(), -1);
    for (size_t j = 0; j < heard.size(); ++j)
        if (matchOfPlayed[j] >= 0)
            matchOfReference[(size_t) matchOfPlayed[j]] = (int) j;

    for (size_t r = 0; r < truth.size(); ++r)
    {
        const int j = matchOfReference[r];
        if (j < 0)
        {
            score.unmatchedReferences.push_back ((int) r);
            continue;
        }
        const auto& note = heard[(size_t) j];
        score.pairs.emplace_back ((int) r, j);
        score.latencies.push_back (note.heardAt - truth[r].onset);
        const double offDelta = note.off - truth[r].end;
        // A negative `off` is a marker and not a time, so it never counts as a matched note-off.
        if (note.off >= 0.0 && offDelta >= -windows.offEarly - kSlack && offDelta <= windows.offLate + kSlack)
            ++score.matchedOffs;
    }
    for (size_t j = 0; j < heard.size(); ++j)
    {
        if (matchOfPlayed[j] < 0)
            score.extraPlayed.push_back ((int) j);
        // Counts matched and extra notes alike.
        if (heard[j].off < 0.0)
            ++score.stillSounding;
    }

    score.matched = (int) score.pairs.size();
    if (score.references > 0 && score.played > 0)
    {
        score.precision = (double) score.matched / score.played;
        score.recall = (double) score.matched / score.references;
    }
    score.f = road_score_detail::FScore (score.matched, score.references, score.played);
    // The same formula with a stricter hit: a pair whose note-off missed its window counts as
    // unmatched.
    score.fWithOffsets = road_score_detail::FScore (score.matchedOffs, score.references, score.played);
    return score;
}
} // namespace tonvexa::road
