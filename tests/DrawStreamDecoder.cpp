/*
 * Turns a draw-command stream back into records and prints them as text. DecodeDrawStream looks
 * each opcode up in the layouts table, lets a Reader take the arguments by the layout's type
 * letters or through ReadVariable, and starts the next record where the Reader stopped. The stream
 * holds no record lengths, so the table must match the writers byte for byte; one wrong letter can
 * shift all that follows. DecodeList and FormatList do this for a DrawList and report errors to
 * the running test.
 */
#include "tests/DrawStreamDecoder.h"

#include "render/DrawList.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>

namespace draw_stream_decoder_detail
{
using tonvexa::test::DrawArg;
using tonvexa::test::DrawRecord;

// Argument layouts: b byte, u u16be, i int32, f float, p u64, c colour, s string.
// Variable parts (gradient stops, dot values, polygon points, pixel rows) are read by code.
struct Layout
{
    int opcode;
    const char* name;
    // One letter for each argument, in stream order. An empty string sends the record to
    // ReadVariable.
    const char* fixed;
};

// A new command needs an entry here or its opcode is rejected, and a case in ReadVariable if a
// count decides its length. Opcodes must be unique, as the search takes the first match.
constexpr Layout layouts[] = {
    { 1, "CellHeader", "uuuu" },   { 5, "SetColour", "c" },        { 6, "SetGradient", "" },
    { 11, "FillRect", "fffff" },   { 12, "Pixel", "uu" },          { 13, "Line", "fffff" },
    { 14, "Ellipse", "fffff" },    { 15, "Text", "ffffbbs" },      { 16, "FrameRect", "ffffff" },
    { 17, "SvgPath", "ffffs" },    { 18, "DotCurve", "" },         { 19, "PieSegment", "fffffff" },
    { 20, "TextLeft", "ffffbbs" }, { 22, "Glow", "fffffi" },       { 29, "TextWithFont", "ffffbss" },
    { 30, "Polygon", "" },         { 31, "FilterCurve", "ff" },    { 32, "ValueArc", "fffff" },
    { 42, "HeatMap", "iip" },      { 43, "PixelImage", "" },       { 70, "Rotate", "fff" },
    { 76, "ColourWheel", "fff" },  { 77, "KeyPattern", "iiff" },   { 80, "Restore", "" },
    { 116, "BevelFrame", "fffffffff" }, { 117, "Grooves", "ffffff" }, { 118, "Dome", "fffffff" },
    { 119, "ShadedPointer", "fffffff" }, { 120, "Pointer", "fffff" }, { 121, "PointerAlt", "fffff" },
    { 122, "LevelRing", "ffffb" }, { 123, "LevelRect", "fffff" },  { 124, "LevelDisc", "fffff" },
    { 125, "LevelBulge", "fffff" }, { 126, "LevelPanel", "fffff" },
};

const Layout* FindLayout (int opcode)
{
    for (const auto& layout : layouts)
        if (layout.opcode == opcode)
            return &layout;
    return nullptr;
}

// A cursor over bytes it does not own, which must outlive it. A failed read returns before pos or
// the argument changes.
class Reader
{
public:
    Reader (const std::uint8_t* d, std::size_t n, std::size_t p) : data (d), length (n), pos (p) {}

    bool Has (std::size_t n) const { return pos + n <= length; }
    std::size_t Position() const { return pos; }

    // Numbers of different types share one double, which holds any byte, u16, int32 or float
    // exactly.
    bool Read (char type, DrawArg& arg)
    {
        switch (type)
        {
            case 'b':
                if (! Has (1))
                    return false;
                arg.type = DrawArg::Type::byte;
                arg.number = data[pos++];
                return true;
            case 'u':
                if (! Has (2))
                    return false;
                arg.type = DrawArg::Type::u16;
                // High byte first, unlike the other numbers: 01 2c is 1 * 256 + 44 = 300.
                arg.number = data[pos] * 256 + data[pos + 1];
                pos += 2;
                return true;
            case 'i':
            {
                if (! Has (4))
                    return false;
                arg.type = DrawArg::Type::i32;
                // The cast brings back the sign: f9 ff ff ff is 4294967289 unsigned and -7 as an
                // int32.
                arg.number = static_cast<std::int32_t> (Little (4));
                return true;
            }
            case 'f':
            {
                if (! Has (4))
                    return false;
                arg.type = DrawArg::Type::f32;
                // std::bit_cast needs types of equal size, so the 64-bit result is narrowed first.
                // 00 00 80 3f becomes 3f800000, or 1.0f.
                arg.number = std::bit_cast<float> (static_cast<std::uint32_t> (Little (4)));
                return true;
            }
            case 'p':
                if (! Has (8))
                    return false;
                arg.type = DrawArg::Type::u64;
                arg.number = static_cast<double> (Little (8));
                return true;
            case 'c':
                if (! Has (4))
                    return false;
                arg.type = DrawArg::Type::colour;
                arg.colour = { data[pos], data[pos + 1], data[pos + 2], data[pos + 3] };
                pos += 4;
                return true;
            case 's':
            {
                // Searches only the bytes that are left, so a text without a NUL is an error and
                // not a read past the stream.
                const void* nul = pos < length ? std::memchr (data + pos, 0, length - pos) : nullptr;
                if (nul == nullptr)
                    return false;
                const auto n = static_cast<std::size_t> (static_cast<const std::uint8_t*> (nul) - (data + pos));
                arg.type = DrawArg::Type::text;
                arg.text.assign (reinterpret_cast<const char*> (data + pos), n);
                // Steps over the NUL as well, so an empty text still takes one byte.
                pos += n + 1;
                return true;
            }
            default: return false;
        }
    }

    bool ReadBytes (std::size_t n, DrawArg& arg)
    {
        if (! Has (n))
            return false;
        arg.type = DrawArg::Type::bytes;
        arg.bytes.assign (data + pos, data + pos + n);
        pos += n;
        return true;
    }

private:
    // Does not check the length itself: callers must ask Has (n) first. It moves pos past the
    // bytes it reads.
    std::uint64_t Little (int n)
    {
        std::uint64_t v = 0;
        // Each byte is widened before the shift, because int is too narrow for the shifts up to 56
        // that an eight-byte value needs.
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t> (data[pos + static_cast<std::size_t> (i)]) << (8 * i);
        pos += static_cast<std::size_t> (n);
        return v;
    }

    const std::uint8_t* data;
    std::size_t length;
    // Counted from the start of the stream, not of the record, so the decoder can carry on from
    // Position().
    std::size_t pos;
};

bool ReadInto (Reader& reader, char type, DrawRecord& record)
{
    DrawArg arg;
    if (! reader.Read (type, arg))
        return false;
    record.args.push_back (std::move (arg));
    return true;
}

// Adds arguments in letter order, which lets ReadVariable find a count by its index.
bool ReadFixed (Reader& reader, const char* types, DrawRecord& record)
{
    for (const char* t = types; *t != 0; ++t)
        if (! ReadInto (reader, *t, record))
            return false;
    return true;
}

// The variable-length commands.
bool ReadVariable (Reader& reader, DrawRecord& record)
{
    switch (record.opcode)
    {
        case 6:
        {
            if (! ReadFixed (reader, "bffffb", record))
                return false;
            // A position byte and a colour follow for each stop, so two stops give 6 + 4 = 10
            // arguments.
            const auto count = static_cast<int> (record.args[0].number);
            for (int i = 0; i < count; ++i)
                if (! ReadFixed (reader, "bc", record))
                    return false;
            return true;
        }
        case 18:
        {
            if (! ReadFixed (reader, "fffffi", record))
                return false;
            const auto n = static_cast<std::int64_t> (record.args[5].number);
            // Without this check a negative count would skip the loop and pass as an empty curve.
            if (n < 0)
                return false;
            // A count larger than the stream can hold ends at the first missing float.
            for (std::int64_t i = 0; i < n; ++i)
                if (! ReadInto (reader, 'f', record))
                    return false;
            return true;
        }
        case 30:
        {
            if (! ReadFixed (reader, "uf", record))
                return false;
            // Read from a u16, so it can't be negative and needs no check.
            const auto n = static_cast<int> (record.args[0].number);
            for (int i = 0; i < n; ++i)
                if (! ReadFixed (reader, "ff", record))
                    return false;
            return true;
        }
        case 43:
        {
            if (! ReadFixed (reader, "ii", record))
                return false;
            const auto cols = static_cast<std::int64_t> (record.args[0].number);
            const auto rows = static_cast<std::int64_t> (record.args[1].number);
            if (cols < 0 || rows < 0)
                return false;
            // The pixels become one argument of raw bytes: 2 by 2 gives 16.
            DrawArg pixels;
            if (! reader.ReadBytes (static_cast<std::size_t> (cols * rows * 4), pixels))
                return false;
            record.args.push_back (std::move (pixels));
            return true;
        }
        // Restore ends up here, as its opcode is the whole record.
        default: return true;
    }
}

// Precision counts significant digits, not decimals: 0.1f gives 0.1 with 6 and 0.100000001 with 9.
std::string Number (double v, int precision)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.*g", precision, v);
    return text;
}
} // namespace draw_stream_decoder_detail

namespace tonvexa::test
{
const char* DrawOpcodeName (int opcode)
{
    const auto* layout = draw_stream_decoder_detail::FindLayout (opcode);
    return layout != nullptr ? layout->name : nullptr;
}

std::string DecodeDrawStream (const std::uint8_t* data, std::size_t length, std::vector<DrawRecord>& records)
{
    using namespace draw_stream_decoder_detail;
    records.clear();
    std::size_t pos = 0;
    while (pos < length)
    {
        DrawRecord record;
        record.opcode = data[pos];
        record.offset = pos;
        const auto* layout = FindLayout (record.opcode);
        if (layout == nullptr)
            return "opcode " + std::to_string (record.opcode) + " carries no command (offset "
                   + std::to_string (pos) + ")";
        Reader reader (data, length, pos + 1);
        const bool complete = *layout->fixed != 0 ? ReadFixed (reader, layout->fixed, record)
                                                  : ReadVariable (reader, record);
        // A negative count gives this message too. Records read before the bad one stay in the
        // vector.
        if (! complete)
            return std::string (layout->name) + " at offset " + std::to_string (pos) + " runs past the end";
        record.size = reader.Position() - pos;
        // The opcode byte at least has been passed, so pos grows in every round and the loop ends.
        pos = reader.Position();
        records.push_back (std::move (record));
    }
    return {};
}

std::string DrawRecord::Format (int precision) const
{
    const char* name = DrawOpcodeName (opcode);
    // Decoded records have a known opcode; the question mark is for a record filled in some other
    // way.
    std::string out = name != nullptr ? name : "?";
    out += '(';
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (i > 0)
            out += ',';
        const auto& a = args[i];
        switch (a.type)
        {
            case DrawArg::Type::colour:
                out += '[' + std::to_string (a.colour.r) + ',' + std::to_string (a.colour.g) + ','
                       + std::to_string (a.colour.b) + ',' + std::to_string (a.colour.a) + ']';
                break;
            case DrawArg::Type::text: out += '"' + a.text + '"'; break;
            case DrawArg::Type::bytes: out += std::to_string (a.bytes.size()) + " bytes"; break;
            default: out += draw_stream_decoder_detail::Number (a.number, precision); break;
        }
    }
    return out + ')';
}

std::vector<DrawRecord> DecodeList (const DrawList& list)
{
    std::vector<DrawRecord> records;
    const auto error = DecodeDrawStream (list.Data(), static_cast<std::size_t> (list.Length()), records);
    // ADD_FAILURE does not stop the test, so the caller still gets the records before the error
    // and should check their count before indexing.
    if (! error.empty())
        ADD_FAILURE() << "draw stream does not decode: " << error;
    return records;
}

std::vector<std::string> FormatList (const DrawList& list, int precision)
{
    std::vector<std::string> lines;
    for (const auto& record : DecodeList (list))
        lines.push_back (record.Format (precision));
    return lines;
}
} // namespace tonvexa::test
