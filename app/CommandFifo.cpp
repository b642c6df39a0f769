#include "app/CommandFifo.h"

CommandFifo::~CommandFifo()
{
    while (auto* command = Pop())
        delete command;
}

TonvexaCommand* CommandFifo::TryClaimOldest (bool& claimed) noexcept
{
    claimed = false;
    auto read = readCounter.load (std::memory_order_acquire);
    // Acquire pairs with the writer's release of the write counter: the cell's pointer is
    // visible once the counter that covers it is.
    const auto write = writeCounter.load (std::memory_order_acquire);
    if (read == write)
        return nullptr;
    auto* command = cells[read % capacity].load (std::memory_order_relaxed);
    // acq_rel: the winner owns the command it read; the release lets the writer reuse the
    // cell only after the read above.
    if (readCounter.compare_exchange_strong (read, read + 1, std::memory_order_acq_rel))
    {
        claimed = true;
        return command;
    }
    return nullptr;
}

bool CommandFifo::Push (TonvexaCommand* command) noexcept
{
    if (command == nullptr)
        return false;
    for (;;)
    {
        const auto write = writeCounter.load (std::memory_order_relaxed);
        const auto read = readCounter.load (std::memory_order_acquire);
        if (write - read < capacity - 1)
        {
            cells[write % capacity].store (command, std::memory_order_relaxed);
            // Release: the reader that sees the new counter sees the pointer.
            writeCounter.store (write + 1, std::memory_order_release);
            return true;
        }
        bool claimed = false;
        auto* oldest = TryClaimOldest (claimed);
        if (claimed)
        {
            discarded.fetch_add (1, std::memory_order_relaxed);
            delete oldest;
        }
    }
}

TonvexaCommand* CommandFifo::Pop() noexcept
{
    for (;;)
    {
        bool claimed = false;
        auto* command = TryClaimOldest (claimed);
        if (claimed)
            return command;
        if (readCounter.load (std::memory_order_acquire) == writeCounter.load (std::memory_order_acquire))
            return nullptr;
    }
}

int CommandFifo::GetNumReady() const noexcept
{
    // Read counter first: it never passes the write counter, so the difference stays >= 0.
    const auto read = readCounter.load (std::memory_order_acquire);
    const auto write = writeCounter.load (std::memory_order_acquire);
    return (int) (write - read);
}
