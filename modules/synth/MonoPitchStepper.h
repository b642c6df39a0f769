#pragma once

// Marks the samples at which successive pitch periods of a monophonic signal begin. Every
// sample is scored as the possible end of a period by dynamic programming over candidate
// period lengths (lags): score[i] is the best accumulated score of a chain of marks ending at
// i and back[i] that chain's previous mark. SelectPath walks the best recent chain back into
// `marks`; FindPeriodMarks walks the best chain of everything analysed and turns each period
// into 48 harmonic levels.
//
// The stepper keeps no samples: the caller keeps the whole signal since the last reset and
// passes its base to every call, with the new samples already in place.
//
// Threads: one thread at a time per object. Push, Step and SelectPath allocate nothing (audio
// thread); the constructor and FindPeriodMarks allocate (never on the audio thread). The
// chain memory of SelectPath (the head chosen last time) belongs to each stepper.

#include <cstdint>
#include <memory>
#include <vector>

class MonoPitchStepper
{
public:
    static constexpr int kMinIndex = 600;  // samples before this get no score of their own
    static constexpr int kMaxPeriod = 599; // longer periods make no frame
    static constexpr int kWindow = 5000;   // SelectPath looks at this many recent samples
    static constexpr int kFrameValues = 48;

    // One period's harmonic levels, slot t holding harmonic kHarmonicTable[t].
    struct Frame
    {
        std::int16_t values[kFrameValues] {};
    };
    // FindPeriodMarks' result: the frames belong to the caller.
    struct PeriodFrameList
    {
        std::unique_ptr<Frame[]> frames;
        int count = 0;
    };

    static const int kHarmonicTable[kFrameValues];

    // [message or worker] Allocates and zeroes three arrays of `capacity` entries (64-byte
    // aligned). freeRange: lags 15..599 with the difference score; else a window around the
    // guide period with the trough score.
    MonoPitchStepper (bool freeRange, int capacity);
    virtual ~MonoPitchStepper();

    MonoPitchStepper (const MonoPitchStepper&) = delete;
    MonoPitchStepper& operator= (const MonoPitchStepper&) = delete;

    // [any] Zeroes the arrays; count 0.
    void Reset() noexcept;
    // [audio] Steps the n samples signal[count] .. signal[count + n − 1] (guide period in
    // samples). The caller never pushes past capacity; samples beyond it are ignored.
    void Push (const float* signal, int n, float guidePeriod) noexcept;
    // [audio] The dynamic-programming step for sample i.
    void Step (const float* signal, int i, float guidePeriod) noexcept;
    // [audio] Marks the best chain among the last 5000 samples (nothing with 5000 or fewer)
    // and renormalises the scores.
    void SelectPath (int count) noexcept;
    // [audio] Push, then SelectPath with the new count.
    void PushAndSelect (const float* signal, int n, float guidePeriod) noexcept;
    // [worker] The best chain over all analysed samples, one frame per period of at most 599
    // samples, then a reset. Reads up to a period past each mark.
    PeriodFrameList FindPeriodMarks (const float* signal);

    int Capacity() const noexcept { return capacity; }
    int Count() const noexcept { return count; }
    bool FreeRange() const noexcept { return freeRange; }
    float* Scores() noexcept { return score; }
    int* Back() noexcept { return back; }
    float* Marks() noexcept { return marks; }
    int LastHead() const noexcept { return lastHead; }

protected:
    // [audio] Moves everything down by h samples (scores, back pointers reduced by h, marks),
    // zeros in at the top; count reduced by h.
    void SlideBack (int h) noexcept;

    int capacity = 0;
    bool freeRange = true;
    float* score = nullptr;
    int* back = nullptr;
    float* marks = nullptr;
    int count = 0;
    int lastHead = 0;
    std::vector<float> minima; // running minimum per lag (guided mode), sized at construction
};
