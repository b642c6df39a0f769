#include "modules/sampler/ExsBank.h"
#include "tests/ExsFixture.h"
#include "tests/SampleBankFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exs_bank_tests
{
using namespace tonvexa::test;
using Zone = ExsFileBuilder::ZoneFields;

// An instrument of three groups (the last without zones), three samples and five zones, one of
// which names no group; `folder` holds "found.wav".
ExsFileBuilder instrument (bool bigEndian, const juce::String& folder)
{
    ExsFileBuilder b (bigEndian);
    b.Header();
    b.Add (b.Group ("Sustain"));
    b.Add (b.Zone ({ .options = 0x41, .rootKey = 48, .velocityLow = 1, .velocityHigh = 90, .start = 10, .end = 5000,
                     .loopStart = 1000, .loopEnd = 9000, .loopOn = true, .group = 0, .sample = 0 }));
    b.Add (b.Sample ("short name.wav", "/nowhere/Library/GarageBand/Strings", "ignored", 336));
    b.Add (b.Group ("Staccato  "));
    b.Add (b.Zone ({ .rootKey = 50, .velocityLow = 100, .velocityHigh = (int) (uint8_t) -56, .start = 0, .end = 800,
                     .loopStart = 10, .loopEnd = 20, .loopOn = false, .group = 1, .sample = 1 }));
    b.Add (b.Sample ("name field", folder.toStdString(), "found.wav", 600));
    b.Add (b.Zone ({ .rootKey = 52, .end = 700, .group = 0, .sample = 2 }));
    b.Add (b.Zone ({ .rootKey = 53, .group = 7, .sample = 1 }));  // no such group: dropped
    b.Add (b.Zone ({ .rootKey = 54, .group = 1, .sample = 9 }));  // no such sample: "/"
    b.Add (b.Sample ("third", "/Library/GarageBand/Keys", "k.wav", 592));
    b.Add (b.Group ("Unused"));
    b.Add (ExsChunk { 9, std::vector<uint8_t> (40, 0xEE), {}, 0, "unknown kind" });
    return b;
}

TEST (ExsBank, ReadsGroupsAndZonesInEitherByteOrder)
{
    const auto folder = freshFolder ("exs");
    folder.getChildFile ("found.wav").create();
    std::vector<std::vector<SampleGroup>> results;
    for (const bool bigEndian : { true, false })
    {
        const auto file = writeBytesFile (folder.getChildFile (bigEndian ? "big.exs" : "little.exs"),
                                          instrument (bigEndian, folder.getFullPathName()).Bytes());
        std::vector<SampleGroup> groups (1); // what the caller had stays first
        ASSERT_TRUE (ReadExsBank (file, groups));
        results.push_back (groups);
    }

    const auto& groups = results[0];
    ASSERT_EQ (groups.size(), 4u);
    EXPECT_EQ (groups[1].label, "Sustain");
    EXPECT_EQ (groups[2].label, "Staccato");
    EXPECT_EQ (groups[3].label, "Unused");
    EXPECT_TRUE (groups[3].regions.empty());

    ASSERT_EQ (groups[1].regions.size(), 2u);
    const auto& looped = groups[1].regions[0];
    // Not found where the instrument says: looked for below Application Support; the 336-byte
    // sample takes its file name from the name field.
    EXPECT_EQ (looped.sample, "/nowhere/Library/Application Support/GarageBand/Strings/short name.wav");
    EXPECT_EQ (looped.flag, 1);
    EXPECT_EQ (looped.pitch_keycenter, 48);
    EXPECT_EQ (looped.offset, 10);
    EXPECT_EQ (looped.end, 5000);
    EXPECT_EQ (looped.lovel, 1);
    EXPECT_EQ (looped.hivel, 90);
    EXPECT_EQ (looped.loop_start, 1000);
    EXPECT_EQ (looped.loop_end, 5000); // clamped to the sample end
    EXPECT_EQ (looped.sampleRate, 0.0f);
    EXPECT_EQ (looped.gain, 1.0f);
    EXPECT_EQ (groups[1].regions[1].sample, "/Library/Application Support/GarageBand/Keys/k.wav");
    EXPECT_EQ (groups[1].regions[1].pitch_keycenter, 52);

    ASSERT_EQ (groups[2].regions.size(), 2u);
    const auto& plain = groups[2].regions[0];
    // Found where the instrument says: kept; file name from the 256-byte field.
    EXPECT_EQ (plain.sample, folder.getFullPathName() + "/found.wav");
    EXPECT_EQ (plain.flag, 0);
    EXPECT_EQ (plain.lovel, 100);
    EXPECT_EQ (plain.hivel, -56); // velocities are signed bytes
    EXPECT_EQ (plain.loop_start, 0); // loop off
    EXPECT_EQ (plain.loop_end, 0);
    EXPECT_EQ (groups[2].regions[1].sample, "/");
    EXPECT_EQ (groups[2].regions[1].pitch_keycenter, 54);

    // Little-endian gives the same bank.
    ASSERT_EQ (results[1].size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
    {
        EXPECT_EQ (results[1][g].label, groups[g].label);
        ASSERT_EQ (results[1][g].regions.size(), groups[g].regions.size());
        for (size_t r = 0; r < groups[g].regions.size(); ++r)
        {
            const auto& a = groups[g].regions[r];
            const auto& b = results[1][g].regions[r];
            EXPECT_EQ (a.sample, b.sample);
            EXPECT_EQ (std::tie (a.flag, a.pitch_keycenter, a.offset, a.end, a.lovel, a.hivel, a.loop_start, a.loop_end),
                       std::tie (b.flag, b.pitch_keycenter, b.offset, b.end, b.lovel, b.hivel, b.loop_start, b.loop_end));
        }
    }
}

TEST (ExsBank, KeepsTheInstrumentFieldsAndGroupChains)
{
    ExsFileBuilder b (false, "JBOS");
    b.Header();
    b.Add (b.Group ("A", 1));
    b.Add (b.Group ("B", -1));
    b.Add (b.Group ("Self", 2));
    b.Add (b.Group ("Far", 99)); // outside the list: a link to group 0
    b.Add (b.Zone ({ .options = 0x42, .group = 0, .bodySize = 112 }));
    const auto bytes = b.Bytes();
    ExsInstrument read;
    ASSERT_TRUE (ReadExsInstrumentFromBytes (read, bytes.data(), bytes.size()));
    ASSERT_EQ (read.groups.size(), 4u);
    // Far -> A -> B is one chain, stored last-reached first; Self is in none.
    ASSERT_EQ (read.chains.size(), 1u);
    EXPECT_EQ (read.chains[0], (std::vector<int32_t> { 1, 0, 3 }));
    EXPECT_EQ (read.groups[0].chainPlace, 2);
    EXPECT_EQ (read.groups[1].chainPlace, 1);
    EXPECT_EQ (read.groups[2].chainPlace, 0);
    EXPECT_EQ (read.groups[3].chainPlace, 3);
    ASSERT_EQ (read.zones.size(), 1u);
    EXPECT_FALSE (read.zones[0].option1); // bit 1 set, kept inverted
    EXPECT_EQ (read.zones[0].kept166, 0); // read: option bit 6 is set
    EXPECT_EQ (read.zones[0].name, "zone");

    // Two groups linking to each other form one chain, never walked round twice.
    ExsFileBuilder cycle (true);
    cycle.Header();
    cycle.Add (cycle.Group ("X", 1));
    cycle.Add (cycle.Group ("Y", 0));
    const auto cycleBytes = cycle.Bytes();
    ASSERT_TRUE (ReadExsInstrumentFromBytes (read, cycleBytes.data(), cycleBytes.size()));
    ASSERT_EQ (read.chains.size(), 1u);
    EXPECT_EQ (read.chains[0], (std::vector<int32_t> { 0, 1 }));
}

TEST (ExsBank, LargeSizesAreBiasedOnlyWithTheLargeSizeMarker)
{
    for (const bool marked : { true, false })
    {
        SCOPED_TRACE (marked ? "marked" : "unmarked");
        ExsFileBuilder b (true);
        b.Header (marked ? 32769 : 0, marked ? 1 : 0);
        auto group = b.Group ("Biased");
        group.declared = 32768 + 84;
        b.Add (group);
        b.Add (b.Zone ({ .rootKey = 61, .group = 0 }));
        const auto bytes = b.Bytes();
        ExsInstrument read;
        ASSERT_TRUE (ReadExsInstrumentFromBytes (read, bytes.data(), bytes.size()));
        ASSERT_EQ (read.groups.size(), 1u);
        EXPECT_EQ (read.groups[0].name, "Biased");
        // With the marker the zone after the group is found; without it the group's size runs
        // past the end and the walk ends there.
        EXPECT_EQ (read.zones.size(), marked ? 1u : 0u);
    }
}

TEST (ExsBank, AFailedReadAppendsNothing)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    auto with = [] (auto change) {
        ExsFileBuilder b (true);
        b.Header();
        b.Add (b.Group ("G"));
        change (b);
        return b.Bytes();
    };
    std::vector<uint8_t> wrongSignature = with ([] (ExsFileBuilder&) {});
    wrongSignature[16] = 'X';
    const std::vector<Case> cases = {
        { "wrong signature", wrongSignature },
        { "shorter than the signature", std::vector<uint8_t> (19, 0) },
        { "zone body of 100 bytes", with ([] (ExsFileBuilder& b) { b.Add (b.Zone ({ .bodySize = 100 })); }) },
        { "sample body of 400 bytes", with ([] (ExsFileBuilder& b) { b.Add (b.Sample ("s", "/f", "s.wav", 400)); }) },
        { "negative size stays in place", with ([] (ExsFileBuilder& b) {
              b.Add (ExsChunk { 9, {}, -84, 0, "back" });
              b.Add (b.Group ("after"));
          }) },
        { "negative size walks back", with ([] (ExsFileBuilder& b) {
              b.Add (ExsChunk { 2, std::vector<uint8_t> (84, 0), -300, 0, "back" });
              b.Add (b.Group ("after"));
          }) },
    };
    const auto folder = freshFolder ("exsfail");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytesFile (folder.getChildFile ("bad.exs"), c.bytes);
        std::vector<SampleGroup> groups (2);
        EXPECT_FALSE (ReadExsBank (file, groups));
        EXPECT_EQ (groups.size(), 2u);
    }

    // A missing file leaves an instrument as it was.
    ExsInstrument kept;
    kept.groups.resize (3);
    EXPECT_FALSE (ReadExsInstrument (kept, folder.getChildFile ("missing.exs")));
    EXPECT_EQ (kept.groups.size(), 3u);
}

TEST (ExsBank, ZeroSizesAndTruncatedChunksReadWhatIsThere)
{
    // A zero-size chunk of an unknown kind is skipped; a zone cut short by the end of the file
    // reads its missing fields as 0 (so it lands in group 0, sample 0).
    ExsFileBuilder b (true);
    b.Header();
    b.Add (b.Group ("G"));
    b.Add (ExsChunk { 7, {}, 0, 0, "empty" });
    b.Add (b.Sample ("s", "/f", "s.wav", 336));
    b.Add (b.Zone ({ .rootKey = 64, .velocityLow = 3, .velocityHigh = 4, .end = 900, .group = 0, .sample = 0 }));
    auto bytes = b.Bytes();
    bytes.resize (bytes.size() - 104 + 16); // the zone keeps its first 16 body bytes: up to the start
    const auto file = writeBytesFile (freshFolder ("exscut").getChildFile ("cut.exs"), bytes);
    std::vector<SampleGroup> groups;
    ASSERT_TRUE (ReadExsBank (file, groups));
    ASSERT_EQ (groups.size(), 1u);
    ASSERT_EQ (groups[0].regions.size(), 1u);
    const auto& r = groups[0].regions[0];
    EXPECT_EQ (r.pitch_keycenter, 64);
    EXPECT_EQ (r.lovel, 3);
    EXPECT_EQ (r.hivel, 4);
    EXPECT_EQ (r.end, 0); // beyond the file
    EXPECT_EQ (r.sample, "/f/s");
}

TEST (ExsBank, SignExtendField)
{
    const struct
    {
        int32_t value;
        int bits;
        int32_t expected;
    } cases[] = { { 0x7F, 8, 127 }, { 0x80, 8, -128 }, { 0xFF, 8, -1 }, { 1, 1, -1 }, { 0, 1, 0 },
                  { 0x8000, 16, -32768 }, { 0x7FFF, 16, 32767 }, { 0x1F, 5, -1 }, { 0x0F, 5, 15 } };
    for (const auto& c : cases)
        EXPECT_EQ (SignExtendField (c.value, c.bits), c.expected) << c.value << " in " << c.bits << " bits";
}
} // namespace exs_bank_tests
