// Mounting the dedicated input device on fake device types: the device runs its own callback
// thread, as a real interface does, and delivers 128-sample blocks to the engine.
#include "app/TonvexaInterface.h"
#include "engine/DedicatedInputDevice.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridEngineObserver.h"
#include "tests/DenormalProbe.h"
#include "tests/FakeInputDevices.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dedicated_input_device_tests
{
using tonvexa::test::Behaviour;
using tonvexa::test::FakeInputs;
// Engine messages as "level:text"; observers are called from any thread.
struct Messages final : DedoridEngineObserver
{
    explicit Messages (DedoridEngine* engine) : DedoridEngineObserver (engine) {}
    void OnEngineMessage (int level, const juce::String& text) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.push_back (juce::String (level) + ":" + text);
    }
    void Clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.clear();
    }
    // Returns a copy made under the lock, so a test can walk through the lines while other threads
    // still add to them.
    std::vector<juce::String> Lines()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<juce::String> lines;
};

// A receiver that counts blocks and can hold the device thread inside a block.
struct Receiver final : DedoridEngine::DedicatedInput
{
    // Runs on the device's thread while the test reads the fields from its own, hence the atomics.
    // It reads channels[0][0] without a check, so it needs at least one channel and one sample.
    // The call count goes up after the other fields are stored, so a test that sees a new count
    // also sees the values of that block or a later one.
    void ReceiveDedicatedInput (int sampleRate, const float* const* channels, int numChannels, int numSamples) override
    {
        rate = sampleRate;
        lastChannels = numChannels;
        lastSamples = numSamples;
        firstSample = channels[0][0];
        onDeviceThread = ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++calls;
        if (holdInside)
        {
            inside.signal();
            // The wait is limited, so a test that fails before signalling does not leave the
            // device thread stuck for good.
            release.wait (tonvexa::test::kHangLimitMs);
        }
    }
    std::atomic<int> calls { 0 }, rate { 0 }, lastChannels { 0 }, lastSamples { 0 };
    std::atomic<float> firstSample { 0.0f };
    std::atomic<bool> onDeviceThread { false }, holdInside { false };
    // Both events reset themselves: one signal lets one wait through. The test waits on inside to
    // know that a block is running, and signals release to let it finish.
    juce::WaitableEvent inside, release;
};

// One type "Inputs" listing "Hex In" and "Other" unless a test installs other types.
struct Fixture
{
    // The factory is static state of DedicatedInputDevice, so it serves every engine in the
    // process and not just the one in this fixture. ControllerMountsFromTheDevicesFile relies on
    // this, as its controller brings its own engine.
    Fixture()
    {
        Install ([this] {
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            types.push_back (std::make_unique<FakeInputs> ("Inputs", juce::StringArray { "Hex In", "Other" }, behaviour));
            return types;
        });
    }
    ~Fixture()
    {
        // Unmounting comes first, while behaviour, which the fake device reports to, still exists.
        engine.UnMountDedicatedInputDevice();
        // The installed factory holds a pointer to this fixture, so it must not outlive it.
        DedicatedInputDevice::SetTypeFactory ({});
    }
    // Prepares the engine and forgets its message about it.
    void Prepare (int rate)
    {
        engine.Prepare (rate);
        messages.Clear();
    }
    void Install (DedicatedInputDevice::TypeFactory factory) { DedicatedInputDevice::SetTypeFactory (std::move (factory)); }

    // Sets the lowest count bits: Channels (6) gives 0b111111, which is 63, and Channels (1) gives
    // 1.
    static juce::BigInteger Channels (int count)
    {
        juce::BigInteger bits;
        bits.setRange (0, count, true);
        return bits;
    }
    // Waits (limited against a hang) until the device has delivered `count` more blocks.
    bool WaitForBlocks (int count)
    {
        // Counted from now on, so blocks delivered earlier do not satisfy the wait. With 10
        // delivered and a count of 3, it returns true once 13 are reached and false if the time
        // limit comes first.
        const int target = behaviour.blocks.load() + count;
        return tonvexa::test::WaitUntil ([&] { return behaviour.blocks.load() >= target; });
    }
    void Register (DedoridEngine::DedicatedInput* target)
    {
        // The lock is taken here and held across the swap; SetDedicatedTarget is not relied on to
        // take it. A receiver local to a test must be unregistered through this before it goes out
        // of scope, as the fixture outlives it.
        const juce::ScopedLock lock (engine.GetDedicatedInputLock());
        engine.SetDedicatedTarget (target);
    }

    // The order of these members matters: behaviour is destroyed last because the fake devices use
    // it, and messages is destroyed before the engine it observes.
    Behaviour behaviour;
    DedoridEngine engine { nullptr };
    Messages messages { &engine };
};
} // namespace dedicated_input_device_tests

// Checks the list of rates alone, with no device. The engine's rate comes first if an offered rate
// lies less than 5 Hz from it, and it is asked for as the engine's own number. After it come 48000
// and then 44100, each only if offered by the same tolerance and not already in the list.
TEST (DedicatedInputDevice, OpenAttemptOrder)
{
    struct Case
    {
        const char* name;
        int engineRate;
        juce::Array<double> rates;
        std::vector<int> attempts;
    };
    // With the engine at 44102 and 44100 offered, the distance is 2, so 44102 is tried and then
    // 44100. At 44105 the distance is exactly 5, which is too far, and only 44100 is left. An
    // offer of 44104.9 is 4.9 from 44100, so 44100 is tried although it is not literally in the
    // list.
    const Case cases[] = {
        { "EngineRateFirst", 44100, { 44100.0, 48000.0 }, { 44100, 48000 } },
        { "UnofferedEngineRateSkipped", 96000, { 44100.0, 48000.0 }, { 48000, 44100 } },
        { "ExactEngineRateWithinFiveHertz", 44102, { 44100.0 }, { 44102, 44100 } },
        { "FiveHertzApartIsTooFar", 44105, { 44100.0 }, { 44100 } },
        { "JustUnderFiveHertz", 48000, { 44104.9 }, { 44100 } },
        { "EngineAt48000", 48000, { 44100.0, 48000.0 }, { 48000, 44100 } },
        { "NoRatesNoAttempts", 44100, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (DedicatedInputDevice::OpenAttempts (c.engineRate, c.rates), c.attempts);
    }
}

// The whole mount on the fake type: which rates are asked for, in which order, what runs,
// what is answered and broadcast.
TEST (DedicatedInputDevice, MountOpensAtTheFirstWorkingRate)
{
    struct Case
    {
        const char* name;
        // Zero stands for an engine that has not been prepared; the loop then skips Prepare.
        int engineRate;
        juce::Array<double> rates;
        // Rates at which the fake device fails to open, even though it may list them as offered.
        std::vector<double> refused;
        // What the device was asked for, in order, up to and including the first rate that worked.
        std::vector<double> attempts;
        bool mounted;
        int deviceRate;
        const char* lastMessage;
    };
    // The numbers in the success message are device rate, block size and channel count. In
    // NearRateRefused the engine's 44102 is close enough to the offered 44100 to be asked for
    // first; the device refuses it, the second attempt at 44100 opens, and the message reports
    // 44100, not the engine's rate.
    const Case cases[] = {
        { "EngineRate", 44100, { 44100.0, 48000.0 }, {}, { 44100.0 }, true, 44100, "0:Dedicated input Hex In 44100 128 6" },
        { "EngineRateNotOffered", 96000, { 44100.0, 48000.0 }, {}, { 48000.0 }, true, 48000,
          "0:Dedicated input Hex In 48000 128 6" },
        { "NearRateAskedExactly", 44102, { 44100.0 }, {}, { 44102.0 }, true, 44102, "0:Dedicated input Hex In 44102 128 6" },
        { "NearRateRefused", 44102, { 44100.0 }, { 44102.0 }, { 44102.0, 44100.0 }, true, 44100,
          "0:Dedicated input Hex In 44100 128 6" },
        { "EngineRateRefused", 48000, { 44100.0, 48000.0 }, { 48000.0 }, { 48000.0, 44100.0 }, true, 44100,
          "0:Dedicated input Hex In 44100 128 6" },
        { "NotPreparedYet", 0, { 44100.0, 48000.0 }, {}, { 48000.0 }, true, 48000, "0:Dedicated input Hex In 48000 128 6" },
        { "EveryRateRefused", 44100, { 44100.0, 48000.0 }, { 44100.0, 48000.0 }, { 44100.0, 48000.0 }, false, 0,
          "2:Error opening dedicated input device" },
        { "NoRates", 44100, {}, {}, {}, false, 0, "2:Error opening dedicated input device" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each case, so that recorded attempts, messages and the mounted device
        // do not carry over.
        dedicated_input_device_tests::Fixture f;
        if (c.engineRate > 0)
            f.Prepare (c.engineRate);
        f.behaviour.rates = c.rates;
        f.behaviour.refused = c.refused;
        // The answer is false when no rate opens, yet the name checked below is still set and the
        // rate is 0. A caller therefore cannot take a name as proof of a running device.
        EXPECT_EQ (f.engine.MountDedicatedInputDevice ("Hex In", f.Channels (6)), c.mounted);
        EXPECT_EQ (f.behaviour.attempts, c.attempts);
        EXPECT_EQ (f.engine.GetDedicatedInputName(), "Hex In") << "a device that does not open stays mounted";
        EXPECT_EQ (f.engine.GetDedicatedInputRate(), c.deviceRate);
        const auto lines = f.messages.Lines();
        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (lines.back(), juce::String (c.lastMessage));
        EXPECT_EQ (std::count (lines.begin(), lines.end(), juce::String ("0:Mounting dedicated input Hex In")), 1);
        if (c.mounted)
        {
            EXPECT_EQ (f.behaviour.openedBlock, 128);
            EXPECT_EQ (f.engine.GetDedicatedInputActiveChannels(), 0b111111);
            EXPECT_TRUE (f.WaitForBlocks (2)) << "the device runs";
        }
        // The answer follows from the state the mount left behind: already open, or mounted but
        // not able to open. The separate engine after the loop has nothing mounted and gives a
        // third answer.
        EXPECT_EQ (f.engine.OpenDedicatedInputDevice(),
                   c.mounted ? "Already opened dedicated input device" : "Error opening dedicated input device");
    }

    DedoridEngine engine (nullptr);
    EXPECT_EQ (engine.OpenDedicatedInputDevice(), "No dedicated input device");
}

// The device rate when the device starts: its own rate with the fraction cut off, unless it
// reports 9999 Hz or less; then the rate of the open attempt that succeeded, which need not be
// the engine's (nor a fixed 44100).
TEST (DedicatedInputDevice, RateWhenTheDeviceStarts)
{
    struct Case
    {
        const char* name;
        int engineRate;
        // What the device claims once it is open, which is independent of the rate it was opened
        // at.
        double reported;
        int deviceRate;
        // The default lets cases without a refused rate leave this field out.
        std::vector<double> refused = {};
    };
    // The limit lies between 9999 and 10000. A report of 10000 is taken even though the device was
    // opened at 48000, while 9999 is dropped. With the engine at 48000 and that rate refused, the
    // open succeeds at 44100, so a report of 9999 gives 44100, neither the engine's rate nor the
    // reported one.
    const Case cases[] = {
        { "BogusRateAfterAnOpenAt44100", 44100, 8000.0, 44100 },
        { "BogusRateAfterAnOpenAt48000", 48000, 8000.0, 48000 },
        { "9999IsStillBogus", 48000, 9999.0, 48000 },
        { "10000IsBelieved", 48000, 10000.0, 10000 },
        { "FractionCutOff", 44100, 44100.9, 44100 },
        { "BogusRateAfterTheEngineRateWasNotOffered", 96000, 8000.0, 48000 },
        { "BogusRateAfterTheEngineRateWasRefused", 48000, 9999.0, 44100, { 48000.0 } },
        { "BogusRateAfterAnOpenAt48000ForAnEngineAt44100", 44100, 0.5, 48000, { 44100.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dedicated_input_device_tests::Fixture f;
        f.Prepare (c.engineRate);
        f.behaviour.rates = { 44100.0, 48000.0 };
        f.behaviour.refused = c.refused;
        f.behaviour.reportedRate = c.reported;
        ASSERT_TRUE (f.engine.MountDedicatedInputDevice ("Hex In", f.Channels (1)));
        EXPECT_EQ (f.engine.GetDedicatedInputRate(), c.deviceRate);
    }
}

// Names: exact comparison, types searched in order, a device that cannot be made is passed
// over for the next entry of that name, and an unknown name leaves nothing mounted.
TEST (DedicatedInputDevice, NameRules)
{
    using tonvexa::test::FakeInputs;
    struct TypeSpec
    {
        const char* type;
        juce::StringArray names;
        // How many creations fail before the type starts to deliver devices.
        int failures;
    };
    struct Case
    {
        const char* name;
        std::vector<TypeSpec> types;
        const char* request;
        bool mounted;
        const char* deviceType; // of the mounted device; empty when none
        // Expected number of error messages, one for each creation that failed.
        int creationErrors;
    };
    // In CreationFailsThenNextEntry the same type lists the name twice and fails once, so the
    // second entry is mounted after one error. CreationAlwaysFails uses up both entries, which
    // gives two errors and no device.
    const Case cases[] = {
        { "ExactName", { { "Jack", { "Hex In" }, 0 } }, "Hex In", true, "Jack", 0 },
        { "CaseMatters", { { "Jack", { "Hex In" }, 0 } }, "hex in", false, "", 0 },
        { "NoPartialMatch", { { "Jack", { "Hex In 2" }, 0 } }, "Hex In", false, "", 0 },
        { "SecondTypeListsIt", { { "Jack", { "system" }, 0 }, { "Alsa", { "Other", "Hex In" }, 0 } }, "Hex In", true, "Alsa", 0 },
        { "FirstTypeWins", { { "Jack", { "Hex In" }, 0 }, { "Alsa", { "Hex In" }, 0 } }, "Hex In", true, "Jack", 0 },
        { "CreationFailsThenNextEntry", { { "Jack", { "Hex In", "Hex In" }, 1 } }, "Hex In", true, "Jack", 1 },
        { "CreationFailsThenNextType", { { "Jack", { "Hex In" }, 1 }, { "Alsa", { "Hex In" }, 0 } }, "Hex In", true, "Alsa", 1 },
        { "CreationAlwaysFails", { { "Jack", { "Hex In", "Hex In" }, 2 } }, "Hex In", false, "", 2 },
        { "NoTypes", {}, "Hex In", false, "", 0 },
        { "UnknownName", { { "Jack", { "Hex In" }, 0 } }, "Missing", false, "", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dedicated_input_device_tests::Fixture f;
        f.Prepare (44100);
        f.behaviour.rates = { 44100.0 };
        // Captures by reference, which holds because c and f both live until the end of the loop
        // pass and the fixture's destructor replaces the factory. The types are built anew on each
        // call, so each spec's failure count starts over.
        f.Install ([&c, &f] {
            std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
            for (const auto& spec : c.types)
                types.push_back (std::make_unique<FakeInputs> (spec.type, spec.names, f.behaviour, spec.failures));
            return types;
        });
        EXPECT_EQ (f.engine.MountDedicatedInputDevice (c.request, f.Channels (2)), c.mounted);
        EXPECT_EQ (f.engine.GetDedicatedInputName(), c.mounted ? juce::String (c.request) : juce::String());
        EXPECT_EQ (f.engine.GetDedicatedInputRate(), c.mounted ? 44100 : 0);
        const auto lines = f.messages.Lines();
        // Can be the very first line only because Prepare cleared the engine's own message.
        EXPECT_EQ (lines.front(), "0:Mounting dedicated input " + juce::String (c.request));
        EXPECT_EQ (std::count (lines.begin(), lines.end(), juce::String ("0:Error creating dedicated input device")),
                   c.creationErrors);
        if (! c.mounted)
        {
            // One line announces the mount and one follows for each failed creation, so
            // CreationAlwaysFails leaves 1 + 2 = 3 lines. An unknown name leaves just the first;
            // the false result is the only sign of it.
            EXPECT_EQ ((int) lines.size(), 1 + c.creationErrors) << "nothing else is said";
        }
        else
        {
            EXPECT_EQ (f.behaviour.openedType, c.deviceType);
            EXPECT_TRUE (lines.back().startsWith ("0:Dedicated input Hex In 44100 128 2"));
            // A failed creation costs no open attempt: only the device that was finally made is
            // asked to open, at the single offered rate.
            EXPECT_EQ (f.behaviour.attempts.size(), 1u);
        }
    }
}

TEST (DedicatedInputDevice, MountingAgainRemovesThePreviousDevice)
{
    dedicated_input_device_tests::Fixture f;
    f.Prepare (44100);
    f.behaviour.rates = { 44100.0 };
    ASSERT_TRUE (f.engine.MountDedicatedInputDevice ("Hex In", f.Channels (1)));
    // Makes sure the device is really delivering blocks, so that the removal below is tried on a
    // running device.
    EXPECT_TRUE (f.WaitForBlocks (1));

    // The old device is given up even though the new name is not found, so a failed mount does not
    // fall back to the previous device.
    EXPECT_FALSE (f.engine.MountDedicatedInputDevice ("Missing", f.Channels (1)));
    EXPECT_EQ (f.behaviour.deleted.load(), 1) << "the previous device is gone";
    EXPECT_EQ (f.engine.GetDedicatedInputName(), juce::String());
    EXPECT_EQ (f.engine.GetDedicatedInputRate(), 0);

    ASSERT_TRUE (f.engine.MountDedicatedInputDevice ("Other", f.Channels (1)));
    ASSERT_TRUE (f.engine.MountDedicatedInputDevice ("Hex In", f.Channels (1)));
    // The count was 1 after "Missing". Mounting "Other" found nothing to remove, and mounting "Hex
    // In" again removed "Other", which makes 2.
    EXPECT_EQ (f.behaviour.deleted.load(), 2);
    EXPECT_EQ (f.engine.GetDedicatedInputName(), "Hex In");
    EXPECT_EQ (f.engine.GetDedicatedInputRate(), 44100);
}

// Blocks go to the registered target on the device's thread, with the device rate; a
// registration made while a block runs waits for that block, and none follows it.
TEST (DedicatedInputDevice, TheTargetIsSwappedOnlyBetweenBlocks)
{
    dedicated_input_device_tests::Fixture f;
    // The engine runs at 48000 while the device offers only 44100, so the rate seen by the
    // receiver shows which of the two is passed on.
    f.Prepare (48000);
    f.behaviour.rates = { 44100.0 };
    ASSERT_TRUE (f.engine.MountDedicatedInputDevice ("Hex In", f.Channels (6)));

    dedicated_input_device_tests::Receiver receiver;
    f.Register (&receiver);
    // More than one block is awaited, because one may already have been under way when the target
    // was registered.
    ASSERT_TRUE (f.WaitForBlocks (3));
    EXPECT_GT (receiver.calls.load(), 0);
    EXPECT_EQ (receiver.rate.load(), 44100);
    EXPECT_EQ (receiver.lastChannels.load(), 6);
    EXPECT_EQ (receiver.lastSamples.load(), 128);
    EXPECT_EQ (receiver.firstSample.load(), 0.25f);
    EXPECT_TRUE (receiver.onDeviceThread.load());

    // Hold the device thread inside a block, then unregister from another thread.
    receiver.holdInside = true;
    // Once this returns, the device thread is known to stand inside ReceiveDedicatedInput, waiting
    // for release.
    ASSERT_TRUE (receiver.inside.wait (tonvexa::test::kHangLimitMs));
    std::atomic<bool> unregistered { false };
    // Unregistering blocks until the held block ends. Done on this thread, it would keep the
    // release below from being signalled.
    std::thread worker ([&] {
        f.Register (nullptr);
        unregistered = true;
    });
    // Gives the worker time to reach the lock. If it is slower than this, the check below still
    // passes, so the delay cannot cause a false failure.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (unregistered.load()) << "the target cannot change while its block runs";
    // Cleared before the signal, as another block may arrive ahead of the worker and would
    // otherwise be held as well.
    receiver.holdInside = false;
    receiver.release.signal();
    worker.join();
    EXPECT_TRUE (unregistered.load());

    // Read after the join, when the swap is complete, so no block can still be adding to the
    // count.
    const int calls = receiver.calls.load();
    ASSERT_TRUE (f.WaitForBlocks (3));
    EXPECT_EQ (receiver.calls.load(), calls) << "no block after unregistering";
}

// The target analyses on the device's thread, which the driver made without flush-to-zero: the
// engine's callback sets it, so a ringing filter fed a note and then silence keeps no denormal
// state (which would slow every later block many times).
TEST (DedicatedInputDevice, TheDeviceThreadFlushesDenormals)
{
    // Takes one probe step for each delivered block, so the filter runs under the floating-point
    // mode of the device's thread and not that of the test.
    struct ProbeReceiver final : DedoridEngine::DedicatedInput
    {
        void ReceiveDedicatedInput (int, const float* const*, int, int) override { probe.Step(); }
        tonvexa::test::DenormalProbe probe;
    };
    dedicated_input_device_tests::Fixture f;
    f.Prepare (48000);
    f.behaviour.rates = { 48000.0 };
    ASSERT_TRUE (f.engine.MountDedicatedInputDevice ("Hex In", f.Channels (1)));
    ProbeReceiver receiver;
    f.Register (&receiver);
    const int steps = tonvexa::test::DenormalProbe::kSteps;
    // The result is not used here; if the time runs out, the comparison of the step count below
    // fails.
    tonvexa::test::WaitUntil ([&] { return receiver.probe.StepsTaken() >= steps; });
    // Has to come before the counters are read and before receiver goes out of scope, since the
    // device keeps delivering blocks until the fixture unmounts it.
    f.Register (nullptr);
    EXPECT_EQ (receiver.probe.StepsTaken(), steps);
    EXPECT_EQ (receiver.probe.DenormalSteps(), 0);
}

// From a worker: the message is said at once; the device is deleted on the message thread and
// the worker returns only after that.
TEST (DedicatedInputDevice, UnmountingFromAWorker)
{
    dedicated_input_device_tests::Fixture f;
    f.Prepare (44100);
    f.behaviour.rates = { 44100.0 };
    ASSERT_TRUE (f.engine.MountDedicatedInputDevice ("Hex In", f.Channels (1)));

    std::atomic<bool> returned { false };
    std::thread worker ([&] {
        f.engine.UnMountDedicatedInputDevice();
        returned = true;
    });
    // Looks for exactly one message, so an unmount announced twice would fail too.
    auto said = [&] {
        const auto lines = f.messages.Lines();
        return std::count (lines.begin(), lines.end(), juce::String ("0:Dedicated input unmounted")) == 1;
    };
    tonvexa::test::WaitUntil (said);
    ASSERT_TRUE (said());
    // This thread is the message thread and has not run its dispatch loop yet, so the deletion is
    // still pending and the worker is still waiting for it.
    EXPECT_FALSE (returned.load()) << "the worker waits for the message thread";
    EXPECT_EQ (f.behaviour.deleted.load(), 0) << "not deleted on the worker";

    // Runs the message loop in slices of 5 ms until the worker is back. A plain join here would
    // deadlock: the worker waits for this thread to delete the device, and this thread would wait
    // for the worker.
    tonvexa::test::WaitUntil ([&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return returned.load();
    });
    worker.join();
    EXPECT_TRUE (returned.load());
    EXPECT_EQ (f.behaviour.deleted.load(), 1);
    EXPECT_TRUE (f.behaviour.deletedOnMessageThread.load());
    EXPECT_EQ (f.engine.GetDedicatedInputName(), juce::String());
    EXPECT_EQ (f.engine.GetDedicatedInputRate(), 0);

    // Nothing mounted: nothing said, and the call returns.
    f.engine.UnMountDedicatedInputDevice();
    // The count stays at 1 from the first unmount, so the second call added no message.
    const auto lines = f.messages.Lines();
    EXPECT_EQ (std::count (lines.begin(), lines.end(), juce::String ("0:Dedicated input unmounted")), 1);
}

// The controller mounts the device named in the devices file through the engine, and its
// teardown unmounts it.
TEST (DedicatedInputDevice, ControllerMountsFromTheDevicesFile)
{
    // Supplies only the fake types and behaviour. Its own engine stays idle, because the
    // controller mounts through the engine it owns.
    dedicated_input_device_tests::Fixture f;
    f.behaviour.rates = { 44100.0, 48000.0 };
    const auto devices = tonvexa::test::dataFolder().getChildFile ("Preferences").getChildFile ("devices.txt");
    ASSERT_TRUE (devices.getParentDirectory().createDirectory());
    // The channel value is a bit mask in decimal: 63 is 0b111111, the first six channels. The same
    // number is expected back from GetDedicatedInputActiveChannels.
    ASSERT_TRUE (devices.replaceWithText ("audio devices : Devices\r\n{\r\ndedicated input device : \"Hex In\"\r\n"
                                          "dedicated input channels : 63\r\n}\r\n"));
    {
        // Lives in a scope of its own, so it is destroyed before the devices file is removed and
        // before the fixture takes its factory away.
        TonvexaInterface controller ("Tonvexa", "Tonvexa", "3.0.75", juce::AudioProcessor::wrapperType_Standalone, juce::String(), 0, juce::String());
        // With the timer stopped, only the calls below drive the controller.
        controller.stopTimer();
        EXPECT_TRUE (controller.OpenDedicatedAudio());
        auto* engine = controller.GetEngine();
        EXPECT_EQ (engine->GetDedicatedInputName(), "Hex In");
        EXPECT_EQ (engine->GetDedicatedInputRate(), 48000) << "an engine not yet prepared: 48000 first";
        EXPECT_EQ (engine->GetDedicatedInputActiveChannels(), 63);
        EXPECT_TRUE (f.WaitForBlocks (1));
        // The mounted name must also appear in the text generated for the devices file, or saving
        // would lose the choice.
        EXPECT_NE (controller.MakeAudioDeviceText().find ("dedicated input device : \"Hex In\""), std::string::npos);
        controller.Teardown();
        // The engine is read after Teardown while the controller still exists, which separates the
        // unmount from the destructor.
        EXPECT_EQ (engine->GetDedicatedInputName(), juce::String());
        EXPECT_EQ (f.behaviour.deleted.load(), 1);
    }
    // The data folder is shared between tests, so a file left behind could make a later controller
    // mount this device.
    devices.deleteFile();
}
