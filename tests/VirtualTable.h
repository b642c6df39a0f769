#pragma once

// Pinning the order of an interface's virtual operations, which external libraries call by
// position (Itanium C++ ABI: the destructor fills entries 0 and 1).

#include <cstddef>
#include <cstring>

namespace tonvexa::test
{
// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its
// entry in the table; -1 for a non-virtual one.
template <typename F>
long VirtualIndex (F pointer)
{
    static_assert (sizeof (F) == 2 * sizeof (std::ptrdiff_t));
    std::ptrdiff_t raw = 0;
    std::memcpy (&raw, &pointer, sizeof raw);
    return (raw & 1) != 0 ? (long) ((raw - 1) / (std::ptrdiff_t) sizeof (void*)) : -1;
}

// One operation of a declared order.
struct VirtualEntry
{
    const char* name;
    long index;
};
} // namespace tonvexa::test
