/*
 * Checks decimal text and converts seeds between it and 64-bit words; text that cannot be parsed
 * gives 0.
 */
#include "modules/audio/convolution/ImpulseResponseSeeds.h"

#include <charconv>

bool IsDecimalDigits (const std::string& text) noexcept
{
    return std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t ParseDecimalSeed (const std::string& text) noexcept
{
    std::uint64_t value = 0;
    const auto result = std::from_chars (text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

std::uint64_t ParseSeedValue (const std::string& text) noexcept
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    std::int64_t signedValue = 0;
    const auto asSigned = std::from_chars (begin, end, signedValue);
    // The cast keeps the bits: "-1" becomes 2^64 − 1, which SeedText writes as "-1" again. A
    // number above 2^63 − 1 is out of range here and is read again as unsigned.
    if (asSigned.ec == std::errc())
        return (std::uint64_t) signedValue;
    std::uint64_t unsignedValue = 0;
    const auto asUnsigned = std::from_chars (begin, end, unsignedValue);
    return asUnsigned.ec == std::errc() ? unsignedValue : 0;
}

std::string SeedText (std::uint64_t seed)
{
    return std::to_string ((std::int64_t) seed);
}
