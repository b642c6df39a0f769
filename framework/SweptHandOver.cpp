#include "framework/SweptHandOver.h"

#include <juce_events/juce_events.h>

#include <atomic>

struct RetireSweep::State
{
    HandOverReader reader;
    RetireList retired { reader };
    // Set while a sweep is posted and not yet begun, so a burst of replacements posts one.
    std::atomic<bool> posted { false };

    // Milliseconds between sweeps while objects wait for the reader or for another holder.
    static constexpr int kRetryMs = 20;

    // [any thread but the reader] Posts one sweep (after `delayMs` when positive) unless one is
    // waiting already or there is no message manager.
    static void Post (const std::shared_ptr<State>& state, int delayMs)
    {
        // acq_rel: the thread that finds the flag clear posts; the sweep clears it before it
        // looks at the list, so an object retired after that look gets a sweep of its own.
        if (state->posted.exchange (true, std::memory_order_acq_rel))
            return;
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        {
            state->posted.store (false, std::memory_order_release);
            return;
        }
        // A weak reference: a hand-over destroyed meanwhile frees its objects itself.
        std::weak_ptr<State> weak = state;
        auto sweep = [weak] {
            const auto alive = weak.lock();
            if (alive == nullptr)
                return;
            alive->posted.store (false, std::memory_order_release);
            alive->retired.CollectGarbage();
            if (alive->retired.GetCount() > 0)
                Post (alive, kRetryMs);
            // When the hand-over went meanwhile, `alive` is the last reference and the state
            // (with whatever it still holds) goes here, on the message thread.
        };
        if (delayMs > 0)
            juce::Timer::callAfterDelay (delayMs, std::move (sweep));
        else
            juce::MessageManager::callAsync (std::move (sweep));
    }
};

RetireSweep::RetireSweep() : state (std::make_shared<State>()) {}

RetireSweep::~RetireSweep() = default;

HandOverReader& RetireSweep::Reader() noexcept { return state->reader; }

void RetireSweep::Retire (std::shared_ptr<const void> object)
{
    if (object == nullptr)
        return;
    state->retired.Retire (std::move (object));
    State::Post (state, 0);
}

int RetireSweep::CollectGarbage() { return state->retired.CollectGarbage(); }

int RetireSweep::GetCount() const { return state->retired.GetCount(); }

bool RetireSweep::Contains (const void* object) const { return state->retired.Contains (object); }
