/*
 * Tracks the pitch of a single voice by dynamic programming. Push gives each new sample a score
 * and a back pointer to the sample about one period earlier that makes the best running total.
 * Following the pointers from a high score yields a chain of period marks, which SelectPath keeps
 * up to date and FindPeriodMarks turns into one harmonic spectrum per period before clearing the
 * state. Scores, pointers and marks share the sample index of the caller's signal, so after
 * SlideBack the signal must be moved by the same amount.
 */
#include "modules/synth/MonoPitchStepper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// Harmonic number per frame slot, thinning out upwards: steps of 1 up to 11, 2 up to 21, 4 up to
// 41, 8 up to 81, then 16. Slot 0 and the entries from 257 up are skipped by FindPeriodMarks.
const int MonoPitchStepper::kHarmonicTable[kFrameValues] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  13,  15,  17,  19,
    21,  25,  29,  33,  37,  41,  49,  57,  65,  73,  81,  97,  113, 129, 145, 161,
    177, 193, 209, 225, 241, 257, 273, 289, 305, 321, 337, 353, 369, 385, 401, 417,
};

namespace stepper_detail
{
template <class T>
T* AlignedArray (int count)
{
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 floats (400 bytes)
    // become 448; a count of 0 still gets 64 bytes. The memory must go back through std::free, not
    // delete[].
    const std::size_t bytes = ((std::size_t) std::max (count, 1) * sizeof (T) + 63) / 64 * 64;
    void* p = std::aligned_alloc (64, bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    std::memset (p, 0, bytes);
    return static_cast<T*> (p);
}
} // namespace stepper_detail

MonoPitchStepper::MonoPitchStepper (bool range, int size) : capacity (std::max (size, 0)), freeRange (range)
{
    score = stepper_detail::AlignedArray<float> (capacity);
    back = stepper_detail::AlignedArray<int> (capacity);
    marks = stepper_detail::AlignedArray<float> (capacity);
}

MonoPitchStepper::~MonoPitchStepper()
{
    std::free (score);
    std::free (back);
    std::free (marks);
}

void MonoPitchStepper::Reset() noexcept
{
    std::fill (score, score + capacity, 0.0f);
    std::fill (back, back + capacity, 0);
    std::fill (marks, marks + capacity, 0.0f);
    count = 0;
}

// The signal pointer is the start of the whole buffer, not of the new samples: the next sample
// read is signal[count]. Once count reaches capacity, further samples are ignored until SlideBack
// or Reset makes room.
void MonoPitchStepper::Push (const float* signal, int n, float guidePeriod) noexcept
{
    for (int k = 0; k < n && count < capacity; ++k)
    {
        Step (signal, count, guidePeriod);
        ++count;
    }
}

void MonoPitchStepper::PushAndSelect (const float* signal, int n, float guidePeriod) noexcept
{
    Push (signal, n, guidePeriod);
    SelectPath (count);
}

void MonoPitchStepper::Step (const float* x, int i, float guide) noexcept
{
    // Samples this early keep score 0 and pointer 0, so they act as path starts.
    if (i < kMinIndex || i >= capacity)
        return;
    int lo = 15, hi = 600;
    if (! freeRange)
    {
        // Guided mode searches within about 15 percent of the guide; a guide of 110 gives lo 95
        // and hi 126, and since hi is exclusive the lags run from 95 to 125.
        lo = (int) ((double) guide / 1.15);
        hi = (int) ((double) guide * 1.15);
    }
    float best = 0.0f;
    int bestPrev = 0;
    // Guided mode: the running minimum of x[i − L] .. x[i], extended as L grows (negative
    // indexes skipped).
    float minimum = FLT_MAX;
    int covered = -1; // lags folded into the minimum so far
    // From lag 200 on, the search takes every second lag to save work; the inner loop of guided
    // mode still folds both samples into the minimum.
    for (int lag = std::max (lo, 1); lag < hi; lag += lag < 200 ? 1 : 2)
    {
        const int j = i - lag;
        float s = 0.0f;
        if (freeRange)
        {
            const float d = 10.0f * std::fabs (x[i] - x[j]);
            s = (float) ((double) d * std::sqrt ((double) lag));
        }
        else
        {
            for (; covered < lag; ++covered)
                if (i - (covered + 1) >= 0)
                    minimum = std::min (minimum, x[i - (covered + 1)]);
            // Measures how far the trough between the two samples lies below zero, less the height
            // of both ends: ends of 0.1 and a trough of -0.8 give a = 0.6 and s = 0.36.
            float a = -std::fabs (x[i]) - (j >= 0 ? std::fabs (x[j]) : 0.0f) - minimum;
            // Samples not just past an upward zero crossing get half of a, hence a quarter of the
            // score (0.36 becomes 0.09), which draws marks towards the crossings.
            if (! (x[i] >= 0.0f && x[i - 3] < 0.0f))
                a *= 0.5f;
            s = a * a;
        }
        // Lags reaching before the buffer land on index 0, which also stands for "no link" in the
        // test after the loop.
        const int jc = j > 0 ? j : 0;
        const float c = std::max (0.0f, s) + score[jc];
        if (c > best)
        {
            best = c;
            bestPrev = jc;
        }
    }
    if (bestPrev > 0)
    {
        back[i] = bestPrev;
        score[i] = best;
        return;
    }
    // Without a link, the score from one rounded guide period earlier is carried on, so a weak
    // sample does not drop the running total. Free mode also points there, while guided mode
    // points to 0 and ends the path.
    const int r = (int) std::floor ((double) guide + 0.5);
    const int jg = std::clamp (i - r, 0, i);
    back[i] = freeRange ? jg : 0;
    score[i] = score[jg];
}

void MonoPitchStepper::SelectPath (int n) noexcept
{
    n = std::min (n, capacity);
    if (n <= kWindow)
        return;
    float bestScore = -FLT_MAX, secondScore = -FLT_MAX;
    int bestIndex = -1, secondIndex = -1;
    // Only the last kWindow samples may be the head of a path; the runner-up is kept as a fallback
    // for the continuity test below.
    for (int i = n - kWindow; i < n; ++i)
    {
        if (score[i] > bestScore)
        {
            secondScore = bestScore;
            secondIndex = bestIndex;
            bestScore = score[i];
            bestIndex = i;
        }
        else if (score[i] > secondScore)
        {
            secondScore = score[i];
            secondIndex = i;
        }
    }
    // A back pointer always points to an earlier sample; the walks stop at one that does not.
    auto walk = [this] (int k) {
        bool visited = false;
        while (k > 0)
        {
            marks[k] = 1.0f;
            visited = visited || k == lastHead;
            if (back[k] >= k)
                break;
            k = back[k];
        }
        return visited;
    };
    std::fill (marks, marks + capacity, 0.0f);
    bool chosen = false;
    // The best head counts only if its path runs through the previous head, which guards against
    // jumping to an unrelated chain. Otherwise its marks are wiped and the runner-up is taken
    // without that test.
    if (bestIndex > 0 && walk (bestIndex))
    {
        lastHead = bestIndex;
        chosen = true;
    }
    if (! chosen)
    {
        std::fill (marks, marks + capacity, 0.0f);
        if (secondIndex > 0)
            walk (secondIndex);
        lastHead = secondIndex;
    }

    float lowest = FLT_MAX, highest = -FLT_MAX;
    for (int i = 0; i < n; ++i)
        if (score[i] > 0.0f)
        {
            lowest = std::min (lowest, score[i]);
            highest = std::max (highest, score[i]);
        }
    // Scores are running sums, so the lowest positive one is taken off to stop them growing: 5, 8
    // and 12 become 0, 3 and 7. With no positive score, highest is still -FLT_MAX and nothing
    // changes.
    if (lowest == highest || highest < 0.0f)
        return;
    for (int i = 0; i < n; ++i)
        if (score[i] > 0.0f)
            score[i] = std::max (score[i] - lowest, 0.0f);
}

MonoPitchStepper::PeriodFrameList MonoPitchStepper::FindPeriodMarks (const float* x)
{
    // Marks left by SelectPath are dropped; the path is traced afresh from the highest score of
    // all pushed samples.
    std::fill (marks, marks + capacity, 0.0f);
    if (count > 0)
    {
        int end = -1;
        float top = -FLT_MAX;
        for (int i = 0; i < count; ++i)
            if (score[i] > top)
            {
                top = score[i];
                end = i;
            }
        for (int k = end; k > 0;)
        {
            marks[k] = 1.0f;
            if (back[k] >= k)
                break;
            k = back[k];
        }
    }

    int frames = 0;
    for (int i = 0, prev = 0; i < count; ++i)
        if (marks[i] != 0.0f)
        {
            if (i - prev < kMinIndex)
                ++frames;
            prev = i;
        }

    PeriodFrameList result;
    result.frames = std::make_unique<Frame[]> ((std::size_t) frames);
    result.count = frames;

    constexpr double kTwoPi = 6.283185307179586;
    std::vector<double> v;
    int f = 0;
    for (int i = 0, prev = 0; i < count; ++i)
    {
        if (marks[i] == 0.0f)
            continue;
        // At least 1, since the walk never marks sample 0; the first mark's period is measured
        // from the buffer's start.
        const int P = i - prev;
        if (P <= kMaxPeriod)
        {
            // Three periods around the mark's period under a Blackman-Harris window, so
            // harmonic h falls on bin 3h of the N = 3P point transform; only the bins of the
            // frame's harmonics are computed, directly in double.
            const int N = 3 * P;
            // With prev = 400 and i = 500, the window covers 300 to 599, so x must be readable up
            // to i + P - 1, even past count. Places before sample 0 stay zero.
            const int start = prev - P;
            v.assign ((std::size_t) N, 0.0);
            for (int k = 0; k < N; ++k)
                if (start + k >= 0)
                {
                    const double w = 0.35875 - 0.48829 * std::cos (kTwoPi * k / N) + 0.14128 * std::cos (2.0 * kTwoPi * k / N)
                                     - 0.01168 * std::cos (3.0 * kTwoPi * k / N);
                    v[(size_t) k] = (double) x[start + k] * w;
                }
            // Keeps harmonics below half the sampling rate: P = 100 gives N = 300 and K = 50, so
            // 49 is the highest computed.
            const int K = ((N + 1) / 2) / 3;
            for (int t = 1; t < kFrameValues; ++t)
            {
                const int h = kHarmonicTable[t];
                if (h <= 0 || h >= K || h >= 256)
                    continue;
                double re = 0.0, im = 0.0;
                const double step = kTwoPi * 3.0 * h / N;
                for (int k = 0; k < N; ++k)
                {
                    re += v[(size_t) k] * std::cos (step * k);
                    im -= v[(size_t) k] * std::sin (step * k);
                }
                const double level = 10.0 * std::sqrt (re * re + im * im);
                // The sums grow with the window length, so dividing by P makes levels comparable
                // across pitches; a steady harmonic of amplitude 0.1 gives about 26906 at any
                // period. The clamp keeps louder ones within 16 bits.
                const double value = std::floor (level * 50000.0 / P + 0.5);
                result.frames[(size_t) f].values[t] = (std::int16_t) std::clamp (value, -32000.0, 32000.0);
            }
            ++f;
        }
        prev = i;
    }
    Reset();
    return result;
}

void MonoPitchStepper::SlideBack (int h) noexcept
{
    if (h <= 0 || h > count)
        return;
    const int remaining = capacity - h;
    std::memmove (score, score + h, (std::size_t) remaining * sizeof (float));
    std::memmove (marks, marks + h, (std::size_t) remaining * sizeof (float));
    // Must run upwards, as it reads h places ahead of where it writes. Pointers into the dropped
    // part become 0, a path start: with h = 1000, 1500 becomes 500 and 800 becomes 0.
    for (int i = 0; i < remaining; ++i)
        back[i] = std::max (back[i + h] - h, 0);
    std::fill (score + remaining, score + capacity, 0.0f);
    std::fill (marks + remaining, marks + capacity, 0.0f);
    std::fill (back + remaining, back + capacity, 0);
    count -= h;
}
