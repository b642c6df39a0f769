#pragma once

// The resynthesis equaliser's view of the previous block's spectrum on its 384 logarithmic
// bands (band b centred on 60 * 300^(b / 383) Hz): band levels, the lowest harmonic number any
// sounding note puts on each band, the strongest peaks, and the peaks matched to the
// harmonics of a note's fundamental. Used on the audio thread; the peak list is reserved at
// construction, so a block allocates nothing.

#include "framework/SpectralPeaks.h"

#include <cstdint>
#include <utility>
#include <vector>

struct DedoridFrame;

struct BandSpectrum
{
    static constexpr int kBands = 384;
    static constexpr int kHarmonicSlots = 128;
    static constexpr int kMaxPeaks = 40;
    static constexpr std::int32_t kNoHarmonic = 1000;

    using Peak = std::pair<float, float>; // frequency in Hz, level

    // [any] Levels 0, harmonic numbers 1000, scale 1, empty slots and peak list.
    BandSpectrum();

    // [audio] Empties the peak list, stores scale and levels, empties the harmonic slots and
    // recomputes the harmonic numbers from the frame's voices.
    void Update (const DedoridFrame& frame, double scale, const float* bandLevels) noexcept;
    // [audio] Refined fundamental (Hz, 0 when none) and the best chain's score; fills the
    // harmonic slots. Builds the peak list on the first call after an update.
    void RefinePitch (float expected, float* out) noexcept;

    float levels[kBands] {};
    std::int32_t harmonicNumbers[kBands] {};
    double scale = 1.0;
    Peak harmonicSlots[kHarmonicSlots] {};
    std::vector<Peak> peaks;
};

// [any] Band position (fractional band index) of a frequency, and back.
float BandPosition (double hz) noexcept;
double BandFrequency (double position) noexcept;

// [any] Levels linearly interpolated at a band position; 0 when the position is negative or
// its integer part exceeds 382.
float InterpolateBands (const float* levels, float position) noexcept;

// [any] How strongly the 384 levels support a fundamental at the band position.
float HarmonicSalience (const float* levels, float position) noexcept;

// [any] Chains peaks (sorted by frequency, sentinel first) spaced one to three fundamentals
// apart; answers (fundamental in Hz, sum of assigned levels) and fills the harmonic slots.
std::pair<float, float> MatchHarmonicSeries (const std::vector<BandSpectrum::Peak>& peaks, float expected,
                                             float toleranceFactor, float toleranceHz, float* out,
                                             BandSpectrum::Peak* slots) noexcept;
