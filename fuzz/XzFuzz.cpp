// xz streams as ".xz" resources hand them to the decompressor, and the decoder on its own
// into a store of exactly the capacity it is given (so a write past it is caught).

#include "patch/ByteBuffer.h"
#include "patch/Compression.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
// A chunk header of 7 bytes can claim 2 MiB that then really decode: the caller's limit and the
// direct pass's store are kept small, so that the fuzzer's time goes to many inputs rather than
// to a few long decodes. Larger streams go through the size checks only.
constexpr uint32_t contentLimit = 8u << 20;
constexpr uint32_t directCapacityLimit = 256u << 10;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > std::numeric_limits<uint32_t>::max())
        return 0;
    const auto inputSize = (uint32_t) size;

    ByteBuffer out;
    out.AppendText ("kept on failure");
    const auto before = out.used;
    const auto error = decompressBuffer (data, inputSize, 2, out, contentLimit);
    if (! error.empty() && out.used != before)
        std::abort();
    if (out.used < 0 || out.used >= out.capacity || (error.empty() && (uint32_t) out.used > contentLimit))
        std::abort();

    uint32_t declared = 0;
    if (! decodeXz (data, inputSize, nullptr, declared))
        return 0;
    // Exactly the declared size, and half of it, where the decoder must stop at the first
    // chunk that does not fit.
    for (const uint32_t capacity : { declared, declared / 2 })
    {
        if (capacity > directCapacityLimit)
            continue;
        auto store = std::make_unique<uint8_t[]> (capacity);
        uint32_t produced = capacity;
        const bool ok = decodeXz (data, inputSize, store.get(), produced);
        if (produced > capacity || (ok && produced != declared))
            std::abort();
    }
    return 0;
}
