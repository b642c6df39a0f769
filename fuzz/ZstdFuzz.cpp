// zstd frames as files, resources and host states hand them to the decompressor: the whole
// input is the frame, decompressed into a buffer that already holds bytes, once with the
// largest limit and once with a patch archive's.

#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/Compression.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{
void Decompress (const uint8_t* data, uint32_t size, uint32_t limit)
{
    ByteBuffer out;
    out.AppendText ("kept on failure");
    const auto before = out.used;
    const auto error = decompressBuffer (data, size, 1, out, limit);
    if (! error.empty() && out.used != before)
        std::abort();  // a failure leaves the used length alone
    if (error.empty() && (uint32_t) out.used > limit)
        std::abort();
    if (out.used < 0 || out.used >= out.capacity)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > std::numeric_limits<uint32_t>::max())
        return 0;
    Decompress (data, (uint32_t) size, 0x7FFFFFFFu);
    Decompress (data, (uint32_t) size, ArchiveFileTree::maxStoredSize);
    return 0;
}
