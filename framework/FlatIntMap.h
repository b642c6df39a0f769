#pragma once

// A small ordered int → int map in a fixed array: the behaviour of an ordered map for the few
// live entries the note converters keep (note id → note id, note id → MIDI channel), without
// allocating on the audio or tracker thread. Capacity is well above the most entries a frame
// can need (16 voices), so a full map means stale entries the owner prunes.

#include <algorithm>
#include <cstdint>

template <int Capacity>
class FlatIntMap
{
public:
    struct Entry
    {
        std::int32_t key;
        std::int32_t value;
    };

    // [any] Pointer to the value of key, or null.
    const std::int32_t* Find (std::int32_t key) const noexcept
    {
        const Entry* e = lowerBound (key);
        return (e != entries + count && e->key == key) ? &e->value : nullptr;
    }

    bool Contains (std::int32_t key) const noexcept { return Find (key) != nullptr; }

    // [any] Inserts or overwrites; false (map unchanged) when a new key finds the map full.
    bool Set (std::int32_t key, std::int32_t value) noexcept
    {
        Entry* e = lowerBound (key);
        if (e != entries + count && e->key == key)
        {
            e->value = value;
            return true;
        }
        if (count >= Capacity)
            return false;
        std::move_backward (e, entries + count, entries + count + 1);
        *e = Entry { key, value };
        ++count;
        return true;
    }

    // [any] Removes key if present.
    void Erase (std::int32_t key) noexcept
    {
        Entry* e = lowerBound (key);
        if (e != entries + count && e->key == key)
        {
            std::move (e + 1, entries + count, e);
            --count;
        }
    }

    // [any] Keeps only the entries for which keep(entry) is true, in order.
    template <typename Predicate>
    void RetainIf (Predicate keep) noexcept
    {
        int n = 0;
        for (int i = 0; i < count; ++i)
            if (keep (entries[i]))
                entries[n++] = entries[i];
        count = n;
    }

    void Clear() noexcept { count = 0; }
    int Size() const noexcept { return count; }
    bool Full() const noexcept { return count >= Capacity; }
    const Entry* begin() const noexcept { return entries; }
    const Entry* end() const noexcept { return entries + count; }

private:
    Entry* lowerBound (std::int32_t key) noexcept
    {
        return std::lower_bound (entries, entries + count, key, [] (const Entry& e, std::int32_t k) { return e.key < k; });
    }
    const Entry* lowerBound (std::int32_t key) const noexcept
    {
        return const_cast<FlatIntMap*> (this)->lowerBound (key);
    }

    Entry entries[Capacity] {};
    int count = 0;
};
