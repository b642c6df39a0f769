#pragma once

// A fixed-capacity queue that any number of threads may push into and one thread reads: the
// controller's command queues, the log lines of real-time threads. Every cell carries a
// sequence number that says whose turn it is (the classic bounded queue with per-cell
// sequences), so a pusher claims a cell with one compare-and-swap on the push position and
// never touches the read position: a full queue makes the push fail, the new item is dropped
// by its caller and the reader's cells are never taken from under it. Neither side locks,
// waits or allocates; all storage lives in the object.
//
// T must be trivially copyable (items are copied in and out whole).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename T, std::size_t Capacity>
class BoundedMpscQueue
{
    static_assert (std::is_trivially_copyable_v<T>);
    static_assert (Capacity >= 2);

public:
    // [any] Empty.
    BoundedMpscQueue() noexcept
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }
    BoundedMpscQueue (const BoundedMpscQueue&) = delete;
    BoundedMpscQueue& operator= (const BoundedMpscQueue&) = delete;

    static constexpr std::size_t capacity = Capacity;

    // [any pusher] Copies the item into the next free cell; false (nothing changed) when the
    // queue is full.
    bool TryPush (const T& item) noexcept
    {
        std::size_t position = pushPosition.load (std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position % Capacity];
            // Acquire: pairs with the reader's release when it freed the cell, so the write
            // below cannot overtake the reader's last read of it.
            const std::size_t sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = static_cast<std::intptr_t> (sequence) - static_cast<std::intptr_t> (position);
            if (difference == 0)
            {
                // Relaxed: the claim only decides which pusher fills this cell; the cell's
                // sequence publishes the item.
                if (pushPosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    // Release: the item is complete before the reader sees its turn.
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
                // The failed exchange reloaded `position`: another pusher took the cell.
            }
            else if (difference < 0)
            {
                return false; // the reader has not freed this cell yet: full
            }
            else
            {
                position = pushPosition.load (std::memory_order_relaxed);
            }
        }
    }

    // [the reader] Copies the oldest item out and frees its cell; false when none is ready
    // (empty, or its pusher is still copying it in).
    bool TryPop (T& item) noexcept
    {
        Cell& cell = cells[popPosition % Capacity];
        // Acquire: pairs with the pusher's release, so the item is read as it was written.
        const std::size_t sequence = cell.sequence.load (std::memory_order_acquire);
        if (sequence != popPosition + 1)
            return false;
        item = cell.item;
        // Release: the read above is done before a pusher may claim the cell again.
        cell.sequence.store (popPosition + Capacity, std::memory_order_release);
        ++popPosition;
        // Relaxed: a count for statistics and idle checks only.
        popped.store (popPosition, std::memory_order_relaxed);
        return true;
    }

    // [any] Items pushed and not yet popped; exact only while no one pushes or pops.
    int GetNumReady() const noexcept
    {
        // Relaxed: an estimate for statistics and idle checks.
        const std::size_t pushed = pushPosition.load (std::memory_order_relaxed);
        const std::size_t out = popped.load (std::memory_order_relaxed);
        return pushed > out ? static_cast<int> (pushed - out) : 0;
    }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        T item {};
    };

    std::array<Cell, Capacity> cells;
    alignas (64) std::atomic<std::size_t> pushPosition { 0 };
    alignas (64) std::size_t popPosition = 0; // the reader's alone
    std::atomic<std::size_t> popped { 0 };     // popPosition as last published
};
