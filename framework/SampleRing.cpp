/*
 * Copies float blocks into and out of a circular array through the two regions the FIFO hands out.
 * The scope object commits the move when it is destroyed at return, after the copies, so the other
 * thread never sees unfinished places.
 */
#include "framework/SampleRing.h"

#include <algorithm>

int SampleRing::Write (const float* source, int count) noexcept
{
    if (count <= 0)
        return 0;
    const auto scope = fifo.write (count);
    if (scope.blockSize1 > 0)
        std::copy_n (source, scope.blockSize1, samples + scope.startIndex1);
    // The second region holds the wrapped part: 5 samples from place 8190 put 3 at the end and 2
    // at place 0.
    if (scope.blockSize2 > 0)
        std::copy_n (source + scope.blockSize1, scope.blockSize2, samples + scope.startIndex2);
    return scope.blockSize1 + scope.blockSize2;
}

int SampleRing::WriteSilence (int count) noexcept
{
    if (count <= 0)
        return 0;
    const auto scope = fifo.write (count);
    std::fill_n (samples + scope.startIndex1, scope.blockSize1, 0.0f);
    std::fill_n (samples + scope.startIndex2, scope.blockSize2, 0.0f);
    return scope.blockSize1 + scope.blockSize2;
}

int SampleRing::Read (float* target, int count) noexcept
{
    if (count <= 0)
        return 0;
    const auto scope = fifo.read (count);
    if (scope.blockSize1 > 0)
        std::copy_n (samples + scope.startIndex1, scope.blockSize1, target);
    if (scope.blockSize2 > 0)
        std::copy_n (samples + scope.startIndex2, scope.blockSize2, target + scope.blockSize1);
    return scope.blockSize1 + scope.blockSize2;
}
