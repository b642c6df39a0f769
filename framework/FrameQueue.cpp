#include "framework/FrameQueue.h"

int FrameQueue::Read (DedoridFrame* out, int n) noexcept
{
    if (out == nullptr || n <= 0)
        return 0;
    int taken = 0;
    {
        const auto scope = fifo.read (n);
        for (int i = 0; i < scope.blockSize1; ++i)
            out[taken++] = slots[scope.startIndex1 + i];
        for (int i = 0; i < scope.blockSize2; ++i)
            out[taken++] = slots[scope.startIndex2 + i];
    }
    // The mailbox comes last: its frame is newer than everything the FIFO held.
    if (taken < n && (mailboxState.load (std::memory_order_acquire) & kFresh) != 0)
    {
        // While the mailbox holds a frame the producer writes nothing into the FIFO, so every
        // frame the FIFO holds now is older than the mailbox frame: the producer may have
        // refilled it since the read above. Those are surplus and skipped.
        const int older = fifo.getNumReady();
        // acq_rel: receive the producer's frame; hand back the slot this side last read.
        front = (std::uint8_t) (mailboxState.exchange (front, std::memory_order_acq_rel) & 3);
        out[taken++] = mailbox[front];
        if (older > 0)
            fifo.finishedRead (older);
    }
    return taken;
}

int FrameQueue::WriteToFifo (const DedoridFrame* in, int n) noexcept
{
    int written = 0;
    const auto scope = fifo.write (n);
    for (int i = 0; i < scope.blockSize1; ++i)
        slots[scope.startIndex1 + i] = in[written++];
    for (int i = 0; i < scope.blockSize2; ++i)
        slots[scope.startIndex2 + i] = in[written++];
    return written;
}

int FrameQueue::Write (const DedoridFrame* in, int n) noexcept
{
    if (in == nullptr || n <= 0 || HasOverflowFrame())
        return 0;
    return WriteToFifo (in, n);
}

bool FrameQueue::Push (const DedoridFrame& frame) noexcept
{
    // acquire: when the consumer has taken the mailbox frame, the FIFO may be used again.
    if (! HasOverflowFrame() && WriteToFifo (&frame, 1) == 1)
        return true;

    mailbox[back] = frame;
    // acq_rel: publish the frame; receive the slot the consumer no longer reads.
    back = (std::uint8_t) (mailboxState.exchange ((std::uint8_t) (back | kFresh), std::memory_order_acq_rel) & 3);
    overflowCount.fetch_add (1, std::memory_order_relaxed);
    return true;
}
