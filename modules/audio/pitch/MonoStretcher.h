#pragma once

// A pitch-synchronous time-domain pitch shifter for one monophonic signal (one string of a
// hexaphonic pickup). Input samples are written into a period buffer that is read at a
// fractional position advancing by the pitch ratio; reader and writer are kept apart by
// repeating (raising) or dropping (lowering) whole pitch periods at best-matching points,
// guided by the string's note when one is known. Splices are smoothed; the read is a
// four-point cubic.
//
// At a shift below 0.1 semitone nothing is edited and the stretcher is a pure delay of 99
// samples. The arithmetic follows fixed float/double steps, so the output is reproducible
// bit for bit.
//
// The period buffer is made with the stretcher (off the audio thread); Prepare resets it in
// place, so a rate change allocates nothing and restarts from silence.

#include <memory>
#include <utility>

class MonoStretcher
{
public:
    static constexpr int kReferenceNote = 40; // the buffer's lengths are periods of this note

    // The signal of one stretcher. Index 0 is the oldest sample kept.
    struct PeriodBuffer
    {
        static constexpr int kLength = 4800;
        static constexpr int kLastIndex = kLength - 1;
        static constexpr int kFallBack = 2400;
        static constexpr int kMaxSegment = 1999;

        float samples[kLength] {};
        int w = 0;     // write index, also the count of valid samples
        float p = 0.0f; // read position
        int L1 = 0, L2 = 0, L3 = 0; // 1.5, 2 and 3 periods of the reference note

        // [message] A buffer as Reset makes it.
        PeriodBuffer (int referenceNote, double sampleRate) noexcept;
        // [audio] All samples zero, lengths for the note at the rate, p = L1, w = L1 + 100.
        void Reset (int referenceNote, double sampleRate) noexcept;

        // [audio] One sample in, one out: x stored, periods repeated (ratio > 1) or dropped
        // (ratio < 1) as the distance of reader and writer requires, the read position moved by
        // the ratio, the cubic read there, the buffer trimmed. A guide period above 10 samples
        // guides the edits. Outputs of magnitude 100 or more are silenced.
        float NextSample (float x, float ratio, float guidePeriod) noexcept;

        // [audio] The pair (i, j), i before and j after the read position, j about one period
        // after i, whose neighbourhoods match best; (-1, -1) when none.
        std::pair<int, int> FindSegmentToRepeat (float readPosition, int writeIndex, float guidePeriod) const noexcept;

        struct SixPointMatch
        {
            float score = 0.0f; // the largest float when no pair fits
            int i = -1, j = -1;
        };
        // [any] The pair one period g apart scored at six points before both (0, 1, 2, g/2,
        // 2g/3 and g samples back), below `limit`. Not used by the stretcher itself.
        SixPointMatch FindSegmentSixPoint (int limit, float guidePeriod) const noexcept;

        // [audio] Smooths a splice at q (needs 3 <= q and q + 3 < the buffer's end).
        void SmoothSplice (int q) noexcept;

        // [any] Sum over k = -half..half of d^2, d = 1000 a[k] - 1000 b[k] formed in double,
        // rounded to float, squared in float, summed in double.
        double Distance (int a, int b, int half) const noexcept;
    };

    // [message] Rate 0 (not prepared: samples pass unchanged); makes the period buffer.
    MonoStretcher();
    ~MonoStretcher();
    MonoStretcher (const MonoStretcher&) = delete;
    MonoStretcher& operator= (const MonoStretcher&) = delete;

    // [audio] Stores the rate and resets the period buffer for reference note 40 at it. The
    // note argument is not used.
    void Prepare (int openStringNote, double sampleRate) noexcept;
    // [audio] Shifts the samples in place by the shift in semitones (below 0.1 in magnitude 0,
    // limited to +-24), guided by the note (a MIDI number; 28 <= note < 127 guides, anything
    // else leaves the stretcher unguided). Samples pass unchanged before Prepare.
    void Process (float* samples, int count, float guideNote, float shiftSemitones) noexcept;

    // [any] The ratio Process uses for a shift, and the guide period for a note at a rate.
    static float RatioOf (float shiftSemitones) noexcept;
    static float GuidePeriodOf (float guideNote, int sampleRate) noexcept;

    int GetSampleRate() const noexcept { return rate; }
    const PeriodBuffer& GetPeriodBuffer() const noexcept { return *buffer; }

private:
    int rate = 0;
    std::unique_ptr<PeriodBuffer> buffer;
};
