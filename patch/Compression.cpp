#include "patch/Compression.h"

#include "patch/ByteBuffer.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace compression_detail
{
constexpr uint16_t probInit = 1024;
constexpr int numStates = 12;
constexpr int numPosStates = 4;  // pb = 2
constexpr int literalCoderSize = 0x300;
constexpr int numLiteralContexts = 8;  // lc = 3, lp = 0
constexpr int numLenStates = 4;
constexpr int endPosModelIndex = 14;
constexpr int numFullDistances = 128;
constexpr int numAlignBits = 4;
constexpr uint32_t topValue = 1u << 24;

struct LengthCoder
{
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[numPosStates][8];
    uint16_t mid[numPosStates][8];
    uint16_t high[256];
};

// The state of one decode: input, output (the whole output is the dictionary), range decoder
// and the LZMA model for lc=3, lp=0, pb=2. Lives on the caller's stack: no allocation.
struct XzDecoder
{
    // Input
    const uint8_t* in = nullptr;
    uint32_t inSize = 0;
    uint32_t limit = 0;  // the whole input, or the end of the LZMA chunk being decoded
    uint32_t pos = 0;
    // Output (null in the sizing pass)
    uint8_t* out = nullptr;
    uint32_t capacity = 0;
    uint32_t produced = 0;
    uint32_t chunkStart = 0;
    uint32_t chunkEnd = 0;
    // Range decoder
    uint32_t range = 0;
    uint32_t code = 0;
    uint32_t packedStart = 0;
    uint32_t packedEnd = 0;
    // LZMA state
    uint32_t state = 0;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    uint32_t length = 0;
    // Probabilities: only uint16_t arrays, so the whole model resets in one fill.
    struct Model
    {
        uint16_t isMatch[numStates][numPosStates];
        uint16_t isRep[numStates];
        uint16_t isRepG0[numStates];
        uint16_t isRepG1[numStates];
        uint16_t isRepG2[numStates];
        uint16_t isRep0Long[numStates][numPosStates];
        uint16_t literal[numLiteralContexts][literalCoderSize];
        uint16_t distSlot[numLenStates][64];
        uint16_t specialDist[numFullDistances - endPosModelIndex];
        uint16_t align[1 << numAlignBits];
        LengthCoder matchLen;
        LengthCoder repLen;
    } m;

    void ResetState() noexcept
    {
        state = 0;
        rep0 = rep1 = rep2 = rep3 = 0;
        length = 0;
        // Every probability field is a uint16_t array laid out from isMatch to repLen.
        static_assert (sizeof (Model) % sizeof (uint16_t) == 0);
        std::fill_n (reinterpret_cast<uint16_t*> (&m), sizeof (Model) / sizeof (uint16_t), probInit);
    }

    // Next input byte of the current chunk; a byte beyond it reads as 0 and is not consumed.
    uint32_t NextByte() noexcept { return pos < limit ? in[pos++] : 0u; }

    void Normalise() noexcept
    {
        if (range < topValue)
        {
            range <<= 8;
            code = (code << 8) | NextByte();
        }
    }

    uint32_t Bit (uint16_t& p) noexcept
    {
        Normalise();
        const uint32_t bound = (range >> 11) * p;
        if (code < bound)
        {
            range = bound;
            p = (uint16_t) (p + ((2048 - p) >> 5));
            return 0;
        }
        code -= bound;
        range -= bound;
        p = (uint16_t) (p - (p >> 5));
        return 1;
    }

    uint32_t DirectBit() noexcept
    {
        Normalise();
        range >>= 1;
        if (code >= range)
        {
            code -= range;
            return 1;
        }
        return 0;
    }

    uint32_t Tree (uint16_t* probs, int bits) noexcept
    {
        uint32_t m = 1;
        for (int i = 0; i < bits; ++i)
            m = (m << 1) | Bit (probs[m]);
        return m - (1u << bits);
    }

    uint32_t ReverseTree (uint16_t* probs, int bits) noexcept
    {
        uint32_t m = 1, symbol = 0;
        for (int i = 0; i < bits; ++i)
        {
            const uint32_t b = Bit (probs[m]);
            m = (m << 1) | b;
            symbol |= b << i;
        }
        return symbol;
    }

    uint32_t Length (LengthCoder& coder, uint32_t posState) noexcept
    {
        if (Bit (coder.choice) == 0)
            return 2 + Tree (coder.low[posState], 3);
        if (Bit (coder.choice2) == 0)
            return 10 + Tree (coder.mid[posState], 3);
        return 18 + Tree (coder.high, 8);
    }

    bool CopyMatch (uint32_t len) noexcept
    {
        const uint64_t distance = (uint64_t) rep0 + 1;
        if (distance > produced || (uint64_t) produced + len > chunkEnd)
            return false;
        for (uint32_t i = 0; i < len; ++i)
        {
            out[produced] = out[produced - distance];
            ++produced;
        }
        return true;
    }

    bool DecodeLiteral() noexcept
    {
        const uint32_t previous = produced > 0 ? out[produced - 1] : 0u;
        uint16_t* probs = m.literal[previous >> 5];
        uint32_t symbol = 1;
        if (state < 7)
        {
            while (symbol < 0x100)
                symbol = (symbol << 1) | Bit (probs[symbol]);
        }
        else
        {
            uint32_t matchByte = (uint64_t) rep0 + 1 <= produced ? out[produced - rep0 - 1] : 0u;
            uint32_t offset = 0x100;
            while (symbol < 0x100)
            {
                matchByte <<= 1;
                const uint32_t matchBit = matchByte & offset;
                const uint32_t b = Bit (probs[offset + matchBit + symbol]);
                symbol = (symbol << 1) | b;
                offset &= b ? matchBit : ~matchBit;
            }
        }
        out[produced++] = (uint8_t) symbol;
        state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
        return true;
    }

    uint32_t DecodeDistance (uint32_t len) noexcept
    {
        const uint32_t lenState = len - 2 < (uint32_t) numLenStates - 1 ? len - 2 : (uint32_t) numLenStates - 1;
        const uint32_t slot = Tree (m.distSlot[lenState], 6);
        if (slot < 4)
            return slot;
        const int directBits = (int) (slot >> 1) - 1;
        uint32_t distance = (2 | (slot & 1)) << directBits;
        if (slot < (uint32_t) endPosModelIndex)
            return distance + ReverseTree (m.specialDist + distance - slot - 1, directBits);
        uint32_t direct = 0;
        for (int i = 0; i < directBits - numAlignBits; ++i)
            direct = (direct << 1) | DirectBit();
        return distance + (direct << numAlignBits) + ReverseTree (m.align, numAlignBits);
    }

    // Symbols until the output reaches the chunk's end.
    bool DecodeLzmaSymbols() noexcept
    {
        while (produced < chunkEnd)
        {
            const uint32_t posState = produced & (numPosStates - 1);
            if (Bit (m.isMatch[state][posState]) == 0)
            {
                DecodeLiteral();
                continue;
            }
            uint32_t len;
            if (Bit (m.isRep[state]) == 0)
            {
                len = Length (m.matchLen, posState);
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                rep0 = DecodeDistance (len);
                state = state < 7 ? 7 : 10;
            }
            else
            {
                if (Bit (m.isRepG0[state]) == 0)
                {
                    if (Bit (m.isRep0Long[state][posState]) == 0)
                    {
                        state = state < 7 ? 9 : 11;
                        if (! CopyMatch (1))
                            return false;
                        continue;
                    }
                }
                else
                {
                    uint32_t distance;
                    if (Bit (m.isRepG1[state]) == 0)
                        distance = rep1;
                    else
                    {
                        if (Bit (m.isRepG2[state]) == 0)
                            distance = rep2;
                        else
                        {
                            distance = rep3;
                            rep3 = rep2;
                        }
                        rep2 = rep1;
                    }
                    rep1 = rep0;
                    rep0 = distance;
                }
                len = Length (m.repLen, posState);
                state = state < 7 ? 8 : 11;
            }
            length = len;
            if (! CopyMatch (len))
                return false;
        }
        return true;
    }

    bool DecodeLzmaChunk (uint32_t packedSize) noexcept
    {
        packedStart = pos;
        packedEnd = pos + packedSize;
        limit = packedEnd;
        range = 0xFFFFFFFFu;
        code = 0;
        for (int i = 0; i < 5; ++i)
            code = (code << 8) | NextByte();
        const bool decoded = DecodeLzmaSymbols();
        Normalise();
        const bool ok = decoded && code == 0 && packedSize >= 5 && pos == packedEnd && produced == chunkEnd;
        limit = inSize;
        return ok;
    }

    // Runs the stream; `sizing` only adds up the chunks' unpacked sizes into `total`.
    bool Run (bool sizing, uint64_t& total) noexcept
    {
        total = 0;
        if (inSize < 12)
            return false;
        if (inSize < 24 || in[12] == 0)
            return true;
        // Stream header (12 bytes) and block header ((byte 12 + 1) * 4 bytes, which grows beyond
        // 12 bytes when the writer records sizes), neither checked.
        const uint32_t dataStart = 12u + ((uint32_t) in[12] + 1u) * 4u;
        if (dataStart > inSize)
            return false;
        pos = dataStart;
        limit = inSize;
        ResetState();

        for (;;)
        {
            if (pos >= inSize)
                return false;
            const uint32_t control = in[pos++];
            if (control == 0)
                break;
            uint32_t unpacked, packed = 0;
            if (control >= 0x80)
            {
                if (inSize - pos < 4)
                    return false;
                unpacked = ((control & 0x1Fu) << 16) + ((uint32_t) in[pos] << 8) + in[pos + 1] + 1;
                packed = ((uint32_t) in[pos + 2] << 8) + in[pos + 3] + 1;
                pos += 4;
                const uint32_t reset = (control >> 5) & 3u;
                if (reset >= 2)
                {
                    if (pos >= inSize || in[pos] != 0x5D)
                        return false;
                    ++pos;
                }
                if (reset >= 1)
                    ResetState();
            }
            else
            {
                if (inSize - pos < 2)
                    return false;
                unpacked = ((uint32_t) in[pos] << 8) + in[pos + 1] + 1;
                pos += 2;
            }
            const uint32_t dataSize = control >= 0x80 ? packed : unpacked;
            if (inSize - pos < dataSize)
                return false;

            if (sizing)
            {
                total += unpacked;
                if (total > 0xFFFFFFFFu)
                    return false;
                pos += dataSize;
                continue;
            }

            if ((uint64_t) produced + unpacked > capacity)
                return false;
            chunkStart = produced;
            chunkEnd = produced + unpacked;
            if (control < 0x80)
            {
                std::memcpy (out + produced, in + pos, unpacked);
                produced += unpacked;
                pos += unpacked;
            }
            else if (! DecodeLzmaChunk (packed))
            {
                produced = chunkStart;  // count whole chunks only
                return false;
            }
        }

        // Block padding up to a multiple of four, all zero.
        while (pos % 4 != 0)
        {
            if (pos >= inSize || in[pos] != 0)
                return false;
            ++pos;
        }
        total = sizing ? total : produced;
        return true;
    }
};

// Content sizes are below 2^31: a buffer counts its bytes in signed 32 bits.
constexpr uint32_t maxContentSize = 0x7FFFFFFFu;
// The most one LZMA2 chunk unpacks to (21 bits of size); uncompressed chunks hold less.
constexpr uint64_t maxXzChunkSize = 1u << 21;
// The first store of a decode: the declared size when it is small, else a fixed multiple of
// the input (typical ratios stay below it), at least 64 KiB.
constexpr uint64_t firstRoomPerInputByte = 8;
constexpr uint64_t firstRoomMinimum = 1u << 16;

uint64_t firstRoom (uint64_t declared, uint32_t inputSize) noexcept
{
    return std::min (declared, std::max (firstRoomMinimum, firstRoomPerInputByte * inputSize));
}

// Makes the store hold `room` bytes from its start, with the one byte the buffer keeps free.
bool ensureRoom (ByteBuffer& out, uint64_t room) noexcept
{
    if (room < (uint64_t) out.capacity)
        return true;
    return out.Reserve ((int64_t) (room + 1 - (uint64_t) out.capacity));
}
} // namespace compression_detail

bool decodeXz (const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t& size) noexcept
{
    compression_detail::XzDecoder decoder;
    decoder.in = input;
    decoder.inSize = input == nullptr ? 0 : inputSize;
    decoder.limit = decoder.inSize;
    decoder.out = output;
    decoder.capacity = output == nullptr ? 0 : size;
    uint64_t total = 0;
    const bool sizing = output == nullptr;
    const bool ok = decoder.Run (sizing, total);
    size = sizing ? (ok ? (uint32_t) total : 0u) : decoder.produced;
    return ok;
}

std::string decompressBuffer (const uint8_t* bytes, uint32_t size, int kind, ByteBuffer& out, uint32_t limit)
{
    using namespace compression_detail;
    if (limit > maxContentSize)
        limit = maxContentSize;
    if (kind == 1)
    {
        const auto declared = ZSTD_getFrameContentSize (bytes, size);
        if (declared == ZSTD_CONTENTSIZE_ERROR)
            return "Unknown compression format";
        if (declared == ZSTD_CONTENTSIZE_UNKNOWN)
            return "Decompression size unknown.";
        if (declared > limit)
            return "Not enough memory!";
        // The recorded size is only a claim (13 bytes can claim 2 GiB): the store starts at a
        // size the input can justify and doubles whenever the decoder runs out of room, so
        // memory follows the content the frame really holds.
        std::unique_ptr<ZSTD_DCtx, size_t (*) (ZSTD_DCtx*)> context (ZSTD_createDCtx(), &ZSTD_freeDCtx);
        if (context == nullptr)
            return "Not enough memory!";
        uint64_t room = firstRoom (declared, size);
        for (;;)
        {
            if (! ensureRoom (out, room))
                return "Not enough memory!";
            const size_t result = ZSTD_decompressDCtx (context.get(), out.data, (size_t) room, bytes, size);
            if (! ZSTD_isError (result))
            {
                if (result != declared)
                    return "Impossible decompression condition";
                break;
            }
            if (ZSTD_getErrorCode (result) != ZSTD_error_dstSize_tooSmall || room >= declared)
                return "Impossible decompression condition";
            room = std::min<uint64_t> (declared, room * 2);
        }
        out.used = (int32_t) declared;
        return {};
    }
    if (kind == 2)
    {
        uint32_t declared = 0;
        if (! decodeXz (bytes, size, nullptr, declared))
            return "Decoding failed after " + std::to_string (declared) + "bytes";
        if (declared > limit)
            return "Not enough memory!";
        // The chunk headers' sizes are claims too: the same growing store as for zstd. The
        // decoder stops at the first chunk that does not fit; with a whole chunk's room left
        // after the bytes produced, a failure is the stream's own and the store stops growing.
        uint64_t room = firstRoom (declared, size);
        for (;;)
        {
            // The decoder needs a non-null store even for empty content, which the buffer has.
            if (! ensureRoom (out, room))
                return "Not enough memory!";
            uint32_t produced = (uint32_t) room;
            if (decodeXz (bytes, size, out.data, produced))
            {
                out.used = (int32_t) produced;
                return {};
            }
            if (room >= declared || room - produced >= maxXzChunkSize)
                return "Decoding failed after " + std::to_string (produced) + "bytes";
            room = std::min<uint64_t> (declared, std::max<uint64_t> (room * 2, (uint64_t) produced + maxXzChunkSize));
        }
    }
    if (size > limit || ! ensureRoom (out, size))
        return "Not enough memory to load data";
    if (size > 0)
        std::memcpy (out.data, bytes, size);
    out.used = (int32_t) size;
    return {};
}
