/*
 * Drives the engine block by block and checks what comes out of its transport, its player call,
 * its observers, its MIDI queue and its plugin lists. The fixture puts a probe in the player's
 * place, and a run hands over the same two buffers for each block, so results are read from three
 * sides: the transport's atomics, the values the probe noted, and the strings the observer
 * gathered. Prepare sets the sample rate before blocks are run. Requests made through the
 * transport take effect inside a block, but their observers hear of them in a later Tick, whereas
 * a direct Start tells them at once.
 */
#include "engine/DedoridEngine.h"

#include "engine/DedoridEngineObserver.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "tests/EngineProbe.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace dedorid_engine_tests
{
// Keeps transport callbacks and messages in two separate lists, so a test can compare the exact
// order of one without the other getting in between. A message is stored as level, colon, text:
// level 0 with "Engine stopped" becomes "0:Engine stopped".
struct RecordingObserver final : public DedoridEngineObserver
{
    void TransportStopping() override { events.push_back ("stopping"); }
    void TransportStopped() override { events.push_back ("stopped"); }
    void TransportStarting() override { events.push_back ("starting"); }
    void TransportStarted() override { events.push_back ("started"); }
    void OnEngineMessage (int level, const juce::String& text) override { messages.push_back (juce::String (level) + ":" + text); }

    std::vector<std::string> events;
    std::vector<juce::String> messages;
};

// A host play head answering a fixed position record (or none).
struct FixedPlayHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The engine takes a null logger here; the test that reads the log builds its own engine
        // with a real one.
        engine = std::make_unique<DedoridEngine> (nullptr);
        probe = std::make_shared<tonvexa::test::ProbePlayer>();
        engine->AddPlayer (probe);
        // The observer is handed over as a plain pointer to a fixture member, so the engine does
        // not own it and the fixture has to take it out again.
        engine->AddObserver (&observer);
        input.format = DedoridAudioBlock::Mono;
        input.mono = new MonoBuffer();
        input.mono->sampleCount = 128;
        output.sampleCount = 128;
    }

    // Members are destroyed in reverse order, so the observer goes before the engine. The engine's
    // destructor still notifies its observers, and without this removal it would call into a
    // destroyed object.
    void TearDown() override { engine->RemoveObserver (&observer); }

    // A test position of -1 stands for no test input, and the argument after it then becomes -1
    // too. With a position of 0 or more, 88200 is passed in its place.
    void Run (int blocks = 1, juce::AudioPlayHead* host = nullptr, int64_t testPosition = -1)
    {
        for (int i = 0; i < blocks; ++i)
            engine->Process (input, output, -1, {}, host, testPosition, testPosition >= 0 ? 88200 : -1, -1);
    }

    TransportState& T() { return engine->GetTransport(); }

    std::unique_ptr<DedoridEngine> engine;
    std::shared_ptr<tonvexa::test::ProbePlayer> probe;
    RecordingObserver observer;
    DedoridAudioBlock input { 128 };
    StereoBuffer output;
};
} // namespace dedorid_engine_tests

using dedorid_engine_tests::EngineFixture;

// A block is turned down when either the input or the output is not 128 samples long. It still
// counts in blockCounter, but the beat clock stays put and the player is not called.
TEST_F (EngineFixture, RefusesBlocksOtherThan128Samples)
{
    engine->Prepare (44100);
    input.sampleCount = 64;
    // A non-zero sample is planted so that the later check for 0 proves the refused block cleared
    // the output, rather than finding it silent from the start.
    output.left[3] = 1.0f;
    const double beatClock = T().beatClock.load();
    Run();
    EXPECT_EQ (T().blockCounter.load(), 1);
    EXPECT_EQ (output.left[3], 0.0f);
    EXPECT_EQ (T().beatClock.load(), beatClock);
    EXPECT_EQ (probe->calls, 0);

    // Now the sizes are swapped round: the input is right and the output wrong. This shows that
    // both are checked, not just the input.
    input.sampleCount = 128;
    output.sampleCount = 64;
    Run();
    EXPECT_EQ (T().blockCounter.load(), 2);
    EXPECT_EQ (probe->calls, 0);
}

// With neither a host nor the own transport running, the beat clock moves on by one block's worth
// of beats, while the quarter-note position and the sample position stay at 0. The player is
// called all the same.
TEST_F (EngineFixture, StoppedOwnTransportStillAdvancesTheBeatClock)
{
    engine->Prepare (44100);
    Run();
    // One block lasts 128 / 44100 = 0.0029025 s. At 120 beats per minute, two beats a second, that
    // gives 0.005804988 beats on top of the starting value of 4.
    EXPECT_NEAR (T().beatClock.load(), 4.0 + 0.005804988, 1e-8);
    Run();
    EXPECT_NEAR (T().beatClock.load(), 4.0 + 2 * 0.005804988, 1e-8);
    EXPECT_EQ (T().ppqPosition.load(), 0.0);
    EXPECT_EQ (T().ownPosition.load(), 0);
    EXPECT_EQ (probe->calls, 2);
    EXPECT_EQ (probe->lastRate, 44100);
    EXPECT_EQ (probe->lastBlockIndex, 1); // block index 2 of the second block, minus one
}

// The record given to the player describes the start of the block, while ownPosition has already
// moved to its end by the time Process returns. After the first block the player has seen 0 and
// the transport stands at 128.
TEST_F (EngineFixture, StartedOwnTransportReportsPositionAndTempo)
{
    engine->Prepare (44100);
    EXPECT_TRUE (engine->Start());
    EXPECT_EQ (observer.events, (std::vector<std::string> { "starting", "started" }));

    Run();
    auto* position = probe->lastPosition;
    ASSERT_NE (position, nullptr);
    // Compares addresses, not contents: the player gets a pointer to the own play head's record
    // itself, so later blocks change what an earlier pointer shows.
    EXPECT_EQ (position, &engine->GetOwnPlayHead().info);
    EXPECT_EQ (*position->getTimeInSeconds(), 0.0);
    EXPECT_EQ (*position->getPpqPosition(), 0.0);
    EXPECT_EQ (*position->getBpm(), 120.0);
    EXPECT_TRUE (position->getIsPlaying());
    EXPECT_FALSE (position->getTimeSignature().hasValue());
    // While playing, the clock follows the start of the block, so the first block leaves it at
    // 4.0. In the stopped case above it has already moved on after one block.
    EXPECT_EQ (T().beatClock.load(), 4.0);
    EXPECT_EQ (T().ownPosition.load(), 128);

    Run();
    EXPECT_EQ (*probe->lastPosition->getTimeInSamples(), 128);
    EXPECT_NEAR (*probe->lastPosition->getPpqPosition(), 0.005804988, 1e-8);
    EXPECT_NEAR (T().beatClock.load(), 4.005804988, 1e-8);
    EXPECT_EQ (T().ownPosition.load(), 256);

    // The own play head answers the same record to anyone who asks.
    EXPECT_EQ (*engine->GetOwnPlayHead().getPosition()->getTimeInSamples(), 128);
}

// A host that is playing takes over: its position, tempo and time signature are copied to the
// transport although the own transport was not started. The beat clock then equals the host's
// quarter-note position, with no 4 added.
TEST_F (EngineFixture, PlayingHostDrivesTheTransport)
{
    engine->Prepare (44100);
    dedorid_engine_tests::FixedPlayHead host;
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setPpqPosition (10.5);
    info.setBpm (133.7);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 8 });
    host.position = info;

    Run (1, &host);
    EXPECT_EQ (T().ppqPosition.load(), 10.5);
    EXPECT_EQ (T().beatClock.load(), 10.5);
    // The transport holds a whole number of beats per minute, and the fraction is cut off rather
    // than rounded: 133.7 becomes 133, not 134.
    EXPECT_EQ (T().tempo.load(), 133);
    EXPECT_EQ (T().timeSignatureNumerator.load(), 3);
    EXPECT_EQ (T().timeSignatureDenominator.load(), 8);
    EXPECT_EQ (T().playing.load(), 1);
    ASSERT_NE (probe->lastPosition, nullptr);
    EXPECT_NE (probe->lastPosition, &engine->GetOwnPlayHead().info);
    EXPECT_EQ (*probe->lastPosition->getPpqPosition(), 10.5);

    // A host that only reports its sample time: quarter notes from its clock and tempo.
    juce::AudioPlayHead::PositionInfo samplesOnly;
    samplesOnly.setIsPlaying (true);
    samplesOnly.setBpm (120.0);
    samplesOnly.setTimeInSamples (44100);
    host.position = samplesOnly;
    Run (1, &host);
    // 44100 samples at 44100 Hz are one second, and at 120 beats per minute one second is 2
    // quarter notes.
    EXPECT_NEAR (T().ppqPosition.load(), 2.0, 1e-9);
}

// A host's record counts only if it says it is playing. Otherwise its position of 10.5 is ignored
// and the player gets the own play head's record.
TEST_F (EngineFixture, StoppedHostLeavesTheOwnTransportInCharge)
{
    engine->Prepare (44100);
    dedorid_engine_tests::FixedPlayHead host;
    juce::AudioPlayHead::PositionInfo info;
    info.setPpqPosition (10.5);
    host.position = info;

    Run (1, &host);
    EXPECT_EQ (T().ppqPosition.load(), 0.0);
    EXPECT_EQ (T().playing.load(), 0);
    EXPECT_EQ (probe->lastPosition, &engine->GetOwnPlayHead().info);

    // An empty optional is a play head that exists but has no answer. It must lead to the same
    // fallback as a host that stands still.
    host.position = {};
    Run (1, &host);
    EXPECT_EQ (probe->lastPosition, &engine->GetOwnPlayHead().info);
}

TEST_F (EngineFixture, TestInputPositionSetsTheBlockIndex)
{
    engine->Prepare (44100);
    Run (1, nullptr, 44100);
    // 44100 / 128 is 344.53, and the whole part is taken as the block index. The player receives
    // it less one, hence 343.
    EXPECT_EQ (T().blockIndex.load(), 344);
    EXPECT_EQ (probe->lastBlockIndex, 343);
    EXPECT_EQ (engine->GetLastTestPosition(), 44100);
}

// The scrub value is in seconds per block and stays in force until it is changed: 0.5 adds 22050
// samples in the first block and again in the second. With -2.0 the sum would be 44100 - 88200 =
// -44100, which is held at 0.
TEST_F (EngineFixture, ScrubMovesTheOwnPositionAndStopsAtZero)
{
    engine->Prepare (44100);
    T().scrub.store (0.5);
    Run();
    EXPECT_EQ (T().ownPosition.load(), 22050);
    Run();
    EXPECT_EQ (T().ownPosition.load(), 44100);
    T().scrub.store (-2.0);
    Run();
    EXPECT_EQ (T().ownPosition.load(), 0);
}

// The rate limit is exclusive, so 10000 Hz is refused and 10001 Hz accepted. A second player does
// not share the work: with two in the list, the first one is no longer called either.
TEST_F (EngineFixture, PlayerRunsOnlyAboveTenKilohertzWithExactlyOnePlayer)
{
    engine->Prepare (10000);
    Run();
    EXPECT_EQ (probe->calls, 0);
    EXPECT_GT (T().beatClock.load(), 4.0); // the transport still moves

    engine->Prepare (10001);
    Run();
    EXPECT_EQ (probe->calls, 1);

    engine->AddPlayer (std::make_shared<tonvexa::test::ProbePlayer>());
    Run();
    EXPECT_EQ (probe->calls, 1);
}

// Request 1 leaves the transport playing, 2 and 3 leave it stopped, and the three of them put the
// position back to 0. The request is reset to 0 once handled, so it acts a single time.
TEST_F (EngineFixture, TransportRequestsActAtTheEndOfTheBlock)
{
    struct Case
    {
        int request;
        bool playingAfter;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        { 1, true, { "starting", "started" } },
        { 2, false, { "stopping", "stopped" } },
        { 3, false, { "stopping", "stopped" } },
    };
    engine->Prepare (44100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        engine->Start();
        // Ten blocks in. Without the return to zero, the position would be 1280 or, after one more
        // played block, 1408.
        T().ownPosition.store (1280);
        // Start reports to the observers straight away, so its two events have to be dropped
        // before the request's own events can be compared.
        observer.events.clear();
        T().request.store (c.request);
        Run();
        EXPECT_EQ (T().request.load(), 0);
        EXPECT_EQ (T().ownPlaying.load() != 0, c.playingAfter);
        EXPECT_EQ (T().ownPosition.load(), 0);
        // The observers (and the test input's removal) wait for the message thread's tick:
        // nothing of theirs runs on the audio thread.
        EXPECT_TRUE (observer.events.empty());
        engine->Tick();
        EXPECT_EQ (observer.events, c.events);
        engine->Tick();
        EXPECT_EQ (observer.events, c.events) << "told once";
    }

    // A request while no block is accepted stays pending.
    T().request.store (2);
    // A refused block does not get as far as the request handling, so the 2 is still there for the
    // next block that is accepted.
    input.sampleCount = 64;
    Run();
    EXPECT_EQ (T().request.load(), 2);
}

// Prepare sets the block counter to 0 and Suspend sets it to -1, while the sample rate outlives
// the suspension. Both calls are passed on to the player.
TEST_F (EngineFixture, PrepareSuspendAndTickMessages)
{
    engine->Prepare (48000);
    EXPECT_EQ (T().blockCounter.load(), 0);
    EXPECT_EQ (engine->GetSampleRate(), 48000);
    EXPECT_EQ (probe->preparedRate, 48000);
    engine->Suspend();
    EXPECT_EQ (T().blockCounter.load(), -1);
    EXPECT_EQ (engine->GetSampleRate(), 48000);
    EXPECT_EQ (probe->suspends, 1);

    engine->GetHostBlockInfo().inputChannels.store (8);
    engine->GetHostBlockInfo().outputChannels.store (2);
    // The first Tick sees that the channel counts have changed and reports them as inputs/outputs,
    // here 8/2. The second finds the same counts, so the expected list holds that line once.
    engine->Tick();
    engine->Tick(); // unchanged counts say nothing

    const std::vector<juce::String> expected { "0:Dedorid Engine processing 48000", "0:Dedorid Engine suspending 48000",
                                               "0:Number of audio channels: 8/2" };
    EXPECT_EQ (observer.messages, expected);
}

// Indices outside the list give null, and so does a valid index whose player is of another type.
// Callers therefore have to check the result even for an index they know to exist.
TEST_F (EngineFixture, PlayerLookupAndRemovingObservers)
{
    EXPECT_EQ (engine->GetPlayer (-1), nullptr);
    EXPECT_EQ (engine->GetPlayer (1), nullptr);
    EXPECT_EQ (engine->GetPlayer (0), nullptr); // a probe is not a DedoridPlayer

    dedorid_engine_tests::RecordingObserver twice;
    engine->AddObserver (&twice);
    // Duplicates are not filtered out: an observer added twice hears a message twice, and a single
    // removal takes out both entries.
    engine->AddObserver (&twice);
    engine->BroadcastMessage (2, "x");
    EXPECT_EQ (twice.messages.size(), 2u);
    engine->RemoveObserver (&twice);
    engine->BroadcastMessage (2, "y");
    EXPECT_EQ (twice.messages.size(), 2u);
}

// The processor list shares ownership, and Tick drops the entries nobody else holds. Processors
// thus end their life in Tick, not at the moment their last outside user lets go.
TEST_F (EngineFixture, TickReleasesProcessorsOnlyTheListHolds)
{
    struct Counted final : public DedoridActor
    {
        explicit Counted (int& counter) : destroyed (counter) {}
        ~Counted() override { ++destroyed; }
        int& destroyed;
    };
    int destroyed = 0;
    auto kept = std::make_shared<Counted> (destroyed);
    {
        // The engine's lock is held while the list is extended and queried, and the inner scope
        // releases it before Tick is called.
        const juce::ScopedLock lock (engine->GetEngineLock());
        engine->AppendProcessor (std::make_shared<Counted> (destroyed));
        engine->AppendProcessor (kept);
        engine->AppendProcessor (std::make_shared<Counted> (destroyed));
        EXPECT_TRUE (engine->IsProcessorListed (kept.get()));
    }
    engine->Tick();
    // The two temporaries had the list as their single owner and are gone. The middle entry
    // survives because the test still holds a reference to it.
    EXPECT_EQ (destroyed, 2);
    EXPECT_EQ (engine->GetNumListedProcessors(), 1);

    // Giving up the reference destroys nothing yet, since the list still owns the object. The next
    // Tick brings the count to 3.
    kept.reset();
    engine->Tick();
    EXPECT_EQ (destroyed, 3);
    EXPECT_EQ (engine->GetNumListedProcessors(), 0);
}

// Events queue up with their sample offsets as time stamps, but those are dropped on the way out:
// TakeMidiOutput places the events at sample 0 of the block and leaves the queue empty.
TEST_F (EngineFixture, MidiOutputQueueTakesBuffersAndEmptiesAtSampleZero)
{
    juce::MidiBuffer in;
    in.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
    in.addEvent (juce::MidiMessage::noteOff (1, 60), 90);
    engine->PushMidiBuffer (in);
    EXPECT_TRUE (engine->PushMidiOutput (juce::MidiMessage::controllerEvent (2, 7, 99)));

    juce::MidiMessage peek[3];
    ASSERT_EQ (engine->GetMidiOutputQueue().Read (peek, 3), 3);
    EXPECT_EQ (peek[0].getTimeStamp(), 5.0);
    EXPECT_EQ (peek[1].getTimeStamp(), 90.0);
    // Read takes the messages out of the queue, so they are written back before the next step. The
    // three events counted below depend on it.
    engine->GetMidiOutputQueue().Write (peek, 3);

    juce::MidiBuffer out;
    engine->TakeMidiOutput (out);
    EXPECT_EQ (out.getNumEvents(), 3);
    for (const auto metadata : out)
        EXPECT_EQ (metadata.samplePosition, 0);
    EXPECT_EQ (engine->GetMidiOutputQueue().GetNumReady(), 0);
}

// Covers three rules: out-of-range list numbers fall back to list 1, an append returns true for a
// new entry and false for a replaced one, and a lookup matches either the identifier or the shown
// name.
TEST_F (EngineFixture, PluginListsAndDescriptionLookup)
{
    EXPECT_EQ (&engine->GetPluginList (7), &engine->GetPluginList (1));
    EXPECT_EQ (&engine->GetPluginList (-1), &engine->GetPluginList (1));
    EXPECT_NE (&engine->GetPluginList (0), &engine->GetPluginList (1));

    juce::PluginDescription first, second;
    first.name = "Reverb";
    first.fileOrIdentifier = "/plugins/a.vst3";
    first.pluginFormatName = "VST3";
    first.uniqueId = 1;
    second.name = "Delay";
    second.fileOrIdentifier = "/plugins/b.vst3";
    second.pluginFormatName = "VST3";
    second.uniqueId = 2;
    EXPECT_TRUE (engine->AppendPluginDescription (2, first));
    EXPECT_TRUE (engine->AppendPluginDescription (2, second));
    auto types = engine->GetPluginList (2).getTypes();
    ASSERT_EQ (types.size(), 2);
    EXPECT_EQ (types[0].name, "Reverb"); // the catalogue's order, not the framework's
    EXPECT_EQ (types[1].name, "Delay");

    // A duplicate replaces its entry in place.
    auto renamedFirst = first;
    // Just the version differs. File and id are unchanged, so this still counts as the same
    // plugin, and the list keeps its size and order.
    renamedFirst.version = "2.0";
    EXPECT_FALSE (engine->AppendPluginDescription (2, renamedFirst));
    types = engine->GetPluginList (2).getTypes();
    ASSERT_EQ (types.size(), 2);
    EXPECT_EQ (types[0].version, "2.0");

    juce::PluginDescription found;
    EXPECT_TRUE (engine->FindPluginDescription (2, "/plugins/b.vst3", found));
    EXPECT_EQ (found.name, "Delay");
    EXPECT_TRUE (engine->FindPluginDescription (2, "Reverb", found));
    EXPECT_EQ (found.fileOrIdentifier, "/plugins/a.vst3");
    // A marker value, to show that a failed lookup leaves the caller's description alone. The
    // first search fails because names are case-sensitive, the second because list 3 does not hold
    // the plugin.
    found.name = "untouched";
    EXPECT_FALSE (engine->FindPluginDescription (2, "reverb", found));
    EXPECT_FALSE (engine->FindPluginDescription (3, "Reverb", found));
    EXPECT_EQ (found.name, "untouched");

    // Names are the shown ones: an SFZ instrument is found as "Piano (SFZ)", not as "Piano".
    juce::PluginDescription bank;
    bank.name = "Piano";
    bank.fileOrIdentifier = "/banks/piano.sfz";
    bank.pluginFormatName = "SFZ";
    EXPECT_TRUE (engine->AppendPluginDescription (1, bank));
    EXPECT_FALSE (engine->FindPluginDescription (1, "Piano", found));
    EXPECT_EQ (found.name, "untouched");
    EXPECT_TRUE (engine->FindPluginDescription (1, "Piano (SFZ)", found));
    EXPECT_EQ (found.fileOrIdentifier, "/banks/piano.sfz");
}

TEST (DedoridEngine, WritesItsStartUpLinesAndShutsDownInOrder)
{
    const auto logPath = tonvexa::test::dataFolder().getChildFile ("engine-log.txt");
    // The logger is declared outside the inner scope, as is the observer, so both outlive the
    // engine that uses them while shutting down. The size limit of 0 makes the log begin empty, so
    // lines from an earlier run cannot satisfy the search.
    auto logger = std::make_unique<juce::FileLogger> (logPath, "test", 0);
    dedorid_engine_tests::RecordingObserver observer;
    {
        DedoridEngine engine (logger.get());
        engine.AddObserver (&observer);
        engine.Start();
        // Removes what Start reported. What is left afterwards comes from the destructor, which
        // runs at the closing brace and stops the playing transport.
        observer.events.clear();
    }
    const auto text = logPath.loadFileAsString();
    const auto a = text.indexOf ("Initializing platform");
    const auto b = text.indexOf ("Initializing plugin formats");
    const auto c = text.indexOf ("Initializing audio file reader");
    const auto d = text.indexOf ("Dedorid Engine is ready");
    // indexOf gives -1 for a missing text. Requiring a to be at least 0 and the rest to rise
    // proves both that the four lines exist and that they come in this order.
    EXPECT_TRUE (a >= 0 && a < b && b < c && c < d) << text;

    const std::vector<std::string> stops { "stopping", "stopped" };
    EXPECT_EQ (observer.events, stops);
    // Must be an ASSERT, because front and back on an empty vector are undefined.
    ASSERT_GE (observer.messages.size(), 2u);
    EXPECT_EQ (observer.messages.front(), "0:Shutting down DEDORID Engine...");
    EXPECT_EQ (observer.messages.back(), "0:Engine stopped");
}

// A plugin that cannot be created gives a null pointer and a non-empty error text, from the
// message thread as well as from a worker.
TEST_F (EngineFixture, PluginInstanceFailureGivesNullAndTheFrameworksError)
{
    juce::PluginDescription missing;
    missing.name = "Missing";
    missing.pluginFormatName = "VST3";
    missing.fileOrIdentifier = "/nonexistent/Missing.vst3";
    juce::String error;
    EXPECT_EQ (engine->CreatePluginInstance (missing, error), nullptr);
    EXPECT_TRUE (error.isNotEmpty());

    // From another thread the creation runs on the message thread while the caller waits.
    juce::String workerError;
    // Atomic because the worker sets it while this thread polls it. The error string needs no such
    // care, as it is read after join.
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        auto instance = engine->CreatePluginInstance (missing, workerError);
        EXPECT_EQ (instance, nullptr);
        done = true;
    });
    // This thread has to keep dispatching messages, since the worker's call is waiting for it to
    // do the creation. Joining right away would leave the two waiting for each other.
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    worker.join();
    EXPECT_TRUE (workerError.isNotEmpty());
}
