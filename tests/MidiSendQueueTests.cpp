/*
 * Exercises a bounded queue of short MIDI messages and the sender that empties such messages on
 * another thread. The queue tests push from a MIDI buffer or from raw bytes, take everything out
 * again by Peek and Pop, and compare bytes, order and the dropped count. The sender test queues
 * from its own thread, which plays the audio thread, waits in Flush, and then relies on the
 * sender's destruction to deliver the last message.
 */
#include "modules/midi/MidiSendQueue.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace midi_send_queue_tests
{
std::vector<std::vector<std::uint8_t>> DrainAll (MidiSendQueue& queue)
{
    std::vector<std::vector<std::uint8_t>> out;
    MidiSendQueue::Message message;
    // Peek leaves the message queued, so without the Pop below this loop would read the same one
    // for ever.
    while (queue.Peek (message))
    {
        // Only the first `size` bytes belong to the message: a program change yields two, a note
        // three.
        out.emplace_back (message.bytes.begin(), message.bytes.begin() + message.size);
        queue.Pop();
    }
    return out;
}
} // namespace midi_send_queue_tests

TEST (MidiSendQueue, KeepsOrderAndDropsWhatDoesNotFit)
{
    MidiSendQueue queue;
    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    buffer.addEvent (juce::MidiMessage::programChange (1, 5), 3);
    const std::uint8_t sysex[] = { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };
    buffer.addEvent (sysex, (int) sizeof (sysex), 5); // longer than a short message: dropped
    buffer.addEvent (juce::MidiMessage::noteOff (1, 64), 9);
    {
        // The inner scope ends the count before DrainAll, whose vectors allocate.
        tonvexa::test::AllocationCounter allocations;
        queue.Push (buffer);
        EXPECT_EQ (allocations.count(), 0u);
    }
    EXPECT_EQ (queue.GetDropped(), 1);
    const auto drained = midi_send_queue_tests::DrainAll (queue);
    ASSERT_EQ (drained.size(), 3u);
    EXPECT_EQ (drained[0], (std::vector<std::uint8_t> { 0x90, 64, 100 }));
    EXPECT_EQ (drained[1], (std::vector<std::uint8_t> { 0xc0, 5 }));
    EXPECT_EQ (drained[2], (std::vector<std::uint8_t> { 0x80, 64, 0 }));
}

TEST (MidiSendQueue, FullQueueDropsTheNewMessageAndRecovers)
{
    MidiSendQueue queue;
    int accepted = 0;
    // Ten pushes beyond the capacity force refusals, and each refused push must show up in the
    // dropped count.
    for (int n = 0; n < MidiSendQueue::kCapacity + 10; ++n)
    {
        const std::uint8_t message[] = { 0x90, (std::uint8_t) (n % 128), 1 };
        accepted += queue.Push (message, 3) ? 1 : 0;
    }
    // Allows a queue that holds one message fewer than kCapacity, but no less.
    EXPECT_GT (accepted, MidiSendQueue::kCapacity - 2);
    EXPECT_EQ (queue.GetDropped(), MidiSendQueue::kCapacity + 10 - accepted);

    // The oldest messages are kept: the first one out is the first one in.
    MidiSendQueue::Message first;
    ASSERT_TRUE (queue.Peek (first));
    EXPECT_EQ (first.bytes[1], 0);
    // The Peek above removed nothing, so the drain still returns every accepted message.
    EXPECT_EQ ((int) midi_send_queue_tests::DrainAll (queue).size(), accepted);

    // After draining, the queue takes messages again, across the wrap of its storage.
    const std::uint8_t again[] = { 0xb0, 7, 99 };
    EXPECT_TRUE (queue.Push (again, 3));
    const auto drained = midi_send_queue_tests::DrainAll (queue);
    ASSERT_EQ (drained.size(), 1u);
    EXPECT_EQ (drained[0], (std::vector<std::uint8_t> { 0xb0, 7, 99 }));
}

// The sender's audio side only queues (no allocation, no blocking call); its thread delivers in
// order, and what is still queued when the sender goes is delivered first.
TEST (MidiSender, AudioSideOnlyQueuesAndTheSenderDeliversInOrder)
{
    // These outlive the sender declared in the inner scope, because its callback still writes to
    // them while it is being destroyed.
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> delivered;
    std::atomic<std::thread::id> deliveredOn;
    const auto audioThread = std::this_thread::get_id();
    {
        MidiSender sender ([&] (const std::uint8_t* bytes, int size) {
            const std::lock_guard<std::mutex> guard (lock);
            delivered.emplace_back (bytes, bytes + size);
            deliveredOn = std::this_thread::get_id();
        });
        juce::MidiBuffer buffer;
        buffer.ensureSize (256);
        for (int n = 0; n < 20; ++n)
        {
            buffer.clear();
            buffer.addEvent (juce::MidiMessage::noteOn (1, 40 + n, (juce::uint8) 100), 0);
            buffer.addEvent (juce::MidiMessage::noteOff (1, 40 + n), 64);
            // Created after the events are added, so only Send is measured.
            tonvexa::test::AllocationCounter counter;
            EXPECT_EQ (sender.Send (buffer), 2);
            EXPECT_EQ (counter.count(), 0u);
            EXPECT_EQ (counter.waits(), 0u);
        }
        ASSERT_TRUE (sender.Flush (5000));
        {
            const std::lock_guard<std::mutex> guard (lock);
            ASSERT_EQ (delivered.size(), 40u);
            EXPECT_EQ (delivered[0], (std::vector<std::uint8_t> { 0x90, 40, 100 }));
            // The last of 20 rounds uses note 40 + 19 = 59, and its note-off is message 2 * 20 - 1
            // = 39.
            EXPECT_EQ (delivered[39], (std::vector<std::uint8_t> { 0x80, 59, 0 }));
        }
        EXPECT_NE (deliveredOn.load(), audioThread);

        // Queued just before the sender goes: delivered, not lost.
        buffer.clear();
        buffer.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
        sender.Send (buffer);
    }
    // Read without the lock, which depends on the sender having finished all delivery by the end
    // of its scope.
    EXPECT_EQ (delivered.size(), 41u);
    EXPECT_EQ (delivered.back(), (std::vector<std::uint8_t> { 0xb0, 123, 0 }));
}
