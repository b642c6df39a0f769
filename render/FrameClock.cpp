/*
 * Measures frames as tick differences against one stored start. BeginFrame sets that start, after
 * any wait for the cap, and EndFrame measures the work from it, so the two are called in that
 * order once a frame. Each folds its rate into its own running average, which the getters round
 * for display.
 */
#include "render/FrameClock.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace frame_clock_detail
{
std::int64_t SystemTicks() noexcept { return juce::Time::getHighResolutionTicks(); }

void SystemSleep (int milliseconds) noexcept
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

double Smooth (double smoothed, double value) noexcept
{
    // From 0 at a steady 60, the first frame gives 0.6 and a hundred frames about 38.
    return (1.0 - FrameClock::kNewWeight) * smoothed + FrameClock::kNewWeight * value;
}
} // namespace frame_clock_detail

FrameClock::Source FrameClock::SystemSource() noexcept
{
    return { &frame_clock_detail::SystemTicks, (double) juce::Time::getHighResolutionTicksPerSecond(),
             &frame_clock_detail::SystemSleep };
}

double FrameClock::InstantRate (double seconds) noexcept
{
    // Also catches zero and negative spans, so the division below never sees them.
    if (seconds < 1.0 / kHighestRate)
        return kHighestRate;
    if (seconds > 1.0 / kLowestRate)
        return kLowestRate;
    return 1.0 / seconds;
}

int FrameClock::BeginFrame (bool cap) noexcept
{
    std::int64_t now = clock.now();
    double rate = InstantRate ((double) (now - frameStart) / clock.ticksPerSecond);
    // At 10 ms the rate is 100, so it sleeps and measures again until about 16.7 ms have passed.
    while (cap && rate > kCapRate)
    {
        clock.sleepMilliseconds (1);
        now = clock.now();
        rate = InstantRate ((double) (now - frameStart) / clock.ticksPerSecond);
    }
    const double smoothed = frame_clock_detail::Smooth (smoothedFrameRate.load (std::memory_order_relaxed), rate);
    // A separate load and store suffice because only the frame's thread writes.
    smoothedFrameRate.store (smoothed, std::memory_order_relaxed);
    frameStart = now;
    return std::max (1, (int) std::floor (smoothed + 0.5));
}

double FrameClock::SecondsSinceStart() const noexcept
{
    return (double) (clock.now() - frameStart) / clock.ticksPerSecond;
}

void FrameClock::EndFrame() noexcept
{
    // A frame whose work took no measurable time counts at the clock's resolution.
    const double work = std::max (SecondsSinceStart(), 1.0 / clock.ticksPerSecond);
    const double smoothed = frame_clock_detail::Smooth (smoothedRenderRate.load (std::memory_order_relaxed), 1.0 / work);
    smoothedRenderRate.store (smoothed, std::memory_order_relaxed);
}

int FrameClock::RenderRate() const noexcept
{
    // 1234 becomes 1200 and 1250 becomes 1300; below 50 the answer is 0.
    return (int) std::floor (SmoothedRenderRate() / 100.0 + 0.5) * 100;
}

int FrameClock::FrameRate() const noexcept { return (int) std::floor (SmoothedFrameRate() + 0.5); }
