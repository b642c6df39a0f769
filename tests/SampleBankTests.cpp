/*
 * Writes small bank files into fresh folders and reads them back through the two general entry
 * points, LoadSampleBank and IsSampleBankComplete, instead of calling a format's reader directly.
 * Most tests are tables whose rows hold a file, or its bytes, and the expected outcome; a loop
 * then loads each row into new vectors and compares the result, the groups and often the errors.
 * What counts as failure differs by format: an unreadable SFZ text is an empty bank that loads,
 * while the other formats report false. Audio formats have to be registered first where a FLAC
 * series is loaded.
 */
#include "framework/AudioFileReading.h"
#include "modules/sampler/SampleBank.h"
#include "patch/ArchiveFileTree.h"
#include "tests/ExsFixture.h"
#include "tests/SampleBankFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace sample_bank_tests
{
using namespace tonvexa::test;

// A minimal instrument: the zone's indexes 0 and 0 point at the one group and the one sample added
// before it. The label and key 57 are what the dispatch test looks for.
std::vector<uint8_t> smallExs()
{
    ExsFileBuilder b (true);
    b.Header();
    b.Add (b.Group ("Exs Group"));
    b.Add (b.Sample ("s", "/samples", "s.wav"));
    b.Add (b.Zone ({ .rootKey = 57, .group = 0, .sample = 0 }));
    return b.Bytes();
}

TEST (LoadSampleBank, ChoosesTheReaderByExtension)
{
    // The FLAC row needs the registered formats; one manager serves the whole table.
    juce::AudioFormatManager formats;
    RegisterAudioFileFormats (formats);
    const auto folder = freshFolder ("dispatch");
    folder.getChildFile ("samples").createDirectory();
    auto archive = newArchiveFileTree();
    // The entry's name gives the key, 62. Its single byte is no whole spectral frame, so the row
    // also shows that the bank is read without decoding any audio.
    archive->WriteFile ("62", "x", 1);
    const auto archiveFile = folder.getChildFile ("Pad.SpecArchive");
    ASSERT_EQ (archive->Save (archiveFile.getFullPathName().toStdString()), "");

    // The fixtures run while the table is built, so the files exist before the first load. The
    // extensions are in mixed case on purpose, and "Series" and "Pad" are labels taken from file
    // names. The last row's file is never made: the extension is judged before the file is looked
    // for.
    const struct
    {
        juce::File file;
        bool result;
        const char* label;   // of the one appended group; null for none
        int key;             // of its first region
        // Compared as a whole, so a row with an empty list also demands that no message was added.
        std::vector<std::string> errors;
    } cases[] = {
        { writeTextFile (folder.getChildFile ("BANK.SFZ"), "<group> group_label=Sfz Group\n<region> pitch_keycenter=50"), true,
          "Sfz Group", 50, {} },
        { writeBytesFile (folder.getChildFile ("inst.Exs"), smallExs()), true, "Exs Group", 57, {} },
        { writeTextFile (folder.getChildFile ("own.OPENSAMPLER"),
                         "sampler : Sampler\n{\n   sample path : \"" + folder.getChildFile ("samples").getFullPathName().toStdString()
                             + "/\"\n   Own : Group\n   {\n      s0 : Sample\n      {\n         sample : \"a.wav\"\n         pitch : 59\n      }\n   }\n}\n"),
          true, "Own", 59, {} },
        { writeFlacFile (folder.getChildFile ("Series.FLAC"), 169003, 44100.0), true, "Series", 27, {} },
        { archiveFile, true, "Pad", 62, {} },
        { writeTextFile (folder.getChildFile ("bank.wav"), "RIFF"), false, nullptr, 0, { "No parser for sample format" } },
        { folder.getChildFile ("bank"), false, nullptr, 0, { "No parser for sample format" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        // One blank group is there beforehand. A reader that cleared or reused the vector would
        // change the count or put its group at index 0 instead of 1.
        std::vector<SampleGroup> groups (1);
        std::vector<std::string> errors;
        EXPECT_EQ (LoadSampleBank (c.file, groups, errors, &formats), c.result);
        EXPECT_EQ (errors, c.errors);
        // Has to be an ASSERT, since the lines below index groups[1].
        ASSERT_EQ (groups.size(), c.label != nullptr ? 2u : 1u);
        if (c.label == nullptr)
            continue;
        EXPECT_EQ (groups[1].label, c.label);
        ASSERT_FALSE (groups[1].regions.empty());
        EXPECT_EQ (groups[1].regions[0].pitch_keycenter, c.key);
    }
}

TEST (LoadSampleBank, SecondCallAppendsAfterTheFirst)
{
    const auto folder = freshFolder ("append");
    const auto first = writeTextFile (folder.getChildFile ("one.sfz"), "<group> group_label=A\n<region> sample=a.wav");
    // Neither group has a region, yet both must be kept, so the total is 1 + 2.
    const auto second = writeTextFile (folder.getChildFile ("two.sfz"), "<group> group_label=B\n<group> group_label=C");
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    ASSERT_TRUE (LoadSampleBank (first, groups, errors, nullptr));
    ASSERT_TRUE (LoadSampleBank (second, groups, errors, nullptr));
    ASSERT_EQ (groups.size(), 3u);
    EXPECT_EQ (groups[0].label, "A");
    EXPECT_EQ (groups[1].label, "B");
    EXPECT_EQ (groups[2].label, "C");
    EXPECT_EQ (groups[0].regions[0].sample, "a.wav");
}

// Files that pass an "exists" test but must not be read whole: pipes (which would wait for a
// writer) and files beyond the 64 MB cap. Each reads as an unreadable file would.
TEST (LoadSampleBank, PipesAndOversizedFilesReadAsUnreadable)
{
    juce::AudioFormatManager formats;
    RegisterAudioFileFormats (formats);
    const auto folder = freshFolder ("unreadable");
    // The rows fix how each format reports a file it can't read: SFZ succeeds with no groups, EXS
    // and bank text fail with none, and the note series and the spectral archive fail but leave
    // one group without regions. The oversized files are one byte past the cap, 67108865 bytes.
    const struct
    {
        juce::File file;
        bool result;
        size_t groups; // appended
    } cases[] = {
        { makeFifo (folder.getChildFile ("pipe.sfz")), true, 0 },
        { makeFifo (folder.getChildFile ("pipe.exs")), false, 0 },
        { makeFifo (folder.getChildFile ("pipe.opensampler")), false, 0 },
        { makeFifo (folder.getChildFile ("pipe.flac")), false, 1 },
        { makeFifo (folder.getChildFile ("pipe.specarchive")), false, 1 },
        { makeSparseFile (folder.getChildFile ("huge.sfz"), (int64_t) (64 << 20) + 1), true, 0 },
        { makeSparseFile (folder.getChildFile ("huge.exs"), (int64_t) (64 << 20) + 1), false, 0 },
        { makeSparseFile (folder.getChildFile ("huge.opensampler"), (int64_t) (64 << 20) + 1), false, 0 },
    };
    // If a reader opened a pipe the usual way, the test would hang here instead of failing an
    // expectation.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        EXPECT_EQ (LoadSampleBank (c.file, groups, errors, &formats), c.result);
        EXPECT_EQ (groups.size(), c.groups);
        for (const auto& g : groups)
            EXPECT_TRUE (g.regions.empty());
    }

    // A bank text right at the cap is still read.
    const auto atCap = makeSparseFile (folder.getChildFile ("cap.sfz"), (int64_t) (64 << 20));
    {
        // A FileOutputStream on an existing file starts at its end, so the position is set back to
        // 0. Writing there replaces the first bytes and keeps the length; the inner scope closes
        // the stream before the size is checked.
        juce::FileOutputStream out (atCap);
        out.setPosition (0);
        out.writeText ("<region> pitch_keycenter=44\n", false, false, nullptr);
    }
    ASSERT_EQ (atCap.getSize(), (int64_t) (64 << 20));
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    EXPECT_TRUE (LoadSampleBank (atCap, groups, errors, nullptr));
    // A region with no group tag before it still yields a group.
    ASSERT_EQ (groups.size(), 1u);
    EXPECT_EQ (groups[0].regions.at (0).pitch_keycenter, 44);
}

// A bank text is read from exactly the file's bytes, whatever its byte-order mark: a file that
// is only a mark (which once read one byte past the file) is an empty bank, and a marked text
// reads as the same text unmarked, in UTF-8 and in UTF-16 of either order.
TEST (LoadSampleBank, BankTextsReadTheirByteOrderMarksWithinTheFile)
{
    const auto folder = freshFolder ("marks");
    // The accented letter is the two bytes C3 A9 in UTF-8, so a text decoded the wrong way gives a
    // different label.
    const std::string sfz = "<group> group_label=Caf\xC3\xA9\n<region> pitch_keycenter=50\n";
    // Puts the mark first, then each character as one 16-bit unit, so the text must hold no
    // character above U+FFFF. The accented letter, U+00E9, becomes E9 00 in little-endian order
    // and 00 E9 in big-endian.
    const auto utf16 = [] (const std::string& text, bool bigEndian) {
        std::vector<uint8_t> bytes { bigEndian ? (uint8_t) 0xfe : (uint8_t) 0xff, bigEndian ? (uint8_t) 0xff : (uint8_t) 0xfe };
        const auto characters = juce::String::fromUTF8 (text.data(), (int) text.size());
        for (auto p = characters.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (uint16_t) p.getAndAdvance();
            bytes.push_back ((uint8_t) (bigEndian ? c >> 8 : c & 0xff));
            bytes.push_back ((uint8_t) (bigEndian ? c & 0xff : c >> 8));
        }
        return bytes;
    };
    const auto bytesOf = [] (const std::string& text) { return std::vector<uint8_t> (text.begin(), text.end()); };
    // The same three bytes succeed as SFZ and fail as bank text, because an empty text is a valid
    // bank in the first format but not in the second.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool result;
        const char* label; // of the one group read; null for none
    } cases[] = {
        { "only.sfz", { 0xef, 0xbb, 0xbf }, true, nullptr },
        { "only.opensampler", { 0xef, 0xbb, 0xbf }, false, nullptr },
        { "only-utf16.sfz", { 0xff, 0xfe }, true, nullptr },
        { "utf8-marked.sfz", bytesOf ("\xEF\xBB\xBF" + sfz), true, "Caf\xC3\xA9" },
        { "utf16-little.sfz", utf16 (sfz, false), true, "Caf\xC3\xA9" },
        { "utf16-big.sfz", utf16 (sfz, true), true, "Caf\xC3\xA9" },
        // An odd byte after a UTF-16 text is dropped; a surrogate without its partner (here
        // the text's last unit) reads as U+FFFD.
        { "utf16-odd.sfz", [&] { auto b = utf16 (sfz, false); b.push_back ('x'); return b; }(), true, "Caf\xC3\xA9" },
        { "utf16-surrogate.sfz", [&] { auto b = utf16 ("<region> group_label=", false); b.push_back (0x00); b.push_back (0xd8); return b; }(),
          true, "\xEF\xBF\xBD" },
        // Not UTF-8: one character per byte.
        { "latin1.sfz", bytesOf ("<group> group_label=Caf\xE9\n<region>"), true, "Caf\xC3\xA9" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytesFile (folder.getChildFile (c.name), c.bytes);
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        EXPECT_EQ (LoadSampleBank (file, groups, errors, nullptr), c.result);
        // Holds for the failing row as well: it returns false without a message.
        EXPECT_TRUE (errors.empty());
        ASSERT_EQ (groups.size(), c.label != nullptr ? 1u : 0u);
        // The label's bytes are decoded as UTF-8 explicitly, since juce::String's plain
        // constructor expects ASCII.
        if (c.label != nullptr)
            EXPECT_EQ (groups[0].label, juce::String::fromUTF8 (c.label));
    }
}

TEST (IsSampleBankComplete, EverySampleMustExist)
{
    const auto folder = freshFolder ("complete");
    const auto samples = folder.getChildFile ("samples");
    // create also makes the missing "samples" folder. The files stay empty, which is enough:
    // completeness asks whether a sample exists, not whether it can be decoded.
    samples.getChildFile ("a.wav").create();
    samples.getChildFile ("b.wav").create();
    const auto bank = writeTextFile (folder.getChildFile ("bank.sfz"),
                                     "default_path=" + samples.getFullPathName().toStdString() + "/\n<region> sample=a.wav\n<region> sample=b.wav\n");
    EXPECT_TRUE (IsSampleBankComplete (bank));
    // The sample listed last is removed, so a check that stopped after the first one would be
    // noticed.
    samples.getChildFile ("b.wav").deleteFile();
    EXPECT_FALSE (IsSampleBankComplete (bank));

    // Relative samples are looked for beside the bank, as the group loader does.
    folder.getChildFile ("near.wav").create();
    EXPECT_TRUE (IsSampleBankComplete (writeTextFile (folder.getChildFile ("relative.sfz"), "<region> sample=near.wav")));
    EXPECT_FALSE (IsSampleBankComplete (writeTextFile (folder.getChildFile ("far.sfz"), "<region> sample=far.wav")));

    // No regions: complete. A bank that does not read: not.
    EXPECT_TRUE (IsSampleBankComplete (writeTextFile (folder.getChildFile ("none.sfz"), "<group>")));
    // This file exists but isn't an instrument; the one on the next line has an extension with no
    // reader.
    EXPECT_FALSE (IsSampleBankComplete (writeTextFile (folder.getChildFile ("bad.exs"), "not an instrument at all")));
    EXPECT_FALSE (IsSampleBankComplete (folder.getChildFile ("bank.wav")));

    // A note series points at itself: complete when it is a regular file.
    EXPECT_TRUE (IsSampleBankComplete (writeFlacFile (folder.getChildFile ("series.flac"), 169003, 44100.0)));
    EXPECT_FALSE (IsSampleBankComplete (folder.getChildFile ("missing.flac")));
    // The pipe exists under the right name, so a mere existence test would accept it.
    EXPECT_FALSE (IsSampleBankComplete (makeFifo (folder.getChildFile ("pipe.flac"))));
}
} // namespace sample_bank_tests
