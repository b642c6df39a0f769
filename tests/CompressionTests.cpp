/*
 * Checks decompressBuffer, decodeXz and readFileDecompressed against three sources of input:
 * streams written by the installed xz program, frames made with the zstd library, and byte
 * sequences put together by hand. The kind number picks the format: 0 for plain bytes, 1 for zstd
 * and 2 for xz. An empty returned string means success and other text is the exact error, so many
 * checks compare whole strings. Tests that need the xz program skip themselves, or fall back to a
 * hand-made stream, when it is not installed. The later tests deal with headers that declare more
 * content than they hold and with the caller's size limit.
 */
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/Compression.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

namespace compression_tests
{
using Bytes = std::vector<uint8_t>;

// Content with both compressible runs and incompressible (random) stretches, so an xz stream
// holds LZMA chunks and uncompressed chunks.
Bytes mixedContent (size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failing case can be repeated.
    std::mt19937 rng (seed);
    Bytes out;
    out.reserve (size);
    while (out.size() < size)
    {
        // Each run is 1000 to 50999 bytes long and holds one kind of content: random bytes, the
        // letters a to g in turn, or the low byte of i * i, which repeats every 128 steps. The
        // inner loop also stops at size, so the last run may be shorter and the result has exactly
        // the requested length.
        const size_t run = 1000 + rng() % 50000;
        const int mode = (int) (rng() % 3);
        for (size_t i = 0; i < run && out.size() < size; ++i)
            out.push_back (mode == 0 ? (uint8_t) rng() : (mode == 1 ? (uint8_t) ('a' + i % 7) : (uint8_t) (i * i)));
    }
    return out;
}

bool haveProgram (const char* name)
{
    // The shell's exit code tells whether the name was found. A shell that cannot start, or takes
    // more than five seconds, counts as "not installed".
    juce::ChildProcess p;
    return p.start (juce::StringArray { "sh", "-c", juce::String ("command -v ") + name }) && p.waitForProcessToFinish (5000)
           && p.getExitCode() == 0;
}

// Runs `xz` with the given flags over the content and returns the stream.
Bytes runXz (const Bytes& content, const juce::StringArray& flags)
{
    const auto folder = tonvexa::test::dataFolder().getChildFile ("xz-fixtures");
    folder.createDirectory();
    const auto input = folder.getNonexistentChildFile ("in", ".bin");
    input.create();  // replaceWithData of nothing would delete it
    input.replaceWithData (content.data(), content.size());
    // An empty write has just removed the file again, so it is made once more; otherwise xz would
    // have no input in the "Empty" case.
    input.create();
    // With -k xz leaves the input in place and with -f it overwrites an old output file; both
    // files are deleted further down.
    juce::StringArray args { "xz", "-k", "-f" };
    args.addArray (flags);
    args.add (input.getFullPathName());
    juce::ChildProcess p;
    EXPECT_TRUE (p.start (args));
    // Reading until the output ends also waits for xz to finish, so the .xz file is complete
    // before it is loaded.
    p.readAllProcessOutput();
    juce::MemoryBlock block;
    const auto output = juce::File (input.getFullPathName() + ".xz");
    // If xz failed there is no file to load and the block stays empty, so the caller gets an empty
    // stream; the size check in DecodesWhatXzWrote stops on that.
    output.loadFileAsData (block);
    input.deleteFile();
    output.deleteFile();
    return Bytes (static_cast<const uint8_t*> (block.getData()), static_cast<const uint8_t*> (block.getData()) + block.getSize());
}

// Passes no size limit, so the default of decompressBuffer applies; the limit has its own test
// below.
std::string decode (const Bytes& stream, int kind, ByteBuffer& out)
{
    return decompressBuffer (stream.data(), (uint32_t) stream.size(), kind, out);
}

// Copies only the used bytes, since capacity may be larger than the content.
Bytes contentOf (const ByteBuffer& b) { return Bytes (b.data, b.data + b.used); }

// 24 header bytes (byte 12 not 0: a block follows), then the given chunk bytes.
Bytes handMade (std::initializer_list<uint8_t> chunks)
{
    // Stream header and block header take 12 bytes each, so chunk data starts at offset 24. Magic
    // and checksums stay zero, yet "hello" is expected to decode from such a stream: these tests
    // are about the chunks, not the headers.
    Bytes s (24, 0);
    s[12] = 2;  // block header of (2 + 1) * 4 = 12 bytes
    s.insert (s.end(), chunks);
    return s;
}

// One row of the round-trip test. The name becomes part of the test's name, so it must be unique
// and made of letters and digits; size is the length of the content before compression.
struct XzFlagsCase
{
    const char* name;
    std::vector<const char*> flags;
    size_t size;
};

class XzOracleTest : public ::testing::TestWithParam<XzFlagsCase> {};

// Uses the xz program as the reference: content goes through its encoder, back through
// decompressBuffer, and must match byte for byte.
TEST_P (XzOracleTest, DecodesWhatXzWrote)
{
    if (! haveProgram ("xz"))
        GTEST_SKIP() << "xz not installed";
    const auto content = mixedContent (GetParam().size, 7);
    juce::StringArray flags;
    for (auto* f : GetParam().flags)
        flags.add (f);
    const auto stream = runXz (content, flags);
    // Even empty content passes this: its stream is a 12-byte header, an 8-byte index and a
    // 12-byte footer, 32 bytes in all.
    ASSERT_GT (stream.size(), 24u);
    ByteBuffer out;
    EXPECT_EQ (decode (stream, 2, out), "");
    EXPECT_TRUE (contentOf (out) == content);
}

// The flags vary what surrounds the chunks. Multi-threaded mode stores sizes in the block header
// and so makes it longer, the check setting changes what follows the block, and empty content has
// no block at all.
INSTANTIATE_TEST_SUITE_P (
    Streams, XzOracleTest,
    ::testing::Values (
        XzFlagsCase { "SingleThreadSmall", { "-T1" }, 3000 },
        XzFlagsCase { "SingleThreadMultiMegabyte", { "-T1", "-6" }, 3 * 1024 * 1024 },
        XzFlagsCase { "MultiThreadRecordsSizes", { "-T2" }, 200000 },
        XzFlagsCase { "Sha256Check", { "-T1", "--check=sha256" }, 50000 },
        XzFlagsCase { "NoCheck", { "-T1", "--check=none", "-0" }, 50000 },
        XzFlagsCase { "Empty", { "-T1" }, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Xz, OnlyTheFirstBlockIsDecoded)
{
    if (! haveProgram ("xz"))
        GTEST_SKIP() << "xz not installed";
    const auto content = mixedContent (200000, 3);
    // 200000 bytes in blocks of 65536 make four blocks, the last of 3392 bytes. The decoder is
    // expected to report success after the first one and ignore the rest.
    const auto stream = runXz (content, { "-T2", "--block-size=65536" });
    ByteBuffer out;
    EXPECT_EQ (decode (stream, 2, out), "");
    ASSERT_EQ (out.used, 65536);
    EXPECT_TRUE (Bytes (content.begin(), content.begin() + 65536) == contentOf (out));
}

TEST (Xz, HandMadeStreams)
{
    ByteBuffer out;
    // 20 bytes: nothing to decode.
    EXPECT_EQ (decode (Bytes (20, 1), 2, out), "");
    EXPECT_EQ (out.used, 0);
    // 11 bytes: too short.
    EXPECT_EQ (decode (Bytes (11, 0), 2, out), "Decoding failed after 0bytes");
    // Byte 12 zero: no block.
    EXPECT_EQ (decode (Bytes (40, 0), 2, out), "");
    EXPECT_EQ (out.used, 0);

    // One uncompressed chunk of 5 bytes, end marker, three zero padding bytes.
    const auto plain = handMade ({ 1, 0, 4, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0 });
    // An uncompressed chunk is a control byte, a two-byte big-endian length minus one, and the
    // data: 0, 4 means 5 bytes. With the end marker the chunk part is 9 bytes, so three zeros
    // bring it to a multiple of four.
    EXPECT_EQ (decode (plain, 2, out), "");
    EXPECT_EQ (out.ToString(), "hello");

    // Padding missing or not zero.
    EXPECT_NE (decode (handMade ({ 1, 0, 4, 'h', 'e', 'l', 'l', 'o', 0, 0, 0 }), 2, out), "");
    // The length is right here, but one of the padding bytes is 1, so the content of the padding
    // is checked as well as its presence.
    EXPECT_NE (decode (handMade ({ 1, 0, 4, 'h', 'e', 'l', 'l', 'o', 0, 0, 1, 0 }), 2, out), "");
    // Truncated chunk, missing end marker.
    EXPECT_NE (decode (handMade ({ 1, 0, 4, 'h', 'e' }), 2, out), "");
    EXPECT_NE (decode (handMade ({ 1, 0, 4, 'h', 'e', 'l', 'l', 'o' }), 2, out), "");
    // Wrong properties byte.
    EXPECT_NE (decode (handMade ({ 0xE0, 0, 0, 0, 5, 0x5E, 0, 0, 0, 0, 0, 0 }), 2, out), "");
}

TEST (Xz, DecodingPassCountsWholeChunksAndRespectsCapacity)
{
    const auto two = handMade ({ 1, 0, 2, 'a', 'b', 'c', 2, 0, 1, 'd', 'e', 0, 0, 0, 0 });
    uint32_t size = 0;
    // With a null destination decodeXz only adds up the lengths from the chunk headers, here 3 + 2
    // = 5.
    ASSERT_TRUE (decodeXz (two.data(), (uint32_t) two.size(), nullptr, size));
    EXPECT_EQ (size, 5u);
    uint8_t store[4] = {};
    // On entry size is the capacity of the store, on return the number of bytes written. "abc"
    // fits into 4 bytes, but "de" would need 5, so the call fails with 3 and writes no part of the
    // second chunk.
    size = 4;
    EXPECT_FALSE (decodeXz (two.data(), (uint32_t) two.size(), store, size));
    EXPECT_EQ (size, 3u);
}

TEST (Xz, DecodeAllocatesNothing)
{
    const auto plain = handMade ({ 1, 0, 4, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0 });
    uint8_t store[5];
    uint32_t size = 5;
    // Counting starts after the input vector exists, so only allocations made during the decoding
    // check can show up.
    tonvexa::test::AllocationCounter counter;
    EXPECT_TRUE (decodeXz (plain.data(), (uint32_t) plain.size(), store, size));
    EXPECT_EQ (counter.count(), 0u);
}

TEST (Xz, RandomDamageNeverReadsOutside)
{
    // Damaged real streams and random bytes: any result but a crash or an access outside the
    // input (the sanitizer build checks that). Each input sits in its own exact-size block.
    const auto content = mixedContent (20000, 11);
    Bytes stream;
    if (haveProgram ("xz"))
        stream = runXz (content, { "-T1" });
    else
        stream = handMade ({ 1, 0, 4, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0 });
    std::mt19937 rng (99);
    for (int round = 0; round < 300; ++round)
    {
        Bytes damaged = stream;
        const int flips = 1 + (int) (rng() % 4);
        // Only bytes from offset 24 on are changed, so the headers stay intact and decoding
        // reaches the damaged chunks. The xor value is 1 to 255 and never 0, so each flip really
        // changes its byte.
        for (int i = 0; i < flips; ++i)
            damaged[24 + rng() % (damaged.size() - 24)] ^= (uint8_t) (1 + rng() % 255);
        if (round % 3 == 0)
            damaged.resize (24 + rng() % (damaged.size() - 24));
        // A shortened vector keeps its old capacity, and a read past its end could go unnoticed
        // there. A fresh array ends exactly at the last byte.
        auto copy = std::make_unique<uint8_t[]> (damaged.size());
        std::copy (damaged.begin(), damaged.end(), copy.get());
        ByteBuffer out;
        (void) decompressBuffer (copy.get(), (uint32_t) damaged.size(), 2, out);
        EXPECT_LE (out.used, out.capacity);
    }
}

TEST (Zstd, DecompressBufferTexts)
{
    const std::string text = "zstd content";
    // ZSTD_compressBound gives the worst-case size, which lets the compression finish in one call;
    // the vector is then cut to the real length.
    Bytes frame (ZSTD_compressBound (text.size()));
    frame.resize (ZSTD_compress (frame.data(), frame.size(), text.data(), text.size(), 3));
    ByteBuffer out;
    EXPECT_EQ (decode (frame, 1, out), "");
    EXPECT_EQ (out.ToString(), text);

    // A streamed frame does not record its size.
    Bytes streamed (ZSTD_compressBound (text.size()) + 64);
    {
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        // Ending the frame in the very first call tells zstd the full size, and it would record it
        // in the header unless this flag is off.
        ZSTD_CCtx_setParameter (cctx, ZSTD_c_contentSizeFlag, 0);
        ZSTD_inBuffer in { text.data(), text.size(), 0 };
        ZSTD_outBuffer o { streamed.data(), streamed.size(), 0 };
        ZSTD_compressStream2 (cctx, &o, &in, ZSTD_e_end);
        streamed.resize (o.pos);
        ZSTD_freeCCtx (cctx);
    }
    ByteBuffer out2;
    // The text put in first shows that a failed decode leaves the buffer's length as it was.
    out2.AppendText ("keep");
    EXPECT_EQ (decode (streamed, 1, out2), "Decompression size unknown.");
    EXPECT_EQ (out2.used, 4);
    EXPECT_EQ (decode (Bytes { 1, 2, 3, 4, 5, 6, 7, 8 }, 1, out2), "Unknown compression format");

    // Read from a ".txt" file, a frame without a recorded size is taken as plain bytes.
    const auto file = tonvexa::test::dataFolder().getChildFile ("streamed.txt");
    file.replaceWithData (streamed.data(), streamed.size());
    ByteBuffer raw;
    // Starts at a value that is no kind, so the 0 expected below must have been written by the
    // call.
    int kind = -1;
    EXPECT_EQ (readFileDecompressed (file, raw, kind), "");
    EXPECT_EQ (kind, 0);
    EXPECT_TRUE (contentOf (raw) == streamed);
    file.deleteFile();

    ByteBuffer empty;
    EXPECT_EQ (decode (Bytes {}, 0, empty), "");
    EXPECT_EQ (empty.used, 0);
}

// --- Declared sizes --------------------------------------------------------------------------

// A zstd frame of 13 bytes whose header declares 0x7F87FFFE bytes of content and whose only
// block holds 100: the store used to be reserved at the declared size before decoding.
Bytes claimingFrame (uint32_t declared)
{
    Bytes frame { 0x28, 0xB5, 0x2F, 0xFD, 0xA0 };  // magic; one segment, 4-byte content size
    for (int i = 0; i < 4; ++i)
        frame.push_back ((uint8_t) (declared >> (8 * i)));
    // The three bytes are the little-endian number 0x000323: bit 0 marks the last block, the next
    // two bits select a repeated byte, and 0x323 >> 3 = 100 is the count.
    frame.insert (frame.end(), { 0x23, 0x03, 0x00, 'a' });  // last block: 100 times 'a'
    return frame;
}

// LZMA chunks whose headers each claim 2 MiB (the most one chunk unpacks to) over a single
// byte of data, too short for any LZMA chunk.
Bytes claimingXzStream (int chunks)
{
    Bytes s (24, 0);
    s[12] = 2;
    for (int i = 0; i < chunks; ++i)
    {
        // The low five bits of the control byte and the next two bytes hold the unpacked size
        // minus one: 0x1FFFFF + 1 = 2 MiB. The two zeros after them mean one packed byte. 0xFF
        // also resets the dictionary and announces a properties byte, which is why only the first
        // chunk gets one.
        s.insert (s.end(), { (uint8_t) (i == 0 ? 0xFF : 0x9F), 0xFF, 0xFF, 0x00, 0x00 });
        if (i == 0)
            s.push_back (0x5D);
        s.push_back (0x00);
    }
    s.push_back (0);
    while (s.size() % 4 != 0)
        s.push_back (0);
    return s;
}

TEST (DeclaredSize, ShortInputsClaimingHugeContentAllocateNothingLarge)
{
    const auto frame = claimingFrame (0x7F87FFFEu);
    ASSERT_EQ (frame.size(), 13u);
    ByteBuffer zstd;
    EXPECT_EQ (decode (frame, 1, zstd), "Impossible decompression condition");
    EXPECT_EQ (zstd.used, 0);
    EXPECT_LT (zstd.capacity, 1 << 20);

    // 600 bytes of chunk headers claim 200 MiB.
    const auto stream = claimingXzStream (100);
    uint32_t declared = 0;
    // The size pass reads only the headers and so believes the claim: 100 chunks of 2 MiB. The
    // real decode below fails in the first chunk, before any output.
    ASSERT_TRUE (decodeXz (stream.data(), (uint32_t) stream.size(), nullptr, declared));
    EXPECT_EQ (declared, 100u << 21);
    ByteBuffer xz;
    EXPECT_EQ (decode (stream, 2, xz), "Decoding failed after 0bytes");
    EXPECT_EQ (xz.used, 0);
    EXPECT_LT (xz.capacity, 4 << 20);
}

TEST (DeclaredSize, TheStoreGrowsToContentFarAboveItsInput)
{
    // 8 MiB of one repeated byte compress to a few hundred bytes: far past the first store.
    const Bytes content (8 << 20, 'z');
    Bytes frame (ZSTD_compressBound (content.size()));
    frame.resize (ZSTD_compress (frame.data(), frame.size(), content.data(), content.size(), 3));
    // Makes sure the content is at least 2048 times larger than the frame, so a first store sized
    // from the input has to grow.
    ASSERT_LT (frame.size(), 4096u);
    ByteBuffer out;
    out.AppendText ("replaced");
    EXPECT_EQ (decode (frame, 1, out), "");
    EXPECT_TRUE (contentOf (out) == content);

    if (! haveProgram ("xz"))
        GTEST_SKIP() << "xz not installed";
    const auto stream = runXz (content, { "-T1" });
    ASSERT_LT (stream.size(), 8192u);
    ByteBuffer unpacked;
    EXPECT_EQ (decode (stream, 2, unpacked), "");
    EXPECT_TRUE (contentOf (unpacked) == content);
}

TEST (DeclaredSize, ContentOverTheCallersLimitIsRefusedBeforeDecoding)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        int kind;
        const char* error;
    };
    const Bytes content (3000, 'c');
    Bytes frame (ZSTD_compressBound (content.size()));
    frame.resize (ZSTD_compress (frame.data(), frame.size(), content.data(), content.size(), 3));
    const Case cases[] = {
        { "zstd content", frame, 1, "Not enough memory!" },
        { "zstd claim", claimingFrame (0x7F87FFFEu), 1, "Not enough memory!" },
        { "xz claim", claimingXzStream (2), 2, "Not enough memory!" },
        { "plain", content, 0, "Not enough memory to load data" },
    };
    for (const auto& c : cases)
    {
        ByteBuffer out;
        out.AppendText ("kept");
        // The limit of 2999 is one byte below the real content. The length and capacity left by
        // "kept" must not change, which shows that the refusal comes before the store is touched.
        EXPECT_EQ (decompressBuffer (c.bytes.data(), (uint32_t) c.bytes.size(), c.kind, out, 2999), c.error) << c.name;
        EXPECT_EQ (out.used, 4) << c.name;
        EXPECT_EQ (out.capacity, 64) << c.name;
    }
    // At the limit it decodes.
    ByteBuffer exact;
    EXPECT_EQ (decompressBuffer (frame.data(), (uint32_t) frame.size(), 1, exact, 3000), "");
    EXPECT_EQ (exact.used, 3000);
}

// --- readFileDecompressed --------------------------------------------------------------------

class ReadFileDecompressedTest : public ::testing::Test
{
protected:
    juce::File folder = tonvexa::test::dataFolder().getChildFile ("read-tests");
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const char* name, const void* data, size_t size)
    {
        auto f = folder.getChildFile (name);
        f.replaceWithData (data, size);
        f.create();  // an empty write deletes the file; keep an empty one
        return f;
    }
};

TEST_F (ReadFileDecompressedTest, KindsAndErrors)
{
    ByteBuffer b;
    int kind = -1;

    const std::string plain = "plain text";
    // The extension is matched without regard to case and decides the kind, which is set even
    // though decoding then fails on plain text.
    EXPECT_EQ (readFileDecompressed (write ("song.ZST", plain.data(), plain.size()), b, kind), "Unknown compression format");
    EXPECT_EQ (kind, 1);

    Bytes frame (ZSTD_compressBound (plain.size()));
    frame.resize (ZSTD_compress (frame.data(), frame.size(), plain.data(), plain.size(), 3));
    // Here the content decides: a zstd frame that records its size is recognised in spite of the
    // .txt name.
    EXPECT_EQ (readFileDecompressed (write ("notes.txt", frame.data(), frame.size()), b, kind), "");
    EXPECT_EQ (kind, 1);
    EXPECT_EQ (b.ToString(), plain);

    ByteBuffer e;
    EXPECT_EQ (readFileDecompressed (write ("empty.txt", "", 0), e, kind), "");
    EXPECT_EQ (kind, 0);
    EXPECT_EQ (e.used, 0);

    // A folder is reported like a missing file, because only a regular file counts as existing.
    EXPECT_EQ (readFileDecompressed (folder, e, kind), "File does not exist: " + folder.getFullPathName().toStdString());
    const auto missing = folder.getChildFile ("missing.txt");
    EXPECT_EQ (readFileDecompressed (missing, e, kind), "File does not exist: " + missing.getFullPathName().toStdString());

    const auto hello = handMade ({ 1, 0, 4, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0 });
    ByteBuffer x;
    EXPECT_EQ (readFileDecompressed (write ("a.XZ", hello.data(), hello.size()), x, kind), "");
    EXPECT_EQ (kind, 2);
    EXPECT_EQ (x.ToString(), "hello");
}
} // namespace compression_tests
