#pragma once

// The one way big objects cross to a real-time reader (the audio thread): built elsewhere,
// published by one atomic pointer exchange, read with one atomic load, and freed elsewhere
// once the reader can no longer hold them.
//
// - HandOverReader: the reading thread's section counter. The reader opens a section
//   (HandOverReader::Section) around everything it does with handed-over objects, normally
//   once per block; the count is odd while a section is open. Sections nest for free. One
//   thread reads through a reader at a time (the engine's is the audio thread's); another
//   real-time thread that reads hand-overs gets a reader and retire list of its own.
// - RetireList: objects taken out of a hand-over wait here until the reader has left the
//   section it was in when they were retired; CollectGarbage, on the message thread, then
//   frees those that nobody else shares any more, so their destructors run there.
// - HandOver<T>: the published object. The reader calls Read inside a section (wait-free: one
//   load); every other thread takes a shared reference with Share, and writers replace the
//   object with Publish (which retires the replaced one) or Exchange.
//
// The reader never waits, allocates or frees: it stores its count when a section opens and
// closes and loads pointers in between. Writers, Share and the sweep serialise on small locks
// that the reader never touches.
//
// Why the count works: a writer first publishes the new pointer, then reads the count. If the
// count is even, the reader was outside a section, and its next section will load the new
// pointer, so the replaced object is unreachable at once. If it is odd, the reader may hold the
// object until that section ends, which the count's next change shows. The memory orders that
// make this hold are documented at each operation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class HandOverReader
{
public:
    HandOverReader() = default;
    HandOverReader (const HandOverReader&) = delete;
    HandOverReader& operator= (const HandOverReader&) = delete;

    // [reader] Opens a section; a nested Enter only counts the depth.
    void Enter() noexcept
    {
        if (depth++ != 0)
            return;
        // seq_cst: the store must not be reordered after the hand-over loads of the section.
        // This store, those loads (HandOver::Read), the writer's pointer exchange and the
        // retire list's load of the count (RetireList::Retire) are all seq_cst, so they sit in
        // one total order: either the retire list sees this odd count, or the section's loads
        // see the new pointer. With release and acquire alone both could miss the other's
        // store (each side stores, then loads what the other stored).
        count.store (count.load (std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    }

    // [reader] Closes the section opened by the matching Enter.
    void Leave() noexcept
    {
        if (--depth != 0)
            return;
        // Release: everything the section did with handed-over objects happens before the
        // sweep that reads this even count (acquire) and frees them. The reader is the only
        // writer of the count, so its own relaxed load is exact.
        count.store (count.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // [reader] Whether a section is open (for checks on the reader's own thread).
    bool IsReading() const noexcept { return depth > 0; }

    // [any] The count as a retirement must record it; seq_cst, see Enter.
    std::uint64_t Snapshot() const noexcept { return count.load (std::memory_order_seq_cst); }

    // [any] Whether the reader can no longer hold an object retired when the count was
    // `snapshot`: it was outside a section then, or it has left that section since.
    bool HasLeft (std::uint64_t snapshot) const noexcept
    {
        if ((snapshot & 1u) == 0)
            return true;
        // Acquire: pairs with the reader's release in Leave (or seq_cst in a later Enter), so
        // the section's last use of the object happens before the caller frees it.
        return count.load (std::memory_order_acquire) != snapshot;
    }

    // RAII section: Enter in the constructor, Leave in the destructor. [reader]
    class Section
    {
    public:
        explicit Section (HandOverReader& readerToUse) noexcept : reader (readerToUse) { reader.Enter(); }
        ~Section() { reader.Leave(); }
        Section (const Section&) = delete;
        Section& operator= (const Section&) = delete;

    private:
        HandOverReader& reader;
    };

private:
    // Odd while a section is open; only the reader writes it, and it never wraps in practice
    // (2^64 sections).
    std::atomic<std::uint64_t> count { 0 };
    int depth = 0; // reader thread only
};

class RetireList
{
public:
    // [message] Watches `reader`, which must outlive the list's last HasLeft query (the
    // destructor and Clear query nothing).
    explicit RetireList (const HandOverReader& reader);
    // [stopped] Frees whatever is left.
    ~RetireList();
    RetireList (const RetireList&) = delete;
    RetireList& operator= (const RetireList&) = delete;

    // [any thread but the reader] Keeps `object` (ignored when empty) until the reader has
    // left the section it may be in now. Call it after the object was taken out of its
    // hand-over, so that the recorded count is read after the new pointer was published. An
    // object retired again (it was published anew meanwhile) waits for the newer section.
    void Retire (std::shared_ptr<const void> object);

    // [message] Frees every retired object that the reader can no longer hold and that only
    // this list still references (the others stay until their other holders let go, so the
    // destructors run here, never on a thread that happened to drop the last copy). Answers
    // how many were freed. Destructors run without the list's lock, in retirement order.
    int CollectGarbage();

    // [any] Whether `object` was retired and is still waiting here.
    bool Contains (const void* object) const;
    // [any] Objects waiting.
    int GetCount() const;

    // [stopped] Frees every object now, whatever the reader's count (the reader must not be
    // reading this list's objects any more).
    void Clear();

private:
    struct Entry
    {
        std::shared_ptr<const void> object;
        std::uint64_t seen = 0; // the reader's count when the object was retired
    };

    const HandOverReader& reader;
    mutable std::mutex lock;
    std::vector<Entry> entries; // under lock
};

template <typename T>
class HandOver
{
public:
    HandOver() = default;
    // [any, before other threads see the hand-over] Starts with `first`.
    explicit HandOver (std::shared_ptr<T> first) : owner (std::move (first)), current (owner.get()) {}
    // [stopped] Drops the current object.
    ~HandOver() = default;
    HandOver (const HandOver&) = delete;
    HandOver& operator= (const HandOver&) = delete;

    // [reader, inside a section] The current object without a reference, or null. It stays
    // valid until the section ends, provided every object replaced in this hand-over goes to
    // a RetireList watching this reader. Wait-free: one load.
    T* Read() const noexcept
    {
        // seq_cst (a plain load on x86): acquire, so the object as the writer built it is
        // visible; seq_cst, so the load stays after the section's opening store (see
        // HandOverReader::Enter).
        return current.load (std::memory_order_seq_cst);
    }

    // [the one thread that publishes, when only one does] The object it published last,
    // without a reference; valid until it publishes again.
    T* GetOwnPublication() const noexcept
    {
        // Relaxed: the publishing thread reads its own last store.
        return current.load (std::memory_order_relaxed);
    }

    // [any thread but a real-time reader] A shared reference to the current object (empty
    // when there is none). Takes the writers' lock for the copy.
    std::shared_ptr<T> Share() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return owner;
    }

    // [any] Whether an object is published; the object itself is not touched.
    bool HasObject() const noexcept
    {
        // Relaxed: only the pointer's null-ness is read, nothing through it.
        return current.load (std::memory_order_relaxed) != nullptr;
    }

    // [any thread but the reader] Publishes `next` (may be empty) and answers the replaced
    // object; publishing the current object again replaces nothing and answers empty. The
    // caller must hand the answer to a RetireList watching the reader (or may drop it at once
    // where no thread reads this hand-over with Read).
    [[nodiscard]] std::shared_ptr<T> Exchange (std::shared_ptr<T> next)
    {
        const std::lock_guard<std::mutex> guard (lock);
        T* const published = next.get();
        if (published == owner.get())
            return {};
        owner.swap (next);
        // seq_cst: release, so a reader that loads the pointer sees the object as built; and a
        // place in the total order before the retire list's load of the reader's count (see
        // HandOverReader::Enter). The lock orders writers among themselves.
        current.exchange (published, std::memory_order_seq_cst);
        return next;
    }

    // [any thread but the reader] Publishes `next` and retires the replaced object.
    void Publish (std::shared_ptr<T> next, RetireList& retired) { retired.Retire (Exchange (std::move (next))); }

private:
    mutable std::mutex lock;    // writers and Share
    std::shared_ptr<T> owner;   // under lock: the reference that keeps the current object
    std::atomic<T*> current { nullptr };
};
