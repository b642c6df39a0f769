// PNG decoding of outside files: whole files read with their pixels, damaged ones give no image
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
