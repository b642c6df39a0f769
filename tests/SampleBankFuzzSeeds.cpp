// Writes the seed corpora of the sample-bank fuzz targets (fuzz/corpus/sfz_text, exs_instrument,
// opensampler_text, bank_file) with the program's own writers and the tests' fixtures. Run by
// hand when the formats change:
//
//   build/tests/tonvexa_tests_modules --gtest_also_run_disabled_tests \
//       --gtest_filter='SampleBankFuzzSeeds.*'

#include "modules/sampler/OpenSamplerBank.h"
#include "modules/sampler/SfzBank.h"
#include "patch/ArchiveFileTree.h"
#include "patch/EmbeddedResources.h"
#include "tests/ExsFixture.h"
#include "tests/TestPaths.h"
#include "tests/SampleBankFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sample_bank_fuzz_seeds
{
using namespace tonvexa::test;

// The folder lies in the source tree, not in the tests' data folder, so what is written here stays
// after the run. createDirectory also makes missing parents and accepts a folder that is already
// there.
juce::File corpus (const char* target)
{
    auto folder = juce::File (tonvexa::test::sourceDir()).getChildFile ("fuzz/corpus").getChildFile (target);
    folder.createDirectory();
    return folder;
}

// Fixes the rate at 44100 Hz, so the frame numbers below can be read as times: 441001 frames are
// ten seconds and one frame.
SampleRegion region (const juce::String& sample, int key, int lovel, int hivel, int offset, int end)
{
    return bankRegion (sample, key, lovel, hivel, offset, end, 44100.0f);
}

// GoogleTest skips names that start with DISABLED_ unless told otherwise, so an ordinary run
// leaves the source tree alone. The blocks don't depend on each other, but a failed ASSERT
// directly in one of them ends the test and leaves the later corpora as they were.
TEST (SampleBankFuzzSeeds, DISABLED_Write)
{
    // SFZ: a built-in bank text, a written bank, and lines that take the parser's odd turns.
    {
        const auto folder = corpus ("sfz_text");
        int size = 0;
        const auto* bassoon = findEmbeddedResource ("Bassoon_sfz", size);
        folder.getChildFile ("bassoon.sfz").replaceWithData (bassoon, (size_t) size);
        std::vector<SampleGroup> groups (2);
        groups[0].label = "Low";
        // The first region keeps the full velocity range and zero bounds, the second narrows both,
        // so the written text covers regions with and without these limits.
        groups[0].regions = { region ("/banks/low/a.wav", 40, 0, 127, 0, 0), region ("/banks/low/sub/b.wav", 43, 10, 90, 5, 500) };
        groups[1].label = "Empty";
        ASSERT_EQ (WriteSfzBank (groups, folder.getChildFile ("written.sfz")), "");
        // The odd turns are a backslash in a path, tags in mixed case, tabs between fields, spaces
        // around the equals sign and inside values, a fraction where a frame number goes, a quoted
        // name holding a tab, a field behind a comment mark, a second equals sign in a value, and
        // a tag that is never closed.
        folder.getChildFile ("quirks.sfz").replaceWithText (
            "<control> default_path=samples\\\n<group> group_label= Soft \n<Region>\tsample=a b.wav\tpitch_keycenter=61\n"
            "<region> sample = a.wav pitch_keycenter = 60 tune=-3.5 offset=007 end=12.9\n"
            "<region> sample=\"x\ty.wav\" lovel=0 hivel=0 // comment lovel=10\n"
            "<region> sample=a.wav=b loop_start=10 loop_end=20\n< region> <group sample=c.wav\n");
    }

    // EXS: both byte orders, the large-size marker, and a file cut inside a zone.
    {
        const auto folder = corpus ("exs_instrument");
        // Both files get the same chunks in the same order, so they differ in byte order alone.
        for (const bool bigEndian : { true, false })
        {
            ExsFileBuilder b (bigEndian);
            b.Header();
            b.Add (b.Group ("Sustain", 1));
            b.Add (b.Group ("Release", -1));
            b.Add (b.Sample ("short.wav", "/Library/GarageBand/Strings", "", 336));
            b.Add (b.Sample ("long", "/samples", "long.wav", 600));
            // The loop end of 9000 lies past the zone's end of 5000, and the next zone's upper
            // velocity of 200 lies past MIDI's 127: values a reader has to settle, not just copy.
            b.Add (b.Zone ({ .options = 0x41, .rootKey = 48, .velocityLow = 1, .velocityHigh = 90, .start = 10, .end = 5000,
                             .loopStart = 1000, .loopEnd = 9000, .loopOn = true, .group = 0, .sample = 0, .bodySize = 112 }));
            b.Add (b.Zone ({ .rootKey = 50, .velocityHigh = 200, .end = 800, .group = 1, .sample = 1 }));
            b.Add (ExsChunk { 9, std::vector<uint8_t> (8, 0xEE), {}, 0, "other" });
            writeBytesFile (folder.getChildFile (bigEndian ? "big.exs" : "little.exs"), b.Bytes());
        }
        ExsFileBuilder marked (true);
        // Header and group carry the same bias of 32768: 32769 is 32768 + 1, and the group
        // declares 32852, which is 32768 + 84.
        marked.Header (32769, 1);
        auto group = marked.Group ("Biased");
        group.declared = 32768 + 84;
        marked.Add (group);
        marked.Add (marked.Zone ({ .rootKey = 61 }));
        writeBytesFile (folder.getChildFile ("marked.exs"), marked.Bytes());
        // The zone was added last, so dropping the final 60 bytes cuts into it. A chunk added
        // after the zone would move the cut.
        auto cut = marked.Bytes();
        cut.resize (cut.size() - 60);
        writeBytesFile (folder.getChildFile ("cut.exs"), cut);
    }

    // Bank text: a written bank whose samples lie below "/usr", a folder every machine has.
    {
        const auto folder = corpus ("opensampler_text");
        auto soft = std::make_shared<SampleGroup>();
        soft->label = "Soft (mf)";
        soft->regions = { region ("/usr/a/x.wav", 60, 80, 120, 0, 0), region ("/usr/b/y.wav", 40, 0, 127, 1000, 50000),
                          region ("/usr/a/deep/z.wav", 60, 0, 40, 0, 441001) };
        auto legato = std::make_shared<SampleGroup>();
        legato->label = "Legato";
        legato->regions = { region ("/usr/b/long.wav", 50, 0, 126, 0, 100) };
        auto empty = std::make_shared<SampleGroup>();
        empty->label = "Empty";
        // The formatter gets the path of the bank but returns the text, which the next line stores
        // without a byte-order mark and with CR LF line ends.
        const auto text = FormatOpenSamplerBank ({ soft, legato, empty }, folder.getChildFile ("written.opensampler"), 0, nullptr);
        folder.getChildFile ("written.opensampler").replaceWithText (juce::String (text), false, false, "\r\n");
    }

    // Bank files: note series of one and three segments (silent, so they stay small), a stream
    // header alone, and a spectral archive.
    {
        const auto folder = corpus ("bank_file");
        auto silentFlac = [] (const juce::File& file, int64_t frames) {
            file.deleteFile();
            auto stream = file.createOutputStream();
            juce::FlacAudioFormat flac;
            // The writer owns the stream only once it has been created, so the stream is released
            // after the null check; before that, its unique_ptr would still free it. The ASSERT
            // leaves just the lambda, not the test.
            std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            juce::AudioBuffer<float> silence (1, 4096);
            silence.clear();
            // The last block is cut to what remains: 169003 frames are 41 blocks of 4096 and one
            // of 1067.
            for (int64_t done = 0; done < frames; done += 4096)
                writer->writeFromAudioSampleBuffer (silence, 0, (int) std::min<int64_t> (4096, frames - done));
        };
        silentFlac (folder.getChildFile ("one-segment.flac"), 169003);
        silentFlac (folder.getChildFile ("three-segments.flac"), 3 * 169003);
        // The header promises two segments, 338006 frames, but no audio follows it.
        writeFlacHeaderOnly (folder.getChildFile ("header-only.flac"), 48000, 2 * 169003);
        auto archive = newArchiveFileTree();
        // "x" is not a key number. The four bytes include zeros, so their length is passed along;
        // they are two 16-bit values, far short of a 96-byte spectral frame.
        for (const char* name : { "40", "45", "100", "x" })
            archive->WriteFile (name, "\x01\x00\x02\x00", 4);
        ASSERT_EQ (archive->Save (folder.getChildFile ("notes.specarchive").getFullPathName().toStdString()), "");
    }
}
} // namespace sample_bank_fuzz_seeds
