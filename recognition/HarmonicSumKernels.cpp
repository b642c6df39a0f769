/*
 * Scores the points of a grid by summing the work spectrum at their harmonic bins, and keeps for
 * each slot the largest sum and the f0 that gave it. Both kernels share one template and differ
 * only in the grid. A run first resets the slots, so a second kernel on the same search replaces
 * the earlier results. Grid order matters, because a halved point reads what an earlier point left
 * behind.
 */
#include "recognition/HarmonicSumGrid.h"
#include "recognition/PitchCandidateSearch.h"

namespace harmonic_sum_kernels_detail
{
// Runs one grid over the work spectrum. The parent of a halved point is the point evaluated
// just before it; its harmonic values and its ascending partial sums are kept in locals and
// reused as the halved point's even harmonics.
template <std::size_t N>
inline void RunGrid (PitchCandidateSearch& search, const float* work,
                     const std::array<harmonic_sum_grid::Point, N>& grid) noexcept
{
    for (int n = 0; n < PitchCandidateSearch::kNotes; ++n)
    {
        search.slotSum[n] = -10000.0f;
        search.slotF0[n] = 0.0f;
    }
    float parentValue[12] = {};
    float parentPrefix[12] = {};
    for (const auto& point : grid)
    {
        float value[12];
        float sum;
        if (point.evenCount > 0)
        {
            for (int j = 1; j <= point.evenCount; ++j)
                value[2 * j] = parentValue[j];
            for (int k = 1; k <= point.count; k += 2)
                value[k] = work[point.bin[k - 1]];
            // With evenCount 2 and count 5, harmonics 2 and 4 are the parent's 1 and 2, and only
            // bins 1, 3 and 5 are read.
            sum = parentPrefix[point.evenCount];
            for (int k = 1; k <= point.count; k += 2)
                sum += value[k];
        }
        else
        {
            for (int k = 1; k <= point.count; ++k)
                value[k] = work[point.bin[k - 1]];
            sum = value[1];
            for (int k = 2; k <= point.count; ++k)
                sum += value[k];
        }
        // Saved only after the sum is formed, since a halved point may itself be a parent and
        // would overwrite the prefix it still needs.
        if (point.prefixCount > 0)
        {
            float running = value[1];
            parentPrefix[1] = running;
            for (int m = 2; m <= point.prefixCount; ++m)
            {
                running += value[m];
                parentPrefix[m] = running;
            }
            for (int k = 1; k <= point.prefixCount; ++k)
                parentValue[k] = value[k];
        }
        // On a tie the earlier point keeps the slot.
        if (sum > search.slotSum[point.slot])
        {
            search.slotSum[point.slot] = sum;
            search.slotF0[point.slot] = point.f0;
        }
    }
}
} // namespace harmonic_sum_kernels_detail

void HarmonicSumKernelA (PitchCandidateSearch& search, const float* work) noexcept
{
    harmonic_sum_kernels_detail::RunGrid (search, work, harmonic_sum_grid::kGridA);
}

void HarmonicSumKernelB (PitchCandidateSearch& search, const float* work) noexcept
{
    harmonic_sum_kernels_detail::RunGrid (search, work, harmonic_sum_grid::kGridB);
}
