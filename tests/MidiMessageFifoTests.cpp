#include "engine/MidiMessageFifo.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace midi_message_fifo_tests
{
// Control change whose controller and value encode n (n < 128 * 128).
juce::MidiMessage Numbered (int n)
{
    return juce::MidiMessage::controllerEvent (1, n / 128, n % 128);
}

int NumberOf (const juce::MidiMessage& m)
{
    return m.getControllerNumber() * 128 + m.getControllerValue();
}
} // namespace midi_message_fifo_tests

TEST (MidiMessageFifo, ThousandPlacesHold999AndTheNextPushDropsTheOldest)
{
    using namespace midi_message_fifo_tests;
    MidiMessageFifo fifo (1000);
    for (int i = 0; i < 998; ++i)
        ASSERT_TRUE (fifo.PushDroppingOldest (Numbered (i)));
    EXPECT_EQ (fifo.GetNumReady(), 998);
    ASSERT_TRUE (fifo.PushDroppingOldest (Numbered (998)));
    EXPECT_EQ (fifo.GetNumReady(), 999);
    EXPECT_EQ (fifo.GetDroppedCount(), 0);

    ASSERT_TRUE (fifo.PushDroppingOldest (Numbered (999)));
    EXPECT_EQ (fifo.GetNumReady(), 999);
    EXPECT_EQ (fifo.GetDroppedCount(), 1);

    std::vector<juce::MidiMessage> out (1000);
    ASSERT_EQ (fifo.Read (out.data(), 1000), 999);
    EXPECT_EQ (NumberOf (out[0]), 1);     // message 0 was dropped
    EXPECT_EQ (NumberOf (out[998]), 999); // the newest is last
}

TEST (MidiMessageFifo, PushFromAnotherThreadsSideDropsTheNewMessage)
{
    using namespace midi_message_fifo_tests;
    MidiMessageFifo fifo (4);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (fifo.Push (Numbered (i)));
    EXPECT_FALSE (fifo.Push (Numbered (3)));
    EXPECT_EQ (fifo.GetDroppedCount(), 1);

    juce::MidiMessage out[4];
    ASSERT_EQ (fifo.Read (out, 4), 3);
    EXPECT_EQ (NumberOf (out[0]), 0);
    EXPECT_EQ (NumberOf (out[2]), 2);
}

TEST (MidiMessageFifo, ReadsWritesAndWrapsInOrder)
{
    using namespace midi_message_fifo_tests;
    MidiMessageFifo fifo (8);
    juce::MidiMessage in[10], out[10];
    for (int i = 0; i < 10; ++i)
        in[i] = Numbered (100 + i);

    ASSERT_EQ (fifo.Write (in, 3), 3);
    EXPECT_EQ (fifo.Read (out, 5), 3);
    EXPECT_EQ (fifo.Read (out, 5), 0);

    // Positions now start at 3: five more wrap across the end of the array.
    ASSERT_EQ (fifo.Write (in, 6), 6);
    ASSERT_EQ (fifo.Read (out, 6), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (NumberOf (out[i]), 100 + i);

    // 7 usable places, 3 taken: writing 10 writes 4.
    ASSERT_EQ (fifo.Write (in, 3), 3);
    EXPECT_EQ (fifo.Write (in, 10), 4);
    EXPECT_EQ (fifo.GetFreeSpace(), 0);
}

TEST (MidiMessageFifo, LongMessagesKeepTheirBytesAndTimestamps)
{
    MidiMessageFifo fifo (4);
    const juce::uint8 sysex[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    auto message = juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex));
    message.setTimeStamp (77.0);
    ASSERT_TRUE (fifo.Push (message));
    juce::MidiMessage out;
    ASSERT_EQ (fifo.Read (&out, 1), 1);
    EXPECT_EQ (out.getSysExDataSize(), (int) sizeof (sysex));
    EXPECT_EQ (out.getSysExData()[11], 12);
    EXPECT_EQ (out.getTimeStamp(), 77.0);
}

// A writer thread (a MIDI input callback) and a reader thread: every message arrives once,
// in order, or is counted as dropped. Run under ThreadSanitizer (TONVEXA_TSAN) this also
// proves the cross-thread push never touches the reader's side.
TEST (MidiMessageFifo, CrossThreadPushAndReadLoseNothingUncounted)
{
    using namespace midi_message_fifo_tests;
    MidiMessageFifo fifo (64);
    constexpr int total = 16000; // below 128 * 128, so values keep increasing
    std::atomic<bool> writerDone { false };

    std::thread writer ([&] {
        for (int i = 0; i < total; ++i)
            fifo.Push (Numbered (i % (128 * 128)));
        writerDone = true;
    });

    int received = 0;
    int last = -1;
    bool ordered = true;
    juce::MidiMessage out[16];
    for (;;)
    {
        const bool done = writerDone.load();
        const int n = fifo.Read (out, 16);
        for (int i = 0; i < n; ++i)
        {
            const int value = NumberOf (out[i]);
            ordered = ordered && value > last;
            last = value;
        }
        received += n;
        if (n == 0 && done)
            break;
        if (n == 0)
            std::this_thread::yield();
    }
    writer.join();

    EXPECT_TRUE (ordered);
    EXPECT_EQ (received + fifo.GetDroppedCount(), total);
}

// Nothing on either end allocates: a message longer than a place holds is dropped and counted,
// and the reader moves messages into a MIDI buffer only while they fit its byte budget.
TEST (MidiMessageFifo, LongMessagesAreDroppedAndTheBudgetKeepsTheRestQueued)
{
    using namespace midi_message_fifo_tests;
    MidiMessageFifo fifo (16);
    std::vector<juce::uint8> sysex ((size_t) MidiMessageFifo::kMaxMessageBytes, 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    const auto fits = juce::MidiMessage (sysex.data(), (int) sysex.size());
    sysex.insert (sysex.begin() + 1, 0x22);
    const auto tooLong = juce::MidiMessage (sysex.data(), (int) sysex.size());
    EXPECT_TRUE (fifo.Push (fits));
    EXPECT_FALSE (fifo.PushDroppingOldest (tooLong));
    EXPECT_EQ (fifo.GetDroppedCount(), 1);
    EXPECT_EQ (fifo.GetNumReady(), 1);
    for (int i = 0; i < 5; ++i)
        fifo.PushDroppingOldest (Numbered (i));

    juce::MidiBuffer host;
    host.ensureSize (1024);
    {
        tonvexa::test::AllocationCounter counter;
        // 64 + 6 bytes for the long one, 3 + 6 for each control change: room for it and two.
        EXPECT_EQ (fifo.MoveInto (host, 0, 70 + 2 * 9), 3);
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
    EXPECT_EQ (host.getNumEvents(), 3);
    EXPECT_EQ (fifo.GetNumReady(), 3) << "the rest waits for the next block";
    juce::MidiBuffer next;
    EXPECT_EQ (fifo.MoveInto (next, 0, 2048), 3);
    EXPECT_EQ (NumberOf (next.begin().operator*().getMessage()), 2);
}
