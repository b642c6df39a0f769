#pragma once

// How a script's texture name reads: "file", "file/64" (64 × 64 pixels) or "file/320:200"
// (320 × 200), the same with an http(s) address. Only names inside the script's folder or zip
// and http(s) addresses are loaded.

#include <string>
#include <string_view>

struct TextureName
{
    std::string base;   // the file or address
    int width = 0;      // 0: no size given
    int height = 0;
};

// [any] Splits the name at its last "/": the part after it is the size (W:H, or N for N × N);
// when the size's height reads as 0 the whole name is the file.
TextureName SplitTextureName (std::string_view name);

// [any] Whether the name is an address the texture loader may fetch (http: or https:).
bool IsWebTextureName (std::string_view base);

// [any] Whether a file name stays inside the script's folder or zip: relative, no "..", no
// backslash, colon or NUL.
bool IsConfinedTextureName (std::string_view base);
