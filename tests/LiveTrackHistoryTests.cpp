// The live take's command history: perform, undo, dropping undone commands, and the order in
// which commands are performed, undone and destroyed.

#include "livetracks/LiveTrackHistory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace live_track_history_tests
{
// Appends "+name", "-name" and "~name" to a shared log as it is performed, undone and deleted.
class Probe : public LiveTrackCommand
{
public:
    Probe(std::string n, std::string& l) : name(std::move(n)), log(l) {}
    ~Probe() override { log += "~" + name + " "; }
    void Undo() override { log += "-" + name + " "; }
    void Perform() override { log += "+" + name + " "; }

private:
    std::string name;
    std::string& log;
};

TEST(LiveTrackHistory, UndoneCommandsAreDroppedByTheNextPerform)
{
    std::string log;
    {
        LiveTrackHistory history;
        history.Perform(nullptr); // empty: nothing
        EXPECT_EQ(history.Index(), -1);
        history.Perform(std::make_unique<Probe>("A", log));
        history.Perform(std::make_unique<Probe>("B", log));
        history.Perform(nullptr);
        EXPECT_EQ(history.Count(), 2); // B stays until a later perform drops it
        EXPECT_EQ(history.Index(), 0);
        history.Perform(std::make_unique<Probe>("C", log));
        EXPECT_EQ(history.Count(), 2);
        EXPECT_EQ(history.Index(), 1);
        history.Perform(nullptr);
        history.Perform(nullptr);
        history.Perform(nullptr); // nothing left to undo
        EXPECT_EQ(history.Index(), -1);
        EXPECT_EQ(log, "+A +B -B ~B +C -C -A ");
        log.clear();
    }
    EXPECT_EQ(log, "~C ~A ");
}
} // namespace live_track_history_tests
