#pragma once

#include <cstdint>
#include <string>

// The growable byte store behind settings text, archives, packets and binary streams.
//
// Three public fields, in this order, so that writers elsewhere (draw lists) can grow a store
// by the same rules: `data` (owned), `used` (bytes written) and `capacity` (size of the store).
// Invariant after every write: 0 <= used < capacity, so at least one byte stays free.
//
// Growth: the fixed-size writers and the byte-by-byte text writers double the store when the
// new length would reach the capacity; the raw writers (WriteBytes, the body of
// WriteSizedBuffer) grow it by exactly the bytes to be written. Clear keeps the store, so a
// buffer cleared and refilled per packet stops allocating once it has its working size.
//
// Settings text: each line is the key (ending with its separator, such as "rows : "), the
// value and a zero byte, then with a line end "\n" and another zero byte. FormatIndented
// replaces each zero byte by the current indentation.
//
// Threads: a buffer belongs to one thread at a time; no lock. [any]
class ByteBuffer
{
public:
    uint8_t* data = nullptr;
    int32_t used = 0;
    int32_t capacity = 0;

    // A store of 64 bytes, nothing used.
    ByteBuffer();
    ~ByteBuffer();
    // Copies take a store of the source's capacity holding the whole source store.
    ByteBuffer (const ByteBuffer& other);
    ByteBuffer& operator= (const ByteBuffer& other);

    // Binary writers; each appends at the used length and advances it. [any]
    void WriteByte (int value) noexcept;
    void WriteUInt16BE (int value) noexcept;   // clamped to 0..65535, high byte first
    void WriteInt16 (int value) noexcept;      // clamped to -32000..32000, low byte first
    void WriteFloat (float value) noexcept;    // IEEE bits, little-endian
    void WriteInt32 (int32_t value) noexcept;  // little-endian
    void WriteUInt32 (uint32_t value) noexcept;
    void WriteU64 (uint64_t value) noexcept;
    void WriteBytes (const void* bytes, int count) noexcept;   // nothing for count <= 0
    void WriteSizedBuffer (const ByteBuffer& other) noexcept;  // 4-byte length, then the bytes
    void WriteInt32Array (const int32_t* values, int count) noexcept;

    // Text writers. Numbers come out in the C-locale form whatever the global locale. [any]
    void AppendString (const char* text) noexcept;  // text and its zero byte
    void AppendText (const char* text) noexcept;    // text without a zero byte
    void AppendIntText (int value) noexcept;        // "%d" and a zero byte
    void AppendFloatText (double value, bool lineEnd) noexcept;  // "%.2f", zero byte[, "\n", zero]
    void AppendIntPadded (int value, int width) noexcept;        // "%2d"/"%3d"/"%4d", else "%d"
    void AppendKeyInt (const char* key, int value, bool lineEnd) noexcept;
    void AppendKeyFloat (const char* key, double value, bool lineEnd) noexcept;
    void AppendKeyString (const char* key, const char* value, bool lineEnd) noexcept;
    void AppendKeyString (const char* key, const std::string& value, bool lineEnd) noexcept
    {
        AppendKeyString (key, value.c_str(), lineEnd);
    }

    // Used length back to 0; the store stays. [any]
    void Clear() noexcept { used = 0; }
    // Replaces the store by one n bytes larger holding a copy of the old one. False (and the
    // buffer unchanged) when the store cannot be allocated or would reach 2^31 bytes. [any]
    bool Reserve (int64_t n) noexcept;
    // Doubles the store, keeping its contents. [any]
    void GrowDouble() noexcept;
    // Shortens the used length by n, never below 0; a count of 0 or less drops nothing.
    // Returns the new length. [any]
    int32_t DropLast (int32_t n) noexcept;
    // True when used + n < capacity. [any]
    bool HasRoom (int32_t n) const noexcept { return (int64_t) used + n < capacity; }

    // The used bytes as a string. [any]
    std::string ToString() const;
    // Settings text turned into indented text, three spaces per level, starting at `level`;
    // the level reached is handed back. Braces inside double quotes are copied as plain bytes. [any]
    std::string FormatIndented (int& level) const;
    // FormatIndented from level 0. [any]
    std::string ToIndentedString() const;

    // The used bytes as characters. [any]
    const char* Chars() const noexcept { return reinterpret_cast<const char*> (data); }

private:
    // Doubles the store when used + k would reach the capacity (k <= 8).
    void EnsureDoubling (int k) noexcept;
    // Grows by exactly n when used + n would reach the capacity.
    void EnsureExact (int n) noexcept;
    void AppendChars (const char* text, int count) noexcept;
    void DropKeyTerminator() noexcept;
    void ReplaceStore (int64_t newCapacity) noexcept;
};
