/*
 * Appends binary values and settings text to one owned block of memory that grows as needed. A
 * writer first makes room, then stores at the used length and moves it forward; both growth
 * helpers end in ReplaceStore, while Reserve allocates for itself so that it can report failure.
 * The key writers are built from the string and number writers, and the zero bytes these leave
 * behind are what FormatIndented later turns into indentation. Any write may move the store, so a
 * pointer taken from it is good only until the next one.
 */
#include "patch/ByteBuffer.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <new>

namespace byte_buffer_detail
{
constexpr int32_t initialCapacity = 64;

// "%d" in the C locale, into `out` (at least 12 bytes); returns the length.
int formatInt (int value, char* out) noexcept
{
    // Twelve bytes hold the longest case, "-2147483648" with 11 characters. No terminator is
    // written; callers that want one add it.
    auto result = std::to_chars (out, out + 12, value);
    return (int) (result.ptr - out);
}

// "%.2f" in the C locale whatever the global locale; returns the length written into `out`
// (at least 360 bytes: the largest double in fixed notation).
int formatFloat2 (double value, char* out, int size) noexcept
{
    auto result = std::to_chars (out, out + size, value, std::chars_format::fixed, 2);
    // A failed conversion yields length 0, so the caller appends an empty value instead of
    // leftover characters.
    if (result.ec != std::errc())
        return 0;
    return (int) (result.ptr - out);
}

void appendIndent (std::string& text, int level)
{
    if (level > 0)
        text.append ((size_t) level * 3, ' ');
}
} // namespace byte_buffer_detail

ByteBuffer::ByteBuffer()
{
    data = new uint8_t[byte_buffer_detail::initialCapacity];
    capacity = byte_buffer_detail::initialCapacity;
}

ByteBuffer::~ByteBuffer() { delete[] data; }

ByteBuffer::ByteBuffer (const ByteBuffer& other)
{
    data = new uint8_t[(size_t) other.capacity];
    // The whole store is copied, not just the used part, so the copy has the same free room and
    // needs no growth of its own.
    std::memcpy (data, other.data, (size_t) other.capacity);
    used = other.used;
    capacity = other.capacity;
}

ByteBuffer& ByteBuffer::operator= (const ByteBuffer& other)
{
    if (this != &other)
    {
        // The new store is allocated before the old one is freed, so if the allocation throws,
        // this buffer still holds its old contents.
        auto* fresh = new uint8_t[(size_t) other.capacity];
        std::memcpy (fresh, other.data, (size_t) other.capacity);
        delete[] data;
        data = fresh;
        used = other.used;
        capacity = other.capacity;
    }
    return *this;
}

void ByteBuffer::ReplaceStore (int64_t newCapacity) noexcept
{
    auto* fresh = new uint8_t[(size_t) newCapacity];
    // Copies the full old capacity, so newCapacity must not be smaller than it.
    std::memcpy (fresh, data, (size_t) capacity);
    delete[] data;
    data = fresh;
    capacity = (int32_t) newCapacity;
}

void ByteBuffer::EnsureDoubling (int k) noexcept
{
    // Equality also grows the store, which keeps one byte free: with 63 of 64 bytes used, a single
    // byte doubles it to 128. One doubling is enough because the store starts at 64 bytes and k is
    // at most 8.
    if ((int64_t) used + k >= capacity)
        ReplaceStore ((int64_t) capacity * 2);
}

void ByteBuffer::EnsureExact (int n) noexcept
{
    // Since used is below the old capacity, adding n leaves used + n below the new one. With 60 of
    // 64 bytes used, 10 more give a store of 74 and a used length of 70.
    if ((int64_t) used + n >= capacity)
        ReplaceStore ((int64_t) capacity + n);
}

bool ByteBuffer::Reserve (int64_t n) noexcept
{
    if (n < 0 || (int64_t) capacity + n > INT32_MAX)
        return false;
    // The non-throwing allocation turns lack of memory into a false result, and the old store is
    // released only after the new one exists.
    auto* fresh = new (std::nothrow) uint8_t[(size_t) (capacity + n)];
    if (fresh == nullptr)
        return false;
    std::memcpy (fresh, data, (size_t) capacity);
    delete[] data;
    data = fresh;
    capacity = (int32_t) (capacity + n);
    return true;
}

void ByteBuffer::GrowDouble() noexcept { ReplaceStore ((int64_t) capacity * 2); }

int32_t ByteBuffer::DropLast (int32_t n) noexcept
{
    // A negative count drops nothing: subtracting it would overflow or lengthen the used part
    // past the store.
    if (n > 0)
        used = n >= used ? 0 : used - n;
    return used;
}

void ByteBuffer::WriteByte (int value) noexcept
{
    EnsureDoubling (1);
    data[used++] = (uint8_t) (value & 0xff);
}

void ByteBuffer::WriteUInt16BE (int value) noexcept
{
    // Clamping keeps the high bits from being cut off: 70000 is stored as 65535, not as 4464.
    const int v = value < 0 ? 0 : (value > 65535 ? 65535 : value);
    EnsureDoubling (2);
    data[used++] = (uint8_t) (v >> 8);
    data[used++] = (uint8_t) (v & 0xff);
}

void ByteBuffer::WriteInt16 (int value) noexcept
{
    const int v = value < -32000 ? -32000 : (value > 32000 ? 32000 : value);
    const auto bits = (uint16_t) (int16_t) v;
    EnsureDoubling (2);
    data[used++] = (uint8_t) (bits & 0xff);
    data[used++] = (uint8_t) (bits >> 8);
}

void ByteBuffer::WriteFloat (float value) noexcept
{
    uint32_t bits;
    // Copying the bits avoids reading a float through an integer pointer, which the language does
    // not allow.
    std::memcpy (&bits, &value, 4);
    WriteUInt32 (bits);
}

void ByteBuffer::WriteInt32 (int32_t value) noexcept { WriteUInt32 ((uint32_t) value); }

void ByteBuffer::WriteUInt32 (uint32_t value) noexcept
{
    EnsureDoubling (4);
    // Shifting makes the byte order independent of the machine: 0x01020304 is stored as 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i)
        data[used++] = (uint8_t) (value >> (8 * i));
}

void ByteBuffer::WriteU64 (uint64_t value) noexcept
{
    EnsureDoubling (8);
    for (int i = 0; i < 8; ++i)
        data[used++] = (uint8_t) (value >> (8 * i));
}

void ByteBuffer::WriteBytes (const void* bytes, int count) noexcept
{
    if (count <= 0)
        return;
    // This may free the old store, so bytes must not point into this buffer.
    EnsureExact (count);
    std::memcpy (data + used, bytes, (size_t) count);
    used += count;
}

void ByteBuffer::WriteSizedBuffer (const ByteBuffer& other) noexcept
{
    // Copy the length first: `other` may be this buffer, whose store the write may replace.
    const int32_t length = other.used;
    WriteInt32 (length);
    if (length > 0)
    {
        // Growing comes before other.data is read, so a buffer appended to itself is read from its
        // new store. With 3 bytes used, the length brings it to 7 and the copy to 10.
        EnsureExact (length);
        std::memmove (data + used, other.data, (size_t) length);
        used += length;
    }
}

void ByteBuffer::WriteInt32Array (const int32_t* values, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        WriteInt32 (values[i]);
}

void ByteBuffer::AppendChars (const char* text, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        EnsureDoubling (1);
        data[used++] = (uint8_t) text[i];
    }
}

void ByteBuffer::AppendString (const char* text) noexcept
{
    AppendChars (text, (int) std::strlen (text) + 1);
}

void ByteBuffer::AppendText (const char* text) noexcept { AppendChars (text, (int) std::strlen (text)); }

void ByteBuffer::AppendIntText (int value) noexcept
{
    char text[16];
    const int length = byte_buffer_detail::formatInt (value, text);
    text[length] = 0;
    AppendChars (text, length + 1);
}

void ByteBuffer::AppendFloatText (double value, bool lineEnd) noexcept
{
    char text[400];
    const int length = byte_buffer_detail::formatFloat2 (value, text, (int) sizeof (text) - 1);
    text[length] = 0;
    AppendChars (text, length + 1);
    // The count of 2 takes in the literal's own zero byte, so 1.5 with a line end becomes "1.50",
    // zero, newline, zero.
    if (lineEnd)
        AppendChars ("\n", 2);
}

void ByteBuffer::AppendIntPadded (int value, int width) noexcept
{
    char text[16];
    const int length = byte_buffer_detail::formatInt (value, text);
    // Padding goes in front and never cuts: 7 at width 3 gets two spaces, 1234 stays whole.
    if (width >= 2 && width <= 4)
        for (int pad = length; pad < width; ++pad)
            AppendChars (" ", 1);
    AppendChars (text, length);
}

void ByteBuffer::DropKeyTerminator() noexcept
{
    if (used > 0)
        --used;
}

void ByteBuffer::AppendKeyInt (const char* key, int value, bool lineEnd) noexcept
{
    AppendString (key);
    // Removes the key's zero byte so that key and value form one piece; otherwise FormatIndented
    // would put indentation between them.
    DropKeyTerminator();
    AppendIntText (value);
    if (lineEnd)
        AppendChars ("\n", 2);
}

void ByteBuffer::AppendKeyFloat (const char* key, double value, bool lineEnd) noexcept
{
    AppendString (key);
    DropKeyTerminator();
    AppendFloatText (value, lineEnd);
}

void ByteBuffer::AppendKeyString (const char* key, const char* value, bool lineEnd) noexcept
{
    AppendString (key);
    DropKeyTerminator();
    AppendString (value);
    if (lineEnd)
        AppendChars ("\n", 2);
}

std::string ByteBuffer::ToString() const { return std::string (Chars(), (size_t) used); }

std::string ByteBuffer::FormatIndented (int& level) const
{
    std::string result;
    if (used <= 0)
        return result;
    result.reserve ((size_t) used + 64);
    byte_buffer_detail::appendIndent (result, level);

    // A double quote opens a run that the reader takes as one token, up to the next quote;
    // braces inside it are text (a file name may hold "}"), so they neither change the level
    // nor take back indentation.
    bool inQuotes = false;
    for (int32_t i = 0; i < used; ++i)
    {
        const auto c = (char) data[i];
        if (c == 0)
        {
            // The last byte's terminator adds nothing, so the result does not end in stray
            // indentation.
            if (i != used - 1 && level > 0)
                byte_buffer_detail::appendIndent (result, level);
            continue;
        }
        if (c == '"')
            inQuotes = ! inQuotes;
        else if (! inQuotes && c == '{')
            ++level;
        else if (! inQuotes && c == '}')
        {
            --level;
            // The zero byte before a closing brace has already added indentation for the inner
            // level; taking back three spaces puts the brace at the outer level. This counts on
            // the brace being first on its line.
            result.resize (result.size() >= 3 ? result.size() - 3 : result.size());
        }
        result.push_back (c);
    }
    return result;
}

std::string ByteBuffer::ToIndentedString() const
{
    int level = 0;
    return FormatIndented (level);
}
