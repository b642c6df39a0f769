#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace Keys
{
// One key press as the editor receives it: the framework's key code (letters in upper case),
// the framework's modifier flags and the typed character (16 bits). `consumed` is set by a
// panel that took the press in this frame (a text field); panels that act on keys anywhere
// (the MIDI control module's number and arrow keys) leave consumed presses alone. It is
// mutable because panels receive the frame's presses read-only.
struct KeyPress
{
    int32_t keyCode = 0;
    int32_t modifiers = 0;
    uint16_t character = 0;
    mutable uint8_t consumed = 0;

    friend bool operator== (const KeyPress&, const KeyPress&) = default;
};
} // namespace Keys

// The key presses of one frame, oldest first. The sprite server fills it from the UI root's
// key ring at the start of a frame and empties it after the top view has seen it, so only the
// top view receives the keys. Its storage is reserved once; a frame never allocates while at
// most `kReserved` presses arrive. [gl]
struct KeyState
{
    static constexpr int kReserved = 100;

    KeyState() { presses.reserve (kReserved); }

    void Add (const Keys::KeyPress& key) { presses.push_back (key); }
    void Clear() noexcept { presses.clear(); }
    int Count() const noexcept { return (int) presses.size(); }
    bool IsEmpty() const noexcept { return presses.empty(); }
    const Keys::KeyPress& operator[] (int index) const noexcept { return presses[(size_t) index]; }
    auto begin() const noexcept { return presses.begin(); }
    auto end() const noexcept { return presses.end(); }

    std::vector<Keys::KeyPress> presses;
};

// The key presses that wait for the GL thread: a single-producer, single-consumer ring of 100
// cells, written on the message thread and drained by the sprite server. One cell always stays
// free, so at most 99 presses wait; a press that finds the ring full is dropped and counted,
// and the writer never moves the reader's position. Nothing allocates.
class KeyRing
{
public:
    static constexpr int kCells = 100;

    KeyRing() = default;
    KeyRing (const KeyRing&) = delete;
    KeyRing& operator= (const KeyRing&) = delete;

    // [message, the one writer] Queues the press; false (and counted) when 99 already wait.
    bool Push (const Keys::KeyPress& key) noexcept;
    // [gl, the one reader] Takes the oldest press; false when none waits.
    bool Pop (Keys::KeyPress& key) noexcept;
    // [any] Presses waiting.
    int GetNumReady() const noexcept;
    // [any] Presses dropped because the ring was full.
    int GetDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    Keys::KeyPress cells[kCells] {};
    // Positions 0..kCells-1: the writer alone moves writeIndex, the reader alone readIndex.
    std::atomic<int> writeIndex { 0 };
    std::atomic<int> readIndex { 0 };
    std::atomic<int> dropped { 0 };
};
