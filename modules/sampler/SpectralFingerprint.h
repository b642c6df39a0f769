#pragma once

#include <array>
#include <cstdint>

// The 66-byte sound summary every sample region carries: the note it was taken at, a weight
// of its harmonics and 64 coarse band levels (0 to 15) of its first 2048 frames. Bank readers
// leave it all zero; the fingerprint tools fill it from loaded audio.
struct SpectralFingerprint
{
    uint8_t note = 0;
    uint8_t harmonicWeight = 0;
    std::array<uint8_t, 64> bands {};

    bool operator== (const SpectralFingerprint&) const = default;
};

static_assert (sizeof (SpectralFingerprint) == 66, "a fingerprint is stored as 66 bytes");
