#include "render/KeyState.h"

bool KeyRing::Push (const Keys::KeyPress& key) noexcept
{
    // Relaxed for the own index (only this thread writes it); acquire for the reader's, so the
    // cell it freed has been read before this press overwrites it.
    const int write = writeIndex.load (std::memory_order_relaxed);
    const int next = write + 1 == kCells ? 0 : write + 1;
    if (next == readIndex.load (std::memory_order_acquire))
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    cells[write] = key;
    // Release: the cell is written before the reader can see the new position.
    writeIndex.store (next, std::memory_order_release);
    return true;
}

bool KeyRing::Pop (Keys::KeyPress& key) noexcept
{
    const int read = readIndex.load (std::memory_order_relaxed);
    // Acquire: pairs with the writer's release, so the cell's contents are visible.
    if (read == writeIndex.load (std::memory_order_acquire))
        return false;
    key = cells[read];
    // Release: the cell has been copied before the writer may reuse it.
    readIndex.store (read + 1 == kCells ? 0 : read + 1, std::memory_order_release);
    return true;
}

int KeyRing::GetNumReady() const noexcept
{
    const int count = writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire);
    return count < 0 ? count + kCells : count;
}
