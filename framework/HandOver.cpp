#include "framework/HandOver.h"

#include <algorithm>

RetireList::RetireList (const HandOverReader& readerToWatch) : reader (readerToWatch) {}

RetireList::~RetireList()
{
    Clear();
}

void RetireList::Retire (std::shared_ptr<const void> object)
{
    if (object == nullptr)
        return;
    // Read after the caller's exchange (sequenced before this call): see HandOverReader::Enter.
    const std::uint64_t seen = reader.Snapshot();
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& entry : entries)
        if (entry.object == object)
        {
            entry.seen = seen; // counts only grow: the newer section is the one to wait for
            return;
        }
    entries.push_back ({ std::move (object), seen });
}

int RetireList::CollectGarbage()
{
    std::vector<Entry> freed;
    {
        const std::lock_guard<std::mutex> guard (lock);
        for (auto& entry : entries)
            // use_count is a relaxed read; 1 means no other thread holds a reference from which
            // it could make another, so the answer cannot change under us. The final release
            // below synchronises with the other holders' earlier releases (acq_rel counts).
            if (entry.object.use_count() == 1 && reader.HasLeft (entry.seen))
                freed.push_back (std::move (entry));
        std::erase_if (entries, [] (const Entry& entry) { return entry.object == nullptr; });
    }
    // Outside the lock: a destructor may retire objects of its own.
    for (auto& entry : freed)
        entry.object.reset();
    return static_cast<int> (freed.size());
}

bool RetireList::Contains (const void* object) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::any_of (entries.begin(), entries.end(), [object] (const Entry& e) { return e.object.get() == object; });
}

int RetireList::GetCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return static_cast<int> (entries.size());
}

void RetireList::Clear()
{
    std::vector<Entry> freed;
    {
        const std::lock_guard<std::mutex> guard (lock);
        freed.swap (entries);
    }
    for (auto& entry : freed)
        entry.object.reset();
}
