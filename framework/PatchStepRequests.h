#pragma once

#include <atomic>
#include <string>
#include <vector>

// Patch steps from the audio thread to the controller. The MIDI control module counts pedal and
// arrow-key steps on the audio thread and must not post a patch command there (posting
// allocates): it publishes the step still being counted, and on a release or a program change
// leaves the request here; the controller's tick on the message thread turns the requests into
// patch-load commands ("+n", "-n", or a program number). Every field is one atomic word, read
// and written without locks.
struct PatchStepRequests
{
    // [audio] The step counted so far and not applied (0: none); the patch stepper shows it.
    void PublishPending (int step) noexcept { pending.store (step, std::memory_order_relaxed); }
    // [any]
    int GetPending() const noexcept { return pending.load (std::memory_order_relaxed); }

    // [audio] Asks to step through the patches by `step` (steps asked for before the tick took
    // them add up).
    void RequestStep (int step) noexcept
    {
        if (step != 0)
            steps.fetch_add (step, std::memory_order_relaxed);
    }
    // [audio] Asks to load the patch at position `program` (the last request before the tick
    // wins).
    void RequestProgram (int program) noexcept
    {
        if (program >= 0)
            this->program.store (program, std::memory_order_relaxed);
    }

    // [message] Takes the requests as patch-load texts: the step first ("+2", "-1"), then the
    // program number ("5"); empty when nothing was asked for.
    std::vector<std::string> TakeCommands()
    {
        std::vector<std::string> texts;
        const int step = steps.exchange (0, std::memory_order_relaxed);
        if (step != 0)
            texts.push_back ((step > 0 ? "+" : "") + std::to_string (step));
        const int number = program.exchange (-1, std::memory_order_relaxed);
        if (number >= 0)
            texts.push_back (std::to_string (number));
        return texts;
    }

private:
    std::atomic<int> pending { 0 };
    std::atomic<int> steps { 0 };
    std::atomic<int> program { -1 };
};
