#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "tests/TestSupport.h"

#include <csignal>

// The test thread is JUCE's message thread. Every test runs with TONVEXA_DATA_DIR set to a
// fresh temporary folder, so nothing touches the real home.
int main (int argc, char** argv)
{
    tonvexa::test::useTemporaryDataFolder();
    // The tests' loopback servers may write to a client that has already hung up (a reader
    // that stops at its size cap): that must fail the write, not kill the test process.
    std::signal (SIGPIPE, SIG_IGN);
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
