#include "framework/RealtimeLogQueue.h"

#include <algorithm>

bool RealtimeLogQueue::TryPush (std::string_view text) noexcept
{
    Line line;
    line.length = (std::uint8_t) std::min<std::size_t> (text.size(), (std::size_t) kLineBytes);
    std::copy_n (text.data(), line.length, line.text);
    if (lines.TryPush (line))
        return true;
    dropped.fetch_add (1, std::memory_order_relaxed);
    return false;
}
