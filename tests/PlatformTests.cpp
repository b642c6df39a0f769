/*
 * Pins down the defaults an actor has when it supplies little more than parameter values and
 * names, and the basic services of the platform object. The actor tests drive a small stub whose
 * two lists stand for its parameters, and read back the layout, texts, range and sum derived from
 * them. The platform test covers the clock, the message thread, observer registration and failed
 * library loads.
 */
#include "engine/DedoridActor.h"
#include "engine/Platform.h"
#include "framework/DedoridAudioBlock.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <thread>

namespace platform_tests
{
// An actor with a given list of parameter values and names.
struct Parameters final : public DedoridActor
{
    std::vector<double> values;
    // Either empty, which makes each name an empty string, or as long as values, because a name is
    // looked up by the same index.
    std::vector<std::string> names;
    int GetNumParameters() override { return (int) values.size(); }
    double GetParameterValue (int i) override { return values[(size_t) i]; }
    std::string GetParameterName (int i) override { return names.empty() ? std::string() : names[(size_t) i]; }
};
} // namespace platform_tests

// Parameters are split over the columns with the earlier ones fuller, so 5 in 2 columns go 3 and
// 2. In the expected lists -1 stands between neighbours in a column, -2 before the next filled
// column, and each column left empty adds one -1.
TEST (Processor2, ParameterLayoutGroups)
{
    struct Case
    {
        int columns;
        int parameters;
        std::vector<int> layout;
    };
    const Case cases[] = {
        { 2, 5, { 0, -1, 1, -1, 2, -2, 3, -1, 4 } },
        { 4, 2, { 0, -2, 1, -1, -1 } },
        { 3, 0, { -1, -1, -1 } },
        { 1, 3, { 0, -1, 1, -1, 2 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.columns * 100 + c.parameters);
        platform_tests::Parameters actor;
        actor.values.assign ((size_t) c.parameters, 0.0);
        std::vector<int> layout;
        actor.GetParameterLayout (c.columns, layout);
        EXPECT_EQ (layout, c.layout);
    }
}

TEST (Processor2, DefaultsOfTheActor)
{
    platform_tests::Parameters actor;
    EXPECT_EQ (actor.GetName(), "actor");
    EXPECT_EQ (actor.GetDisplayName(), "actor");
    EXPECT_EQ (actor.GetInfoText(), "");
    EXPECT_EQ (actor.GetCurrentProgramName(), "Default");
    EXPECT_EQ (actor.TakeResource ("x.wav"), "Invalid resource loaded");
    EXPECT_EQ (actor.GetParameterSum(), 1.0);
    std::vector<std::string> programs;
    actor.GetProgramNames (programs);
    EXPECT_EQ (programs, std::vector<std::string> { "default" });

    actor.values = { 0.25, 0.5 };
    actor.names = { "Gain", "" };
    std::vector<std::string> names;
    actor.GetParameterNames (names);
    EXPECT_EQ (names, (std::vector<std::string> { "Gain", "Unnamed" }));
    // The sum starts from 1, as the empty actor showed: 1 + 0.25 + 0.5 = 1.75.
    EXPECT_EQ (actor.GetParameterSum(), 1.75);
    EXPECT_EQ (actor.GetParameterText (0), "0.250000");
    // Start values that differ from the expected defaults, so an output left unset fails.
    double lo = -1, hi = -1, step = -1;
    bool flag = true;
    actor.GetParameterRange (0, lo, hi, step, flag);
    EXPECT_EQ (lo, 0.0);
    EXPECT_EQ (hi, 1.0);
    EXPECT_EQ (step, 0.01);
    EXPECT_FALSE (flag);

    DedoridAudioBlock input (128);
    StereoBuffer output;
    // The qualified call runs the base class's version without virtual dispatch.
    EXPECT_EQ (actor.Processor2::Process (input, output, -1, {}, nullptr, 0, 44100), -1);
}

TEST (Platform, CounterObserversAndLibraries)
{
    WindowsPlatform platform;
    EXPECT_EQ (platform.GetName(), "Windows");
    EXPECT_EQ (platform.GetPerformanceFrequency(), 1000000000);
    const auto a = platform.GetPerformanceCounter();
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
    // At 10^9 ticks a second the 2 ms sleep is at least 2,000,000 ticks; half of that is asked
    // for.
    EXPECT_GE (platform.GetPerformanceCounter() - a, 1000000);
    EXPECT_TRUE (platform.IsMessageThread());
    EXPECT_TRUE (platform.EmbedWindow (nullptr, nullptr));

    PlatformObserver observer;
    platform.AddObserver (&observer);
    // Adding the same observer again must not register it twice, so a single removal empties the
    // list.
    platform.AddObserver (&observer);
    EXPECT_EQ (platform.GetNumObservers(), 1u);
    platform.RemoveObserver (&observer);
    EXPECT_EQ (platform.GetNumObservers(), 0u);

    EXPECT_EQ (platform.CreateFromLibrary (nullptr), nullptr);
    EXPECT_EQ (platform.CreateFromLibrary (L"/nonexistent/library.so"), nullptr);
    // A real library without the export "New".
    EXPECT_EQ (platform.CreateFromLibrary (L"libm.so.6"), nullptr);
}
