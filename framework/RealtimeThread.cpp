#include "framework/RealtimeThread.h"

namespace realtime_thread_detail
{
// Constant-initialised: reading it never runs a constructor or allocates.
thread_local bool realtime = false;
} // namespace realtime_thread_detail

RealtimeThreadScope::RealtimeThreadScope() noexcept : wasRealtime (realtime_thread_detail::realtime)
{
    realtime_thread_detail::realtime = true;
}

RealtimeThreadScope::~RealtimeThreadScope()
{
    realtime_thread_detail::realtime = wasRealtime;
}

bool IsRealtimeThread() noexcept
{
    return realtime_thread_detail::realtime;
}
