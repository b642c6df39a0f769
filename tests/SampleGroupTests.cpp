/*
 * Follows a sample group from bank entry to playable layer: LoadSampleGroup fills the regions with
 * audio, ResampleGroup brings them to the engine's rate, MeasureRegionLevels sets their levels,
 * and BuildLayerGroup yields a finished copy or null. FillMissingKeys and the spectral archive's
 * decoder and exporter are tested beside it. Expected values are worked out in the tests, from
 * sines of known pitch and level or from a plain rewrite of the decoder's rules. Loaded buffers
 * hold 300 silent frames after the audio, which is why many sizes read as a length plus 300.
 */
#include "framework/DedoridFrame.h"
#include "modules/sampler/MediaModule.h"
#include "modules/sampler/NoteSeriesBank.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "modules/sampler/SpectralArchiveExport.h"
#include "patch/AppDataFolder.h"
#include "patch/ArchiveFileTree.h"
#include "tests/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace sample_group_tests
{
using namespace tonvexa::test;

// Sets just the sample and the key; offset, end and loop stay at their defaults, which ask for the
// whole file. Key 60 serves the tests where pitch doesn't matter.
SampleRegion regionFor (const juce::String& sample, int key = 60)
{
    SampleRegion region;
    region.sample = sample;
    region.pitch_keycenter = key;
    return region;
}

// Opens the file the way the media players do, so a null result means unreadable and the callers
// check for it before use.
std::unique_ptr<juce::AudioFormatReader> readerFor (EngineFormats& formats, const juce::File& file)
{
    return MediaModule::Player::ReadAudio (formats.manager, file.getFullPathName());
}

TEST (SampleGroup, SamplePathsAreTakenBesideTheBankAndAMissingFileFailsTheGroup)
{
    EngineFormats formats;
    const auto folder = freshFolder ("paths");
    writeWav (folder.getChildFile ("a.wav"), { sineSamples (4000, 440.0, 44100.0) }, 44100.0);
    const auto elsewhere = writeWav (freshFolder ("other").getChildFile ("b.wav"),
                                     { sineSamples (3000, 220.0, 44100.0) }, 44100.0);
    const auto bank = folder.getChildFile ("bank.sfz");

    SampleGroup group;
    // One relative path, which must be found beside the bank, and one absolute path into another
    // folder, which must be taken as it is.
    group.regions = { regionFor ("a.wav"), regionFor (elsewhere.getFullPathName()) };
    ASSERT_TRUE (LoadSampleGroup (group, bank, formats.manager));
    // The file's 4000 frames and the 300 silent ones after them.
    EXPECT_EQ (group.regions[0].left.size(), 4000u + 300u);
    EXPECT_EQ (group.regions[1].left.size(), 3000u + 300u);
    EXPECT_EQ (group.regions[0].sampleRate, 44100.0f);

    // The missing file stops the load; the region before it keeps its audio.
    SampleGroup broken;
    broken.regions = { regionFor ("a.wav"), regionFor ("missing.wav"), regionFor ("a.wav") };
    EXPECT_FALSE (LoadSampleGroup (broken, bank, formats.manager));
    EXPECT_FALSE (broken.regions[0].left.empty());
    // The third region names a file that can be read, and did load as the first region. It stays
    // empty because the load ends at the missing one before it.
    EXPECT_TRUE (broken.regions[2].left.empty());
    // A layer is never built from a group that failed to load: the caller gets null, not a partial
    // group.
    EXPECT_EQ (BuildLayerGroup (broken, bank, formats.manager, 48000.0), nullptr);
}

TEST (SampleGroup, UnreadableFilesLeaveTheirRegionSilentAndTheGroupLoads)
{
    EngineFormats formats;
    const auto folder = freshFolder ("unreadable");
    makeFifo (folder.getChildFile ("pipe.wav"));
    // 5000 bytes are well above the smallest size that is read, so this file is turned down for
    // its content and not for its length.
    writeTextFile (folder.getChildFile ("text.wav"), std::string (5000, 'x'));
    writeWav (folder.getChildFile ("tiny.wav"), { std::vector<float> (100, 0.1f) }, 44100.0); // under 1001 bytes
    writeWav (folder.getChildFile ("good.wav"), { sineSamples (2000, 440.0, 44100.0) }, 44100.0);
    // Guards the fixture: if the writer's output grew past 1000 bytes, the region would no longer
    // test the size limit.
    ASSERT_LE (folder.getChildFile ("tiny.wav").getSize(), 1000);

    SampleGroup group;
    group.regions = { regionFor ("pipe.wav"), regionFor ("text.wav"), regionFor ("tiny.wav"), regionFor ("good.wav") };
    // Beyond the 256 MB cap of sample files (sparse: nothing is on disk).
    makeSparseFile (folder.getChildFile ("huge.wav"), (int64_t) kMaxSampleFileBytes + 1);
    group.regions.push_back (regionFor ("huge.wav"));
    // The difference from a missing file: these files exist, so the load goes on past them and
    // returns true.
    ASSERT_TRUE (LoadSampleGroup (group, folder.getChildFile ("bank.sfz"), formats.manager));
    // Index 3, the good file, has unreadable ones on both sides, so one bad region must not stop
    // those after it.
    for (const size_t i : { 0, 1, 2, 4 })
        EXPECT_TRUE (group.regions[i].left.empty()) << i;
    EXPECT_FALSE (group.regions[3].left.empty());
    // The media players' cap is 512 MB.
    const auto large = makeSparseFile (folder.getChildFile ("large.wav"), (int64_t) MediaModule::kMaxMediaFileBytes + 1);
    // The players have a cap of their own, and here a file above it gives no reader at all instead
    // of a silent region.
    EXPECT_EQ (MediaModule::Player::ReadAudio (formats.manager, large.getFullPathName()), nullptr);
}

TEST (SampleGroup, RegionsOfOneFileShareOneReader)
{
    std::atomic<int> readers { 0 };
    juce::AudioFormatManager formats;
    // This format alone is registered, so each reader opened for these files passes through the
    // counter.
    formats.registerFormat (new CountingWavFormat (readers), true);
    const auto folder = freshFolder ("shared");
    writeWav (folder.getChildFile ("series.wav"), { sineSamples (30000, 440.0, 44100.0) }, 44100.0);
    writeWav (folder.getChildFile ("other.wav"), { sineSamples (3000, 440.0, 44100.0) }, 44100.0);
    SampleGroup group;
    for (int i = 0; i < 3; ++i)
    {
        auto region = regionFor ("series.wav", 40 + i);
        // Three separate stretches of one file: 0 to 5000, 10000 to 15000 and 20000 to 25000. The
        // shared reader has to be read from a different position for each.
        region.offset = 10000 * i;
        region.end = 10000 * i + 5000;
        group.regions.push_back (region);
    }
    group.regions.push_back (regionFor ("other.wav"));
    ASSERT_TRUE (LoadSampleGroup (group, folder.getChildFile ("bank.sfz"), formats));
    // Four regions but two files, hence two readers.
    EXPECT_EQ (readers.load(), 2);
    for (int i = 0; i < 3; ++i)
    {
        // Loading makes the bounds relative to the region's own audio: 25000 - 20000 is 5000, and
        // the buffer adds the 300 silent frames.
        EXPECT_EQ (group.regions[(size_t) i].end, 5000);
        EXPECT_EQ (group.regions[(size_t) i].left.size(), 5300u);
    }
}

TEST (SampleGroup, LoadAudioLimitsTailAndChannels)
{
    EngineFormats formats;
    const auto folder = freshFolder ("limits");
    auto loud = sineSamples (5000, 440.0, 44100.0);
    // One frame beyond full scale, in the second channel. LoadAudio drops the right channel of a
    // region that contains it, and keeps it elsewhere.
    loud[1234] = 1.5f;
    const auto file = writeWav (folder.getChildFile ("clipped.wav"), { sineSamples (5000, 440.0, 44100.0), loud }, 44100.0);
    auto reader = readerFor (formats, file);
    ASSERT_NE (reader, nullptr);

    struct Case
    {
        const char* name;
        int32_t offset, end, loopEnd;
        bool result;
        size_t leftSize;
        float rate;
    };
    // More than 100 frames are needed before anything is read: 101 give 101 + 300 = 401. The later
    // of end and loop end sets the length, so offset 1000 with loop end 4000 gives 3000 + 300 =
    // 3300. The two longest rows differ in kind: 1,920,000 frames succeed without audio, 2,000,001
    // are refused.
    const Case cases[] = {
        { "100 frames: no audio", 0, 100, 0, true, 0, 0.0f },
        { "101 frames: read", 0, 101, 0, true, 401, 44100.0f },
        { "whole file (end 0)", 0, 0, 0, true, 5300, 44100.0f },
        { "loop end beyond end counts", 1000, 2000, 4000, true, 3300, 44100.0f },
        { "beyond 2,000,000 frames: refused", 0, 2000001, 0, false, 0, 0.0f },
        { "1,920,000 frames: too long to read", 0, 1920000, 0, true, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SampleRegion region;
        region.offset = c.offset;
        region.end = c.end;
        region.loop_end = c.loopEnd;
        // The rows share one reader, so a load must not depend on where the one before it stopped.
        EXPECT_EQ (region.LoadAudio (*reader), c.result);
        EXPECT_EQ (region.left.size(), c.leftSize);
        // A region that got no audio keeps the rate 0, even when the call succeeded.
        EXPECT_EQ (region.sampleRate, c.rate);
        if (! c.result)
            EXPECT_EQ (region.end, c.end); // nothing changes
        // The right channel is dropped where the region holds its clipped frame.
        const bool holdsClip = c.leftSize > 0 && c.offset <= 1234 && 1234 < c.offset + (int32_t) c.leftSize - 300;
        // An empty right channel has two causes: nothing was read, or the clipped frame was
        // inside. With 101 frames the clip at 1234 is out of reach and the channel stays.
        EXPECT_EQ (region.right.empty(), c.leftSize == 0 || holdsClip);
        if (c.leftSize > 0)
        {
            const auto count = c.leftSize - 300;
            // Checks that the added frames are silence and not whatever follows the region in the
            // file.
            for (size_t i = count; i < c.leftSize; ++i)
                ASSERT_EQ (region.left[i], 0.0f) << i;
            // Frames from the offset on.
            EXPECT_NEAR (region.left[10], 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (c.offset + 10) / 44100.0), 1e-5);
        }
    }
}

TEST (SampleGroup, LoopPointsSettle)
{
    EngineFormats formats;
    // 100000 frames are longer than the region ends used below, so the results come from the loop
    // rules and not from the file's length.
    const auto file = writeWav (freshFolder ("loops").getChildFile ("mono.wav"), { std::vector<float> (100000, 0.25f) },
                                44100.0);
    auto reader = readerFor (formats, file);
    ASSERT_NE (reader, nullptr);
    struct Case
    {
        const char* name;
        int32_t offset, end, loopStart, loopEnd;
        int32_t wantStart, wantEnd, wantRegionEnd;
    };
    // Points are moved by the offset where they lie behind it: 2000 - 1000 is 1000, 40000 - 1000
    // is 39000. A start before the offset becomes 0, but an end before it keeps its number, so
    // 3000 stays 3000 with offset 5000. A loop from 19800 to 19900 is just 100 frames long, under
    // the 300 required, so its start goes to 0.
    const Case cases[] = {
        { "inside: relative", 1000, 50000, 2000, 40000, 1000, 39000, 49000 },
        { "start before offset: start 0", 1000, 50000, 500, 40000, 0, 39000, 49000 },
        { "end before offset: kept", 5000, 50000, 100, 3000, 0, 3000, 45000 },
        { "end beyond the region: cut", 0, 20000, 1000, 20000, 1000, 20000, 20000 },
        { "start within 300 of the end: 0", 0, 20000, 19800, 19900, 0, 19900, 20000 },
        { "no loop on a mono region", 0, 20000, 0, 0, 0, 0, 20000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SampleRegion region;
        region.offset = c.offset;
        region.end = c.end;
        region.loop_start = c.loopStart;
        region.loop_end = c.loopEnd;
        ASSERT_TRUE (region.LoadAudio (*reader));
        // The buffer now begins at the old offset, so the offset must be 0 or it would be applied
        // twice.
        EXPECT_EQ (region.offset, 0);
        EXPECT_EQ (region.end, c.wantRegionEnd);
        EXPECT_EQ (region.loop_start, c.wantStart);
        EXPECT_EQ (region.loop_end, c.wantEnd);
    }

    // A loop end of 1,920,000 or more becomes 0 .. 48000 (then cut to the region).
    SampleRegion far;
    // 60000 is longer than the replacement loop of 48000, so the cut to the region doesn't show
    // here.
    far.end = 60000;
    far.loop_start = 10;
    far.loop_end = 1920000;
    ASSERT_TRUE (far.LoadAudio (*reader));
    // The start of 10 was valid, but it is replaced together with the end.
    EXPECT_EQ (far.loop_start, 0);
    EXPECT_EQ (far.loop_end, 48000);
}

TEST (SampleGroup, StereoRegionsWithoutLoopLoopBetweenTheirQuietestFrames)
{
    EngineFormats formats;
    // 30000 frames at 8000 Hz: the start is sought in [15000, 20000), the end in [from, 24000)
    // with from = max(start + 4000, 20000).
    std::vector<float> left (30000, 0.5f), right (30000, -0.5f);
    // The two channels have opposite signs, so adding them with their signs would cancel to 0 at
    // nearly all frames and this one would not stand out. Their magnitudes have to be combined.
    left[17000] = right[17000] = 0.0f;
    left[16000] = 0.01f; // quiet, but not the quietest
    left[22500] = right[22500] = 0.0f;
    // As silent as the chosen end, but past the limit of 24000 (4/5 of 30000), so it must not be
    // picked.
    left[25000] = right[25000] = 0.0f; // beyond 4/5
    const auto file = writeWav (freshFolder ("autoloop").getChildFile ("stereo.wav"), { left, right }, 8000.0);
    auto reader = readerFor (formats, file);
    ASSERT_NE (reader, nullptr);
    SampleRegion region;
    ASSERT_TRUE (region.LoadAudio (*reader));
    EXPECT_EQ (region.loop_start, 17000);
    // With the start at 17000 the end is sought from 21000, which is the larger of 17000 + 4000
    // and 20000.
    EXPECT_EQ (region.loop_end, 22500);

    // Loud everywhere (each sum is 100 or more): no loop.
    std::vector<float> loud (30000, 0.9f);
    SampleRegion none;
    none.left = loud; // LoadAudio replaces the buffers; this region reads the file below
    auto again = readerFor (formats, writeWav (freshFolder ("noloop").getChildFile ("s.wav"), { loud, loud }, 8000.0));
    ASSERT_TRUE (none.LoadAudio (*again));
    EXPECT_EQ (none.loop_start, 15000); // the first frame of the range: all equal and below 100
    // 15000 + 4000 is 19000, so the search begins at 20000, and among equal frames the first one
    // wins again.
    EXPECT_EQ (none.loop_end, 20000);
}

TEST (SampleGroup, ResampleRegionLengthsAndTone)
{
    struct Case
    {
        const char* name;
        double from, to;
    };
    for (const auto& c : { Case { "44.1 to 48 kHz, no filter", 44100.0, 48000.0 },
                           Case { "24 to 48 kHz, filtered", 24000.0, 48000.0 },
                           Case { "48 to 44.1 kHz", 48000.0, 44100.0 } })
    {
        SCOPED_TRACE (c.name);
        SampleRegion src;
        // The key equals the target key passed below, so the lengths change by the ratio of the
        // rates alone.
        src.pitch_keycenter = 69;
        src.sampleRate = (float) c.from;
        src.end = (int32_t) c.from; // one second
        src.loop_start = 1000;
        src.loop_end = 20000;
        // Audio is supplied past the end as well, as LoadAudio would leave it, so the interpolator
        // has frames to read there.
        src.left = sineSamples (src.end + 300, 1000.0, c.from);
        src.right = src.left;
        const auto out = ResampleRegion (src, 69, c.to);
        // Source frames per output frame. From 24 to 48 kHz it is 0.5, so the end goes from 24000
        // to 48000 and the loop from 1000 and 20000 to 2000 and 40000.
        const auto b = (float) (c.from / c.to);
        EXPECT_EQ (out.end, (int32_t) std::floor (src.end / b + 0.5));
        EXPECT_EQ (out.loop_start, (int32_t) std::floor (1000 / b + 0.5));
        EXPECT_EQ (out.loop_end, (int32_t) std::floor (20000 / b + 0.5));
        // The buffer holds one frame more than the end says.
        EXPECT_EQ (out.left.size(), (size_t) out.end + 1);
        EXPECT_EQ (out.right.size(), (size_t) out.end + 1);
        EXPECT_EQ (out.sampleRate, (float) c.to);
        // The tone keeps its pitch, level and phase (the interpolator's pre-roll is dropped;
        // the low-pass adds its own small delay at 24 kHz).
        double error = 0.0, energy = 0.0;
        // Leaves out 2000 frames at either side, where the start and stop of the tone would
        // distort the comparison.
        for (int i = 2000; i < out.end - 2000; ++i)
        {
            const double want = 0.5 * std::sin (2.0 * M_PI * 1000.0 * i / c.to);
            error += (out.left[(size_t) i] - want) * (out.left[(size_t) i] - want);
            energy += want * want;
        }
        // The error is relative to the tone's energy. It is taken frame by frame against a sine in
        // phase, so even a small shift counts; the filtered case is allowed 10 percent for its
        // delay, the others 1 percent.
        EXPECT_LT (error / energy, c.from < 30000.0 ? 0.1 : 0.01);
    }

    // A key a fifth up reads 1.5 source samples per output sample: two thirds the length.
    SampleRegion src;
    src.pitch_keycenter = 60;
    src.sampleRate = 48000.0f;
    src.end = 48000;
    src.left = sineSamples (48300, 500.0, 48000.0);
    const auto up = ResampleRegion (src, 67, 48000.0);
    EXPECT_EQ (up.pitch_keycenter, 67);
    // Seven semitones are a ratio of 2^(7/12), about 1.4983, so roughly 32036 frames remain.
    EXPECT_NEAR (up.end, 48000 / 1.4983, 2);
    EXPECT_TRUE (up.right.empty());
    // Below 10000 Hz the copy is returned unchanged.
    const auto low = ResampleRegion (src, 67, 8000.0);
    // The key stays at 60 too, so the caller can't take the requested key for granted.
    EXPECT_EQ (low.pitch_keycenter, 60);
    EXPECT_EQ (low.end, 48000);
}

TEST (SampleGroup, ResampleGroupKeepsRegionsAtTheRateAndThoseWithoutAudio)
{
    std::vector<SampleRegion> regions (3);
    // Off the target by 0.4 Hz, which counts as being at the rate: the region must not be
    // resampled.
    regions[0].sampleRate = 48000.4f;
    regions[0].end = 1000;
    regions[0].left.assign (1300, 0.1f);
    regions[1].sampleRate = 44100.0f;
    regions[1].end = 1000;
    regions[1].pitch_keycenter = 60;
    regions[1].left.assign (1300, 0.1f);
    regions[2].sampleRate = 44100.0f;
    regions[2].end = 1000;
    ResampleGroup (regions, 48000.0);
    EXPECT_EQ (regions[0].end, 1000);
    // 1000 / (44100 / 48000) is 1088.4, rounded to 1088.
    EXPECT_EQ (regions[1].end, 1088);
    EXPECT_EQ (regions[1].sampleRate, 48000.0f);
    // With no audio there is nothing to convert, so length and rate stay as they were. Changing
    // one of them alone would leave the region inconsistent.
    EXPECT_EQ (regions[2].end, 1000);
    EXPECT_EQ (regions[2].sampleRate, 44100.0f);
}

TEST (SampleGroup, LevelsAreMeasuredAndClamped)
{
    struct Case
    {
        const char* name;
        float amplitude, startLevel, want;
    };
    // The level is 200 times the RMS value, and a sine's RMS is its amplitude over the root of 2:
    // 0.25 gives about 35.4, while 1.0 would give 141 and is held at 100. Silence offers nothing
    // to measure, so the old level stays, raised to the floor of 0.1 if it is lower.
    const Case cases[] = {
        { "quiet sine", 0.25f, 1.0f, 200.0f * 0.25f / std::sqrt (2.0f) },
        { "full sine: clamped", 1.0f, 1.0f, 100.0f },
        { "silence keeps the level", 0.0f, 1.0f, 1.0f },
        { "silence below the floor", 0.0f, 0.01f, 0.1f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<SampleRegion> regions (1);
        regions[0].sampleRate = 44100.0f;
        regions[0].end = 44100;
        regions[0].level = c.startLevel;
        // A period is exactly 100 frames, and the tone fills the whole second and the tail.
        regions[0].left = sineSamples (44400, 441.0, 44100.0, c.amplitude);
        MeasureRegionLevels (regions);
        EXPECT_NEAR (regions[0].level, c.want, c.want * 0.01f);
    }
    // A region without audio is left alone.
    std::vector<SampleRegion> empty (1);
    empty[0].level = 0.0f;
    MeasureRegionLevels (empty);
    // Zero is below the floor of 0.1, so this shows that the region is skipped before the clamp as
    // well.
    EXPECT_EQ (empty[0].level, 0.0f);
}

TEST (SampleGroup, FillMissingKeysResamplesTheNextKeyAbove)
{
    SampleGroup group;
    // A gap of three keys, 61 to 63, with a source on either side of it.
    for (const int key : { 60, 64 })
    {
        SampleRegion region;
        region.pitch_keycenter = key;
        region.sampleRate = 48000.0f;
        region.end = 12000;
        region.left = sineSamples (12300, MidiToHz (key), 48000.0);
        group.regions.push_back (region);
    }
    // The new regions go after the existing ones, in rising key order, so the list as a whole is
    // no longer sorted by key.
    FillMissingKeys (group, 48000.0);
    ASSERT_EQ (group.regions.size(), 5u);
    for (int i = 0; i < 3; ++i)
    {
        // Indexes 2, 3 and 4 are keys 61, 62 and 63. Lowering key 64 by three semitones stretches
        // 12000 frames by 2^(3/12) to about 14270; copying upwards from key 60 would have made
        // them shorter.
        const auto& added = group.regions[(size_t) (2 + i)];
        EXPECT_EQ (added.pitch_keycenter, 61 + i);
        // Taken from key 64: longer by the ratio of the frequencies.
        EXPECT_NEAR (added.end, 12000 * std::pow (2.0, (64 - 61 - i) / 12.0), 1.0);
    }
    // Frees the samples but leaves the regions in the list.
    ReleaseGroupAudio (group);
    for (const auto& region : group.regions)
        EXPECT_TRUE (region.left.empty() && region.right.empty());
}

// Frames of 48 little-endian 16-bit values.
std::vector<uint8_t> entryBytes (const std::vector<std::array<int16_t, 48>>& frames, size_t extra = 0)
{
    std::vector<uint8_t> bytes;
    for (const auto& frame : frames)
        for (const int16_t v : frame)
        {
            // The low byte comes first. The cast to unsigned keeps the shift on the next line from
            // carrying the sign: -5 becomes FB FF.
            bytes.push_back ((uint8_t) ((uint16_t) v & 0xff));
            bytes.push_back ((uint8_t) ((uint16_t) v >> 8));
        }
    // Surplus bytes that do not make a whole frame of 96, for checking that the decoder ignores
    // them.
    bytes.resize (bytes.size() + extra, 0xAB);
    return bytes;
}

// One period as the decoder's rules make it, written out plainly.
std::vector<double> expectedPeriod (const std::array<int16_t, 48>& v, int period)
{
    std::vector<double> a (1024, 0.0);
    // Starts at 1 because value 0 is not a level but the number of another frame to use.
    for (int j = 1; j < 48; ++j)
        a[(size_t) SpectralEntryBin (j)] = v[(size_t) j] / 50000.0;
    if (a[1] == 0.0 && a[2] > 0.0)
        a[1] = a[2];
    // An empty bin takes the level above it if that is positive, otherwise the one below. Bins are
    // filled in rising order, so a level can travel up through a gap: with 0.4 in bin 1 and 0.1 in
    // bin 5, bins 2 and 3 become 0.4, bin 4 becomes 0.1, and so do the empty bins after 5 until
    // the next level.
    for (int i = 3; i <= 255; ++i)
        if (a[(size_t) i - 1] == 0.0)
            a[(size_t) i - 1] = a[(size_t) i] > 0.0 ? a[(size_t) i] : (a[(size_t) i - 2] > 0.0 ? a[(size_t) i - 2] : 0.0);
    std::vector<double> out ((size_t) period, 0.0);
    // A plain sum of sines that stops short of half the period: for 200 frames the harmonics run
    // from 1 to 98.
    for (int n = 0; n < period; ++n)
        for (int i = 1; i < std::min (period / 2, 257) - 1; ++i)
            out[(size_t) n] += a[(size_t) i] * std::sin (2.0 * M_PI * i * n / period);
    return out;
}

TEST (SampleGroup, SpectralEntriesDecodeToPeriods)
{
    // Up to 11 a value's position is its bin; after that the bins spread out, so 47 values reach
    // bin 417.
    EXPECT_EQ (SpectralEntryBin (11), 11);
    EXPECT_EQ (SpectralEntryBin (12), 13);
    EXPECT_EQ (SpectralEntryBin (21), 41);
    EXPECT_EQ (SpectralEntryBin (26), 81);
    EXPECT_EQ (SpectralEntryBin (47), 417);

    std::array<int16_t, 48> a {}, b {};
    a[1] = 20000;
    a[5] = 5000;
    b[2] = 10000;
    b[30] = 3000;

    // 192 bytes for key 57 (220 Hz) at 44100 Hz: two periods of 200 samples, looped whole.
    SampleRegion region;
    region.pitch_keycenter = 57;
    region.sampleRate = 44100.0f;
    // 44100 / 220 is 200.45, so the period is rounded to 200 frames. At 96 bytes a frame, 192
    // bytes make two periods.
    auto bytes = entryBytes ({ a, b });
    DecodeSpectralEntry (region, bytes.data(), bytes.size());
    ASSERT_EQ (region.left.size(), 400u);
    EXPECT_EQ (region.end, 400);
    EXPECT_EQ (region.loop_end, 400);
    EXPECT_EQ (region.loop_start, 0);
    EXPECT_TRUE (region.right.empty());
    const auto first = expectedPeriod (a, 200), second = expectedPeriod (b, 200);
    // Frame 199 is left out, and so is frame 200 in the second loop, because the decoder blends
    // the two at the join. The other frames must match the plain sums.
    for (int n = 0; n < 199; ++n)
        ASSERT_NEAR (region.left[(size_t) n], first[(size_t) n], 1e-4) << n;
    for (int n = 1; n < 200; ++n)
        ASSERT_NEAR (region.left[(size_t) 200 + n], second[(size_t) n], 1e-4) << n;
    // The join of the two periods.
    const double last = 0.67 * first[199] + 0.33 * second[0];
    // All sines start at 0, so second[0] is 0: frame 199 is 0.67 of its own value, and frame 200
    // is half of that result.
    EXPECT_NEAR (region.left[199], last, 1e-4);
    EXPECT_NEAR (region.left[200], 0.5 * (second[0] + last), 1e-4);

    // 100 bytes: one frame; the last 4 bytes are ignored.
    SampleRegion one;
    one.pitch_keycenter = 57;
    one.sampleRate = 44100.0f;
    bytes = entryBytes ({ a }, 4);
    DecodeSpectralEntry (one, bytes.data(), bytes.size());
    EXPECT_EQ (one.left.size(), 200u);
}

TEST (SampleGroup, SpectralReferencesSelfCyclesAndOutsideFrames)
{
    // The two frames put their level in different bins, so their periods differ and show whose
    // values were used.
    std::array<int16_t, 48> base {}, other {};
    base[3] = 12000;
    other[1] = 9000;
    // Takes the frame by value, so base and other keep their value 0 of 0, which means no
    // reference.
    auto ref = [] (std::array<int16_t, 48> frame, int16_t to) {
        frame[0] = to;
        return frame;
    };
    const auto entry = entryBytes ({
        base,            // 0: its own values
        ref (other, 4),  // 1: into the cycle 4 -> 3 -> 4
        ref (other, 2),  // 2: itself
        ref (other, 4),  // 3: cycle
        ref (base, 3),   // 4: cycle
        ref (base, 99),  // 5: outside the entry: its own values
        ref (base, 2),   // 6: frame 2, which refers to itself
        ref (other, -5), // 7: not a reference
    });
    SampleRegion region;
    region.pitch_keycenter = 57;
    region.sampleRate = 44100.0f;
    DecodeSpectralEntry (region, entry.data(), entry.size());
    ASSERT_EQ (region.left.size(), 8u * 200u);
    const auto basePeriod = expectedPeriod (base, 200), otherPeriod = expectedPeriod (other, 200);
    // Skips the first and last sample of a period, which the blending at the joins may have
    // changed.
    auto matches = [&] (int frame, const std::vector<double>& want) {
        for (int n = 1; n < 199; ++n)
            if (std::abs (region.left[(size_t) (frame * 200 + n)] - want[(size_t) n]) > 1e-4)
                return false;
        return true;
    };
    EXPECT_TRUE (matches (0, basePeriod));
    EXPECT_TRUE (matches (2, otherPeriod));
    EXPECT_TRUE (matches (5, basePeriod));
    // Frame 6 itself holds base, so hearing other here proves that the reference was followed.
    EXPECT_TRUE (matches (6, otherPeriod));
    EXPECT_TRUE (matches (7, otherPeriod));
    // The cycle's frames end (the decode finished) on one of the cycle's values.
    for (const int frame : { 1, 3, 4 })
        EXPECT_TRUE (matches (frame, basePeriod) || matches (frame, otherPeriod)) << frame;
}

TEST (SampleGroup, SpectralEntryLengthIsWhatTheDecoderMakes)
{
    struct Case
    {
        int key;
        float rate;
        size_t bytes;
        int64_t length;
    };
    // Key 69 at 440 kHz: a period of exactly 1000 samples, so 8000 frames reach the limit.
    const Case cases[] = {
        { 57, 44100.0f, 192, 400 },
        { 57, 44100.0f, 191, 200 },        // the bytes after the last whole frame are ignored
        { 57, 44100.0f, 95, 0 },           // no whole frame
        { 57, 0.0f, 192, 0 },              // no period
        { 57, -1.0f, 192, 0 },
        { 69, 1.0f, 96, 0 },               // a period below one sample
        { 69, std::numeric_limits<float>::infinity(), 96, 0 },
        { 69, 440000.0f, 8000 * 96, 8000000 },
        { 69, 440000.0f, 8001 * 96, 0 },   // longer than kMaxResampledFrames
    };
    for (const auto& c : cases)
    {
        SampleRegion region;
        region.pitch_keycenter = c.key;
        region.sampleRate = c.rate;
        EXPECT_EQ (SpectralEntryLength (region, c.bytes), c.length) << c.key << " " << c.rate << " " << c.bytes;
        // Skips the row of eight million samples, which would be slow to synthesise. The rows of
        // length 0 do run, so the decoder has to refuse an overlong entry itself.
        if (c.length <= 400)
        {
            // With every byte 1, value 0 reads as 257, a frame outside these short entries, so
            // their frames use their own values.
            const std::vector<uint8_t> entry (c.bytes, 1);
            DecodeSpectralEntry (region, entry.data(), entry.size());
            EXPECT_EQ ((int64_t) region.left.size(), c.length) << c.key << " " << c.rate << " " << c.bytes;
        }
    }
}

TEST (SampleGroup, SpectralArchiveBanksLoadThroughTheGroupLoader)
{
    EngineFormats formats;
    const auto file = freshFolder ("spec").getChildFile ("Flute.specarchive");
    std::array<int16_t, 48> frame {};
    frame[1] = 16000;
    const auto bytes = entryBytes ({ frame, frame, frame });
    auto tree = newArchiveFileTree();
    ASSERT_TRUE (tree->WriteFile ("57", bytes.data(), (int64_t) bytes.size()));
    ASSERT_EQ (tree->Save (file.getFullPathName().toStdString()), "");

    std::vector<SampleGroup> groups;
    ASSERT_TRUE (ReadSpectralArchiveBank (file, groups));
    // The archive is passed as the bank file too, since the regions' audio comes from its entries
    // and not from separate sample files.
    const auto group = BuildLayerGroup (groups[0], file, formats.manager, 44100.0);
    ASSERT_NE (group, nullptr);
    ASSERT_EQ (group->regions.size(), 1u);
    // Three frames of 200 samples each.
    EXPECT_EQ (group->regions[0].left.size(), 600u);
    // 600 samples hold no window of a twentieth of a second twice over: the level stays.
    EXPECT_EQ (group->regions[0].level, 1.0f);
    // At 48 kHz the synthesised 44.1 kHz periods are resampled.
    const auto at48 = BuildLayerGroup (groups[0], file, formats.manager, 48000.0);
    ASSERT_NE (at48, nullptr);
    // 600 / 0.91875 is about 653. The same bank group is built a second time, which works because
    // building leaves it unchanged.
    EXPECT_EQ (at48->regions[0].end, (int32_t) std::floor (600 / (44100.0f / 48000.0f) + 0.5));
}

TEST (SampleGroup, BuildLayerGroupResamplesAndMeasures)
{
    EngineFormats formats;
    const auto folder = freshFolder ("layer");
    const auto flac = writeFlac (folder.getChildFile ("note.flac"),
                                 { sineSamples (44100, 440.0, 44100.0), sineSamples (44100, 440.0, 44100.0) }, 44100.0);
    const auto caf = writeCaf (folder.getChildFile ("note.caf"), { sineSamples (22050, 440.0, 44100.0) }, 44100.0);
    SampleGroup bankGroup;
    bankGroup.label = "Layer";
    // A stereo second and a mono half second in different containers, both at their own key, so
    // rate conversion alone changes their lengths.
    bankGroup.regions = { regionFor ("note.flac", 69), regionFor ("note.caf", 69) };
    const auto group = BuildLayerGroup (bankGroup, folder.getChildFile ("bank.sfz"), formats.manager, 48000.0);
    ASSERT_NE (group, nullptr);
    EXPECT_EQ (group->label, "Layer");
    EXPECT_EQ (group->regions[0].sampleRate, 48000.0f);
    // One second at the new rate; the CAF's half second becomes 24000.
    EXPECT_EQ (group->regions[0].end, 48000);
    EXPECT_FALSE (group->regions[0].right.empty());
    EXPECT_EQ (group->regions[1].end, 24000);
    EXPECT_TRUE (group->regions[1].right.empty());
    // 200 x 0.5 / 1.414 is about 70.7. The stereo region has the same sine in both channels, so it
    // must measure the same as the mono one and not twice as much.
    for (const auto& region : group->regions)
        EXPECT_NEAR (region.level, 200.0f * 0.5f / std::sqrt (2.0f), 2.0f);
    // The bank group itself is untouched.
    EXPECT_TRUE (bankGroup.regions[0].left.empty());
}
} // namespace sample_group_tests

namespace sample_group_export_tests
{
using namespace tonvexa::test;

TEST (SampleGroupExport, LayersBecomeArchivesInTempSpecThatReadBack)
{
    EngineFormats formats;
    // Each key gets a tenth of a second of its own pitch plus the usual 300 frames.
    auto layer = [] (const juce::String& label, std::initializer_list<int> keys) {
        auto group = std::make_shared<SFZSamplerModule::Group>();
        group->label = label;
        for (const int key : keys)
        {
            SampleRegion region;
            region.pitch_keycenter = key;
            region.sampleRate = 44100.0f;
            region.end = 4410;
            region.left = sineSamples (4710, MidiToHz (key), 44100.0);
            group->regions.push_back (region);
        }
        return group;
    };
    // The middle layer stays null, so the export must skip empty slots.
    std::array<std::shared_ptr<SFZSamplerModule::Group>, 3> layers;
    layers[0] = layer ("../../escape/Soft", { 57, 30, 97 }); // 30 and 97 are outside 40 .. 96
    layers[2] = layer ("Hard: v2", { 60, 57 });
    std::vector<double> guides;
    // A stand-in finder: one frame per 441 samples, holding the guide period in value 1.
    const SpectralFrameFinder finder = [&] (const float*, int count, double guide, std::vector<SpectralFrame>& frames) {
        guides.push_back (guide);
        // Takes whole steps of 441 only: 4410 frames give ten spectral frames.
        for (int i = 0; i + 441 <= count; i += 441)
        {
            SpectralFrame frame {};
            frame[0] = 77; // value 0 is always written as 0
            frame[1] = (int16_t) guide;
            frames.push_back (frame);
        }
    };
    EXPECT_EQ (ExportSpectralArchive (layers, finder), "");
    // One call for the first layer's key 57 and two for the second layer. Key 57 is searched again
    // there, although the archive keeps the entry it already has.
    ASSERT_EQ (guides.size(), 3u);
    EXPECT_NEAR (guides[0], 44100.0 / MidiToHz (57), 1e-3);

    const auto folder = appDataFile ("Temp/Spec");
    // Dots and slashes are removed from the label, so it can't lead out of the folder. A label
    // with nothing left, such as "..", becomes "Group".
    EXPECT_EQ (juce::File (SpectralArchivePathFor ("../../escape/Soft")), folder.getChildFile ("escapeSoft.specarchive"));
    EXPECT_EQ (juce::File (SpectralArchivePathFor ("..")), folder.getChildFile ("Group.specarchive"));
    const auto soft = folder.getChildFile ("escapeSoft.specarchive");
    const auto hard = folder.getChildFile ("Hard v2.specarchive");
    ASSERT_TRUE (soft.existsAsFile());
    ASSERT_TRUE (hard.existsAsFile());

    // The second layer's file also holds the first layer's entry; key 57 keeps its first bytes.
    std::vector<SampleGroup> groups;
    ASSERT_TRUE (ReadSpectralArchiveBank (hard, groups));
    ASSERT_EQ (groups[0].regions.size(), 2u);
    // The layer listed 60 before 57, but the bank is read back in key order.
    EXPECT_EQ (groups[0].regions[0].pitch_keycenter, 57);
    EXPECT_EQ (groups[0].regions[1].pitch_keycenter, 60);
    ASSERT_TRUE (LoadSampleGroup (groups[0], hard, formats.manager));
    // Ten frames of 4410 samples, each decoded into one period of the key.
    const int period = (int) std::floor (44100.0 / MidiToHz (57) + 0.5);
    // The period for key 57 is 200, so the region holds 2000 samples. The loader turns the
    // exported frames back into audio, which ties the exporter's format to the decoder's.
    EXPECT_EQ (groups[0].regions[0].left.size(), (size_t) (10 * period));

    std::vector<SampleGroup> softGroups;
    ASSERT_TRUE (ReadSpectralArchiveBank (soft, softGroups));
    // The first archive was saved before the second layer's entries were added, so it holds key 57
    // alone.
    EXPECT_EQ (softGroups[0].regions.size(), 1u);
}
} // namespace sample_group_export_tests
