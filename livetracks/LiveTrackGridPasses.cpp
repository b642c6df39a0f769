// The melody line and beat grid passes of a live take.

#include "livetracks/LiveNoteList.h"
#include "livetracks/LiveTrackAnnotators.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

void RunMelodyLinePass(LiveNoteList& notes, float blockMs)
{
    const int n = notes.Count();
    // best[a]: the best score of a line starting at note a; next[a]: its next note. Each note's
    // value depends only on later notes, so going from the last note back gives every value
    // before it is read, as the memoised recursion from note 0 would, without its stack depth.
    std::vector<float> best(static_cast<std::size_t>(n), 0.0f);
    std::vector<int> next(static_cast<std::size_t>(n), n - 1);
    for (int a = n - 1; a >= 0; --a)
    {
        const LiveNote& na = notes[a];
        const int e = na.start + static_cast<int>(static_cast<float>(na.length) * blockMs);
        float result = 0.0f;
        int chosen = n - 1;
        long long cutoff = 999999;
        for (int i = a + 1; i < n; ++i)
        {
            const LiveNote& ni = notes[i];
            const float g = best[static_cast<std::size_t>(i)];
            if (ni.start < na.start + 10)
                continue; // sounds together with a
            if (ni.start > cutoff + 10)
                break;
            float m = 1.0f;
            const int interval = std::abs(ni.pitch - na.pitch);
            if (std::abs(ni.start - e) <= 99 && interval <= 5)
                m = 1.0f / static_cast<float>(interval + 1) + 1.0f; // legato: closer pitches score higher
            else if (ni.start <= e)
                continue;
            else
                cutoff = static_cast<long long>(ni.start) + static_cast<int>(static_cast<float>(ni.length) * blockMs);
            if (g + m > result)
            {
                result = g + m;
                chosen = i;
            }
        }
        best[static_cast<std::size_t>(a)] = result;
        next[static_cast<std::size_t>(a)] = chosen;
    }

    for (int i = 0; i < n; ++i)
        notes[i].melody = 0;
    if (n < 2)
        return;
    for (int a = 0; a != n - 1; a = next[static_cast<std::size_t>(a)])
        notes[a].melody = 1;
}

namespace
{
// Index of the least of three values: 2 if min(v0, v1) > v2, else 1 if v0 > v1, else 0 (ties to
// the lower candidate).
int Least(const float (&v)[3]) noexcept
{
    if (std::min(v[0], v[1]) > v[2])
        return 2;
    return v[0] > v[1] ? 1 : 0;
}

struct GridCandidates
{
    int position[3] = {};
    float cost[3] = {};
    std::int8_t back[3] = {};
};
} // namespace

void RunBeatGridPass(LiveNoteList& notes, float sixteenthMs)
{
    const int n = notes.Count();
    if (n == 0)
        return;
    const float s16 = sixteenthMs;
    const float h = s16 / 2.0f;
    std::vector<GridCandidates> table(static_cast<std::size_t>(n));

    auto candidates = [&](int i, GridCandidates& c) {
        const LiveNote& note = notes[i];
        const float s = static_cast<float>(note.start);
        if (note.melody != 0)
        {
            const int k = static_cast<int>(std::floor(s / h + 0.5f));
            c.position[0] = k - 1;
            c.position[1] = k;
            c.position[2] = k + 1;
        }
        else
        {
            const int k = static_cast<int>(std::floor(s / s16 + 0.5f));
            c.position[0] = 2 * k - 2;
            c.position[1] = 2 * k;
            c.position[2] = 2 * k + 2;
        }
    };
    auto distance = [&](int i, int x) { return std::fabs(static_cast<float>(x) * h - static_cast<float>(notes[i].start)); };

    candidates(0, table[0]);
    for (int c = 0; c < 3; ++c)
        table[0].cost[c] = distance(0, table[0].position[c]);

    for (int i = 1; i < n; ++i)
    {
        GridCandidates& cur = table[static_cast<std::size_t>(i)];
        const GridCandidates& prev = table[static_cast<std::size_t>(i - 1)];
        candidates(i, cur);
        const bool melody = notes[i].melody != 0;
        const bool prevMelody = notes[i - 1].melody != 0;
        const float gap = std::fabs(static_cast<float>(notes[i].start - notes[i - 1].start));
        for (int c = 0; c < 3; ++c)
        {
            const int x = cur.position[c];
            float u[3];
            for (int t = 0; t < 3; ++t)
            {
                const int y = prev.position[t];
                float base = distance(i, x);
                if (! melody && ! prevMelody && x == y && gap < h)
                    base = 0.0f; // notes of one chord share a grid point for free
                if (melody && y >= x)
                    base *= 10.0f; // a melody note that does not move forward
                if (x < y)
                    base *= 10.0f; // a grid point going back
                u[t] = base + prev.cost[t];
            }
            const int t = Least(u);
            cur.cost[c] = u[t];
            cur.back[c] = static_cast<std::int8_t>(t);
        }
    }

    int c = Least(table[static_cast<std::size_t>(n - 1)].cost);
    for (int i = n - 1; i >= 0; --i)
    {
        const GridCandidates& cur = table[static_cast<std::size_t>(i)];
        notes[i].grid = static_cast<int>(std::floor(static_cast<float>(cur.position[c]) * h + 0.5f));
        c = cur.back[c];
    }
}
