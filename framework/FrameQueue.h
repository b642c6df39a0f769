#pragma once

#include "framework/DedoridFrame.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// Note frames from one analysis thread (the producer) to the audio thread (the consumer): a
// framework FIFO of 8 places over 8 frame slots, so at most 7 frames wait. Frames are copied in
// and out whole.
//
// Overflow: the producer never touches the read position. When the FIFO is full it puts the
// frame into an overflow mailbox instead (three frame slots exchanged through one atomic index,
// so producer and consumer never use the same slot at once); a newer overflow frame replaces
// an older one that was not taken yet. While the mailbox holds a frame, later frames go there
// too, so the mailbox frame is always newer than every frame in the FIFO. The consumer reads
// the FIFO first and the mailbox last, skipping FIFO frames that are older than the mailbox
// frame it takes (only the consumer moves the read position), so frames always come out in
// order and after a stall its next drain ends on the newest complete frame. Nothing allocates after construction (frame copies reuse the reserved
// event-list storage).
class FrameQueue
{
public:
    static constexpr int kSlots = 8;

    FrameQueue() = default;
    FrameQueue (const FrameQueue&) = delete;
    FrameQueue& operator= (const FrameQueue&) = delete;

    // [consumer] Copies up to n frames, oldest first, into out[0..] and removes them; answers
    // how many.
    int Read (DedoridFrame* out, int n) noexcept;
    // [producer] Copies as many of the n frames as the FIFO has room for; answers how many.
    // Writes nothing while an overflow frame waits (it is newer than these).
    int Write (const DedoridFrame* in, int n) noexcept;
    // [producer] Queues the frame; when the FIFO is full it replaces the oldest surplus frame
    // as described above. Always true.
    bool Push (const DedoridFrame& frame) noexcept;

    // [any] Frames waiting in the FIFO (the mailbox not counted) and whether a mailbox frame
    // waits.
    int GetNumReady() const noexcept { return fifo.getNumReady(); }
    bool HasOverflowFrame() const noexcept { return (mailboxState.load (std::memory_order_acquire) & kFresh) != 0; }
    // [any] Frames that overflowed into the mailbox so far (each replaced or taken later).
    int GetOverflowCount() const noexcept { return overflowCount.load (std::memory_order_relaxed); }

private:
    static constexpr std::uint8_t kFresh = 4; // bit beside the two index bits of mailboxState

    int WriteToFifo (const DedoridFrame* in, int n) noexcept;

    juce::AbstractFifo fifo { kSlots };
    DedoridFrame slots[kSlots];

    // The mailbox: the producer fills mailbox[back], the consumer reads mailbox[front], and
    // mailboxState holds the third index and the fresh bit. Each side swaps its slot with the
    // third by one atomic exchange (acquire-release: the frame written before the exchange is
    // visible to the side that receives the index).
    DedoridFrame mailbox[3];
    std::atomic<std::uint8_t> mailboxState { 1 };
    std::uint8_t back = 2;  // producer only
    std::uint8_t front = 0; // consumer only
    std::atomic<int> overflowCount { 0 };
};
