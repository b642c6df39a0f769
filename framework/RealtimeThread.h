#pragma once

// Marks the threads that must never wait: the host's audio thread while it runs a block, and
// the dedicated input device's callback. Code that every thread calls (the host API's log)
// asks IsRealtimeThread to choose its path that never waits, allocates or touches a file.

class RealtimeThreadScope
{
public:
    // [any] Marks the calling thread until the scope ends; scopes nest.
    RealtimeThreadScope() noexcept;
    ~RealtimeThreadScope();
    RealtimeThreadScope (const RealtimeThreadScope&) = delete;
    RealtimeThreadScope& operator= (const RealtimeThreadScope&) = delete;

private:
    bool wasRealtime;
};

// [any] Whether the calling thread is inside a RealtimeThreadScope.
bool IsRealtimeThread() noexcept;
