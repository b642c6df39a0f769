#pragma once

// PNG decoding that survives damaged files. The framework's PNG reader, built against the
// system's libpng, returns from libpng's error callback instead of jumping out of the decoder,
// so a truncated or corrupt file (a thumbnail, a module texture) crashes the program. This reads
// through libpng's simplified interface, which keeps its errors to itself.

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// [any] The image of a PNG file's bytes as ARGB (premultiplied, as the framework keeps it); an
// invalid image for bytes that are not a whole, readable PNG or exceed 16384 pixels a side.
juce::Image DecodePngSafely (const void* data, std::size_t size);

// [any] The same for any image file: PNG through DecodePngSafely, other formats through the
// framework's readers.
juce::Image DecodeImageSafely (const void* data, std::size_t size);
