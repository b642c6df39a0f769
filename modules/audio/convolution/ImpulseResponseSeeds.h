#pragma once

// Seed words of generated impulse responses. A reverb seed carries its room settings in its
// top three bytes, in percent: size (bits 56..63), damping (48..55), reflections (40..47); the
// lower 40 bits pick the random details. A cabinet is described by its seed alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

inline constexpr std::uint64_t kDefaultReverbSeed = 0x26303F8FA0DEAAB4ull;
inline constexpr std::uint64_t kDefaultCabinetSeed = 0x64086C6701029AE4ull;

struct RoomParameters
{
    float size = 0.0f;
    float damping = 0.0f;
    float reflections = 0.0f;
};

// [any] The room bytes of a seed word divided by 100, capped at 1.
inline RoomParameters RoomParametersFromSeed (std::uint64_t seed) noexcept
{
    auto part = [seed] (int shift) { return std::min (1.0f, (float) ((seed >> shift) & 0xffu) / 100.0f); };
    return { part (56), part (48), part (40) };
}

// [any] A knob value 0..1 as a room byte: ⌊100·value + 0.5⌋.
inline std::uint64_t RoomByte (float value) noexcept
{
    return (std::uint64_t) (std::int64_t) std::floor (100.0f * value + 0.5f) & 0xFFu;
}

// [any] The reverb seed of room bytes and 40 random bits.
inline std::uint64_t ReverbSeedFromRoom (std::uint64_t size, std::uint64_t damping, std::uint64_t reflections,
                                         std::uint64_t randomBits) noexcept
{
    return (size << 56) + ((damping & 0xFF) << 48) + ((reflections & 0xFF) << 40) + (randomBits & 0xFFFFFFFFFFull);
}

// [any] Whether the text is made only of the characters 0 to 9 (the empty text included).
bool IsDecimalDigits (const std::string& text) noexcept;

// [any] A text of digits as a 64-bit word; 0 when empty or beyond 2^64 − 1.
std::uint64_t ParseDecimalSeed (const std::string& text) noexcept;

// [any] A settings value as a 64-bit seed: an optional '-' and the leading digits, read as a
// signed 64-bit number, or as an unsigned one above 2^63 − 1 (a word saved unsigned); 0 when no
// digits lead or the number does not fit 64 bits.
std::uint64_t ParseSeedValue (const std::string& text) noexcept;

// [any] A seed word as the settings write it: signed decimal.
std::string SeedText (std::uint64_t seed);
