/*
 * Reads bank files under a size cap, turns their bytes into text, and writes bank text back. Text
 * reading runs in one direction: raw bytes are fetched whole, a leading byte-order mark selects
 * the decoding, and bytes without a UTF-16 mark are tried as UTF-8 before falling back to one
 * character per byte. Writing builds the full output in memory, puts it in a temporary sibling and
 * only then replaces the target. The functions share no state, so they can be called in any order.
 */
#include "modules/sampler/SampleBankFiles.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isRegularBankFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool readBankFileBytes (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;
    // Non-blocking open: a pipe opened for reading would otherwise wait for a writer. The type
    // is checked on the open descriptor, so a file swapped for a pipe after a check cannot slip
    // through.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The size is tested before the buffer is allocated, so an oversized file costs no memory. The
    // sign test comes first because a negative size would turn into a huge unsigned one.
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
              && (uint64_t) info.st_size <= (uint64_t) maxBytes;
    if (ok)
    {
        // One read up to the size, and one byte more to notice a file that grew past the cap.
        const size_t expected = (size_t) info.st_size;
        // With a cap of 10 and a file of 10 bytes, 11 are asked for: an unchanged file stops at
        // 10, one that has grown fills all 11 and is refused below.
        bytes.setSize (expected + 1, false);
        size_t got = 0;
        while (got < expected + 1)
        {
            const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + got, expected + 1 - got);
            // A signal can interrupt a read before it transfers data; that is no failure, so the
            // same read is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // Zero is the end of the file, reached early if it shrank since fstat, and counts
                // as success; a negative result is a read error.
                ok = n == 0;
                break;
            }
            got += (size_t) n;
        }
        if (got > maxBytes)
            ok = false;
        // Drops the spare byte, so the block's size is exactly the number of bytes read.
        bytes.setSize (ok ? got : 0, false);
    }
    ::close (fd);
    if (! ok)
        bytes.reset();
    return ok;
}

juce::String readBankText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! readBankFileBytes (file, maxBankFileBytes, bytes) || bytes.isEmpty())
        return {};
    return textFromBankFileBytes (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

juce::String textFromBankFileBytes (const char* bytes, size_t size)
{
    if (bytes == nullptr || size == 0)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    if (size >= 2 && ((b[0] == 0xfe && b[1] == 0xff) || (b[0] == 0xff && b[1] == 0xfe)))
    {
        // UTF-16 after its mark, in the mark's byte order; an odd last byte is dropped, and a
        // surrogate without its partner becomes U+FFFD.
        const bool bigEndian = b[0] == 0xfe;
        // Reads the two bytes at i and i + 1, so callers must check i + 1 < size first. The bytes
        // 00 41 give 0x41 in big-endian order and 0x4100 in little-endian order.
        const auto unit = [b, bigEndian] (size_t i) -> uint32_t {
            return bigEndian ? (uint32_t) ((b[i] << 8) | b[i + 1]) : (uint32_t) (b[i] | (b[i + 1] << 8));
        };
        std::vector<juce::juce_wchar> characters;
        characters.reserve (size / 2);
        for (size_t i = 2; i + 1 < size; i += 2)
        {
            uint32_t c = unit (i);
            // The i + 3 test must precede the look at the next unit, or a high surrogate at the
            // end would read outside the buffer.
            if (c >= 0xd800 && c <= 0xdbff && i + 3 < size && unit (i + 2) >= 0xdc00 && unit (i + 2) <= 0xdfff)
            {
                // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
                // extra step of 2 then skips the low half, which would otherwise be taken for a
                // lone surrogate.
                c = 0x10000 + ((c - 0xd800) << 10) + (unit (i + 2) - 0xdc00);
                i += 2;
            }
            else if (c >= 0xd800 && c <= 0xdfff)
            {
                c = 0xfffd;
            }
            if (c == 0)
                break; // a string ends at its first NUL, as the framework's text does
            characters.push_back ((juce::juce_wchar) c);
        }
        // The UTF-32 pointer carries no length, so the string is read up to this terminator.
        characters.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }
    if (size >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf)
        return textFromBankBytes (bytes + 3, size - 3);
    return textFromBankBytes (bytes, size);
}

int32_t readDecimalInt (std::string_view text) noexcept
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // One above the int32 maximum, so that -2147483648 still comes out exactly while +2147483648
    // is cut to 2147483647. Clamping at each digit keeps value * 10 far inside 64 bits, however
    // many digits follow.
    constexpr int64_t limit = int64_t { std::numeric_limits<int32_t>::max() } + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min (value * 10 + (text[i] - '0'), limit);
    if (negative)
        return (int32_t) std::max (-value, int64_t { std::numeric_limits<int32_t>::min() });
    return (int32_t) std::min (value, int64_t { std::numeric_limits<int32_t>::max() });
}

juce::String textFromBankBytes (const char* bytes, size_t size)
{
    if (size == 0)
        return {};
    if (juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return juce::String::fromUTF8 (bytes, (int) size);
    juce::String text;
    // A byte from 0x80 up takes two bytes in UTF-8, so twice the size covers the worst case.
    text.preallocateBytes (size * 2);
    for (size_t i = 0; i < size; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) bytes[i]);
    return text;
}

juce::File resolveBankPath (const juce::String& path, const juce::File& folder)
{
    if (juce::File::isAbsolutePath (path))
        return juce::File (path);
    return folder.getChildFile (path);
}

std::string replaceFileWithCrLfText (const juce::File& target, std::string_view text)
{
    const auto name = target.getFullPathName().toStdString();
    if (target.isDirectory())
        return "Cannot replace " + name + ": it is a folder";

    std::string bytes;
    bytes.reserve (text.size() + text.size() / 16);
    // Every line feed gets a carriage return, even one that already has it, so the text must come
    // with bare line feeds.
    for (const char c : text)
    {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }

    // Written beside the old file first and moved over it only when complete.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the file's size is checked and the file is
        // moved.
        juce::FileOutputStream out (temporary.getFile());
        if (out.failedToOpen())
            return "Cannot write " + name + ": " + out.getStatus().getErrorMessage().toStdString();
        out.truncate();
        const bool written = out.write (bytes.data(), bytes.size());
        out.flush();
        if (! written || out.getStatus().failed())
            return "Cannot write " + name + ": " + out.getStatus().getErrorMessage().toStdString();
    }
    // Compares what reached the disk with the converted bytes, carriage returns included, while
    // the old file is still untouched.
    if (temporary.getFile().getSize() != (int64_t) bytes.size())
        return "Cannot write " + name + ": the written file is incomplete";
    if (! temporary.overwriteTargetFileWithTemporary())
        return "Cannot replace " + name;
    return {};
}
