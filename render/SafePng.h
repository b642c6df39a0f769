#pragma once

// Image decoding that survives damaged files. The framework's PNG and JPEG readers, built against
// the system's libpng and libjpeg, return from the libraries' error callbacks instead of jumping
// out of the decoder, and its format guess hands a file to libpng on four bytes of signature, so a
// truncated or corrupt file (a thumbnail, a module texture) crashes the program. These read PNG
// through libpng's simplified interface, which keeps its errors to itself, and JPEG through
// libjpeg with an error handler that jumps back out of the library before any C++ frame.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// [any] The image of a PNG file's bytes as ARGB (premultiplied, as the framework keeps it); an
// invalid image for bytes that are not a whole, readable PNG or exceed 16384 pixels a side. A
// chunk that claims more bytes than follow it, or a file without its end chunk, is refused
// before libpng sizes anything by it.
juce::Image DecodePngSafely (const void* data, std::size_t size);

// [any] Whether every chunk of a PNG file after its 8-byte signature (length, type, data, CRC)
// ends within the bytes, up to and including the end chunk "IEND".
bool PngChunksFitTheBytes (const void* data, std::size_t size);

// [any] The same for a JPEG file (its bytes starting FF D8 FF).
juce::Image DecodeJpegSafely (const void* data, std::size_t size);

// [any] The same for any image file, chosen by its whole signature: PNG and JPEG as above;
// anything else gives an invalid image. GIF is not decoded: the framework's GIF reader trusts the
// file's LZW code width (writing past its table) and sizes its image by the file's claim before
// any pixel.
juce::Image DecodeImageSafely (const void* data, std::size_t size);
