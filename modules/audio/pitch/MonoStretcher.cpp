/*
 * Shifts the pitch of a signal sample by sample: an input is appended at w, a reader at p advances
 * by the ratio, and the interpolated value there replaces the input. Writer and reader move at
 * different speeds, so stretches are dropped or repeated to hold them apart, and a trim then
 * lowers both indices together. Process derives the ratio and guide period once per call, then
 * drives NextSample, whose steps share samples, w and p and rely on their order. Nothing is
 * shifted until Prepare has set a rate.
 */
#include "modules/audio/pitch/MonoStretcher.h"

#include "framework/DedoridFrame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using PeriodBuffer = MonoStretcher::PeriodBuffer;

// --- Period buffer ----------------------------------------------------------------------------

PeriodBuffer::PeriodBuffer (int referenceNote, double sampleRate) noexcept
{
    Reset (referenceNote, sampleRate);
}

// A period of 500 samples gives L1 = 750, L2 = 1000 and L3 = 1500. L1 is the history kept behind
// the reader, L2 + 30 the distance at which raising repeats, and L3 the write index from which
// lowering drops.
void PeriodBuffer::Reset (int referenceNote, double sampleRate) noexcept
{
    std::fill (std::begin (samples), std::end (samples), 0.0f);
    const double period = sampleRate / MidiToHz ((double) referenceNote);
    L1 = (int) std::floor ((double) (float) (1.5 * period) + 0.5);
    L2 = (int) std::floor ((double) (float) (2.0 * period) + 0.5);
    L3 = (int) std::floor ((double) (float) (3.0 * period) + 0.5);
    p = (float) L1;
    // With L1 = 750 the first input lands at 850 while ratio 1 moves the reader to 751, hence the
    // delay of 99.
    w = L1 + 100;
}

// Nothing is bounds-checked: callers must keep both centres at least `half` samples inside the
// buffer.
double PeriodBuffer::Distance (int a, int b, int half) const noexcept
{
    double sum = 0.0;
    for (int k = -half; k <= half; ++k)
    {
        const float d = (float) (1000.0 * (double) samples[a + k] - 1000.0 * (double) samples[b + k]);
        sum += (double) (d * d);
    }
    return sum;
}

// Works in place, so the order of the lines matters: later ones read values already smoothed. A
// step 0 0 0 1 1 1 1 with q on the first 1 becomes 0, 0.125, 0.25, 0.5, 0.75, 0.875, 1.
void PeriodBuffer::SmoothSplice (int q) noexcept
{
    float* s = samples;
    s[q] = (s[q - 1] + s[q + 1]) / 2.0f;
    s[q - 1] = (s[q - 2] + s[q]) / 2.0f;
    s[q + 1] = (s[q] + s[q + 2]) / 2.0f;
    s[q - 2] = (s[q - 1] + s[q - 3]) / 2.0f;
    s[q + 2] = (s[q + 1] + s[q + 3]) / 2.0f;
}

// Guide periods outside 20 to 1500 go straight to the fallback, as does a guided search that finds
// no pair, for instance when the writer is less than a period ahead. Equal distances keep the
// earliest pair.
std::pair<int, int> PeriodBuffer::FindSegmentToRepeat (float readPosition, int writeIndex,
                                                       float g) const noexcept
{
    const float pos = readPosition;
    double best = std::numeric_limits<double>::infinity();
    int bestI = -1, bestJ = -1;

    // Guided: i within half a period before the read position, j one period (+0..4.9 %) after.
    if (g > 20.0f && g < 1500.0f)
    {
        int start = (int) std::trunc (pos - 0.5f * g);
        // Keeps i at 20 or more, so the 19 samples compared before it exist.
        if (start < 21)
            start = 20;
        if (pos > (float) start)
        {
            // For g = 100 the bounds span lags 96 to 103 and m is 100; the remainder test then
            // rejects 96 to 99 and passes 100 to 103.
            const int lagMin = (int) std::floor ((double) (float) (0.96 * (double) g) + 0.5);
            const int lagMax = (int) std::trunc ((double) g / 0.96);
            const int m = (int) std::floor ((double) g + 0.5);
            const double tolerance = 0.049 * (double) g;
            for (int i = start; (float) i < pos; ++i)
            {
                const int end = std::min (i + lagMax, writeIndex - 20);
                for (int j = i + lagMin; j < end; ++j)
                {
                    if ((double) ((j - i) % m) > tolerance)
                        continue;
                    const double d = Distance (i, j, 19);
                    if (d < best)
                    {
                        best = d;
                        bestI = i;
                        bestJ = j;
                    }
                }
            }
            if (bestI >= 0)
                return { bestI, bestJ };
        }
    }

    // Fallback: i just before the read position, j from 20 to 630 samples after it.
    int i0 = (int) std::trunc (pos - 10.0f);
    if (i0 < 21)
        i0 = 20;
    if (pos <= (float) i0)
        return { -1, -1 };
    const int end = std::min (writeIndex - 20, i0 + 631);
    // `best` is still infinite here, because a guided search that found a pair has already
    // returned.
    for (int j = i0 + 20; j < end; ++j)
    {
        const double d = Distance (i0, j, 20);
        if (d < best)
        {
            best = d;
            bestJ = j;
        }
    }
    if (bestJ < 0)
        return { -1, -1 };
    return { i0, bestJ };
}

// For g = 100 the offsets are 0, 1, 2, 50, 67 and 100, the lags run from 95 to 104, and i runs
// from L1 + 1 to L1 + 101. If no pair fits, both indices stay -1.
PeriodBuffer::SixPointMatch PeriodBuffer::FindSegmentSixPoint (int limit, float g) const noexcept
{
    SixPointMatch match;
    match.score = FLT_MAX;
    const int period = (int) std::floor ((double) g + 0.5);
    const int offsets[6] = { 0, 1, 2, (int) std::lround (g / 2.0f), (int) std::lround (2.0f * g / 3.0f), period };
    const int deepest = *std::max_element (std::begin (offsets), std::end (offsets));
    const int cappedLimit = std::min (limit, kLength);
    const int iEnd = std::min (L1 + period + 2, cappedLimit);
    const int lagMin = (int) std::floor ((double) (float) (0.95 * (double) g) + 0.5);
    const int lagMax = (int) std::floor ((double) (float) ((double) g / 0.95) + 0.5);
    for (int i = L1 + 1; i < iEnd; ++i)
    {
        if (i - deepest < 0)
            continue; // the points before i would lie before the buffer
        const int jEnd = std::min (i + lagMax, cappedLimit);
        for (int j = i + lagMin; j < jEnd; ++j)
        {
            float score = 0.0f;
            for (int o : offsets)
            {
                const float d = 1000.0f * samples[i - o] - 1000.0f * samples[j - o];
                score += d * d;
            }
            if (score < match.score)
            {
                match.score = score;
                match.i = i;
                match.j = j;
            }
        }
    }
    return match;
}

// At most one drop or repeat happens per call, before the read, so the reader already sees the
// edited signal. A NaN result fails both final comparisons and comes out as 0.
float PeriodBuffer::NextSample (float x, float r, float g) noexcept
{
    // 1. Store; a full buffer falls back by 2400 samples.
    samples[w] = x;
    // Leaves w at kLastIndex or below, so the next store stays inside the buffer.
    const int h = w < kLastIndex ? w : w - kFallBack;
    w = h + 1;

    // 2. Lowering: the reader falls behind; skip a period of input.
    if (r < 1.0f && h >= L3)
    {
        if (g > 10.0f)
        {
            // Guided: only the read position moves, one guide period on.
            if ((float) w > p + g + 3.0f)
                p += g;
        }
        else
        {
            // The cut starts 10 samples ahead of the reader, so the signal is joined before the
            // reader gets there.
            const int ref = (int) std::trunc (p + 10.0f);
            if (ref >= 20 && ref < h - 19)
            {
                const int end = std::min (h - 19, ref + 631);
                double best = std::numeric_limits<double>::infinity();
                int jStar = -1;
                for (int j = ref + 20; j < end; ++j)
                {
                    const double d = Distance (ref, j, 20);
                    if (d < best)
                    {
                        best = d;
                        jStar = j;
                    }
                }
                const int c = jStar - ref;
                if (jStar >= 0 && ref > 0 && jStar > ref && jStar + 3 <= h && c <= kMaxSegment && jStar <= kLastIndex)
                {
                    // Closes the gap by moving everything from jStar down to ref; w then falls by
                    // the c samples removed, while p stays.
                    std::memmove (samples + ref, samples + jStar, sizeof (float) * (size_t) (kLength - jStar));
                    if (ref >= 3 && ref + 3 < w)
                        SmoothSplice (ref);
                    if (jStar >= 3 && jStar + 3 < w)
                        SmoothSplice (jStar);
                    w -= c;
                }
            }
        }
    }

    // 3. Raising: the reader nears the writer; repeat a period.
    if (r > 1.0f && (float) w - p <= (float) (L2 + 30))
    {
        auto [i, j] = FindSegmentToRepeat (p, w, g);
        // Without a match, about 200 samples around the reader are repeated; the cap at w - 5
        // leaves room for smoothing at j.
        if (i == -1 && j == -1)
        {
            const int c = (int) std::floor (p + 0.5f);
            i = std::max (c - 100, 0);
            j = std::min (c + 100, w - 5);
        }
        const int d = j - i;
        // The write index after the insertion must stay inside the buffer too (it could pass
        // its end at high rates, where periods are long).
        if (i >= 0 && j > i && j + 3 < w && d <= kMaxSegment && j + d <= kLastIndex && w + d <= kLastIndex)
        {
            // The tail moves up by d and a copy of [i, j) fills the gap, so that segment plays
            // twice and the writer gains d samples on the reader. Source and target of the copy
            // only touch, since i + d = j.
            std::memmove (samples + j + d, samples + j, sizeof (float) * (size_t) (kLength - d - j));
            std::memcpy (samples + j, samples + i, sizeof (float) * (size_t) d);
            if (i >= 3 && i + 3 < w)
                SmoothSplice (i);
            if (j >= 3 && j + 3 < w)
                SmoothSplice (j);
            w += d;
        }
    }

    // 4.-5. Read at the new position.
    p = p + r;
    const int n = (int) std::trunc (p);
    const float f = p - (float) n;
    float y = 0.0f;
    if (n < 0)
        y = 0.0f;
    else if (n == 0)
        y = samples[0];
    else if (n + 1 < w)
    {
        // The cubic passes through y1 at f = 0 and y2 at f = 1, with half the difference of the
        // neighbours as slope at each end. Index 0 is handled apart because it has no y0; a reader
        // at the last sample or beyond yields 0.
        const float y0 = samples[n - 1], y1 = samples[n], y2 = samples[n + 1], y3 = samples[n + 2];
        const float c1 = (y2 - y0) / 2.0f;
        const float c3 = (y3 - y1) / 2.0f + 2.0f * (y1 - y2) + c1;
        const float c2 = -(y1 - y2 + c1 + c3);
        y = ((c3 * f + c2) * f + c1) * f + y1;
    }

    // 6. Trim: the oldest samples go while the read position lies beyond L1 + 1. The steps are
    // counted first and the samples moved once (the same result as one move per step).
    int steps = 0;
    // The distance w - p is unchanged by this. With L1 = 750, p = 752.5 takes two steps and ends
    // at 750.5.
    while (p - 1.0f > (float) L1 && w > 0)
    {
        --w;
        p -= 1.0f;
        ++steps;
    }
    if (steps > 0 && w > 0)
        std::memmove (samples, samples + steps, sizeof (float) * (size_t) w);

    // 7. Silence runaway output.
    return (y > -100.0f && y < 100.0f) ? y : 0.0f;
}

// --- Stretcher --------------------------------------------------------------------------------

MonoStretcher::MonoStretcher() : buffer (std::make_unique<PeriodBuffer> (kReferenceNote, 44100.0))
{
}

MonoStretcher::~MonoStretcher() = default;

void MonoStretcher::Prepare (int, double sampleRate) noexcept
{
    // The fraction of the rate is cut off, and the buffer gets the same whole rate that
    // GuidePeriodOf later uses.
    rate = (int) sampleRate;
    buffer->Reset (kReferenceNote, (double) rate);
}

// A non-finite or tiny shift gives exactly 1, which enters neither edit branch of NextSample. A
// shift of 12 gives 2, and -24 gives 0.25.
float MonoStretcher::RatioOf (float shiftSemitones) noexcept
{
    float s = std::isfinite (shiftSemitones) ? shiftSemitones : 0.0f;
    if (std::abs (s) < 0.1f)
        s = 0.0f;
    s = std::clamp (s, -24.0f, 24.0f);
    return (float) std::pow (2.0, (double) s / 12.0);
}

// A NaN note fails the range test too; the 0 returned lies below both guide thresholds, so
// searches run unguided.
float MonoStretcher::GuidePeriodOf (float guideNote, int sampleRate) noexcept
{
    if (guideNote >= 28.0f && guideNote < 127.0f)
        return (float) ((double) sampleRate / MidiToHz ((double) guideNote));
    return 0.0f;
}

void MonoStretcher::Process (float* samples, int count, float guideNote, float shiftSemitones) noexcept
{
    if (rate <= 0 || samples == nullptr)
        return;
    const float ratio = RatioOf (shiftSemitones);
    const float g = GuidePeriodOf (guideNote, rate);
    // The buffer carries over between calls, so cutting a signal into blocks of other sizes does
    // not change the result while note and shift stay the same.
    for (int i = 0; i < count; ++i)
        samples[i] = buffer->NextSample (samples[i], ratio, g);
}
