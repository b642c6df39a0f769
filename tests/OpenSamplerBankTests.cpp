/*
 * Tests reading and writing of the sampler's text bank format with real files in fresh folders.
 * The reader tests write a bank text, read it into sample groups and check paths, keys, velocities
 * and crops, or the result and error list when a text gives no bank. The writer tests start from
 * one shared set of three groups, export it, and compare the text, read it back or decode the
 * audio file written beside it. During those exports a hook in the shared system shell records
 * which files are revealed.
 */
#include "framework/SystemShell.h"
#include "modules/sampler/OpenSamplerBank.h"
#include "tests/SampleBankFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>
#include <vector>

namespace open_sampler_bank_tests
{
using namespace tonvexa::test;

// A bank text, padded with blanks past the reader's 101-character minimum.
std::string bankText (const std::string& body)
{
    std::string text = "sampler : Sampler\n{\n" + body + "}\n";
    // The max keeps a longer text whole, since resize would otherwise cut it at 120 characters.
    text.resize (std::max<size_t> (text.size(), 120), ' ');
    return text;
}

// In the first group s1 drops out for its pitch of 0, s5 for having none and the Note for its
// type, which leaves s0, r, s3 and s4. The group typed in lower case is passed over, because type
// names are matched by case.
TEST (OpenSamplerReader, ReadsGroupsAndRegionsAsTheTextSays)
{
    const auto folder = freshFolder ("osread");
    const auto banks = folder.getChildFile ("banks");
    // The sample folder has to exist, or the reader refuses the bank.
    banks.createDirectory();
    const auto root = banks.getFullPathName().toStdString();
    const auto file = writeTextFile (folder.getChildFile ("a.opensampler"), bankText (
        "   sample path : \"" + root + "/\"\n"
        "   Soft mf : Group\n   {\n"
        "      s0 : Sample\n      {\n         sample : \"a.wav\"\n         pitch : 60\n      }\n"
        "      s1 : Sample\n      {\n         pitch : 0\n         sample : \"zero.wav\"\n      }\n"
        "      r : Region\n      {\n         crop : [5,100]\n         velocity : [10,20]\n         pitch : 61\n         sample : \"sub/b.wav\"\n      }\n"
        "      s3 : Sample\n      {\n         sample : \"c.wav\"\n         pitch : 62\n         velocity : [1,2,3]\n         crop : [7]\n      }\n"
        "      s4 : Sample\n      {\n         pitch : 63\n      }\n"
        "      s5 : Sample\n      {\n      }\n"
        "      other : Note\n      {\n         sample : \"n.wav\"\n         pitch : 64\n      }\n"
        "   }\n"
        "   Empty : Group\n   {\n   }\n"
        "   lower : group\n   {\n      s0 : Sample\n      {\n         sample : \"x.wav\"\n         pitch : 65\n      }\n   }\n"));

    // One group is already in the list to show that the reader appends: with Soft mf and Empty
    // that makes 3, and the new ones begin at index 1.
    std::vector<SampleGroup> groups (1);
    std::vector<std::string> errors;
    ASSERT_TRUE (ReadOpenSamplerBank (file, groups, errors));
    EXPECT_TRUE (errors.empty());
    ASSERT_EQ (groups.size(), 3u);
    EXPECT_EQ (groups[1].label, "Soft mf");
    EXPECT_EQ (groups[2].label, "Empty");
    EXPECT_TRUE (groups[2].regions.empty());

    const struct
    {
        std::string sample;
        int key, lovel, hivel, offset, end;
    } expected[] = {
        { root + "/a.wav", 60, 0, 0, 0, 0 },
        { root + "/sub/b.wav", 61, 10, 20, 5, 100 },
        { root + "/c.wav", 62, 0, 0, 0, 0 },   // arrays of other than two values leave 0
        { root + "/", 63, 0, 0, 0, 0 },        // no sample: the folder itself
    };
    const auto& regions = groups[1].regions;
    ASSERT_EQ (regions.size(), std::size (expected));
    for (size_t i = 0; i < regions.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (regions[i].sample.toStdString(), expected[i].sample);
        EXPECT_EQ (regions[i].pitch_keycenter, expected[i].key);
        EXPECT_EQ (regions[i].lovel, expected[i].lovel);
        EXPECT_EQ (regions[i].hivel, expected[i].hivel);
        EXPECT_EQ (regions[i].offset, expected[i].offset);
        EXPECT_EQ (regions[i].end, expected[i].end);
        EXPECT_EQ (regions[i].sampleRate, 0.0f);
        EXPECT_EQ (regions[i].level, 1.0f);
    }
}

// Both values name an existing folder, so both are accepted. With the closing slash the sample is
// banks/a.wav; without it the names run together as banksa.wav.
TEST (OpenSamplerReader, TheFolderTextIsJoinedWithoutSeparator)
{
    const auto folder = freshFolder ("osjoin");
    folder.getChildFile ("banks").createDirectory();
    const auto banks = folder.getChildFile ("banks").getFullPathName().toStdString();
    for (const auto& [value, sample] : { std::pair { banks + "/", banks + "/a.wav" }, std::pair { banks, banks + "a.wav" } })
    {
        SCOPED_TRACE (value);
        const auto file = writeTextFile (folder.getChildFile ("j.opensampler"), bankText (
            "   sample path : \"" + value + "\"\n   G : Group\n   {\n      s0 : Sample\n      {\n"
            "         sample : \"a.wav\"\n         pitch : 60\n      }\n   }\n"));
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        ASSERT_TRUE (ReadOpenSamplerBank (file, groups, errors));
        ASSERT_EQ (groups.size(), 1u);
        ASSERT_EQ (groups[0].regions.size(), 1u);
        EXPECT_EQ (groups[0].regions[0].sample.toStdString(), sample);
    }
}

// The path has no root, so the existence check has to look next to the bank file, not in the
// working directory of the test run.
TEST (OpenSamplerReader, ARelativeSampleFolderLiesBesideTheBank)
{
    const auto folder = freshFolder ("osrelative");
    folder.getChildFile ("samples").createDirectory();
    const auto file = writeTextFile (folder.getChildFile ("r.opensampler"), bankText (
        "   sample path : \"samples/\"\n   G : Group\n   {\n      s0 : Sample\n      {\n"
        "         sample : \"a.wav\"\n         pitch : 60\n      }\n   }\n"));
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    ASSERT_TRUE (ReadOpenSamplerBank (file, groups, errors)) << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ (groups.size(), 1u);
    // Kept relative: the group loader takes it against the bank's folder.
    EXPECT_EQ (groups[0].regions.at (0).sample, "samples/a.wav");
}

// Separates refusal from empty success: blanks alone read as true with no group added, a bad or
// absent sample path gives false with a message, and the other refusals give false without one.
TEST (OpenSamplerReader, TextsThatGiveNoBank)
{
    const auto folder = freshFolder ("osfail");
    const auto existing = folder.getFullPathName().toStdString();
    struct Case
    {
        const char* name;
        juce::File file;
        bool result;
        std::vector<std::string> errors;
    };
    // The short text is well formed and names an existing folder, but has only 66 characters, so
    // its length alone refuses it. On POSIX a plain blocking open of a pipe waits for a writer, so
    // a reader that did this would hang here.
    const Case cases[] = {
        { "shorter than 101 characters",
          writeTextFile (folder.getChildFile ("short.opensampler"), "sampler : Sampler\n{\n   sample path : \"/\"\n   G : Group\n   {\n   }\n}\n"),
          false, {} },
        { "no node", writeTextFile (folder.getChildFile ("blank.opensampler"), std::string (150, ' ')), true, {} },
        { "no sample path", writeTextFile (folder.getChildFile ("nopath.opensampler"), bankText ("   G : Group\n   {\n   }\n")),
          false, { "samples dont exist" } },
        { "a sample path that does not exist",
          writeTextFile (folder.getChildFile ("gone.opensampler"), bankText ("   sample path : \"" + existing + "/gone/\"\n")),
          false, { "samples dont exist" } },
        { "a pipe", makeFifo (folder.getChildFile ("pipe.opensampler")), false, {} },
        { "larger than the cap", makeSparseFile (folder.getChildFile ("huge.opensampler"), (int64_t) (65 << 20)), false, {} },
        { "missing", folder.getChildFile ("missing.opensampler"), false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<SampleGroup> groups (1);
        std::vector<std::string> errors;
        EXPECT_EQ (ReadOpenSamplerBank (c.file, groups, errors), c.result);
        // The group already in the list must survive and none may be added, whatever the result.
        EXPECT_EQ (groups.size(), 1u);
        EXPECT_EQ (errors, c.errors);
    }
}

// --- writer ----------------------------------------------------------------------------------

SampleRegion region (const juce::File& sample, int key, int lovel, int hivel, int offset = 0, int end = 0, float rate = 0.0f)
{
    return bankRegion (sample.getFullPathName(), key, lovel, hivel, offset, end, rate);
}

// Replaces the shell's reveal hook while the object lives. The hook captures this, so the object
// must stay where it was built, and the destructor has to reset the shell before the list it
// writes to is gone.
struct RecordedShell
{
    std::vector<juce::File> revealed;
    RecordedShell() { SystemShell::Get().revealFile = [this] (const juce::File& f) { revealed.push_back (f); }; }
    ~RecordedShell() { SystemShell::Reset(); }
};

// Groups with labels, paths and numbers but no audio. The sample files are not created, since the
// export works from the regions alone. folder must be declared before lib, which is initialised
// from it.
struct ExportFixture
{
    juce::File folder = freshFolder ("osexport");
    juce::File lib = folder.getChildFile ("lib");
    OpenSamplerSlots slots;

    ExportFixture()
    {
        lib.createDirectory();
        auto soft = std::make_shared<SampleGroup>();
        soft->label = "Soft (mf)";
        // Given as x, y, z but exported as y, z, x: key 40 comes first, then the two on key 60 by
        // middle velocity, 20 before 100.
        soft->regions = { region (lib.getChildFile ("a/x.wav"), 60, 80, 120),
                          region (lib.getChildFile ("b/y.wav"), 40, 0, 127),
                          region (lib.getChildFile ("a/deep/z.wav"), 60, 0, 40, 1000, 50000, 44100.0f) };
        auto legato = std::make_shared<SampleGroup>();
        legato->label = "Legato";
        // One frame over ten seconds: cropped although it starts at 0.
        legato->regions = { region (lib.getChildFile ("b/long.wav"), 50, 0, 126, 0, 441001, 44100.0f) };
        auto empty = std::make_shared<SampleGroup>();
        empty->label = "Empty";
        slots = { soft, legato, empty };
    }
};

// Sample names are written relative to the folder the samples share, and the transpose of 2 turns
// key 40 into 42. The full velocity range 0 to 127 is left out. Crop starts move up to a multiple
// of 256 and ends move down: 1000 becomes 4 * 256 = 1024 and 50000 becomes 195 * 256 = 49920. A
// start of 0 becomes 256 in the long region.
TEST (OpenSamplerWriter, WritesTheTextByteForByteAndReadsBackItsCrops)
{
    ExportFixture f;
    RecordedShell shell;
    const auto target = f.folder.getChildFile ("Export.opensampler");
    ASSERT_EQ (WriteOpenSamplerBank (f.slots, target, 2, 44100.0), "");

    const std::string expected = "sampler : Sampler\n{\n   sample path : \"" + f.lib.getFullPathName().toStdString() + "/\"\n\n"
        "   Soft mf : Group\n   {\n"
        "      s0 : Sample\n      {\n         sample : \"b/y.wav\"\n         pitch : 42\n      }\n"
        "      s1 : Sample\n      {\n         sample : \"a/deep/z.wav\"\n         pitch : 62\n         velocity : [0,40]\n         crop : [1024,49920]\n      }\n"
        "      s2 : Sample\n      {\n         sample : \"a/x.wav\"\n         pitch : 62\n         velocity : [80,120]\n      }\n"
        "   }\n\n"
        "   Legato : Group\n   {\n"
        "      s0 : Sample\n      {\n         sample : \"b/long.wav\"\n         pitch : 52\n         velocity : [0,126]\n         crop : [256,440832]\n      }\n"
        "   }\n\n"
        "   Empty : Group\n   {\n   }\n\n"
        "}\n";
    // Compared as raw bytes, because the file has CRLF line ends that the expected text is written
    // without.
    EXPECT_EQ (fileBytes (target), withCrLf (expected));
    EXPECT_EQ (shell.revealed, std::vector<juce::File> { target });

    // Read back, the regions carry the crops the writer computed.
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    ASSERT_TRUE (ReadOpenSamplerBank (target, groups, errors));
    ASSERT_EQ (groups.size(), 3u);
    EXPECT_EQ (groups[0].label, "Soft mf");
    ASSERT_EQ (groups[0].regions.size(), 3u);
    EXPECT_EQ (juce::File (groups[0].regions[1].sample), f.lib.getChildFile ("a/deep/z.wav"));
    EXPECT_EQ (groups[0].regions[1].offset, 1024);
    EXPECT_EQ (groups[0].regions[1].end, 49920);
    EXPECT_EQ (groups[1].regions[0].offset, 256);
    EXPECT_EQ (groups[1].regions[0].end, 440832);
    EXPECT_TRUE (groups[2].regions.empty());
}

// The cropped frames are joined end to end in a FLAC file named after the bank, at the rate passed
// to the export. The fixture's other two slots hold no audio and so add no frames.
TEST (OpenSamplerWriter, TheSideFileHoldsTheFramesOfStereoRegions)
{
    ExportFixture f;
    RecordedShell shell;
    // Works on its own copy of the region. Left is a repeating ramp from 0 to 0.495 and right its
    // negative, so swapped channels would show; a mono region keeps right empty.
    auto withAudio = [] (SampleRegion r, int frames, bool stereo) {
        r.left.resize ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            r.left[(size_t) i] = (float) (i % 100) / 200.0f;
        if (stereo)
            for (const float v : r.left)
                r.right.push_back (-v);
        return r;
    };
    auto group = std::make_shared<SampleGroup>();
    group->label = "Audio";
    group->regions = { withAudio (region (f.lib.getChildFile ("s.wav"), 50, 0, 127, 100, 600), 1300, true),
                       withAudio (region (f.lib.getChildFile ("m.wav"), 40, 0, 127, 0, 500), 800, false),
                       withAudio (region (f.lib.getChildFile ("t.wav"), 60, 0, 127, 0, 200), 500, true),
                       // Its end lies past its audio: only the frames it holds are written.
                       withAudio (region (f.lib.getChildFile ("u.wav"), 70, 0, 127, 0, 5000), 300, true) };
    f.slots[0] = group;
    const auto target = f.folder.getChildFile ("Audio.opensampler");
    ASSERT_EQ (WriteOpenSamplerBank (f.slots, target, 0, 48000.0), "");

    juce::FlacAudioFormat flac;
    // The released stream passes to the reader, and the true has it deleted if opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (
        flac.createReaderFor (f.folder.getChildFile ("Audio.flac").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // In export order: key 50 (frames 100..600), key 60 (0..200), key 70 (0..300); the mono
    // region adds none.
    ASSERT_EQ (reader->lengthInSamples, 500 + 200 + 300);
    juce::AudioBuffer<float> audio (2, 1000);
    ASSERT_TRUE (reader->read (&audio, 0, 1000, 0, true, true));
    for (int i = 0; i < 1000; ++i)
    {
        // Maps a frame of the joined file back to its region. For i = 650 the source frame is 150,
        // which gives 50 / 200 = 0.25.
        const int source = i < 500 ? 100 + i : i < 700 ? i - 500 : i - 700;
        const float expected = (float) (source % 100) / 200.0f;
        ASSERT_NEAR (audio.getSample (0, i), expected, 1.0e-4f) << i;
        ASSERT_NEAR (audio.getSample (1, i), -expected, 1.0e-4f) << i;
    }
}

TEST (OpenSamplerWriter, AnOldBankThatCannotBeReplacedStaysAsItWas)
{
    ExportFixture f;
    RecordedShell shell;
    const auto target = writeTextFile (f.folder.getChildFile ("Keep.opensampler"), "old bank");

    auto missing = f.slots;
    // Index 1 is reported as slot 2, since the message counts from 1.
    missing[1] = nullptr;
    EXPECT_EQ (WriteOpenSamplerBank (missing, target, 0, 44100.0), "Cannot export the bank: group slot 2 is empty");
    EXPECT_FALSE (f.folder.getChildFile ("Keep.flac").exists());
    {
        // The bank text is longer than 200 bytes, so this export fails while an old file is in
        // place. The inner block ends the limit's life before the checks that follow.
        FileSizeLimit limit (200);
        EXPECT_NE (WriteOpenSamplerBank (f.slots, target, 0, 44100.0), "");
    }
    EXPECT_EQ (fileBytes (target), "old bank");
    EXPECT_TRUE (shell.revealed.empty());
    // The pattern matches names that start with a dot, so a failed export may leave no hidden
    // temporary file behind.
    EXPECT_EQ (f.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST (OpenSamplerWriter, CompareRegionsForExport)
{
    auto at = [] (int key, int lovel, int hivel) { return region (juce::File ("/s.wav"), key, lovel, hivel); };
    const struct
    {
        SampleRegion a, b;
        bool aFirst;
    } cases[] = {
        { at (40, 0, 127), at (60, 0, 0), true },
        { at (60, 0, 0), at (40, 0, 127), false },
        { at (60, 0, 40), at (60, 80, 120), true },   // mid 20 before mid 100
        { at (60, 0, 41), at (60, 1, 40), false },    // both mid 20
        { at (60, -3, 0), at (60, 0, 0), true },      // -3 / 2 truncates to -1
        { at (60, -1, 0), at (60, 0, 0), false },     // -1 / 2 truncates to 0
    };
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (CompareRegionsForExport (cases[i].a, cases[i].b), cases[i].aFirst) << i;
}
} // namespace open_sampler_bank_tests
