/*
 * Checks two readers that each turn one file into a sample group: a FLAC series cut into equal
 * segments, and an archive with one region per entry. For the series, the length has to be a whole
 * number of segments, and every segment becomes a region one key above the one before. The layout
 * is also tested apart from file reading, because the largest lengths are too big to write. On
 * failure both readers still append an empty group named after the file; the series reader adds a
 * message as well.
 */
#include "framework/AudioFileReading.h"
#include "modules/sampler/NoteSeriesBank.h"
#include "patch/ArchiveFileTree.h"
#include "tests/SampleBankFixtures.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace note_series_bank_tests
{
using namespace tonvexa::test;

// Registers the readable formats once per test; the manager has to outlive the calls that are
// given its address.
struct Formats
{
    juce::AudioFormatManager manager;
    Formats() { RegisterAudioFileFormats (manager); }
};

TEST (NoteSeriesBank, WholeSegmentsGiveOneRegionPerNote)
{
    Formats formats;
    const auto folder = freshFolder ("series");
    for (const int segments : { 1, 3 })
    {
        SCOPED_TRACE (segments);
        // The rate differs from the 44100 used in the other tests, so a fixed rate in the region
        // would be noticed. Offsets and ends below are in frames and do not change with the rate.
        const auto file = writeFlacFile (folder.getChildFile ("Horn " + juce::String (segments) + ".flac"),
                                         (int64_t) segments * noteSeriesSegmentFrames, 48000.0);
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        ASSERT_TRUE (ReadFlacNoteSeries (file, groups, errors, &formats.manager));
        EXPECT_TRUE (errors.empty());
        ASSERT_EQ (groups.size(), 1u);
        EXPECT_EQ (groups[0].label, "Horn " + juce::String (segments));
        // Has to hold before the loop, which indexes the regions by segment number.
        ASSERT_EQ (groups[0].regions.size(), (size_t) segments);
        for (int i = 0; i < segments; ++i)
        {
            const auto& r = groups[0].regions[(size_t) i];
            EXPECT_EQ (r.sample, file.getFullPathName());
            EXPECT_EQ (r.pitch_keycenter, 27 + i);
            EXPECT_EQ (r.offset, 169003 * i);
            // Each region ends 132300 frames after its start, leaving the last 36703 frames of the
            // segment outside it.
            EXPECT_EQ (r.end, 169003 * i + 132300);
            EXPECT_EQ (r.sampleRate, 48000.0f);
            EXPECT_EQ (r.lovel, 0);
            EXPECT_EQ (r.hivel, 0);
        }
    }
}

// The layout alone, at lengths no test file could hold: region offsets and ends are 32-bit, so
// the longest series is the one whose last region still ends at or below 2^31 - 1.
TEST (NoteSeriesBank, TheLongestSeriesWhoseOffsetsFit32Bits)
{
    constexpr int64_t segment = noteSeriesSegmentFrames;
    struct Case
    {
        const char* name;
        int64_t length;
        size_t regions; // 0: refused
    };
    // With 12706 segments the last region starts at 2147183115 and ends at 2147315415, within
    // 2147483647. One segment more would end at 2147484418, 771 too far. Lengths one frame off a
    // whole number of segments are refused, as are zero and negative ones.
    const Case cases[] = {
        { "one segment", segment, 1 },
        { "the longest that fits", segment * 12706, 12706 },
        { "one segment more", segment * 12707, 0 },
        { "far beyond", segment * 40000, 0 },
        { "the longest plus one frame", segment * 12706 + 1, 0 },
        { "one frame short of a segment", segment - 1, 0 },
        { "nothing", 0, 0 },
        { "a negative length", -segment, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SampleGroup group;
        group.label = "series";
        EXPECT_EQ (LayOutNoteSeries (c.length, 44100.0f, "series.flac", group), c.regions != 0);
        ASSERT_EQ (group.regions.size(), c.regions);
        // A refused length leaves no regions, and back() on an empty vector is undefined.
        if (c.regions == 0)
            continue;
        const auto& last = group.regions.back();
        const auto lastIndex = (int64_t) c.regions - 1;
        EXPECT_EQ ((int64_t) last.offset, segment * lastIndex);
        EXPECT_EQ ((int64_t) last.end, segment * lastIndex + noteSeriesRegionFrames);
        // The key is not limited to a keyboard's range: the longest series reaches 27 + 12705 =
        // 12732.
        EXPECT_EQ (last.pitch_keycenter, 27 + (int) lastIndex);
        // An end that had overflowed 32 bits would turn negative and fall below its offset.
        EXPECT_GE (last.end, last.offset);
        EXPECT_EQ (last.sample, "series.flac");
    }
}

TEST (NoteSeriesBank, AFileThatIsNoSeriesLeavesOneEmptyGroupAndSaysWhy)
{
    Formats formats;
    const auto folder = freshFolder ("badseries");
    struct Case
    {
        const char* name;
        juce::File file;
        juce::AudioFormatManager* formats;
        std::string error;
    };
    // The messages separate three outcomes: a readable file of unsuitable length is invalid, one
    // whose header claims more frames than it holds is damaged, and the rest could not be read.
    // The huge header is too long for the layout as well but is reported as damaged. The last row
    // reuses short.flac from the second, so the null registry is what changes its message.
    const Case cases[] = {
        { "one frame too long", writeFlacFile (folder.getChildFile ("long.flac"), noteSeriesSegmentFrames + 1, 44100.0),
          &formats.manager, "long.flac is invalid." },
        { "shorter than a segment", writeFlacFile (folder.getChildFile ("short.flac"), 1000, 44100.0), &formats.manager,
          "short.flac is invalid." },
        { "no frames", writeFlacHeaderOnly (folder.getChildFile ("empty.flac"), 44100, 0), &formats.manager,
          "empty.flac is invalid." },
        // Headers alone, claiming the longest series whose offsets fit 32 bits and one segment
        // more: the frames they claim are not in the file.
        { "the longest series, claimed by a header alone",
          writeFlacHeaderOnly (folder.getChildFile ("longest.flac"), 44100, 169003ull * 12706), &formats.manager,
          "File is damaged: longest.flac" },
        { "offsets beyond 32 bits, claimed by a header alone",
          writeFlacHeaderOnly (folder.getChildFile ("huge.flac"), 44100, 169003ull * 12707), &formats.manager,
          "File is damaged: huge.flac" },
        { "a text named .flac", writeTextFile (folder.getChildFile ("text.flac"), "not audio at all"), &formats.manager,
          "text.flac could not be read." },
        { "missing", folder.getChildFile ("missing.flac"), &formats.manager, "missing.flac could not be read." },
        { "a pipe", makeFifo (folder.getChildFile ("pipe.flac")), &formats.manager, "pipe.flac could not be read." },
        { "no format registry", folder.getChildFile ("short.flac"), nullptr, "short.flac could not be read." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One group and one message exist beforehand, which shows that the reader appends and
        // leaves earlier results alone.
        std::vector<SampleGroup> groups (1);
        std::vector<std::string> errors { "earlier" };
        EXPECT_FALSE (ReadFlacNoteSeries (c.file, groups, errors, c.formats));
        ASSERT_EQ (groups.size(), 2u);
        EXPECT_EQ (groups[1].label, c.file.getFileNameWithoutExtension());
        EXPECT_TRUE (groups[1].regions.empty());
        EXPECT_EQ (errors, (std::vector<std::string> { "earlier", c.error }));
    }
}

TEST (SpectralArchiveBank, OneRegionPerEntryInNameOrder)
{
    auto tree = newArchiveFileTree();
    // Written out of order, and with one name that is no number, so that neither writing order nor
    // numeric order can pass for name order.
    for (const char* name : { "45", "40", "100", "x" })
        ASSERT_TRUE (tree->WriteFile (name, "spectra", 7));
    const auto file = freshFolder ("spec").getChildFile ("Strings.specarchive");
    ASSERT_EQ (tree->Save (file.getFullPathName().toStdString()), "");

    std::vector<SampleGroup> groups;
    ASSERT_TRUE (ReadSpectralArchiveBank (file, groups));
    ASSERT_EQ (groups.size(), 1u);
    EXPECT_EQ (groups[0].label, "Strings");
    ASSERT_EQ (groups[0].regions.size(), 4u);
    // Names sort as text, so "100" comes before "40" and "45". "x" has no number and gets key 0.
    const int keys[] = { 100, 40, 45, 0 };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& r = groups[0].regions[i];
        EXPECT_EQ (r.pitch_keycenter, keys[i]);
        EXPECT_EQ (r.sample, file.getFullPathName());
        EXPECT_EQ (r.sampleRate, 44100.0f);
        // Offset and end both stay 0, unlike in the FLAC series, where they mark out a segment;
        // every region names the archive file itself.
        EXPECT_EQ (r.offset, 0);
        EXPECT_EQ (r.end, 0);
        EXPECT_EQ (r.lovel, 0);
        EXPECT_EQ (r.hivel, 0);
    }
}

TEST (SpectralArchiveBank, AFileThatIsNoArchiveLeavesOneEmptyGroup)
{
    const auto folder = freshFolder ("badspec");
    // Covers a file with the wrong content, one that does not exist, and a pipe, where a plain
    // read could wait forever for a writer.
    for (const auto& file : { writeTextFile (folder.getChildFile ("text.specarchive"), "plain text"),
                              folder.getChildFile ("missing.specarchive"), makeFifo (folder.getChildFile ("pipe.specarchive")) })
    {
        SCOPED_TRACE (file.getFileName());
        std::vector<SampleGroup> groups;
        EXPECT_FALSE (ReadSpectralArchiveBank (file, groups));
        ASSERT_EQ (groups.size(), 1u);
        EXPECT_EQ (groups[0].label, file.getFileNameWithoutExtension());
        EXPECT_TRUE (groups[0].regions.empty());
    }
}
} // namespace note_series_bank_tests
