#pragma once

#include <cstdint>
#include <string>

class ByteBuffer;

// Kinds of stored bytes: 0 plain, 1 zstd frame, 2 xz stream; any other kind counts as plain.
//
// Turns stored bytes into their content at the start of `out` (its used length becomes the
// content's size). Error text, empty on success; on failure the used length is unchanged.
//
// `limit` is the most content the caller can use (never more than 2^31 - 1 bytes): content
// declared larger fails with "Not enough memory!" (plain bytes: "Not enough memory to load
// data") before anything is decoded. The sizes that zstd frames and xz chunks declare are not
// trusted for memory: the store starts at what the input can justify and grows while decoding,
// so a short input that claims a huge content allocates nothing large.
// Several threads may decompress at once. [any]
[[nodiscard]] std::string decompressBuffer (const uint8_t* bytes, uint32_t size, int kind, ByteBuffer& out,
                                            uint32_t limit = 0x7FFFFFFFu);

// One-shot decoder of the first block of an xz stream holding LZMA2 data with lc=3, lp=0,
// pb=2; block checks, index and footer are not read. Sizing pass (output null): `size` gets
// the unpacked size. Decoding pass: `size` is the capacity on entry and the bytes produced on
// return (whole chunks, also on failure). The output is the dictionary; nothing is allocated,
// nothing read past the input or written past the capacity. [any]
bool decodeXz (const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t& size) noexcept;
