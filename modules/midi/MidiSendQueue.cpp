/*
 * Carries short MIDI messages from the audio thread to a delivery function through a fixed ring of
 * slots. Send pushes a block's messages, adds them to a running count and wakes the thread in Run,
 * which peeks, delivers, pops and counts one message at a time. Flush waits by comparing the two
 * counts. The destructor raises the stop flag before waking and joining, so the last pass still
 * empties the queue.
 */
#include "modules/midi/MidiSendQueue.h"

#include <algorithm>
#include <chrono>

// --- queue -----------------------------------------------------------------------------------

int MidiSendQueue::Push (const juce::MidiBuffer& buffer) noexcept
{
    int count = 0;
    for (const auto meta : buffer)
        count += Push (meta.data, meta.numBytes) ? 1 : 0;
    return count;
}

bool MidiSendQueue::Push (const std::uint8_t* data, int size) noexcept
{
    // Sizes of 0 or less are refused and counted too. AbstractFifo keeps one place unused, so at
    // most 4095 of the 4096 slots fill up.
    if (size <= 0 || size > 3 || fifo.getFreeSpace() < 1)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    // AbstractFifo publishes the write position after the copy (release).
    const auto scope = fifo.write (1);
    auto& slot = messages[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    std::copy (data, data + size, slot.bytes.begin());
    slot.size = (std::uint8_t) size;
    return true;
}

bool MidiSendQueue::Peek (Message& message) const noexcept
{
    if (fifo.getNumReady() < 1)
        return false;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead (1, start1, size1, start2, size2);
    // The copy leaves the read position alone, so the writer cannot reuse the slot before Pop.
    message = messages[(size_t) (size1 > 0 ? start1 : start2)];
    return true;
}

void MidiSendQueue::Pop() noexcept
{
    if (fifo.getNumReady() > 0)
        fifo.finishedRead (1);
}

// --- sender ----------------------------------------------------------------------------------

MidiSender::MidiSender (Delivery deliveryToUse) : delivery (std::move (deliveryToUse))
{
    thread = std::thread ([this] { Run(); });
}

MidiSender::~MidiSender()
{
    stopping.store (true);
    wake.Wake();
    thread.join();
}

int MidiSender::Send (const juce::MidiBuffer& buffer) noexcept
{
    const int count = queue.Push (buffer);
    if (count > 0)
    {
        // Added after the push, so the sender may deliver a message before it is counted here;
        // Flush's less-than test tolerates delivered running ahead.
        queued.fetch_add ((std::uint64_t) count, std::memory_order_release);
        wake.Wake();
    }
    return count;
}

bool MidiSender::Flush (int timeoutMs) const
{
    // Read once, so messages queued during the wait do not prolong it.
    const auto target = queued.load (std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (delivered.load (std::memory_order_acquire) < target)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

void MidiSender::Run()
{
    for (;;)
    {
        // Read before the queue is emptied: a stop requested now still delivers what came before.
        const bool stop = stopping.load();
        MidiSendQueue::Message message;
        while (queue.Peek (message))
        {
            delivery (message.bytes.data(), message.size);
            queue.Pop();
            delivered.fetch_add (1, std::memory_order_release);
        }
        if (stop)
            return;
        // The audio thread wakes it after each block it queued; the timeout is a safety net.
        wake.Wait (100);
    }
}
