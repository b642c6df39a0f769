#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct SampleRegion;

// The 66-byte sound summary every sample region carries: the note it was taken at, a weight
// of its harmonics and 64 coarse band levels (0 to 15) of its first 2048 frames. Bank readers
// leave it all zero; the fingerprint tools fill it from loaded audio.
struct SpectralFingerprint
{
    static constexpr int kFrames = 2048;     // frames summarised
    static constexpr int kBands = 64;
    static constexpr size_t kTextLength = 70;
    static constexpr uint8_t kMaxWeight = 99; // the weight is written as two digits

    uint8_t note = 0;
    uint8_t harmonicWeight = 0;
    std::array<uint8_t, 64> bands {};

    bool operator== (const SpectralFingerprint&) const = default;

    // The 70-character text: 64 level digits ('0'..'9', 'A'..'F'), "_", the note as two
    // decimal digits, "_", the weight as two decimal digits (notes above 99 keep their last two
    // digits; the weight is clamped to 0..99). [any]
    std::string ToText() const;
    // Reads a text as ToText writes it: the first 64 characters are levels (a character that
    // is no level digit sets none: 0), characters 65 and 66 the note's digits, 68 and 69 the
    // weight's (a missing or non-digit character counts 0). Characters after the 70th are
    // ignored. [any]
    static SpectralFingerprint FromText (std::string_view text) noexcept;

    // The sum of the 64 absolute level differences (0 .. 960). [any]
    static int Distance (const SpectralFingerprint& a, const SpectralFingerprint& b) noexcept;
};

static_assert (sizeof (SpectralFingerprint) == 66, "a fingerprint is stored as 66 bytes");

// The band levels of 2048 samples (Hamming window, the system FFT's magnitudes M[k] = 2|X[k]|,
// W[k] = sqrt((k + 1) M[k]) for k < 128, band j = round(15 W[2j] / max of the even W)); note
// and weight 0. Silence gives all levels 0. [any, not audio: it may make its thread's FFT]
SpectralFingerprint ComputeBufferFingerprint (const float* samples);

// The fingerprint of a loaded region's first 2048 frames of `left` (missing frames count as
// silence): note = the low 8 bits of the key, and the harmonic weight: harmonic h = 1 .. 11 of
// f = MidiToHz(key) at bin round(h f 2048 / rate) (bins above 1023 skipped), a_h = M^(1/4),
// m = Σ h a_h / Σ a_h (0 when the sum is 0), weight = round(10 m) clamped to 99. [any, not audio]
SpectralFingerprint ComputeRegionFingerprint (const SampleRegion& region);
