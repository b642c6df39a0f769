#pragma once

// A controller command for tests: it journals its steps and finishes after a number of polls.

#include "app/CommandFifo.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tonvexa::test
{
// Journals "invoke <name>" and "delete <name>"; Invoke answers `now`. Finished answers true on
// the poll after `polls` false ones (never when `polls` is negative), with the message `later`.
struct CommandProbe final : public TonvexaCommand
{
    CommandProbe (std::vector<std::string>& journal, std::string n, int polls = 0, juce::String now = {},
                  juce::String later = {})
        : log (journal), name (std::move (n)), pollsLeft (polls), first (std::move (now)), last (std::move (later))
    {
    }
    ~CommandProbe() override { log.push_back ("delete " + name); }
    juce::String Invoke() override
    {
        log.push_back ("invoke " + name);
        return first;
    }
    bool Finished (juce::String& message) override
    {
        if (pollsLeft < 0 || pollsLeft-- > 0)
            return false;
        message = last;
        return true;
    }
    std::vector<std::string>& log;
    std::string name;
    int pollsLeft;
    juce::String first, last;
};

// Takes every command queued so far out of the queue, owned.
inline std::vector<std::unique_ptr<TonvexaCommand>> TakeQueued (CommandFifo& queue)
{
    std::vector<std::unique_ptr<TonvexaCommand>> taken;
    while (auto* command = queue.Pop())
        taken.emplace_back (command);
    return taken;
}
} // namespace tonvexa::test
