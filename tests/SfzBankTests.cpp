/*
 * Exercises SFZ banks in four stages: parsing text into groups and regions, loading embedded banks
 * by path, writing groups to a file, and listing the bank files in a folder. The parser adds to
 * the vector it is given and then runs a finishing pass over the groups in it, so tests start from
 * fresh vectors unless they want that overlap. The writer is checked both against exact bytes and
 * by reading its output back. The scan tests share one Instruments folder on disk and clear it
 * before and after use.
 */
#include "app/MotherModuleAPI.h"
#include "modules/sampler/SfzBank.h"
#include "patch/EmbeddedResources.h"
#include "tests/LogRing.h"
#include "tests/SampleBankFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sfz_bank_tests
{
using namespace tonvexa::test;

// One SFZ text and what its first region (or its groups) must read as.
struct TextCase
{
    const char* name;
    const char* text;
    // Also fixes the number of groups expected. An empty list means that the text yields no
    // groups, and the fields from sample onwards are then not compared.
    std::vector<const char*> labels;
    int regions;            // over all groups
    const char* sample;     // of the first region
    // Stays 0 when the text sets no key, or when the key opcode was swallowed by the value before
    // it.
    int key;
    // The range after the finishing pass: a region without velocity opcodes starts as 0..0 and is
    // widened, so such rows expect 0..127.
    int lovel, hivel;
    // Decimals are cut, not rounded: end=12.9 is expected as 12.
    int offset, end;
};

// Each row pins one parsing rule, odd results included, so a change in the parser shows up under
// the row's name. With "sample = a.wav pitch_keycenter = 60" on one line, the value of sample runs
// on to the second equals sign: the sample becomes "a.wav pitch_keycenter" and the key stays 0.
// When several opcodes hit the same field the last one wins, which is why sample_rate=44100,
// matched as sample, replaces a.wav with 44100.
const TextCase textCases[] = {
    { "two opcodes on one line", "<region> sample=a.wav pitch_keycenter=60", { "Group 1" }, 1, "a.wav", 60, 0, 127, 0, 0 },
    { "blanks around = read the next opcode into the value",
      "<region> sample = a.wav pitch_keycenter = 60", { "Group 1" }, 1, "a.wav pitch_keycenter", 0, 0, 127, 0, 0 },
    { "blanks around = on lines of their own", "<region>\nsample = a.wav\npitch_keycenter = 60", { "Group 1" }, 1, "a.wav", 60, 0, 127, 0, 0 },
    { "a tab separates opcodes", "<region>\tsample=a b.wav\tpitch_keycenter=61", { "Group 1" }, 1, "a b.wav", 61, 0, 127, 0, 0 },
    { "a negative decimal before the key", "<region> tune=-3.5 pitch_keycenter=60", { "Group 1" }, 1, "", 60, 0, 127, 0, 0 },
    { "numbers in plain form", "<region> offset=007 end=12.9 lovel=-0", { "Group 1" }, 1, "", 0, 0, 127, 7, 12 },
    { "headers in any case", "<Region> sample=a.wav\n<REGION> sample=b.wav", { "Group 1" }, 2, "a.wav", 0, 0, 127, 0, 0 },
    { "a blank after < is no header", "< region> sample=a.wav pitch_keycenter=60", {}, 0, "", 0, 0, 0, 0, 0 },
    { "groups count from the first implicit one", "<region>\n<group>\n<group> group_label=Bowed", { "Group 1", "Group 2", "Bowed" }, 1, "", 0, 0, 127, 0, 0 },
    { "a group named by group_label", "<group> group_label= Soft  \n<region> sample=s.wav", { "Soft" }, 1, "s.wav", 0, 0, 127, 0, 0 },
    { "default path joined without separator", "<control> default_path=samples/\n<region> sample=a.wav", { "Group 1" }, 1, "samples/a.wav", 0, 0, 127, 0, 0 },
    { "no sample takes the last default path", "default_path=a/\n<region>\ndefault_path=b/", { "Group 1" }, 1, "b/", 0, 0, 127, 0, 0 },
    { "velocity 0..0 becomes 0..127", "<region> lovel=0 hivel=0", { "Group 1" }, 1, "", 0, 0, 127, 0, 0 },
    { "velocity 0..60 stays", "<region> lovel=0 hivel=60", { "Group 1" }, 1, "", 0, 0, 60, 0, 0 },
    { "backslashes become slashes", "<region> sample=sub\\dir\\a.wav", { "Group 1" }, 1, "sub/dir/a.wav", 0, 0, 127, 0, 0 },
    { "a comment sets nothing", "<region>\n// lovel=10\nhivel=90 // pitch_keycenter=3", { "Group 1" }, 1, "", 0, 0, 90, 0, 0 },
    { "opcode names match by prefix", "<region> sample=a.wav sample_rate=44100 offset_cc1=9", { "Group 1" }, 1, "44100", 0, 0, 127, 9, 0 },
    { "quotes are kept and hold their tabs", "<region> sample=\"x\ty.wav\"", { "Group 1" }, 1, "\"x\ty.wav\"", 0, 0, 127, 0, 0 },
    { "a second = right after the value empties it", "<region> sample=a.wav=b pitch_keycenter=5", { "Group 1" }, 1, "", 5, 0, 127, 0, 0 },
    { "an unclosed < drops the rest of its line", "<region> sample=a.wav\n<group sample=b.wav pitch_keycenter=5", { "Group 1" }, 1, "a.wav", 0, 0, 127, 0, 0 },
    { "region opcodes without a region are dropped", "<group> pitch_keycenter=60 group_label=G\n<region>", { "G" }, 1, "", 0, 0, 127, 0, 0 },
    { "a group_label before any group is dropped", "group_label=Early\n<region> lovel=5 hivel=9", { "Group 1" }, 1, "", 0, 5, 9, 0, 0 },
    { "text that is not SFZ", "just some words\nand = more", {}, 0, "", 0, 0, 0, 0, 0 },
};

TEST (SfzText, ReadsEachCaseAsTheParserRulesSay)
{
    for (const auto& c : textCases)
    {
        SCOPED_TRACE (c.name);
        // Fresh for every row, because the parser appends: groups left from the previous row would
        // shift the labels and the counts.
        std::vector<SampleGroup> groups;
        ParseSfzText (c.text, groups);
        // Must stop the test on a mismatch, since the loop below indexes the labels by group
        // number.
        ASSERT_EQ (groups.size(), c.labels.size());
        int regions = 0;
        for (size_t g = 0; g < groups.size(); ++g)
        {
            EXPECT_EQ (groups[g].label, juce::String (c.labels[g]));
            regions += (int) groups[g].regions.size();
        }
        ASSERT_EQ (regions, c.regions);
        // Without regions there is nothing to compare, and the pointer below would stay null and
        // be dereferenced.
        if (regions == 0)
            continue;
        const SampleRegion* first = nullptr;
        for (const auto& g : groups)
            if (first == nullptr && ! g.regions.empty())
                first = &g.regions.front();
        EXPECT_EQ (first->sample, juce::String::fromUTF8 (c.sample));
        EXPECT_EQ (first->pitch_keycenter, c.key);
        EXPECT_EQ (first->lovel, c.lovel);
        EXPECT_EQ (first->hivel, c.hivel);
        EXPECT_EQ (first->offset, c.offset);
        EXPECT_EQ (first->end, c.end);
        // Fields no SFZ opcode reaches stay as the blank region has them.
        EXPECT_EQ (first->flag, 0);
        // Parsing text loads no audio: the sample data stays empty and the sample rate zero even
        // where a sample name was read.
        EXPECT_TRUE (first->left.empty() && first->right.empty());
        EXPECT_EQ (first->sampleRate, 0.0f);
        EXPECT_EQ (first->gain, 1.0f);
        EXPECT_EQ (first->level, 1.0f);
        EXPECT_EQ (first->fingerprint, SpectralFingerprint());
    }
}

TEST (SfzText, LoopPointsAndTheFinishingPassReachEarlierGroups)
{
    // One blank group stands in for a bank parsed earlier into the same vector. Its region has no
    // sample and a 0..0 velocity range, the two states that the finishing pass changes.
    std::vector<SampleGroup> groups (1);
    groups[0].label = "Earlier";
    groups[0].regions.emplace_back();
    // The default path comes after the region, so it is not joined to x.wav. It is still the last
    // one when the text ends, and so it is what regions without a sample receive.
    ParseSfzText ("<region> sample=x.wav loop_start=100 loop_end=900\ndefault_path=d/", groups);
    ASSERT_EQ (groups.size(), 2u);
    // The earlier group is settled by this text's finishing pass too.
    EXPECT_EQ (groups[0].label, "Earlier");
    // The blank sample took the last default path, although that line belongs to a text parsed
    // after this region was made.
    EXPECT_EQ (groups[0].regions[0].sample, "d/");
    EXPECT_EQ (groups[0].regions[0].hivel, 127);
    EXPECT_EQ (groups[1].regions[0].sample, "x.wav");
    EXPECT_EQ (groups[1].regions[0].loop_start, 100);
    EXPECT_EQ (groups[1].regions[0].loop_end, 900);
}

// --- built-in banks --------------------------------------------------------------------------

const char* const builtInDefaultPath = "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files/";

// One embedded bank: the path that selects it, the name its text is stored under, and the group
// labels in file order.
struct BuiltInCase
{
    const char* path;
    const char* resource;
    std::vector<const char*> labels;
};

TEST (SfzBuiltIn, BanksComeFromTheEmbeddedTextsWithTheirGroups)
{
    const BuiltInCase cases[] = {
        { "/Korvane/Cello.sfz", "Cello_sfz",
          { "Legato Forte", "Legato Mezzo Forte", "Legato Piano", "Tremolo", "Trills Half Tone", "Trills Whole Tone",
            "Pizzicato Forte", "Pizzicato Mezzo Forte", "Staccato Down", "Staccato Up" } },
        { "/Korvane/Bassoon.sfz", "Bassoon_sfz", { "Sus", "stacc" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The bank path names no file here: groups can only come from the embedded text.
        ASSERT_FALSE (juce::File (c.path).exists());
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        EXPECT_TRUE (ReadSfzBank (juce::File (c.path), groups, errors));
        EXPECT_TRUE (errors.empty());
        ASSERT_EQ (groups.size(), c.labels.size());
        for (size_t g = 0; g < groups.size(); ++g)
        {
            EXPECT_EQ (groups[g].label, juce::String (c.labels[g]));
            ASSERT_FALSE (groups[g].regions.empty());
            for (const auto& r : groups[g].regions)
            {
                EXPECT_TRUE (r.sample.startsWith (builtInDefaultPath)) << r.sample;
                EXPECT_TRUE (r.sample.endsWith (".wav"));
                // A region that lost its key centre line would read as 0 and fail here.
                EXPECT_GT (r.pitch_keycenter, 20);
                // The texts hold no velocity lines, as the line check below confirms, so 0..127
                // here is the finishing pass widening 0..0.
                EXPECT_EQ (r.lovel, 0);
                EXPECT_EQ (r.hivel, 127);
            }
        }

        // The text's shape: per group its label line and the default path line, regions with
        // nothing but a sample and a key centre line.
        int size = 0;
        const auto* bytes = findEmbeddedResource (c.resource, size);
        ASSERT_NE (bytes, nullptr);
        // Reads one byte past the reported size: the terminator is there but is not counted, so
        // the bytes can also be used as a C string.
        EXPECT_EQ (bytes[size], 0); // zero-terminated
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), size);
        int defaultPathLines = 0;
        for (const auto& line : juce::StringArray::fromLines (text))
        {
            if (line.isEmpty() || line.startsWith ("//"))
                continue;
            // The comparison is evaluated first and adds 1 for a match. The whole line must be
            // equal, including the blanks around the equals sign and the closing slash, because
            // the parser joins path and sample without a separator.
            defaultPathLines += line == juce::String ("default_path = ") + builtInDefaultPath;
            EXPECT_TRUE (line == "<group>" || line == "<region>" || line.startsWith ("group_label=")
                         || line.startsWith ("default_path = ") || line.startsWith ("sample = ")
                         || line.startsWith ("pitch_keycenter = "))
                << line;
        }
        // One default path line per group: a changed path that still has the right prefix passes
        // the line check above but is missed by this count.
        EXPECT_EQ (defaultPathLines, (int) c.labels.size());
    }
}

TEST (SfzBuiltIn, OnlyTheExactPathsAreBuiltIn)
{
    // The first two differ from a built-in path just in letter case, the third names an instrument
    // that is not built in.
    for (const char* path : { "/korvane/cello.sfz", "/Korvane/Cello.SFZ", "/Korvane/Viola.sfz" })
    {
        SCOPED_TRACE (path);
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        // Success is reported with no groups, so a true result alone does not tell a caller that a
        // bank was found.
        EXPECT_TRUE (ReadSfzBank (juce::File (path), groups, errors));
        EXPECT_TRUE (groups.empty());
    }
}

// --- writer ----------------------------------------------------------------------------------

// A region whose loop points must not be written.
SampleRegion regionAt (const juce::String& sample, int key, int lovel, int hivel, int offset, int end)
{
    auto r = bankRegion (sample, key, lovel, hivel, offset, end);
    // Nonzero on purpose: if the writer began to emit loop points, the byte comparison would see
    // the extra lines.
    r.loop_start = 11;
    r.loop_end = 22;
    return r;
}

TEST (SfzWriter, WritesTheRecipeByteForByte)
{
    const auto folder = freshFolder ("sfzwrite");
    const auto samples = folder.getChildFile ("samples").getFullPathName();
    const juce::String library = "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files";
    // The three groups cover samples below a folder called samples, no regions at all, and a
    // sample in the GarageBand library. In the last one the default path is the library root and
    // not the sample's own folder, so Strings/ stays in the sample line.
    std::vector<SampleGroup> groups (3);
    groups[0].label = "Low Notes";
    groups[0].regions = { regionAt (samples + "/a.wav", 40, 0, 127, 0, 0),
                          regionAt (samples + "/sub/b.wav", 45, 10, 100, 5, 500),
                          regionAt (samples, 47, 0, 127, 0, 0) }; // the folder itself: no sample line
    groups[1].label = "Empty";
    groups[2].label = "Library";
    groups[2].regions = { regionAt (library + "/Strings/c.wav", 60, 1, 2, 3, 4) };

    const auto target = folder.getChildFile ("out.sfz");
    // An empty string means success; otherwise the result is the error text.
    ASSERT_EQ (WriteSfzBank (groups, target), "");

    // Written with plain line feeds for reading and converted to CRLF for the comparison. A group
    // without regions gets its label but no default path line. The region that names the folder
    // itself has an empty relative path and so no sample line; the parser would give it the
    // default path again.
    const std::string expected =
        "\n\n<group> // Low Notes\ngroup_label=Low Notes\ndefault_path = " + samples.toStdString() + "/\n\n"
        "<region>\nsample = a.wav\npitch_keycenter = 40\nlovel = 0\nhivel = 127\noffset = 0\nend = 0\n\n"
        "<region>\nsample = sub/b.wav\npitch_keycenter = 45\nlovel = 10\nhivel = 100\noffset = 5\nend = 500\n\n"
        "<region>\npitch_keycenter = 47\nlovel = 0\nhivel = 127\noffset = 0\nend = 0\n\n"
        "\n\n<group> // Empty\ngroup_label=Empty\n\n"
        "\n\n<group> // Library\ngroup_label=Library\ndefault_path = " + library.toStdString() + "/\n\n"
        "<region>\nsample = Strings/c.wav\npitch_keycenter = 60\nlovel = 1\nhivel = 2\noffset = 3\nend = 4\n\n";
    EXPECT_EQ (fileBytes (target), withCrLf (expected));
}

TEST (SfzWriter, ReadingTheWrittenBankGivesTheSameSamplesKeysAndRanges)
{
    const auto folder = freshFolder ("sfzroundtrip");
    const auto samples = folder.getChildFile ("samples").getFullPathName();
    // The values are ones that survive the trip. A velocity range of 0..0 would not, since the
    // parser turns it into 0..127, and loop points are left out of the comparison because the
    // writer drops them.
    std::vector<SampleGroup> groups (2);
    groups[0].label = "One";
    groups[0].regions = { regionAt (samples + "/a.wav", 40, 0, 127, 0, 0),
                          regionAt (samples + "/deep/er/b b.wav", 52, 64, 127, 100, 200000) };
    groups[1].label = "Two";
    // Lies outside the samples folder of the first group, so one shared default path of samples/
    // could not resolve both groups.
    groups[1].regions = { regionAt (folder.getChildFile ("elsewhere/c.wav").getFullPathName(), 70, 1, 63, 7, 9) };

    const auto target = folder.getChildFile ("bank.sfz");
    ASSERT_EQ (WriteSfzBank (groups, target), "");
    std::vector<SampleGroup> read;
    std::vector<std::string> errors;
    ASSERT_TRUE (ReadSfzBank (target, read, errors));
    ASSERT_EQ (read.size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
    {
        EXPECT_EQ (read[g].label, groups[g].label);
        ASSERT_EQ (read[g].regions.size(), groups[g].regions.size());
        for (size_t i = 0; i < groups[g].regions.size(); ++i)
        {
            const auto& a = groups[g].regions[i];
            const auto& b = read[g].regions[i];
            // default path + relative path names the same file.
            EXPECT_EQ (juce::File (b.sample), juce::File (a.sample)) << b.sample;
            EXPECT_EQ (b.pitch_keycenter, a.pitch_keycenter);
            EXPECT_EQ (b.lovel, a.lovel);
            EXPECT_EQ (b.hivel, a.hivel);
            EXPECT_EQ (b.offset, a.offset);
            EXPECT_EQ (b.end, a.end);
        }
    }
}

TEST (SfzWriter, AnOldBankThatCannotBeReplacedStaysAsItWas)
{
    const auto folder = freshFolder ("sfzkeep");
    std::vector<SampleGroup> groups (1);
    groups[0].label = "New";
    // Fifty regions make a bank of several thousand bytes, far past the 200 byte limit below, so
    // the write is sure to fail after it has begun.
    for (int k = 0; k < 50; ++k)
        groups[0].regions.push_back (regionAt (folder.getFullPathName() + "/s" + juce::String (k) + ".wav", 30 + k, 0, 127, 0, 0));

    // A write that fails part-way (the disk fills up) keeps the old bank.
    const auto target = writeTextFile (folder.getChildFile ("bank.sfz"), "<region> sample=old.wav\n");
    {
        // Sits in a block of its own so that the limit ends before the later write, which has to
        // succeed.
        FileSizeLimit limit (200);
        const auto error = WriteSfzBank (groups, target);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test; the rest of the message is left open.
        EXPECT_EQ (error.rfind ("Cannot write " + target.getFullPathName().toStdString(), 0), 0u) << error;
    }
    // The old text is intact to the byte, so the target cannot have been truncated or written to
    // before the new bank was complete.
    EXPECT_EQ (fileBytes (target), "<region> sample=old.wav\n");

    // A folder in the target's place is left alone.
    const auto asFolder = folder.getChildFile ("folder.sfz");
    // Creating the file also creates its parent, which turns folder.sfz into a directory that is
    // not empty.
    asFolder.getChildFile ("inside.txt").create();
    EXPECT_NE (WriteSfzBank (groups, asFolder), "");
    EXPECT_TRUE (asFolder.getChildFile ("inside.txt").existsAsFile());

    // No temporary file is left beside the bank, and a working write replaces it.
    ASSERT_EQ (WriteSfzBank (groups, target), "");
    EXPECT_TRUE (fileBytes (target).find ("group_label=New") != std::string::npos);
    // The two are bank.sfz and folder.sfz. Hidden files are skipped here and counted by the next
    // check, so a temporary file is noticed under either kind of name.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

// --- folder scan -----------------------------------------------------------------------------

TEST (SfzScan, ListsTheInstrumentsBanksAndLogsThem)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    const auto instruments = dataFolder().getChildFile ("Instruments");
    // Banks left by another test or an aborted run would change the counts and the log.
    instruments.deleteRecursively();

    juce::Array<juce::PluginDescription> descriptions;
    ScanSfzBankFolder (descriptions, api);
    EXPECT_TRUE (descriptions.isEmpty());
    // A missing folder is silent: not even the heading line is logged.
    EXPECT_EQ (ReadLog (api), "");
    EXPECT_FALSE (instruments.exists()); // not made by the scan

    writeTextFile (instruments.getChildFile ("Strings.sfz"), "<region>");
    // One level down, so the scan has to descend into subfolders to find it.
    writeTextFile (instruments.getChildFile ("Winds/Reed.sfz"), "<region>");
    writeTextFile (instruments.getChildFile ("notes.txt"), "");
    ScanSfzBankFolder (descriptions, api);
    ASSERT_EQ (descriptions.size(), 2);
    const auto log = ReadLog (api);
    EXPECT_EQ (log.rfind ("Loading SFZ samplebanks from: " + instruments.getFullPathName().toStdString() + "\n", 0), 0u) << log;
    // The log shows names without the extension, while the descriptions below keep it. The line
    // breaks on both sides make this match a whole line.
    EXPECT_NE (log.find ("\n  - Strings\n"), std::string::npos) << log;
    EXPECT_NE (log.find ("\n  - Reed\n"), std::string::npos) << log;
    juce::StringArray names;
    for (const auto& d : descriptions)
    {
        EXPECT_EQ (d.descriptiveName, d.name);
        // Holds the bare file name and no folder: Winds/Reed.sfz is listed as Reed.sfz.
        EXPECT_EQ (d.fileOrIdentifier, d.name);
        EXPECT_EQ (d.pluginFormatName, "");
        EXPECT_EQ (d.uniqueId, 0);
        names.add (d.name);
    }
    // The order in which a directory is listed is not fixed, so the names are sorted before they
    // are compared.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "Reed.sfz,Strings.sfz");
    instruments.deleteRecursively();
}

TEST (SfzScan, TakesAtMostTheFirstThousandBanks)
{
    MotherModuleAPI api (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    const auto instruments = dataFolder().getChildFile ("Instruments");
    instruments.deleteRecursively();
    // Three more than the limit. The files are empty, which shows that a bank is listed without
    // having any content.
    for (int i = 0; i < 1003; ++i)
        instruments.getChildFile ("bank" + juce::String (i) + ".sfz").create();
    juce::Array<juce::PluginDescription> descriptions;
    ScanSfzBankFolder (descriptions, api);
    EXPECT_EQ (descriptions.size(), 1000);
    const auto log = ReadLog (api);
    // One heading and one line per listed bank: the log stops at the limit too, with no extra line
    // about the three left out.
    EXPECT_EQ (std::count (log.begin(), log.end(), '\n'), 1 + 1000);
    instruments.deleteRecursively();
}
} // namespace sfz_bank_tests
