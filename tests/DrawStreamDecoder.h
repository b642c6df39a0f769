#pragma once

#include "render/Colour.h"

#include <bit>
#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <string>
#include <vector>

class DrawList;

// Reads a draw-command stream back into (opcode, arguments) records, accounting for every byte:
// a stream that ends inside a record or holds an opcode that carries no command is an error.
// Shared by the draw-list tests and the rasteriser's tests.
namespace tonvexa::test
{
struct DrawArg
{
    enum class Type
    {
        byte,   // b
        u16,    // u16, high byte first
        i32,    // little-endian
        f32,    // little-endian IEEE
        u64,    // little-endian (the reserved address of opcode 42)
        colour, // r, g, b, a
        text,   // NUL-ended string (NUL not included here)
        bytes   // raw pixel bytes
    };

    Type type = Type::byte;
    double number = 0.0; // byte, u16, i32, f32, u64
    ColourRGBA colour {};
    std::string text;
    std::vector<std::uint8_t> bytes;
};

struct DrawRecord
{
    int opcode = 0;
    std::size_t offset = 0; // of the opcode byte
    std::size_t size = 0;   // opcode byte included
    std::vector<DrawArg> args;

    float F (std::size_t i) const { return static_cast<float> (args.at (i).number); }
    // "Name(a,b,...)": numbers with `precision` significant digits, colours as r,g,b,a in
    // brackets, texts in double quotes, pixel bytes as their count.
    std::string Format (int precision = 6) const;
};

// Builds a stream piece by piece in the format's own terms: bytes, u16 high byte first,
// little-endian int32 and float, NUL-ended strings and r, g, b, a colours.
struct StreamBytes
{
    std::vector<std::uint8_t> v;
    StreamBytes& b (int x)
    {
        v.push_back (static_cast<std::uint8_t> (x));
        return *this;
    }
    StreamBytes& u16 (int x) { return b (x >> 8).b (x & 0xff); }
    StreamBytes& i32 (std::int32_t x)
    {
        for (int k = 0; k < 4; ++k)
            b (static_cast<int> ((static_cast<std::uint32_t> (x) >> (8 * k)) & 0xff));
        return *this;
    }
    StreamBytes& f (float x) { return i32 (std::bit_cast<std::int32_t> (x)); }
    StreamBytes& fs (std::initializer_list<float> xs)
    {
        for (float x : xs)
            f (x);
        return *this;
    }
    StreamBytes& s (const char* text)
    {
        for (const char* c = text; *c != 0; ++c)
            b (static_cast<unsigned char> (*c));
        return b (0);
    }
    StreamBytes& c (int r, int g, int bl, int a) { return b (r).b (g).b (bl).b (a); }
};

// Opcode name as the writer is called ("FillRect"), or nullptr for opcodes that carry no command.
const char* DrawOpcodeName (int opcode);

// Decodes [data, data + length); an empty result means the whole stream was read.
std::string DecodeDrawStream (const std::uint8_t* data, std::size_t length, std::vector<DrawRecord>& records);

// Decodes a list; fails the calling test (ADD_FAILURE) when the stream does not decode.
std::vector<DrawRecord> DecodeList (const DrawList& list);

// Formatted records of a list, one string per command.
std::vector<std::string> FormatList (const DrawList& list, int precision = 6);
} // namespace tonvexa::test
