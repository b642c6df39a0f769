#include "recognition/CandidateSet.h"

#include <algorithm>

namespace candidate_set_detail
{
// The notes in ascending order into out; returns their count.
int Sorted (const CandidateSet::Entry& e, float* out) noexcept
{
    const int n = std::clamp ((int) e.count, 0, CandidateSet::kMaxNotes);
    std::copy_n (e.notes, n, out);
    std::sort (out, out + n);
    return n;
}
} // namespace candidate_set_detail

float CandidateSet::Entry::Sum() const noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < count && i < kMaxNotes; ++i)
        sum += notes[i];
    return sum;
}

bool CandidateSet::Before (const Entry& a, const Entry& b) noexcept
{
    const float sa = a.Sum(), sb = b.Sum();
    if (sa != sb)
        return sa < sb;
    // Equal sums: the sorted notes decide, so that only equal lists are one entry.
    float na[kMaxNotes], nb[kMaxNotes];
    const int ca = candidate_set_detail::Sorted (a, na);
    const int cb = candidate_set_detail::Sorted (b, nb);
    return std::lexicographical_compare (na, na + ca, nb, nb + cb);
}

bool CandidateSet::Insert (const float* notes, int count, float score) noexcept
{
    if (count < 0 || count > kMaxNotes)
        return false;
    Entry e;
    std::copy_n (notes, count, e.notes);
    e.count = count;
    e.score = score;

    // The first entry not before the new one: the same list, or where the new one goes.
    int at = 0;
    while (at < size && Before (entries[at], e))
        ++at;
    if (at < size && ! Before (e, entries[at]))
    {
        entries[at].score = score;
        return true;
    }
    if (size >= kCapacity)
        return false;
    std::move_backward (entries + at, entries + size, entries + size + 1);
    entries[at] = e;
    ++size;
    return true;
}

void CandidateSet::RemoveAt (int i) noexcept
{
    if (i < 0 || i >= size)
        return;
    std::move (entries + i + 1, entries + size, entries + i);
    --size;
}
