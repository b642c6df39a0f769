#pragma once

#include <cstddef>

// The fixed set of 38 files carried inside every deliverable (fonts, logo, factory patches,
// sample sets, sampler texts, the external-module read-me). Constant data in the image: no
// copy is made and the pointers stay valid for the life of the process. [any]
struct EmbeddedResource
{
    const char* codeName;  // the file name with every character that is not a letter or digit replaced by '_'
    const char* fileName;
    const unsigned char* begin;
    const unsigned char* end;
};

constexpr int embeddedResourceCount = 38;
extern const EmbeddedResource embeddedResourceTable[embeddedResourceCount];

// The bytes of a code name, or null with size 0 for no name, an empty name or a name not in
// the set. The name's x31 hash selects the entry; the name is then compared, so a name that
// merely shares a hash gets nothing. [any]
const unsigned char* findEmbeddedResource (const char* codeName, int& size);

// The file name of a code name (exact, case matters), or null. [any]
const char* embeddedResourceOriginalName (const char* codeName);

// The x31 hash of a name: each byte as a signed 8-bit number, wrapping 32-bit arithmetic. [any]
int embeddedResourceHash (const char* name);
