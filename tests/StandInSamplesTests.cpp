/*
 * Covers the built-in sample banks from name to sound, in three tests. The first checks which
 * paths and names count as built in. The second reads each bank into groups, lets LoadSampleGroup
 * fill their regions, and checks level, loop and pitch, then calls MakeStandInSample directly to
 * check how a name decides the result. The third unpacks the factory patches from the embedded zip
 * into a data folder, runs one plucked input through each of them, and measures what the patch
 * adds to that input.
 */
#include "framework/DedoridFrame.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "modules/sampler/SfzBank.h"
#include "modules/sampler/StandInSamples.h"
#include "modules/synth/StringsModule.h"
#include "patch/EmbeddedResources.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace stand_in_samples_tests
{
// Spelling and case both count here: the first test expects a lower-case variant of the first path
// to be refused.
const char* const builtInBanks[] = { "/Korvane/Sax.sfz",   "/Korvane/Brass.sfz", "/Korvane/Clarinet.sfz",
                                     "/Korvane/Flute.sfz", "/Korvane/Cello.sfz", "/Korvane/Bassoon.sfz" };

// A failed read is recorded but does not stop the caller, which still gets whatever groups were
// filled, so the caller asserts that the list is not empty. The error texts are dropped.
std::vector<SampleGroup> ReadBank (const char* path)
{
    std::vector<SampleGroup> groups;
    std::vector<std::string> errors;
    EXPECT_TRUE (ReadSfzBank (juce::File (path), groups, errors));
    return groups;
}

// Largest absolute value in [from, to). The end is clamped to the sample count, and an empty range
// gives 0.
double Peak (const std::vector<float>& samples, size_t from, size_t to)
{
    double peak = 0.0;
    for (size_t i = from; i < std::min (to, samples.size()); ++i)
        peak = std::max (peak, (double) std::abs (samples[i]));
    return peak;
}
} // namespace stand_in_samples_tests

using namespace stand_in_samples_tests;

TEST (StandInSamples, NamesTheBuiltInBanksExactly)
{
    for (const char* path : builtInBanks)
        EXPECT_TRUE (IsBuiltInSfzBank (juce::File (path))) << path;
    // Refused in turn: wrong case in the whole path, wrong case in the extension alone, an
    // instrument not in the list, and a known file name in another folder.
    for (const char* path : { "/korvane/sax.sfz", "/Korvane/Sax.SFZ", "/Korvane/Oboe.sfz", "/elsewhere/Sax.sfz" })
        EXPECT_FALSE (IsBuiltInSfzBank (juce::File (path))) << path;
    struct Case
    {
        const char* name;
        // Empty when the name belongs to no built-in bank. "../Sax.sfz" is such a name: it must
        // not be resolved against the bank folder.
        const char* path;
    } cases[] = { { "Sax.sfz", "/Korvane/Sax.sfz" }, { "Cello.sfz", "/Korvane/Cello.sfz" }, { "sax.sfz", "" },
                  { "Oboe.sfz", "" },                { "../Sax.sfz", "" },                   { "", "" } };
    for (const auto& c : cases)
        EXPECT_EQ (BuiltInSfzBankPath (c.name), c.path) << c.name;
}

TEST (StandInSamples, EveryGroupOfEveryBuiltInBankLoadsAtItsKeysWithSeamlessLoops)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const char* path : builtInBanks)
    {
        const auto groups = ReadBank (path);
        ASSERT_FALSE (groups.empty()) << path;
        for (const auto& bankGroup : groups)
        {
            SCOPED_TRACE (std::string (path) + " " + bankGroup.label.toStdString());
            // The groups are const here and loading fills the regions in place, so it works on a
            // copy.
            SampleGroup group = bankGroup;
            ASSERT_TRUE (LoadSampleGroup (group, juce::File (path), formats));
            ASSERT_FALSE (group.regions.empty());
            for (const auto& region : group.regions)
            {
                SCOPED_TRACE (region.sample.toStdString());
                ASSERT_FALSE (region.left.empty());
                // The samples are mono: a filled right channel would mean a stereo region.
                EXPECT_TRUE (region.right.empty());
                EXPECT_EQ (region.sampleRate, (float) kStandInRate);
                // The data runs kRegionTailFrames beyond region.end. The peak below is taken up to
                // region.end, so the tail cannot supply the level.
                EXPECT_EQ (region.left.size(), (size_t) region.end + (size_t) kRegionTailFrames);
                const double peak = Peak (region.left, 0, (size_t) region.end);
                EXPECT_GT (peak, 0.5);
                EXPECT_LE (peak, 1.0);
                // A loop_end of 0 marks a region without a loop, to which the loop and pitch
                // checks do not apply.
                if (region.loop_end == 0)
                    continue;
                // A loop: after the attack, repeating exactly, the frame past its end its start.
                EXPECT_GT (region.loop_start, (int) (0.1 * kStandInRate));
                EXPECT_GT (region.loop_end - region.loop_start, (int) (0.2 * kStandInRate));
                // loop_end is exclusive: the last frame of the loop is loop_end - 1, and the frame
                // at loop_end repeats the first one. The comparison is exact, without tolerance.
                EXPECT_EQ (region.left[(size_t) region.loop_end], region.left[(size_t) region.loop_start]);
                // No step at the seam larger than the loop's own steps.
                double largestStep = 0.0;
                // The last pair compared is loop_end - 2 and loop_end - 1. The jump from loop_end
                // - 1 back to loop_start stays out of the maximum, otherwise the seam would be
                // compared with itself and the check could not fail.
                for (int i = region.loop_start; i + 1 < region.loop_end; ++i)
                    largestStep = std::max (largestStep, (double) std::abs (region.left[(size_t) i + 1] - region.left[(size_t) i]));
                EXPECT_LE (std::abs (region.left[(size_t) region.loop_start] - region.left[(size_t) region.loop_end - 1]),
                           largestStep);
                // The loop sounds the region's key (measured where the measure is fine enough).
                if (region.pitch_keycenter > 76)
                    continue;
                // Over the whole loop, which holds whole vibrato cycles.
                const double hz = tonvexa::test::MeasureFrequency (region.left.data() + region.loop_start,
                                                                   region.loop_end - region.loop_start, kStandInRate,
                                                                   MidiToHz (region.pitch_keycenter));
                // The ratio is turned into cents, 100 to the semitone. A tolerance of 25 cents
                // lets a 440 Hz key measure from about 433.7 to 446.4 Hz.
                EXPECT_NEAR (1200.0 * std::log2 (hz / MidiToHz (region.pitch_keycenter)), 0.0, 25.0) << hz;
            }
        }
    }

    // The same name gives the same samples; a name of no instrument gives none.
    SampleRegion a, b, none;
    a.pitch_keycenter = b.pitch_keycenter = none.pitch_keycenter = 60;
    ASSERT_TRUE (MakeStandInSample (a, "cello_tremolo_060.wav"));
    ASSERT_TRUE (MakeStandInSample (b, "cello_tremolo_060.wav"));
    // Exact equality of the floats rules out any random or time-dependent part in the generated
    // samples.
    EXPECT_EQ (a.left, b.left);
    EXPECT_FALSE (MakeStandInSample (none, "oboe_v1_60.wav"));
    EXPECT_TRUE (none.left.empty());
    // No key is set here, so it has to come from the number that ends the name, 67.
    SampleRegion keyless;
    ASSERT_TRUE (MakeStandInSample (keyless, "flute_v2_67.wav"));
    EXPECT_EQ (keyless.pitch_keycenter, 67);
    // The 2 in "v2" must not be taken for a key: with none in the region and none in the name, the
    // call fails.
    SampleRegion noKey;
    EXPECT_FALSE (MakeStandInSample (noKey, "flute_v2.wav"));
}

// Every factory patch the program carries, loaded through the harness's road as a host would:
// it loads with no notice and, given a few plucked notes, makes a sound of its own (the dry
// input reaches the output unchanged; what the patch adds or changes is the rest).
TEST (StandInSamples, EveryFactoryPatchLoadsWithoutNoticeAndSounds)
{
    int size = 0;
    const auto* zipBytes = findEmbeddedResource ("Factory_zip", size);
    ASSERT_NE (zipBytes, nullptr);
    // The stream refers to the embedded bytes without copying them (the false), and the zip reads
    // through the stream, so the stream has to be declared first and outlive it.
    juce::MemoryInputStream zipStream (zipBytes, (size_t) size, false);
    juce::ZipFile zip (zipStream);
    const auto folder = tonvexa::test::dataFolder().getChildFile ("factory-patches");
    std::vector<juce::File> patches;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (! entry->filename.endsWith (".patch"))
            continue;
        const auto file = folder.getChildFile (entry->filename);
        // An entry name may contain subfolders, so the parent folder must exist before the file is
        // written.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        ASSERT_NE (in, nullptr);
        juce::MemoryBlock bytes;
        in->readIntoMemoryBlock (bytes);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        patches.push_back (file);
    }
    // Adding or removing a factory patch in the zip means changing this number.
    ASSERT_EQ (patches.size(), 14u);

    using tonvexa::test::PluckedNote;
    const double rate = 44100.0;
    // The last note starts at 2.2 s and lasts 0.8 s, which leaves half a second of the 3.5 s
    // render after it.
    const std::vector<PluckedNote> notes = { { 0.2, 57.0, 0.8, 0.5 }, { 1.2, 64.0, 0.8, 0.5 }, { 2.2, 69.0, 0.8, 0.5 } };
    const auto input = tonvexa::test::RenderPluckedStrings (notes, rate, 3.5);
    // "Test Synth" builds its tables on a thread of its own and an offline render waits for them
    // (bounded): built here first, they are shared at once, whatever the machine's speed.
    const auto testSynthTables = StringsTableSet::Acquire (rate);
    for (const auto& patch : patches)
    {
        SCOPED_TRACE (patch.getRelativePathFrom (folder).toStdString());
        tonvexa::road::RoadOptions options;
        options.rate = rate;
        options.block = 256;
        options.patch = patch.getFullPathName().toStdString();
        // The comparison with the input below needs the rendered samples themselves.
        options.keepOutput = true;
        const auto run = tonvexa::road::RunRoad (input, options);
        ASSERT_EQ (run.error, "");
        EXPECT_TRUE (run.patchLoaded);
        EXPECT_EQ (run.patchMessage, "");
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE (run.notices.empty()) << run.notices.front();
        // One output frame per input sample, channels interleaved. The loop below indexes by this
        // layout, so a wrong size has to stop the test here.
        ASSERT_EQ (run.output.size(), input.size() * (size_t) run.outputChannels);
        double own = 0.0, dry = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            // Only the first channel is compared: with two channels, input sample 3 is set against
            // output index 6.
            const double rest = run.output[i * (size_t) run.outputChannels] - input[i];
            own += rest * rest;
            dry += (double) input[i] * input[i];
        }
        own = std::sqrt (own / (double) input.size());
        dry = std::sqrt (dry / (double) input.size());
        // Both values are RMS levels, and 0.02 is about 34 dB below the input. A patch that merely
        // passes the input through gives 0 and fails.
        EXPECT_GT (own, 0.02 * dry) << "the patch's own sound " << own << ", the input " << dry;
    }
    folder.deleteRecursively();
}
