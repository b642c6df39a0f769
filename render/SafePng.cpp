#include "render/SafePng.h"

#include <png.h>

#include <cstring>
#include <vector>

juce::Image DecodePngSafely (const void* data, std::size_t size)
{
    constexpr png_uint_32 maxSide = 16384;
    if (data == nullptr || size < 8 || png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) != 0)
        return {};
    png_image image;
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return {};
    if (image.width == 0 || image.height == 0 || image.width > maxSide || image.height > maxSide)
    {
        png_image_free (&image);
        return {};
    }
    // BGRA in memory is the framework's ARGB pixel on this little-endian machine.
    image.format = PNG_FORMAT_BGRA;
    std::vector<png_byte> pixels (PNG_IMAGE_SIZE (image));
    if (png_image_finish_read (&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return {};
    const int width = (int) image.width, height = (int) image.height;
    juce::Image result (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const png_byte* row = pixels.data() + (std::size_t) y * (std::size_t) width * 4;
        for (int x = 0; x < width; ++x)
        {
            const png_byte* p = row + x * 4;
            out.setPixelColour (x, y, juce::Colour (p[2], p[1], p[0], p[3]));
        }
    }
    return result;
}

juce::Image DecodeImageSafely (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    if (size >= 8 && png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) == 0)
        return DecodePngSafely (data, size);
    return juce::ImageFileFormat::loadFrom (data, size);
}
