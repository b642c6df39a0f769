// Note-group blocks from outside: any bytes must read without touching memory past the block,
// and every group read holds at most 255 notes.

#include "livetracks/VoicingWalk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::size_t notes = 0;
    const int groups = ReadNoteGroups(data, size, [&notes](const std::set<std::uint8_t>& group) {
        if (group.empty() || group.size() > 255)
            std::abort();
        notes += group.size();
    });
    if (groups < 0 || static_cast<std::size_t>(groups) > size || notes > size)
        std::abort();
    return 0;
}
