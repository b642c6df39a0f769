/*
 * Turns a frame read back from GL into a bordered opaque picture and saves it as PNG under an
 * unused name. Compose works in memory alone, while Write touches the disk and returns its
 * failures as text.
 */
#include "ui/Screenshot.h"

#include <cmath>
#include <cstring>

namespace screenshot
{
juce::Image Compose (const std::uint8_t* bottomUpBgra, int width, int height, float clearGrey)
{
    // Rounds to the nearest byte: 0.5 becomes 127.5 and so 128.
    const auto grey = (juce::uint8) std::lround (juce::jlimit (0.0f, 1.0f, clearGrey) * 255.0f);
    // The pixels start unset (the false), so the clear below is what fills the band.
    juce::Image picture (juce::Image::ARGB, width + kBorder, height + kBorder, false, juce::SoftwareImageType());
    picture.clear (picture.getBounds(), juce::Colour (grey, grey, grey));
    juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);
    // The framework keeps ARGB pixels as blue, green, red, alpha in memory: GL's BGRA bytes.
    const auto rowBytes = (size_t) width * 4;
    for (int row = 0; row < height; ++row)
    {
        std::uint8_t* line = pixels.getLinePointer (kBorder + row);
        std::memcpy (line, bottomUpBgra + (size_t) (height - 1 - row) * rowBytes, rowBytes);
        for (int x = 0; x < width; ++x)
            line[4 * x + 3] = 255; // what the window shows is opaque
    }
    return picture;
}

juce::File NextFile (const juce::File& folder) { return folder.getNonexistentChildFile (kStem, kSuffix, true); }

std::string Write (const juce::Image& picture, const juce::File& folder, juce::File* written)
{
    if (! folder.isDirectory())
    {
        const auto made = folder.createDirectory();
        if (made.failed())
            return "Screenshot: cannot make the folder " + folder.getFullPathName().toStdString() + ": "
                   + made.getErrorMessage().toStdString();
    }
    // The caller's `written` is set before the stream opens, so it names the file even when
    // writing fails.
    const auto file = NextFile (folder);
    if (written != nullptr)
        *written = file;
    juce::FileOutputStream stream (file, 16384);
    if (! stream.openedOk())
        return "Screenshot: cannot write " + file.getFullPathName().toStdString() + ": "
               + stream.getStatus().getErrorMessage().toStdString();
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (picture, stream))
        return "Screenshot: cannot encode " + file.getFullPathName().toStdString();
    // The stream buffers 16384 bytes, so a disk error may show only after this flush.
    stream.flush();
    if (stream.getStatus().failed())
        return "Screenshot: cannot write " + file.getFullPathName().toStdString() + ": "
               + stream.getStatus().getErrorMessage().toStdString();
    return {};
}
} // namespace screenshot
