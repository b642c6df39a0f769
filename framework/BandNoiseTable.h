#pragma once

#include <cstdint>
#include <memory>
#include <span>

// Builds a looping wavetable of 2^18 samples whose spectrum is a sum of Gaussian bands with
// random phases: a band profile per harmonic, random phases per bin, one inverse real FFT of
// the whole table and a peak normalisation to 1 / 1.4142. The table runs seamlessly from its
// last sample into its first (it holds whole cycles of every bin).
//
// The builder owns its work buffers (about 1.5 MB: spectrum, profile and the FFT plan), made
// at construction and freed with the builder; one builder may build any number of tables.
// Building costs one 262144-point inverse FFT plus the Gaussian bins of each band: run it on
// the loading thread, never on the audio thread.
class BandNoiseTable
{
public:
    static constexpr int kSize = 1 << 18;           // samples of a table
    static constexpr int kBins = kSize / 2;         // profile bins 0 .. kBins - 1
    static constexpr double kPeakDivisor = 1.4142;  // the peak becomes 1 / 1.4142
    static constexpr float kGaussLimit = 14.71280603f; // x^2 beyond which e^(-x^2) counts as 0

    // One band: frequency as a multiple of the fundamental, amplitude, bandwidth in cents.
    struct Harmonic
    {
        float relativeFrequency = 1.0f;
        float amplitude = 0.0f;
        float bandwidthCents = 0.0f;
    };

    // [any] `seed` starts the phase generator; the same seed gives the same tables.
    explicit BandNoiseTable (std::uint32_t seed);
    ~BandNoiseTable();
    BandNoiseTable (const BandNoiseTable&) = delete;
    BandNoiseTable& operator= (const BandNoiseTable&) = delete;

    // [loader] Fills `output` (kSize floats) from the harmonics at `sampleRate` (> 0), with the
    // fundamental and the bandwidth exponent (bandwidths grow with relativeFrequency^exponent).
    // The phase generator runs on from one build to the next. An empty list gives zeros.
    void Build (double sampleRate, std::span<const Harmonic> harmonics, float fundamental, float bandwidthExponent,
                float* output);

    // [any] The profile of the last build (kBins floats), for tests.
    const float* Profile() const noexcept { return profile.get(); }
    // [any] The divisor of the last build's normalisation.
    double LastDivisor() const noexcept { return lastDivisor; }

    // [any] The next value 0 .. 32767 of the phase generator.
    int NextRandom() noexcept;

private:
    struct Plan;
    std::unique_ptr<float[]> profile;
    std::unique_ptr<float[]> spectrum; // kBins + 1 (re, im) pairs
    std::unique_ptr<Plan> plan;
    std::uint32_t state;
    double lastDivisor = 0.0;
};
