/*
 * Looks up embedded files by a linear scan of the constant table, comparing names exactly; the
 * lookup that yields bytes tests the hash first.
 */
#include "patch/EmbeddedResources.h"

#include <cstdint>
#include <cstring>

int embeddedResourceHash (const char* name)
{
    uint32_t hash = 0;  // unsigned arithmetic wraps like the specified signed 32-bit hash
    // Going through signed char makes byte 0xE9 count as -23 on every platform; "Ab" gives 65 * 31
    // + 98 = 2113.
    for (const char* p = name; *p != 0; ++p)
        hash = hash * 31u + (uint32_t) (int32_t) (signed char) *p;
    return (int) hash;
}

const unsigned char* findEmbeddedResource (const char* codeName, int& size)
{
    size = 0;
    if (codeName == nullptr || *codeName == 0)
        return nullptr;
    const int hash = embeddedResourceHash (codeName);
    for (const auto& entry : embeddedResourceTable)
        if (embeddedResourceHash (entry.codeName) == hash && std::strcmp (entry.codeName, codeName) == 0)
        {
            // The end pointer is one past the last byte, so the difference is the length.
            size = (int) (entry.end - entry.begin);
            return entry.begin;
        }
    return nullptr;
}

const char* embeddedResourceOriginalName (const char* codeName)
{
    if (codeName == nullptr)
        return nullptr;
    for (const auto& entry : embeddedResourceTable)
        if (std::strcmp (entry.codeName, codeName) == 0)
            return entry.fileName;
    return nullptr;
}
