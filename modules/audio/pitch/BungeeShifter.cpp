#include "modules/audio/pitch/BungeeShifter.h"

#include "framework/DedoridAudioBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

BungeeShifter::BungeeShifter (int, int sampleRate)
    : stretcher (sampleRate, 1, -1), window (new float[kWindowLength]), fifoData (new float[kFifoSlots])
{
    Reset (sampleRate);
}

BungeeShifter::~BungeeShifter() = default;

void BungeeShifter::Reset (int sampleRate) noexcept
{
    stretcher.Reset (sampleRate);
    request = GrainStretcher::Request {};
    request.position = 0.0;
    request.speed = 1.0;
    request.pitch = 0.5;
    request.reset = false;
    std::fill_n (window.get(), kWindowLength, 0.0f);
    std::fill_n (fifoData.get(), kFifoSlots, 0.0f);
    windowStart = kInitialWindowStart;
    fifo.reset();
    grainCount = 0;
    chunksOutsideWindow = 0;
    emptyGrains = 0;
}

int BungeeShifter::WriteFrames (const float* frames, int count) noexcept
{
    // The FIFO keeps one slot free: at most kFifoSlots - 1 frames wait; the rest are dropped.
    const int room = std::min (count, fifo.getFreeSpace());
    if (room <= 0)
        return 0;
    const auto scope = fifo.write (room);
    if (scope.blockSize1 > 0)
        std::copy_n (frames, scope.blockSize1, fifoData.get() + scope.startIndex1);
    if (scope.blockSize2 > 0)
        std::copy_n (frames + scope.blockSize1, scope.blockSize2, fifoData.get() + scope.startIndex2);
    return room;
}

bool BungeeShifter::ReadFrames (float* destination, int count) noexcept
{
    if (count < 0 || fifo.getNumReady() < count)
        return false;
    // One frame at a time, as the FIFO hands them out.
    for (int i = 0; i < count; ++i)
    {
        const auto scope = fifo.read (1);
        destination[i] = fifoData[scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2];
    }
    return true;
}

void BungeeShifter::FeedBlock (const MonoBuffer& buffer, float semitones) noexcept
{
    // The newest block at the window's end; a shorter block's missing samples are silence
    // rather than whatever the buffer held before.
    std::memmove (window.get(), window.get() + kBlock, sizeof (float) * (kWindowLength - kBlock));
    const int count = std::clamp ((int) buffer.sampleCount, 0, kBlock);
    float* newest = window.get() + kWindowLength - kBlock;
    std::copy_n (buffer.samples, count, newest);
    std::fill (newest + count, newest + kBlock, 0.0f);

    if (fifo.getNumReady() >= kBlock)
        return;

    const float limited = std::isfinite (semitones) ? std::clamp (semitones, -kMaxSemitones, kMaxSemitones) : 0.0f;
    // Grains until a block waits; the bound only guards against a stretcher yielding nothing.
    for (int guard = 0; guard < kFifoSlots && fifo.getNumReady() < kBlock; ++guard)
    {
        request.pitch = std::pow (2.0, (double) limited / 12.0);
        const GrainStretcher::InputChunk chunk = stretcher.SpecifyGrain (request, 0.0);
        if (windowStart > 0 && chunk.end - windowStart > kWindowLength - 1)
            windowStart = chunk.end - (kWindowLength - 1); // the skipped input is lost
        // The chunk is read from inside the window; a chunk reaching past either end reads the
        // window's nearest part instead of memory outside it.
        const int length = std::clamp (chunk.end - chunk.begin, 0, kWindowLength);
        if (chunk.begin < windowStart || chunk.end - windowStart > kWindowLength)
            ++chunksOutsideWindow;
        const int offset = std::clamp (chunk.begin - windowStart, 0, kWindowLength - length);
        stretcher.AnalyseGrain (window.get() + offset, buffer.sampleCount, 0, 0);
        GrainStretcher::OutputChunk out;
        stretcher.SynthesiseGrain (out);
        stretcher.Next (request);
        ++grainCount;
        if (out.frameCount <= 0)
            ++emptyGrains;
        WriteFrames (out.data, out.frameCount);
    }
}
