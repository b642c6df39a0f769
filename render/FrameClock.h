#pragma once

#include <atomic>
#include <cstdint>

// The sprite server's frame timing: the instantaneous frame rate from the time since the last
// frame's start (clamped to 1..200 per second), the optional cap at 60 frames a second (the
// frame waits in 1 ms sleeps), and the smoothed frame and render rates (each new value weighs
// 1 %). The rates are kept in atomics: the frame writes them on the GL thread, the statistics
// are read from any thread.
class FrameClock
{
public:
    static constexpr double kHighestRate = 200.0; // below 5 ms between frames
    static constexpr double kLowestRate = 1.0;    // above 1 s between frames
    static constexpr double kCapRate = 60.0;
    static constexpr double kNewWeight = 0.01;

    // Where the time comes from: the high-resolution tick count with its rate, and the sleep
    // of the frame cap. The program's own reads the framework's high-resolution clock.
    struct Source
    {
        std::int64_t (*now)() noexcept = nullptr;
        double ticksPerSecond = 1.0;
        void (*sleepMilliseconds) (int) noexcept = nullptr;
    };

    // [any] The program's clock.
    static Source SystemSource() noexcept;
    // [any] The rate of a frame that starts `seconds` after the last one started.
    static double InstantRate (double seconds) noexcept;

    // [any] The last frame start at tick 0: the first frame counts as slow.
    explicit FrameClock (Source source = SystemSource()) noexcept : clock (source) {}

    // [gl] A frame starts: the instantaneous rate since the last start (with `cap`, sleeps of
    // 1 ms while it is above 60), folded into the smoothed frame rate; the (possibly later)
    // reading becomes this frame's start. Answers the display record's frame rate: the smoothed
    // rate rounded, at least 1.
    int BeginFrame (bool cap) noexcept;
    // [gl] The frame's work is done: 1 / (seconds since its start) into the smoothed render rate.
    void EndFrame() noexcept;
    // [gl] Seconds since this frame's start.
    double SecondsSinceStart() const noexcept;

    // [any] Render rate rounded to hundreds, frame rate rounded.
    int RenderRate() const noexcept;
    int FrameRate() const noexcept;
    double SmoothedFrameRate() const noexcept { return smoothedFrameRate.load (std::memory_order_relaxed); }
    double SmoothedRenderRate() const noexcept { return smoothedRenderRate.load (std::memory_order_relaxed); }

private:
    Source clock;
    std::int64_t frameStart = 0;
    std::atomic<double> smoothedFrameRate { 0.0 };
    std::atomic<double> smoothedRenderRate { 0.0 };
};
