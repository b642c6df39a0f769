#include "render/SafePng.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <jpeglib.h>

namespace safe_image_detail
{
juce::Image ImageFromBgra (const unsigned char* pixels, int width, int height);
} // namespace safe_image_detail

bool PngChunksFitTheBytes (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (bytes == nullptr)
        return false;
    std::size_t at = 8;
    while (at + 12 <= size)
    {
        const std::size_t length = ((std::size_t) bytes[at] << 24) | ((std::size_t) bytes[at + 1] << 16)
                                   | ((std::size_t) bytes[at + 2] << 8) | (std::size_t) bytes[at + 3];
        if (length > size - at - 12)
            return false;
        if (std::memcmp (bytes + at + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return false; // no end chunk: the file is cut
}

juce::Image DecodePngSafely (const void* data, std::size_t size)
{
    constexpr png_uint_32 maxSide = 16384;
    if (data == nullptr || size < 8 || png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) != 0)
        return {};
    // libpng sizes a chunk's buffer by its claimed length and clears it before it reads the
    // data: a text chunk claiming 825 MB in a 228-byte file took seconds and most of a gigabyte.
    if (! PngChunksFitTheBytes (data, size))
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
    return safe_image_detail::ImageFromBgra (pixels.data(), (int) image.width, (int) image.height);
}

namespace safe_image_detail
{
constexpr unsigned maxSide = 16384;

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// the setjmp in ReadJpeg. No object with a destructor lives between the two.
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void JpegErrorExit (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegError*> (info->err)->jump, 1);
}

extern "C" void JpegQuietMessage (j_common_ptr) {}

// Reads the JPEG's size, and its pixels as BGRA rows into `pixels` when that is not null (a
// buffer of width x height x 4 bytes for the size a first call gave). False on any error.
bool ReadJpeg (const unsigned char* data, std::size_t size, unsigned char* pixels, unsigned& width, unsigned& height)
{
    jpeg_decompress_struct info;
    std::memset (&info, 0, sizeof (info));
    JpegError error;
    info.err = jpeg_std_error (&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegQuietMessage;
    if (setjmp (error.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, data, (unsigned long) size);
    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    if (pixels == nullptr)
    {
        width = info.image_width;
        height = info.image_height;
        jpeg_destroy_decompress (&info);
        return true;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress (&info);
    if (info.output_width != width || info.output_height != height || info.output_components != 4)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + (std::size_t) info.output_scanline * width * 4;
        jpeg_read_scanlines (&info, &row, 1);
    }
    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return true;
}

juce::Image ImageFromBgra (const unsigned char* pixels, int width, int height)
{
    juce::Image result (juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const unsigned char* row = pixels + (std::size_t) y * (std::size_t) width * 4;
        for (int x = 0; x < width; ++x)
        {
            const unsigned char* p = row + x * 4;
            out.setPixelColour (x, y, juce::Colour (p[2], p[1], p[0], p[3]));
        }
    }
    return result;
}

bool StartsWith (const void* data, std::size_t size, std::string_view signature)
{
    return size >= signature.size() && std::memcmp (data, signature.data(), signature.size()) == 0;
}
} // namespace safe_image_detail

juce::Image DecodeJpegSafely (const void* data, std::size_t size)
{
    using namespace safe_image_detail;
    if (data == nullptr || ! StartsWith (data, size, "\xFF\xD8\xFF"))
        return {};
    const auto* bytes = static_cast<const unsigned char*> (data);
    unsigned width = 0, height = 0;
    if (! ReadJpeg (bytes, size, nullptr, width, height) || width == 0 || height == 0 || width > maxSide || height > maxSide)
        return {};
    std::vector<unsigned char> pixels ((std::size_t) width * height * 4);
    if (! ReadJpeg (bytes, size, pixels.data(), width, height))
        return {};
    return ImageFromBgra (pixels.data(), (int) width, (int) height);
}

juce::Image DecodeImageSafely (const void* data, std::size_t size)
{
    using namespace safe_image_detail;
    if (data == nullptr || size == 0)
        return {};
    if (size >= 8 && png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) == 0)
        return DecodePngSafely (data, size);
    if (StartsWith (data, size, "\xFF\xD8\xFF"))
        return DecodeJpegSafely (data, size);
    return {};
}
