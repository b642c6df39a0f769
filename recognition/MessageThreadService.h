#pragma once

// A periodic call on the message thread for a tracker whose tracking thread may be a dedicated
// input device's thread: there nothing may allocate, so the tracker asks, and this call builds
// what it asked for (FFT plans, analysis cores) and frees what it gave back.
//
// The owner may be destroyed on another thread (a patch loader) while a call runs: the
// destructor stops the timer, then waits for a running call to end, and no call starts after.

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>

class MessageThreadService : private juce::Timer
{
public:
    // [message or loader] The service to call; nothing runs before Start.
    explicit MessageThreadService (std::function<void()> serviceToCall) : service (std::move (serviceToCall)) {}
    ~MessageThreadService() override
    {
        stopTimer();
        const std::lock_guard<std::mutex> guard (running);
        alive = false;
    }
    MessageThreadService (const MessageThreadService&) = delete;
    MessageThreadService& operator= (const MessageThreadService&) = delete;

    // [message or loader] Calls the service every intervalMs on the message thread.
    void Start (int intervalMs = 50) { startTimer (intervalMs); }

private:
    void timerCallback() override
    {
        const std::lock_guard<std::mutex> guard (running);
        if (alive)
            service();
    }

    std::function<void()> service;
    std::mutex running;
    bool alive = true;
};
