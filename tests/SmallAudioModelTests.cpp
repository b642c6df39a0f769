// The Small Audio Model: level codes, the band table, the ".sam" file (layout, limits, the
// reader's refusals on corrupted files), note segments and start frames, attack harmonics.

#include "modules/audio/sam/SmallAudioModel.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sam_file_tests
{
// A model of `frames` frames: notes cycling 40..59 per 500 frames, harmonic column c of frame i
// holding (i + 7c) mod 251 + 1.
std::unique_ptr<SmallAudioModel> MakeModel (int frames)
{
    auto model = std::make_unique<SmallAudioModel>();
    // The codes run from 1 to 251 and are never 0, so a 0 read back later means that the value was
    // not stored. Frame 300, column 0 gives 300 mod 251 + 1 = 50. The row pointers are tested
    // because a model may have more frames than rows.
    for (int i = 0; i < frames; ++i)
    {
        model->frameNotes.push_back (40 + (i / 500) % 20);
        if (auto* row = model->HarmonicRow (i))
            for (int c = 0; c < sam::kColumns; ++c)
                row[c] = (std::uint8_t) ((i + 7 * c) % 251 + 1);
        if (auto* row = model->NoiseRow (i))
            row[1] = 77;
    }
    return model;
}

std::string TempPath (const std::string& name)
{
    return tonvexa::test::dataFolder().getChildFile (name).getFullPathName().toStdString();
}

// The "model" entry bytes of a saved file.
std::vector<std::uint8_t> EntryBytes (const std::string& path)
{
    auto tree = readArchiveFile (juce::File (path));
    EXPECT_NE (tree, nullptr);
    ByteBuffer buffer;
    EXPECT_TRUE (tree->ReadFile ("model", buffer).empty());
    return { buffer.data, buffer.data + buffer.used };
}

// Wraps the bytes in a fresh archive and runs the reader on it. The result is the reader's
// message, empty on success.
std::string ReadEntry (const std::vector<std::uint8_t>& bytes, SmallAudioModel& into)
{
    auto tree = newArchiveFileTree();
    tree->WriteFile ("model", bytes.data(), (std::int64_t) bytes.size());
    return ReadSmallAudioModel (*tree, into.frameNotes, into);
}

// Overwrites four existing bytes, lowest first: 268 becomes 12, 1, 0, 0. The bytes from at to at +
// 3 must already exist.
void PutInt32 (std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + (std::size_t) k] = (std::uint8_t) (((std::uint32_t) value >> (8 * k)) & 0xff);
}
} // namespace sam_file_tests

TEST (SmallAudioModelFile, LevelCodesAndBandTable)
{
    struct Case
    {
        double magnitude;
        int code;
    };
    // One code step is 0.4 dB, with 250 at full level: 1e-3 is -60 dB, so 250 - 150 = 100, and 0.5
    // is -6.02 dB, so 235. Results are held within 0 to 255, and zero or negative magnitudes give
    // 0.
    for (const Case& c : std::vector<Case> { { 1.0, 250 }, { 0.0, 0 }, { -1.0, 0 }, { 1e-3, 100 }, { 1e-6, 0 }, { 1.2589254, 255 },
                                             { 100.0, 255 }, { 0.5, 235 } })
        EXPECT_EQ (sam::LevelCode (c.magnitude), c.code) << c.magnitude;
    EXPECT_FLOAT_EQ (sam::LevelGain (250), 1.0f);
    // Code 0 is true silence, not the -100 dB that the step size would give.
    EXPECT_EQ (sam::LevelGain (0), 0.0f);
    EXPECT_NEAR (sam::LevelGain (249), std::pow (10.0, -0.4 / 20.0), 1e-6);

    SmallAudioModel model;
    // Harmonics up to 11 have a column each; after that the spacing grows to 2, 4, 8 and 16. The
    // three columns left over hold 0.
    const int representatives[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21,
                                    25, 29, 33, 37, 41, 49, 57, 65, 73, 81, 97, 113 };
    for (int m = 0; m < 29; ++m)
        EXPECT_EQ (model.bandHarmonics[m], representatives[m]) << m;
    for (int m = 29; m < 32; ++m)
        EXPECT_EQ (model.bandHarmonics[m], 0);
    struct Band
    {
        int harmonic, column;
    };
    // A harmonic goes to the first column whose representative is not below it: 22 goes to column
    // 17, which stands for 25. Above 113 there is none, so 114 to 127 share column 29.
    for (const Band& b : std::vector<Band> { { 12, 12 }, { 13, 12 }, { 22, 17 }, { 25, 17 }, { 98, 28 }, { 113, 28 },
                                             { 114, 29 }, { 127, 29 } })
        EXPECT_EQ (model.harmonicBands[b.harmonic], b.column) << b.harmonic;
}

TEST (SmallAudioModelFile, WriteLimitsAndRoundTrip)
{
    using namespace sam_file_tests;
    struct Case
    {
        int frames, rate;
        bool written;
        int storedFrames, hop;
    };
    // At least 4000 frames are needed, frames past 100000 are cut off, and of these rates only
    // 44100 and 48000 are accepted. The hop matches 128 samples in hundredths of a millisecond:
    // 128 / 44100 s is 2.902 ms, stored as 290.
    for (const Case& c : std::vector<Case> { { 3999, 44100, false, 0, 0 }, { 4000, 44100, true, 4000, 290 },
                                             { 4000, 48000, true, 4000, 267 }, { 120000, 48000, true, 100000, 267 },
                                             { 5000, 22050, false, 0, 0 }, { 5000, 96000, false, 0, 0 } })
    {
        SCOPED_TRACE (std::to_string (c.frames) + " frames at " + std::to_string (c.rate));
        const auto model = MakeModel (c.frames);
        const std::string path = TempPath ("limits.sam");
        // The path is the same for every case, so a file left by an earlier one would hide a
        // refused write.
        juce::File (path).deleteFile();
        EXPECT_EQ (WriteSmallAudioModel (*model, path, c.rate), c.written);
        EXPECT_EQ (juce::File (path).existsAsFile(), c.written);
        if (! c.written)
            continue;
        const auto bytes = EntryBytes (path);
        // A 16-byte header, then one plane of notes and 32 planes of codes, each with one byte per
        // frame: 132016 bytes for 4000 frames.
        ASSERT_EQ (bytes.size(), 16u + 33u * (std::size_t) c.storedFrames);
        EXPECT_EQ (bytes[0], 1);
        EXPECT_EQ (bytes[8] | (bytes[9] << 8), c.hop);
        const std::size_t planes = 16u + (std::size_t) c.storedFrames;
        EXPECT_EQ (0, std::memcmp (&bytes[planes + 12u * c.storedFrames], &bytes[planes + 13u * c.storedFrames],
                                   (std::size_t) c.storedFrames))
            << "planes 12 and 13 both hold column 12";

        SmallAudioModel read;
        ASSERT_EQ (ReadEntry (bytes, read), "");
        ASSERT_EQ ((int) read.frameNotes.size(), c.storedFrames);
        for (int i = 0; i < c.storedFrames; i += 97)
        {
            EXPECT_EQ (read.frameNotes[(std::size_t) i], model->frameNotes[(std::size_t) i]);
            // The 32 planes stand for harmonics 0 to 31, and harmonic 31 falls in column 19, which
            // represents 33. Columns from 20 on are therefore not in the file and read back as 0.
            for (int col = 0; col < sam::kColumns; ++col)
                EXPECT_EQ (read.HarmonicCode (i, col), col < 20 ? model->HarmonicCode (i, col) : 0)
                    << "frame " << i << " column " << col;
            EXPECT_EQ (read.NoiseRow (i)[1], 0) << "noise is not stored";
        }
    }
}

TEST (SmallAudioModelFile, ReaderRefusesCorruptedEntries)
{
    using namespace sam_file_tests;
    const auto model = MakeModel (4000);
    std::vector<std::uint8_t> good;
    ASSERT_TRUE (SerialiseSmallAudioModel (*model, 44100, good));
    struct Case
    {
        const char* what;
        std::function<void (std::vector<std::uint8_t>&)> corrupt;
        std::string message;
    };
    // The version is at byte 0, the hop at 8, the frame count at 12 and the first note at 16. The
    // frame count's range is checked before the entry's size: 3999 also disagrees with the data
    // but gets the range message, while 5000 is in range and fails on the size.
    const std::vector<Case> cases {
        { "version 2", [] (auto& b) { b[0] = 2; }, sam::kVersionMessage },
        { "hop 268", [] (auto& b) { PutInt32 (b, 8, 268); }, sam::kVersionMessage },
        { "3999 frames", [] (auto& b) { PutInt32 (b, 12, 3999); }, sam::kCorruptMessage },
        { "100001 frames", [] (auto& b) { PutInt32 (b, 12, 100001); }, sam::kCorruptMessage },
        { "negative count", [] (auto& b) { PutInt32 (b, 12, -5); }, sam::kCorruptMessage },
        { "one byte more", [] (auto& b) { b.push_back (0); }, sam::kCorruptedMessage },
        { "one byte less", [] (auto& b) { b.pop_back(); }, sam::kCorruptedMessage },
        { "count beyond the data", [] (auto& b) { PutInt32 (b, 12, 5000); }, sam::kCorruptedMessage },
        { "a note of 200", [] (auto& b) { b[16 + 3] = 200; }, sam::kCorruptMessage },
        { "a 10-byte entry", [] (auto& b) { b.resize (10); }, sam::kCorruptedMessage },
        { "no entry at all", [] (auto& b) { b.clear(); }, sam::kCorruptedMessage },
    };
    for (const auto& c : cases)
    {
        auto bytes = good;
        c.corrupt (bytes);
        SmallAudioModel read;
        // The list starts with known entries, so a reader that appended notes before finding the
        // fault would show up.
        read.frameNotes = { 1, 2, 3 };
        EXPECT_EQ (ReadEntry (bytes, read), c.message) << c.what;
        EXPECT_EQ (read.frameNotes, (std::vector<std::int32_t> { 1, 2, 3 })) << c.what << ": nothing appended";
    }
}

TEST (SmallAudioModelFile, SegmentsAndStartFrames)
{
    // Energies per frame: harmonics 1..3 share one code.
    struct Case
    {
        const char* what;
        std::vector<int> notes;
        std::vector<int> codes; // code of harmonics 1..3 per frame
        std::vector<int> segments;
    };
    // Segment numbers count within one note: in the last case note 52 begins again at 1. Quiet
    // frames before the first loud stretch get 0, while those in a dip keep the number of the
    // stretch before, so 2 begins only when the level rises again at frame 5.
    const std::vector<Case> cases {
        { "steady run", std::vector<int> (5, 50), { 200, 200, 200, 200, 200 }, { 1, 1, 1, 1, 1 } },
        { "silent run", std::vector<int> (4, 50), { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
        { "dip between two stretches", std::vector<int> (7, 50), { 100, 200, 210, 100, 100, 220, 230 },
          { 0, 1, 1, 1, 1, 2, 2 } },
        { "two notes", { 50, 50, 50, 52, 52 }, { 100, 200, 100, 150, 150 }, { 0, 1, 1, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        SmallAudioModel model;
        for (std::size_t i = 0; i < c.notes.size(); ++i)
        {
            model.frameNotes.push_back (c.notes[i]);
            for (int h = 1; h <= 3; ++h)
                model.HarmonicRow ((int) i)[model.harmonicBands[h]] = (std::uint8_t) c.codes[i];
        }
        FindNoteSegments (model.frameNotes, model, model.noteStartFrames, model.frameSegments);
        EXPECT_EQ (model.frameSegments, std::vector<std::int32_t> (c.segments.begin(), c.segments.end())) << c.what;
    }

    // Start frames: note 45 holds a 21-frame segment after 3 quiet frames, note 47 only 20.
    SmallAudioModel model;
    auto add = [&model] (int note, int count, int code) {
        for (int k = 0; k < count; ++k)
        {
            // The index is taken before the note is added, so it is the row of the new frame.
            const int i = (int) model.frameNotes.size();
            model.frameNotes.push_back (note);
            for (int h = 1; h <= 3; ++h)
                model.HarmonicRow (i)[model.harmonicBands[h]] = (std::uint8_t) code;
        }
    };
    // Note 45 covers frames 2 to 25. Its first three have code 50, which is -80 dB per harmonic,
    // so the start moves from 2 to 5.
    add (30, 2, 0);
    add (45, 3, 50);   // below -70 dB: the start moves on
    add (45, 21, 200);
    add (47, 20, 200);
    add (30, 2, 0);
    FindNoteSegments (model.frameNotes, model, model.noteStartFrames, model.frameSegments);
    EXPECT_EQ (model.noteStartFrames[45], 5);
    // A segment must be longer than 20 frames to count. The entry then stays 0, so 0 also stands
    // for no start found.
    EXPECT_EQ (model.noteStartFrames[47], 0) << "a 20-frame segment gives no start";
}

TEST (SmallAudioModelFile, AttackHarmonics)
{
    SmallAudioModel model;
    const int note = 60;
    // Far from the usual pitch of note 60, so the test shows that the model's own frequency table
    // is used.
    model.noteFrequencies[note] = 1000.0f;
    for (int k = 0; k < sam::kAttackBins; ++k)
    {
        model.AttackPhases (note)[k] = 0.001f * (float) (k % 100);
        model.AttackMagnitudes (note)[k] = 0.5f + 0.001f * (float) k;
    }
    float phases[128], amplitudes[128];
    // The -7 fill marks entries that the call leaves alone. With 1000 Hz per harmonic, 21 is the
    // first one above 20000 Hz.
    std::fill (std::begin (phases), std::end (phases), -7.0f);
    std::fill (std::begin (amplitudes), std::end (amplitudes), -7.0f);
    model.GetAttackHarmonics (note, 44100.0f, phases, amplitudes);
    EXPECT_NEAR (phases[0], 0.23f, 1e-6f) << "harmonic 0 reads bin 0";
    // The stored magnitude is doubled: bin 0 holds 0.5 and comes out as 1.0.
    EXPECT_NEAR (amplitudes[0], 1.0f, 1e-6f);
    for (int h = 21; h < 128; ++h)
    {
        EXPECT_EQ (phases[h], -7.0f) << "above 20000 Hz untouched: " << h;
        EXPECT_EQ (amplitudes[h], -7.0f);
    }
    // Harmonic 1 at 1000 Hz: x = 46.44, between bins 46 and 47.
    const float x = 1000.0f / 44100.0f * 2048.0f;
    const int i = (int) x;
    // The lower bin weighs 0.56 and the upper 0.44, so the amplitude is 2 * (0.56 * 0.546 + 0.44 *
    // 0.547), about 1.093.
    const float w = 1.0f - (x - (float) i);
    EXPECT_NEAR (amplitudes[1], 2.0f * (w * (0.5f + 0.001f * i) + (1.0f - w) * (0.5f + 0.001f * (i + 1))), 1e-5f);
}

TEST (SmallAudioModelFile, CacheFileNamesStayInTheirFolder)
{
    struct Case
    {
        std::string name;
        bool kept;
    };
    // Plain names, spaces included, only get the extension. Names with separators, a colon, a line
    // break or only dots, and the empty name, must come out as something else without any path
    // character.
    for (const Case& c : std::vector<Case> { { "Cello", true }, { "My Horn 2", true }, { "../x", false },
                                             { "a/b", false }, { "a\\b", false }, { "..", false }, { ".", false },
                                             { "/etc/passwd", false }, { "C:evil", false }, { "line\nbreak", false },
                                             { "", false } })
    {
        const std::string file = sam::CacheFileName (c.name);
        EXPECT_EQ (file == c.name + ".sam", c.kept) << c.name;
        EXPECT_EQ (file.find_first_of ("/\\:"), std::string::npos) << c.name;
        EXPECT_NE (file, "..sam");
        EXPECT_EQ (sam::CacheFileName (c.name), file) << "stable";
    }
    // Replaced names must stay different from each other, or two models would share one cache
    // file.
    EXPECT_NE (sam::CacheFileName ("../x"), sam::CacheFileName ("../y"));
}
