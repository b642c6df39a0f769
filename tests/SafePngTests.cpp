// Image decoding of outside files: whole files read with their pixels, damaged ones give no image
// instead of crashing the program (the framework's reader crashes on them with the system's
// libpng).
#include "render/SafePng.h"

#include <gtest/gtest.h>

TEST (SafePng, WholeFilesReadAndDamagedOnesGiveNoImage)
{
    juce::Image image (juce::Image::ARGB, 5, 3, true);
    image.setPixelAt (1, 2, juce::Colour (0xff3366cc));
    image.setPixelAt (4, 0, juce::Colour (0x80ffffff));
    juce::MemoryOutputStream out;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    const auto* bytes = static_cast<const char*> (out.getData());
    const auto size = out.getDataSize();

    const auto decoded = DecodeImageSafely (bytes, size);
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getWidth(), 5);
    EXPECT_EQ (decoded.getHeight(), 3);
    EXPECT_EQ (decoded.getPixelAt (1, 2), juce::Colour (0xff3366cc));
    EXPECT_EQ (decoded.getPixelAt (4, 0).getAlpha(), 0x80);
    EXPECT_EQ (decoded.getPixelAt (0, 0).getAlpha(), 0);

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    std::string corrupt (bytes, size);
    corrupt[size / 2] = (char) (corrupt[size / 2] ^ 0x55);
    const Case damaged[] = {
        { "truncated after the signature", std::string (bytes, 14) },
        { "truncated in the data", std::string (bytes, size - 20) },
        { "a flipped byte", corrupt },
        { "not an image", "just text" },
        { "empty", "" },
    };
    for (const auto& c : damaged)
        EXPECT_FALSE (DecodeImageSafely (c.bytes.data(), c.bytes.size()).isValid()) << c.name;
}

TEST (SafePng, EachFormatIsDecodedOnlyAfterItsWholeSignature)
{
    juce::Image image (juce::Image::RGB, 8, 4, true);
    image.clear (image.getBounds(), juce::Colour (0xff20c040));
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat writer;
    writer.setQuality (1.0f);
    ASSERT_TRUE (writer.writeImageToStream (image, out));
    const std::string jpeg (static_cast<const char*> (out.getData()), out.getDataSize());

    const auto decoded = DecodeImageSafely (jpeg.data(), jpeg.size());
    ASSERT_TRUE (decoded.isValid());
    EXPECT_EQ (decoded.getWidth(), 8);
    EXPECT_EQ (decoded.getHeight(), 4);
    const auto pixel = decoded.getPixelAt (3, 2);
    EXPECT_NEAR (pixel.getRed(), 0x20, 6);
    EXPECT_NEAR (pixel.getGreen(), 0xc0, 6);
    EXPECT_NEAR (pixel.getBlue(), 0x40, 6);
    EXPECT_EQ (pixel.getAlpha(), 255);

    // GIF is not decoded at all, not even a whole one: a 1 x 1 GIF (header, screen, two-colour
    // table, image, minimum code size 2, data, end) gives no image.
    const std::string gif ("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                           ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                           35);
    ASSERT_FALSE (DecodeImageSafely (gif.data(), gif.size()).isValid());

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case refused[] = {
        // The PNG signature with its eighth byte wrong: the framework's guess would take it as PNG.
        { "damaged PNG signature", std::string ("\x89PNG\r\n\x1a\xd8\nbroken", 15) },
        { "JPEG cut after its header", jpeg.substr (0, 30) },
        { "JPEG signature only", "\xff\xd8\xff" },
        { "GIF signature cut", "GIF8" },
        { "GIF header without an image", gif.substr (0, 13) },
        // The framework's GIF reader wrote past its 4096-entry table for a code width of 13.
        { "GIF with an LZW code width of 13",
          std::string ("GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x0d\x02\x00\x00;", 28) },
        // A 23-byte file whose image claims 65,374 x 65,496 pixels (12.8 GB asked before any pixel).
        { "GIF claiming 12.8 GB",
          std::string ("GIF89a\x1b^^^^^^,,^\x01\x00^\xff\xd8\xff^", 23) },
        { "BMP", "BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00" },
    };
    for (const auto& c : refused)
        EXPECT_FALSE (DecodeImageSafely (c.bytes.data(), c.bytes.size()).isValid()) << c.name;

    // Damage inside the compressed data gives some image or none, and returns either way.
    for (size_t at = 20; at < jpeg.size(); at += 7)
    {
        std::string damaged = jpeg;
        damaged[at] = (char) (damaged[at] ^ 0xa5);
        (void) DecodeImageSafely (damaged.data(), damaged.size());
        (void) DecodeImageSafely (damaged.data(), at);
    }
}

