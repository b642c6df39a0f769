#include "framework/DedoridFrame.h"
#include "modules/sampler/FingerprintList.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "patch/AppDataFolder.h"
#include "tests/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace fingerprint_tests
{
using namespace tonvexa::test;

SpectralFingerprint withBands (std::initializer_list<int> levels, uint8_t note = 0, uint8_t weight = 0)
{
    SpectralFingerprint fp;
    size_t i = 0;
    for (const int level : levels)
        fp.bands[i++] = (uint8_t) level;
    fp.note = note;
    fp.harmonicWeight = weight;
    return fp;
}

TEST (Fingerprint, TextBothWays)
{
    const auto fp = withBands ({ 0, 15, 10, 0, 3, 9 }, 40, 7);
    const auto text = fp.ToText();
    ASSERT_EQ (text.size(), 70u);
    EXPECT_EQ (text.substr (0, 6), "0FA039");
    EXPECT_EQ (text.substr (64), "_40_07");
    EXPECT_EQ (SpectralFingerprint::FromText (text), fp);
    // A trailing comma (71 characters) reads the same.
    EXPECT_EQ (SpectralFingerprint::FromText (text + ","), fp);
    // The weight is written as two digits: clamped to 99.
    EXPECT_EQ (withBands ({}, 5, 110).ToText().substr (64), "_05_99");

    // A character that is no level digit sets no level; missing characters count 0.
    auto odd = text;
    odd[1] = 'x';
    odd[2] = 'a';
    const auto read = SpectralFingerprint::FromText (odd);
    EXPECT_EQ (read.bands[1], 0);
    EXPECT_EQ (read.bands[2], 0);
    EXPECT_EQ (read.bands[4], 3);
    EXPECT_EQ (SpectralFingerprint::FromText ("F").bands[0], 15);
    EXPECT_EQ (SpectralFingerprint::FromText ("F").note, 0);

    EXPECT_EQ (SpectralFingerprint::Distance (fp, withBands ({ 1, 15, 0, 0, 3, 9 }, 99)), 11);
}

TEST (Fingerprint, BandsOfSilenceAndOfATone)
{
    std::vector<float> silence (2048, 0.0f);
    EXPECT_EQ (ComputeBufferFingerprint (silence.data()), SpectralFingerprint {});

    // A tone on bin 40 (band 20) holds the loudest band; far bands are near 0.
    const double rate = 44100.0;
    const auto tone = sineSamples (2048, 40.0 * rate / 2048.0, rate);
    const auto fp = ComputeBufferFingerprint (tone.data());
    EXPECT_EQ (fp.bands[20], 15);
    EXPECT_EQ (fp.note, 0);
    EXPECT_EQ (fp.harmonicWeight, 0);
    EXPECT_LE (fp.bands[5], 4);
    EXPECT_LE (fp.bands[60], 4);
    // Scaling the sound leaves the levels (they are relative to the loudest band).
    auto quiet = tone;
    for (auto& s : quiet)
        s *= 0.1f;
    EXPECT_EQ (ComputeBufferFingerprint (quiet.data()).bands, fp.bands);
}

TEST (Fingerprint, RegionNoteAndHarmonicWeight)
{
    const double rate = 44100.0;
    SampleRegion pure;
    pure.pitch_keycenter = 45;
    pure.sampleRate = (float) rate;
    pure.left = sineSamples (2048, MidiToHz (45), rate);
    SampleRegion rich = pure;
    rich.left.assign (2048, 0.0f);
    for (int h = 1; h <= 11; ++h)
    {
        const auto partial = sineSamples (2048, h * MidiToHz (45), rate, 0.4f);
        for (size_t i = 0; i < 2048; ++i)
            rich.left[i] += partial[i] / 3.0f;
    }
    const auto a = ComputeRegionFingerprint (pure);
    const auto b = ComputeRegionFingerprint (rich);
    EXPECT_EQ (a.note, 45);
    // Equal harmonics weigh to their mean number, 6; a pure tone stays well below.
    EXPECT_NEAR (b.harmonicWeight, 60, 2);
    EXPECT_LT (a.harmonicWeight, b.harmonicWeight - 10);
    // The low 8 bits of the key; a region shorter than 2048 frames counts the rest as silence.
    SampleRegion shortHigh;
    shortHigh.pitch_keycenter = 300;
    shortHigh.sampleRate = (float) rate;
    shortHigh.left = sineSamples (500, 1000.0, rate);
    EXPECT_EQ (ComputeRegionFingerprint (shortHigh).note, 44);
    // Without a rate there is no weight.
    shortHigh.sampleRate = 0.0f;
    EXPECT_EQ (ComputeRegionFingerprint (shortHigh).harmonicWeight, 0);
}

// A recording of notes: each is a tone with seeded noise, so every 2048-frame stretch has
// bands of its own.
struct Consolidated
{
    static constexpr double rate = 44100.0;
    std::vector<int> keys { 48, 55, 62 };
    std::vector<int32_t> offsets { 1000, 23000, 45100 };
    std::vector<float> samples = std::vector<float> (70000, 0.0f);

    Consolidated()
    {
        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        for (size_t n = 0; n < keys.size(); ++n)
            for (int32_t i = offsets[n]; i < offsets[n] + 20000; ++i)
                samples[(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * MidiToHz (keys[n]) * (i - offsets[n]) / rate)
                                      + noise (random);
    }

    std::vector<SampleGroup> Groups (const juce::File& file) const
    {
        SampleGroup group;
        group.label = "Grand Piano #1";
        for (size_t n = 0; n < keys.size(); ++n)
        {
            SampleRegion region;
            region.sample = file.getFullPathName();
            region.pitch_keycenter = keys[n];
            region.offset = offsets[n];
            region.end = offsets[n] + 20000;
            group.regions.push_back (region);
        }
        SampleRegion high = group.regions[0];
        high.pitch_keycenter = 100; // left out of the list
        group.regions.push_back (high);
        return { group };
    }
};

TEST (Fingerprint, ListFileAndConsolidatedImport)
{
    EngineFormats formats;
    Consolidated recording;
    const auto caf = writeCaf (freshFolder ("recordings").getChildFile ("Piano_consolidated.caf"),
                               { recording.samples }, Consolidated::rate);
    const auto listFolder = appDataFile (kFingerprintListFolder);
    std::vector<SpectralFingerprint> fingerprints { SpectralFingerprint {} }; // appended to, never cleared
    const auto groups = recording.Groups (caf);
    EXPECT_EQ (WriteFingerprintList (groups, listFolder, formats.manager, fingerprints), caf.getFullPathName());

    // One fingerprint per moved offset: the region at 1000 is fingerprinted from 1024 on.
    const int32_t moved[] = { 1024, 23040, 45312 };
    ASSERT_EQ (fingerprints.size(), 4u);
    for (size_t n = 0; n < 3; ++n)
    {
        SampleRegion copy = groups[0].regions[n];
        copy.offset = moved[n];
        copy.left.assign (recording.samples.begin() + moved[n], recording.samples.begin() + moved[n] + 2048);
        copy.sampleRate = (float) Consolidated::rate;
        EXPECT_EQ (fingerprints[n + 1], ComputeRegionFingerprint (copy)) << n;
    }

    const auto list = listFolder.getChildFile ("Piano_consolidated.txt");
    std::string expected = "GrandPiano1 :\r\n[\r\n";
    for (size_t n = 0; n < 3; ++n)
        expected += "   " + fingerprints[n + 1].ToText() + (n < 2 ? ",\r\n" : "\r\n");
    expected += "]\r\n\r\n";
    EXPECT_EQ (list.loadFileAsString().toStdString(), expected);

    // The importer finds each note where the list says it starts.
    std::vector<SampleGroup> imported;
    std::atomic<float> progress { 0.0f };
    ASSERT_TRUE (ImportConsolidatedCaf (caf.getFullPathName(), imported, formats.manager, progress));
    ASSERT_EQ (imported.size(), 1u);
    EXPECT_EQ (imported[0].label, "GrandPiano1");
    ASSERT_EQ (imported[0].regions.size(), 3u);
    for (size_t n = 0; n < 3; ++n)
    {
        const auto& region = imported[0].regions[n];
        EXPECT_EQ (region.sample, caf.getFullPathName());
        EXPECT_EQ (region.pitch_keycenter, recording.keys[n]);
        EXPECT_EQ (region.offset, moved[n]);
        EXPECT_EQ (region.end, moved[n] + 132300);
        EXPECT_EQ (region.fingerprint, fingerprints[n + 1]);
    }
    EXPECT_EQ (progress.load(), std::floor (45312.0 * 100.0 / 70000.0 + 0.5));

    // Another name has no list; the groups given stay.
    std::vector<SampleGroup> none;
    EXPECT_FALSE (ImportConsolidatedCaf (caf.getSiblingFile ("Other.caf").getFullPathName(), none, formats.manager,
                                         progress));
    // A known name without a readable recording: no matches, blank regions.
    const auto missing = caf.getSiblingFile ("Keys_consolidated.caf");
    list.copyFileTo (listFolder.getChildFile ("Keys_consolidated.txt"));
    std::vector<SampleGroup> blank;
    ASSERT_TRUE (ImportConsolidatedCaf (missing.getFullPathName(), blank, formats.manager, progress));
    ASSERT_EQ (blank[0].regions.size(), 3u);
    EXPECT_TRUE (blank[0].regions[0].sample.isEmpty());
}

TEST (Fingerprint, AListThatCannotBeWrittenWholeLeavesTheOldOne)
{
    EngineFormats formats;
    Consolidated recording;
    const auto caf = writeCaf (freshFolder ("replace").getChildFile ("Bass_consolidated.caf"), { recording.samples },
                               Consolidated::rate);
    const auto folder = freshFolder ("lists");
    auto groups = recording.Groups (caf);
    groups.resize (1);
    std::vector<SpectralFingerprint> fingerprints;
    ASSERT_EQ (WriteFingerprintList (groups, folder, formats.manager, fingerprints), caf.getFullPathName());
    const auto list = folder.getChildFile ("Bass_consolidated.txt");
    const auto old = list.loadFileAsString();
    ASSERT_GT (old.length(), 200);

    // Three times the groups do not fit under the cap: the old list stays whole.
    groups.push_back (groups[0]);
    groups.push_back (groups[0]);
    {
        const FileSizeLimit cap ((rlim_t) old.length() + 10);
        WriteFingerprintList (groups, folder, formats.manager, fingerprints);
    }
    EXPECT_EQ (list.loadFileAsString(), old);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
}

TEST (Fingerprint, ListLinesAndGroupsFromText)
{
    const auto a = withBands ({ 1, 2, 3 }, 40, 7).ToText();
    const auto b = withBands ({ 4, 5, 6 }, 41, 8).ToText();
    const juce::String text = juce::String ("   ") + a + ",\r\nOrphan stays out\n" + "Strings :\r\n[\r\n   " + a
                              + ",\r\n   " + b + "\r\n]\r\n\r\nshort,\n";
    const auto lines = ReadFingerprintLines (text);
    ASSERT_EQ (lines.size(), 4u); // the orphan line, both of the group, and "short,"
    EXPECT_EQ (lines[1], SpectralFingerprint::FromText (a));
    EXPECT_EQ (lines[2], SpectralFingerprint::FromText (b));

    FingerprintMatches matches;
    auto found = withBands ({ 4, 5, 6 }, 41, 0);
    matches[512] = found;
    matches[2048] = found; // a later match wins
    std::vector<SampleGroup> groups;
    BuildFingerprintGroups (text, "/x/rec.caf", matches, groups);
    ASSERT_EQ (groups.size(), 1u); // the fingerprint before any group is skipped
    EXPECT_EQ (groups[0].label, "Strings");
    ASSERT_EQ (groups[0].regions.size(), 3u);
    EXPECT_TRUE (groups[0].regions[0].sample.isEmpty());
    EXPECT_EQ (groups[0].regions[1].offset, 2048);
    EXPECT_EQ (groups[0].regions[1].pitch_keycenter, 41);
    EXPECT_EQ (groups[0].regions[1].fingerprint.harmonicWeight, 8);
}

TEST (Fingerprint, NearestRegionWithinASemitone)
{
    auto regionWith = [] (int key, std::initializer_list<int> levels) {
        SampleRegion region;
        region.pitch_keycenter = key;
        region.fingerprint = withBands (levels);
        return region;
    };
    std::array<std::shared_ptr<SFZSamplerModule::Group>, 3> slots;
    slots[0] = std::make_shared<SFZSamplerModule::Group>();
    slots[0]->regions = { regionWith (62, { 5 }), regionWith (61, { 3 }) };
    slots[2] = std::make_shared<SFZSamplerModule::Group>();
    slots[2]->regions = { regionWith (60, { 3 }), regionWith (59, { 1 }), regionWith (58, { 0 }) };

    SampleRegion out;
    // Target levels {1}: key 59 is exact (distance 0); key 58 is two semitones away.
    EXPECT_EQ (FindNearestRegion (slots, 60, withBands ({ 1 }), out), 2);
    EXPECT_EQ (out.pitch_keycenter, 59);
    // Equal distances: the first visited stays (slot 0's key 61 before slot 2's key 60).
    EXPECT_EQ (FindNearestRegion (slots, 60, withBands ({ 3 }), out), 0);
    EXPECT_EQ (out.pitch_keycenter, 61);
    // Nothing within a semitone.
    EXPECT_EQ (FindNearestRegion (slots, 70, withBands ({ 3 }), out), -1);
    // Every candidate 1000 or more away (no distance reaches it: 960 at most) is never taken;
    // empty slots give -1.
    EXPECT_EQ (FindNearestRegion ({}, 60, withBands ({ 3 }), out), -1);
}
} // namespace fingerprint_tests
