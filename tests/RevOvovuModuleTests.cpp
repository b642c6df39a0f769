// RevOvovu: building a model from generated audio (a folder of ".wav" and ".stereo" files,
// audio in memory, a hosted instrument), the cache file and its reuse, the reader's limits on
// outside files, a destruction during a build, and the harmonic query.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/sam/InstrumentSources.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "patch/ArchiveFileTree.h"
#include "patch/PatchParser.h"
#include "tests/DamagedAudioFiles.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/RevOvovuTestSupport.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rev_ovovu_tests
{
using namespace std::chrono_literals;
constexpr double kPi = 3.14159265358979323846;

// A note with a decaying envelope of harmonics 1..8 (the third one strong when asked).
std::vector<float> Tone (double note, int frames, double rate, float third = 0.1f)
{
    // Lengths are given in analysis frames of 128 samples: 2100 frames are 268800 samples, about
    // 6.1 s at 44100 Hz.
    std::vector<float> out ((std::size_t) frames * 128, 0.0f);
    const double f = MidiToHz (note);
    for (std::size_t n = 0; n < out.size(); ++n)
    {
        const double t = (double) n / rate;
        // The level rises linearly to full over the first 0.02 s (t * 50 reaches 1) while an
        // exponential decay runs from the start.
        const double envelope = std::min (1.0, t * 50.0) * std::exp (-t * 0.8);
        for (int k = 1; k <= 8; ++k)
        {
            // The default third harmonic of 0.1 equals 0.3 / 3, so unless a caller passes another
            // value the harmonics follow a plain 1/k series.
            const double a = k == 3 ? third : 0.3 / k;
            // Harmonics at or above half the sample rate are left out, because they would fold
            // back as false lower tones.
            if (k * f < rate / 2.0)
                out[n] += (float) (envelope * a * std::sin (2.0 * kPi * k * f * t));
        }
    }
    return out;
}

void WriteWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    // JUCE opens an existing file for writing at its end, so without this a second write would be
    // appended to the old contents.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream. The sample length in the header is completed when
    // the writer is destroyed at the end of this function, so the file is ready once it returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
    // A fatal assertion returns from this helper only, which is why the function has to return
    // void; the calling test goes on.
    ASSERT_NE (writer, nullptr);
    const float* channels[1] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
}

using tonvexa::test::MonoWavBytes;

// Lays out a 12-byte header followed by raw floats: the note at byte 0, four zero bytes, the count
// at byte 8. The count is passed apart from the samples so that a test can state a wrong one.
std::vector<std::uint8_t> StereoBytes (std::int32_t note, std::int32_t count, const std::vector<float>& samples)
{
    std::vector<std::uint8_t> bytes (12 + samples.size() * 4, 0);
    std::memcpy (bytes.data(), &note, 4);
    std::memcpy (bytes.data() + 8, &count, 4);
    std::memcpy (bytes.data() + 12, samples.data(), samples.size() * 4);
    return bytes;
}

juce::File CacheFile (const std::string& fileName)
{
    return tonvexa::test::dataFolder().getChildFile ("Cache/SAM").getChildFile (fileName);
}

// Supplies the module with a slot, a parsed instrument node and, if wanted, a maker for the hosted
// plug-in.
struct SamFixture : tonvexa::test::HostApiFixture
{
    static constexpr int kSlot = 14;
    SecretModuleAPI slotApi { *api, kSlot };
    // Owned here because the module is given a raw pointer to it. The next `Make` frees it, even
    // while a module from the previous call is still alive.
    std::unique_ptr<PatchNode> node;

    // An empty text passes a null node to the module. Without a maker the module gets an empty
    // function.
    std::unique_ptr<RevOvovuModule> Make (const std::string& instrumentText, RevOvovuModule::PluginMaker maker = {})
    {
        node.reset();
        if (! instrumentText.empty())
        {
            PatchParser parser (instrumentText.data(), (int32_t) instrumentText.size());
            node = parser.ParseNode();
        }
        return std::make_unique<RevOvovuModule> (slotApi, node.get(), 6.0f, false, std::move (maker));
    }

    // The model is built in the background, so readiness is polled. The result is false if 600
    // seconds pass, which is why the callers assert on it.
    static bool WaitReady (RevOvovuModule& m)
    {
        return tonvexa::test::WaitUntil ([&m] { return m.model.IsReady(); }, 600s);
    }
};

std::string Instrument (const std::string& name, const std::string& analyzerLines)
{
    // The name is quoted so that it may hold characters such as dots and slashes, as the
    // "../../escape" test needs.
    return "\"" + name + "\" : Instrument { layer : Layer { a : Analyzer { " + analyzerLines + " } } }";
}

// Creates the folder on first use and returns it as it stands afterwards. Two files of 2100 frames
// give 4200, enough to pass the 4000 frames that a cache needs.
juce::File ToneFolder()
{
    auto folder = tonvexa::test::dataFolder().getChildFile ("tones");
    if (! folder.isDirectory())
    {
        folder.createDirectory();
        // Sorted by path: "a.stereo" (note 45 by its header), then "b.wav" (tagged by pitch).
        const auto first = Tone (45.0, 2100, 44100.0);
        const auto bytes = StereoBytes (45, (std::int32_t) first.size(), first);
        folder.getChildFile ("a.stereo").replaceWithData (bytes.data(), bytes.size());
        WriteWav (folder.getChildFile ("b.wav"), Tone (52.0, 2100, 44100.0), 44100.0);
        folder.getChildFile ("notes.txt").replaceWithText ("not audio");
    }
    return folder;
}
} // namespace rev_ovovu_tests

TEST (RevOvovuBuilder, FolderBuildWritesTheCacheThatTheNextModuleReads)
{
    using namespace rev_ovovu_tests;
    SamFixture f;
    const auto folder = ToneFolder();
    // A cache left by an earlier run would make the model ready at construction, and no build
    // would be tested.
    CacheFile ("Strings.sam").deleteFile();
    // "dir" naming one WAV file takes every matching file of its folder.
    auto first = f.Make (Instrument ("Strings", "dir : \"" + folder.getChildFile ("b.wav").getFullPathName().toStdString()
                                                    + "\" notes : [ \"40\", \"52\" ]"));
    EXPECT_EQ (first->settings.notes, (std::vector<std::string> { "40", "52" }));
    EXPECT_TRUE (first->IsBuilding());
    EXPECT_FALSE (first->model.IsReady()) << "no build before the rate is known";
    // `Prepare` supplies the sample rate that the build was waiting for, so it has to come before
    // the wait.
    first->Prepare (0, 44100, 128);
    ASSERT_TRUE (SamFixture::WaitReady (*first));
    const auto& model = first->model;
    // Two files of 2100 frames each are joined in path order, so frames 0 to 2099 belong to
    // "a.stereo" and 2100 to 4199 to "b.wav".
    ASSERT_EQ (model.frameNotes.size(), 4200u);
    EXPECT_EQ (model.frameFinePitch.size(), 4200u);
    EXPECT_EQ (model.frameSegments.size(), 4200u);
    EXPECT_EQ (model.framePitch.size(), 2100u) << "the last item's coarse pitch only";
    EXPECT_TRUE (std::all_of (model.frameNotes.begin(), model.frameNotes.begin() + 2100, [] (int n) { return n == 45; }));
    EXPECT_EQ (model.frameNotes[3000], 52) << "the WAV file is tagged by its pitch";
    // A start frame of 0 means "none": the first file's note, sounding from frame 0 on, gets
    // no start frame, so played notes near 45 find none.
    EXPECT_EQ (model.noteStartFrames[45], 0);
    EXPECT_GE (model.noteStartFrames[52], 2100);
    // Frame 3000 lies inside the second tone, where the band of the first harmonic must hold a
    // strong code.
    EXPECT_GT (model.HarmonicCode (3000, model.harmonicBands[1]), 150);
    EXPECT_NEAR (model.buildProgress.load(), 1.0f, 0.01f);
    ASSERT_TRUE (CacheFile ("Strings.sam").existsAsFile());

    // The folder does not exist, so a ready model can come from the cache alone. `first` is still
    // alive here and serves as the reference for the comparison.
    auto second = f.Make (Instrument ("Strings", "dir : \"/nowhere\""));
    EXPECT_TRUE (second->model.IsReady()) << "read from the cache at construction";
    EXPECT_FALSE (second->IsBuilding());
    EXPECT_EQ (second->model.frameNotes, model.frameNotes);
    // Samples the first frame, one frame inside each file and the last frame of the model.
    for (int frame : { 0, 1500, 3000, 4199 })
        for (int c = 0; c < 32; ++c)
        {
            // The cache carries the first 20 harmonic bands, so bands 20 to 31 read back as 0, as
            // do the noise rows.
            EXPECT_EQ (second->model.HarmonicCode (frame, c), c < 20 ? model.HarmonicCode (frame, c) : 0) << c;
            EXPECT_EQ (second->model.NoiseRow (frame)[c], 0);
        }
    EXPECT_EQ (second->model.noteStartFrames[52], model.noteStartFrames[52]);
    EXPECT_TRUE (second->model.frameFinePitch.empty());
}

TEST (RevOvovuBuilder, UnsafeNamesAndRefusedCachesStayInsideTheCacheFolder)
{
    using namespace rev_ovovu_tests;
    SamFixture f;
    const std::string name = "../../escape";
    const auto cache = CacheFile (sam::CacheFileName (name));
    // The stale file is saved before any module has run in this test, so the folder may not exist
    // yet.
    cache.getParentDirectory().createDirectory();
    // A stale cache of an unknown version is reported, then rebuilt.
    auto stale = newArchiveFileTree();
    // The first byte is 2 and the other fifteen are zero; the reader answers this with its version
    // message.
    const std::uint8_t versionTwo[16] = { 2 };
    stale->WriteFile ("model", versionTwo, sizeof versionTwo);
    ASSERT_TRUE (stale->Save (cache.getFullPathName().toStdString()).empty());

    auto m = f.Make (Instrument (name, "time : 0"));
    EXPECT_EQ (m->cacheError, sam::kVersionMessage);
    // The message is kept in the module and also goes to the host as a notification; both are
    // checked.
    EXPECT_EQ (f.api->TakeNotification(), sam::kVersionMessage);
    ASSERT_TRUE (m->IsBuilding()) << "a refused cache counts as missing";
    // Two tones of 2200 frames joined in memory give the 4400 frames expected below, enough for a
    // cache to be written.
    std::vector<float> audio = Tone (50.0, 2200, 48000.0);
    const auto more = Tone (57.0, 2200, 48000.0);
    audio.insert (audio.end(), more.begin(), more.end());
    // The audio has to be in place before `Prepare`, which gives the rate and lets the build
    // begin.
    m->SetRenderedAudio (MonoWavBytes (audio, 48000.0));
    m->Prepare (0, 48000, 128);
    ASSERT_TRUE (SamFixture::WaitReady (*m));
    EXPECT_EQ (m->model.frameNotes.size(), 4400u);
    EXPECT_NE (m->model.noteStartFrames[50], 0);
    // From "Cache/SAM" the name "../../escape" would lead to the data folder itself, so that
    // folder is checked first and then the one above it.
    EXPECT_FALSE (tonvexa::test::dataFolder().getChildFile ("escape.sam").exists());
    EXPECT_FALSE (tonvexa::test::dataFolder().getParentDirectory().getChildFile ("escape.sam").exists());

    // The rebuilt cache reads, and the attack tables of the modelled notes are filled.
    const int start = m->model.noteStartFrames[50];
    // Note 50 is 146.83 Hz, so the measured frequency has to fall between these bounds.
    EXPECT_GT (m->model.noteFrequencies[50], 140.0f);
    EXPECT_LT (m->model.noteFrequencies[50], 150.0f);
    // The attack table starts at the first sample of the start frame, that is at `start` times 128
    // samples. The float comparison is exact because the samples are copied, not computed.
    EXPECT_EQ (m->model.AttackSamples (50)[0], audio[(std::size_t) start * 128]);
    EXPECT_GT (*std::max_element (m->model.AttackMagnitudes (50), m->model.AttackMagnitudes (50) + 2048), 0.0f);
    // This instrument names no source at all, so the rebuilt cache is what makes the model ready.
    auto again = f.Make (Instrument (name, ""));
    EXPECT_TRUE (again->model.IsReady());
    EXPECT_TRUE (again->cacheError.empty());
}

TEST (RevOvovuBuilder, NoSourceOrUnsupportedRateGivesAReadyModelWithoutCache)
{
    using namespace rev_ovovu_tests;
    SamFixture f;
    struct Case
    {
        const char* what;
        std::string name, lines;
        int rate;
        std::size_t frames;
    };
    // A rate whose hop the reader refuses: the model is used, no cache is written.
    const auto slow = tonvexa::test::dataFolder().getChildFile ("slow");
    slow.createDirectory();
    // 4000 frames would be enough for a cache by count, so its absence in this case comes from the
    // rate.
    WriteWav (slow.getChildFile ("low.wav"), Tone (48.0, 4000, 22050.0), 22050.0);
    for (const Case& c : std::vector<Case> {
             { "no source", "Nothing", "time : 3", 44100, 0 },
             { "missing folder", "Missing", "dir : \"/no/such/folder\"", 44100, 0 },
             { "relative folder", "Relative", "dir : \"tones\"", 44100, 0 },
             { "unknown plug-in", "NoPlugin", "plugin : \"Nope\"", 44100, 0 },
             { "22050 Hz", "Slow", "dir : \"" + slow.getFullPathName().toStdString() + "\"", 22050, 4000 } })
    {
        SCOPED_TRACE (c.what);
        // The maker returns null for any name, which stands for a plug-in that cannot be found.
        auto m = f.Make (Instrument (c.name, c.lines), [] (const std::string&) { return nullptr; });
        m->Prepare (0, c.rate, 128);
        ASSERT_TRUE (SamFixture::WaitReady (*m));
        // A source that yields nothing still has to end in a ready model, with zero frames, so
        // that nobody waits for it forever.
        EXPECT_EQ (m->model.frameNotes.size(), c.frames);
        EXPECT_FALSE (CacheFile (c.name + ".sam").exists());
    }
}

TEST (RevOvovuBuilder, DestroyedWhileBuilding)
{
    using namespace rev_ovovu_tests;
    SamFixture f;
    const auto folder = ToneFolder();
    CacheFile ("Hurry.sam").deleteFile();
    // Here "dir" names the folder itself, while the folder test above names a file inside it.
    auto m = f.Make (Instrument ("Hurry", "dir : \"" + folder.getFullPathName().toStdString() + "\""));
    m->Prepare (0, 44100, 128);
    // Waits until the build is well under way, so that the destruction below really interrupts
    // running work.
    ASSERT_TRUE (tonvexa::test::WaitUntil ([&m] { return m->model.buildProgress.load() > 0.35f; }, 600s));
    m.reset(); // stops the build between frames and joins it
    // The build was cut short, so no partial cache may be left for the next module to read.
    EXPECT_FALSE (CacheFile ("Hurry.sam").exists());
}

// WAV files whose headers claim more channels, chunks or data than they hold are refused by the
// checked opener before a reader sizes anything by them: the buffer stays as it was, and the
// reason names the file. (Such a file is not read as a ".stereo" file either.)
TEST (RevOvovuBuilder, WavFilesThatClaimMoreThanTheyHoldAreRefused)
{
    const auto folder = tonvexa::test::dataFolder().getChildFile ("lying-wavs");
    ASSERT_TRUE (folder.createDirectory());
    const auto files = tonvexa::test::writeWavReproducers (folder);
    // Guards the loop below, which would pass without checking anything if no files were written.
    ASSERT_EQ (files.size(), 5u);
    std::vector<float> buffer (4096, -9.0f);
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // The header starts at 7 and the buffer at -9 so that any write by the refusing reader
        // would show.
        std::int64_t count = 0, header = 7;
        double rate = 0.0;
        std::string error;
        ASSERT_FALSE (sam::ReadAnalysisAudio (file.createInputStream(), file.getFileName(), buffer.data(),
                                              (std::int64_t) buffer.size(), count, rate, header, error));
        EXPECT_EQ (error, "File is damaged: " + file.getFileName().toStdString());
        EXPECT_EQ (count, 0);
        EXPECT_EQ (header, 7);
        EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [] (float x) { return x == -9.0f; }));
    }
}

TEST (RevOvovuBuilder, OutsideAudioIsClampedToWhatIsPresent)
{
    std::vector<float> buffer (16, -9.0f);
    const float samples[5] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };
    // `stated` goes into the header, `present` is the number of samples that follow it, and
    // `capacity` is the room the reader is told it has.
    struct Case
    {
        const char* what;
        std::int32_t stated;
        int present, capacity;
        bool ok;
        std::int64_t count;
    };
    // The expected count is the smallest of the three numbers: 1000000 stated with 5 present gives
    // 5, and 5 stated with a capacity of 3 gives 3. A negative count is refused, while a count of
    // zero is a valid empty file.
    for (const Case& c : std::vector<Case> { { "whole", 5, 5, 16, true, 5 },
                                             { "count beyond the bytes", 1000000, 5, 16, true, 5 },
                                             { "beyond the capacity", 5, 5, 3, true, 3 },
                                             { "negative count", -4, 5, 16, false, 0 },
                                             { "header only", 0, 0, 16, true, 0 } })
    {
        // Refilled for each case, because samples from the previous one would hide whether the
        // slot after the count was touched.
        std::fill (buffer.begin(), buffer.end(), -9.0f);
        auto bytes = rev_ovovu_tests::StereoBytes (61, c.stated, std::vector<float> (samples, samples + c.present));
        std::int64_t count = -1, header = 0;
        EXPECT_EQ (sam::ReadStereoBytes (bytes.data(), bytes.size(), buffer.data(), c.capacity, count, header), c.ok)
            << c.what;
        if (! c.ok)
            continue;
        EXPECT_EQ (count, c.count) << c.what;
        EXPECT_EQ ((std::int32_t) header, 61);
        EXPECT_EQ (buffer[(std::size_t) c.count], -9.0f) << c.what << ": nothing written past the count";
    }
    // A WAV file longer than the buffer fills the buffer and no more; a mono file keeps its
    // samples (a second destination channel is not cleared over the first).
    {
        std::vector<float> wavSamples (1000);
        for (std::size_t i = 0; i < wavSamples.size(); ++i)
            wavSamples[i] = 0.001f * (float) (i + 1);
        const auto bytes = rev_ovovu_tests::MonoWavBytes (wavSamples, 48000.0);
        std::fill (buffer.begin(), buffer.end(), -9.0f);
        std::int64_t wavCount = 0, wavHeader = 5;
        double rate = 0.0;
        std::string error = "x";
        // The reader is told of 10 places in a buffer of 16, so index 10 shows an overrun without
        // leaving the memory. The stream does not copy `bytes`, which therefore has to stay alive
        // during the read.
        EXPECT_TRUE (sam::ReadAnalysisAudio (std::make_unique<juce::MemoryInputStream> (bytes, false), "long.wav",
                                             buffer.data(), 10, wavCount, rate, wavHeader, error));
        // The error text starts as "x", so a successful read has to clear it.
        EXPECT_EQ (error, "");
        EXPECT_EQ (wavCount, 10);
        EXPECT_EQ (rate, 48000.0);
        EXPECT_EQ (wavHeader, 5) << "a WAV file has no header word";
        // Sample i holds 0.001 * (i + 1), so the last one that fits, at index 9, is 0.010.
        EXPECT_FLOAT_EQ (buffer[9], 0.010f);
        EXPECT_EQ (buffer[10], -9.0f);
        EXPECT_FALSE (sam::ReadAnalysisAudio (nullptr, "none", buffer.data(), 10, wavCount, rate, wavHeader, error));
    }

    std::int64_t count = 0, header = 0;
    // One byte short of the 12-byte header, so there is no complete count to read.
    const std::uint8_t shortFile[11] {};
    EXPECT_FALSE (sam::ReadStereoBytes (shortFile, sizeof shortFile, buffer.data(), 16, count, header));

    // The settings reader: later Analyzers win; "dir" naming a file keeps its folder.
    const std::string text = "Horn : Instrument { l1 : Layer { a : Analyzer { dir : \"/x/y\" time : 2 } "
                             "b : Analyzer { dir : \"/p/q/one.stereo\" plugin : \"Synth\" } } "
                             "l2 : Other { c : Analyzer { dir : \"/ignored\" } } }";
    PatchParser parser (text.data(), (int32_t) text.size());
    const auto node = parser.ParseNode();
    const auto settings = sam::ReadInstrumentSettings (*node);
    EXPECT_EQ (settings.name, "Horn");
    EXPECT_EQ (settings.sourceFolder, "/p/q");
    EXPECT_EQ (settings.sourceFile, "one.stereo");
    EXPECT_EQ (settings.pluginName, "Synth");
    EXPECT_EQ (settings.startOffset, 2 * 44100);
    std::vector<std::string> list;
    // "l1" names a node and not a list, so the reader must report failure.
    EXPECT_FALSE (sam::ReadStringList (*node, "l1", list));
}

namespace rev_ovovu_tests
{
// A small instrument inside the process: each note a tone of four harmonics with a short attack,
// held until its note-off and then released.
class ToneInstrument final : public juce::AudioPluginInstance
{
public:
    // No inputs and two outputs. The rate is set at construction because `prepareToPlay` ignores
    // its arguments, and `processBlock` reads it back through `getSampleRate`.
    explicit ToneInstrument (double rate) { setPlayConfigDetails (0, 2, rate, 128); }
    const juce::String getName() const override { return "Tone Instrument"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // Events are applied before any sample is made, so a note starts or ends at the block's
        // first sample whatever its position in the block. A note-on restarts the level and phase
        // of the single voice.
        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            if (message.isNoteOn())
            {
                frequency = MidiToHz (message.getNoteNumber());
                level = 0.0;
                held = true;
                phase = 0.0;
            }
            else if (message.isNoteOff())
                held = false;
            // Counts every message, so a note played and released adds 2.
            ++events;
        }
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The attack reaches full level after 100 samples. After the note-off the level
            // shrinks by 0.1 percent a sample, to about 37 percent after 1000 samples.
            level = held ? std::min (1.0, level + 0.01) : level * 0.999;
            double v = 0.0;
            for (int k = 1; k <= 4; ++k)
                v += 0.3 / k * std::sin (2.0 * kPi * k * phase);
            // The phase is counted in cycles, so multiplying it by 2 pi k above gives harmonic k
            // in step with the first.
            phase += frequency / getSampleRate();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, (float) (level * v));
        }
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }

    // Static, because the instance is handed over to the builder and may be gone when the test
    // reads the number. Atomic, because rendering may run on another thread. The test sets it back
    // to 0 for each case.
    static inline std::atomic<int> events { 0 };

private:
    double frequency = 0.0, level = 0.0, phase = 0.0;
    bool held = false;
};
} // namespace rev_ovovu_tests

TEST (RevOvovuBuilder, PluginInstrumentRendersItsNotesInOnePiece)
{
    using namespace rev_ovovu_tests;
    struct Case
    {
        const char* what;
        double pluginRate;
        std::size_t frames;
        int events;
    };
    // One block of 128 samples is one frame, so 57 notes of 1000 blocks give 57000 frames, and a
    // note-on and a note-off for each give 114 events.
    for (const Case& c : std::vector<Case> { { "below 40000 Hz nothing renders", 32000.0, 0, 0 },
                                             { "57 notes of 1000 blocks", 48000.0, 57000, 114 } })
    {
        SCOPED_TRACE (c.what);
        SamFixture f;
        const std::string name = c.pluginRate < 40000.0 ? "SlowSynth" : "ToneSynth";
        CacheFile (name + ".sam").deleteFile();
        std::string asked;
        ToneInstrument::events = 0;
        // The maker captures `asked` and `c` by reference; both are declared before `m` and so
        // outlive the module that may call it.
        auto m = f.Make (Instrument (name, "plugin : \"Tone\""), [&asked, &c] (const std::string& plugin) {
            asked = plugin;
            return std::make_unique<ToneInstrument> (c.pluginRate);
        });
        m->Prepare (0, 48000, 128);
        ASSERT_TRUE (SamFixture::WaitReady (*m));
        EXPECT_EQ (asked, "Tone");
        EXPECT_EQ (ToneInstrument::events.load(), c.events);
        const auto& model = m->model;
        ASSERT_EQ (model.frameNotes.size(), c.frames);
        // The cache exists exactly when the model has at least 4000 frames, which covers both
        // cases.
        EXPECT_EQ (CacheFile (name + ".sam").existsAsFile(), c.frames >= 4000);
        if (c.frames == 0)
            continue;
        for (std::size_t i = 1; i < model.frameNotes.size(); ++i)
            ASSERT_GE (model.frameNotes[i], model.frameNotes[i - 1]) << "ascending tagging, frame " << i;
        int started = 0;
        // The rendered notes run from 40 to 96. Note 40 is left out because it begins at frame 0,
        // which stands for "no start frame", so 56 notes can be counted.
        for (int n = 41; n <= 96; ++n)
            started += model.noteStartFrames[n] != 0 ? 1 : 0;
        EXPECT_GT (started, 45) << "most rendered notes have a start frame";
        const int start = model.noteStartFrames[60];
        ASSERT_GT (start, 0);
        // Rendering begins at note 40, so twenty notes of 1000 frames come before note 60. The
        // margin of 60 frames leaves room for the detected onset.
        EXPECT_NEAR (start, 20 * 1000, 60) << "note 60 is the 21st rendered note";
        EXPECT_NEAR (model.noteFrequencies[60], MidiToHz (60), 3.0);
        EXPECT_EQ (model.attackSampleRate, 48000.0);
        EXPECT_GT (*std::max_element (m->model.AttackMagnitudes (60), m->model.AttackMagnitudes (60) + 2048), 0.001f);
    }
}

TEST (RevOvovuBuilder, SampleBankRegionsAreCutAtNineSeconds)
{
    using namespace rev_ovovu_tests;
    SamFixture f;
    const auto folder = tonvexa::test::dataFolder().getChildFile ("bank");
    folder.createDirectory();
    // 12 seconds are cut down to 4134 whole frames, well beyond the nine-second limit. The short
    // file below has 689 frames and stays under it.
    WriteWav (folder.getChildFile ("long.wav"), Tone (50.0, (int) (12.0 * 44100.0 / 128.0), 44100.0), 44100.0);
    WriteWav (folder.getChildFile ("short.wav"), Tone (57.0, (int) (2.0 * 44100.0 / 128.0), 44100.0), 44100.0);
    // The sample path ends in a slash, and the samples below are named relative to it.
    std::string text = "sampler : Sampler\n{\n   sample path : \"" + folder.getFullPathName().toStdString()
                       + "/\"\n   main : Group\n   {\n"
                         "      a : Sample\n      {\n         sample : \"long.wav\"\n         pitch : 50\n      }\n"
                         "      b : Sample\n      {\n         sample : \"short.wav\"\n         pitch : 57\n      }\n"
                         "   }\n}\n";
    const auto bank = folder.getChildFile ("voice.opensampler");
    bank.replaceWithText (text);
    auto m = f.Make (Instrument ("Bank", "file : \"" + bank.getFullPathName().toStdString() + "\""));
    m->Prepare (0, 44100, 128);
    ASSERT_TRUE (SamFixture::WaitReady (*m));
    const auto& notes = m->model.frameNotes;
    // 9 * 44100 = 396900 samples, and the integer division by 128 gives 3100 whole frames.
    const std::size_t nine = (std::size_t) (9 * 44100) / 128;
    // The second region adds 88200 / 128 = 689 frames, so the model has 3789, which is below the
    // 4000 needed for a cache.
    ASSERT_EQ (notes.size(), nine + (std::size_t) (2 * 44100 / 128 * 128) / 128);
    EXPECT_TRUE (std::all_of (notes.begin(), notes.begin() + (std::ptrdiff_t) nine, [] (int n) { return n == 50; }));
    EXPECT_TRUE (std::all_of (notes.begin() + (std::ptrdiff_t) nine, notes.end(), [] (int n) { return n == 57; }));
    // The second note may not start before the cut, so its start frame is 3100 or later.
    EXPECT_GE (m->model.noteStartFrames[57], (int) nine);
    EXPECT_FALSE (CacheFile ("Bank.sam").exists()) << "fewer than 4000 frames are not cached";
}
