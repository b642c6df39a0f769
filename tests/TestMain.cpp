#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "tests/TestSupport.h"

// The test thread is JUCE's message thread. Every test runs with TONVEXA_DATA_DIR set to a
// fresh temporary folder, so nothing touches the real home.
int main (int argc, char** argv)
{
    tonvexa::test::useTemporaryDataFolder();
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
