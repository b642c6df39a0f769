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

// Every chunk of a PNG must end within the file before libpng reads it: libpng sizes a chunk's
// buffer by its claimed length and clears it first (a text chunk claiming 825 MB in a file of
// 228 bytes took seconds and most of a gigabyte before the read failed).
TEST (SafePng, ChunksThatClaimMoreThanTheFileHoldsAreRefusedUnread)
{
    juce::Image image (juce::Image::ARGB, 3, 1, true);
    juce::MemoryOutputStream out;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    const std::string whole (static_cast<const char*> (out.getData()), out.getDataSize());
    ASSERT_TRUE (PngChunksFitTheBytes (whole.data(), whole.size()));
    ASSERT_TRUE (DecodePngSafely (whole.data(), whole.size()).isValid());

    const auto end = whole.size() - 12; // the "IEND" chunk: no data, 12 bytes
    ASSERT_EQ (whole.substr (end + 4, 4), "IEND");
    const auto withChunk = [&] (const std::string& chunk) { return whole.substr (0, end) + chunk + whole.substr (end); };
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case refused[] = {
        { "a text chunk claiming 825 MB, followed by 70 bytes",
          withChunk (std::string ("\x31\x32\x2d\x31" "tEXt", 8) + std::string (70, 'x')) },
        { "a chunk claiming 4 GB", withChunk (std::string ("\xff\xff\xff\xff" "tEXt", 8)) },
        { "a chunk whose data and check run into the end chunk", withChunk (std::string ("\x00\x00\x00\x01" "tEXt", 8)) },
        { "no end chunk", whole.substr (0, end) },
        { "the end chunk cut", whole.substr (0, whole.size() - 1) },
    };
    for (const auto& c : refused)
    {
        EXPECT_FALSE (PngChunksFitTheBytes (c.bytes.data(), c.bytes.size())) << c.name;
        EXPECT_FALSE (DecodeImageSafely (c.bytes.data(), c.bytes.size()).isValid()) << c.name;
    }
}
