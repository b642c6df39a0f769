#pragma once

#include "render/Colour.h"

#include <cstddef>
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

// Opcode name as the writer is called ("FillRect"), or nullptr for opcodes that carry no command.
const char* DrawOpcodeName (int opcode);

// Decodes [data, data + length); an empty result means the whole stream was read.
std::string DecodeDrawStream (const std::uint8_t* data, std::size_t length, std::vector<DrawRecord>& records);

// Decodes a list; fails the calling test (ADD_FAILURE) when the stream does not decode.
std::vector<DrawRecord> DecodeList (const DrawList& list);

// Formatted records of a list, one string per command.
std::vector<std::string> FormatList (const DrawList& list, int precision = 6);
} // namespace tonvexa::test
