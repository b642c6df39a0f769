// The media modules: files of every kind the registry reads, the beat start and its offset,
// rewinding, silence and pass-through, the restart after the end, tempos and the "BPM: " line,
// the progress bar, Save and Load, the factory rows, the player hand-over and its cost on the
// audio thread.
#include "app/ModuleFactory.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/sampler/BackingMediaModule.h"
#include "modules/sampler/LoopMediaModule.h"
#include "patch/ArchiveFileTree.h"
#include "render/DrawList.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/LogRing.h"
#include "tests/MediaFixtures.h"
#include "tests/TestRenderLoop.h"
#include "tools/harness/ThreadCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace media_module_tests
{
using namespace tonvexa::test;

// A module slot on a real engine at `rate`, with a scripted transport.
struct MediaFixture : ConvolutionModuleFixture
{
    // The render loop that Frame hands to Render; one loop serves the whole fixture, so successive
    // frames in a test share it.
    TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (400, 300);
    // Run's own position in beats. It survives from one Run to the next, so a second call goes on
    // where the first stopped, and it overwrites whatever a test stored straight into ppqPosition.
    double beat = 0.0;

    // Starts playing at beat 0 and 120 BPM, where a beat lasts 0.5 s; much of the arithmetic in
    // the tests rests on that tempo.
    explicit MediaFixture (int rate = 48000) : ConvolutionModuleFixture (rate) { Transport (true, 120, 0.0); }

    juce::AudioFormatManager& Formats() { return engine->GetAudioFormatManager(); }
    int Rate() { return engine->GetSampleRate(); }

    // Sets the transport and the fixture's beat together. Storing only ppqPosition would be undone
    // by the next Run, which writes its own beat first.
    void Transport (bool playing, int tempo, double at)
    {
        auto& t = engine->GetTransport();
        t.playing.store (playing ? 1 : 0);
        t.tempo.store (tempo);
        beat = at;
        t.ppqPosition.store (at);
    }

    void Enable (float value)
    {
        // Writes the slot's first parameter, the "enable" that BackingTrackSavesAndLoadsItsFile
        // reads back with Stored (0).
        slotApi.SetParameterValue (0, 0, value);
        PublishLive();
    }

    // Runs blocks of 128 samples of `input` on both sides, advancing the beat with the tempo;
    // answers the left output.
    std::vector<float> Run (MediaModule& module, int blocks, float input = 0.25f)
    {
        std::vector<float> out;
        auto& t = engine->GetTransport();
        for (int b = 0; b < blocks; ++b)
        {
            // The position has to be in place before ProcessAudio, because a start is decided from
            // the beat at the front of the block.
            t.ppqPosition.store (beat);
            // The block is processed in place, so the input is written afresh each time; otherwise
            // the previous output would be fed back in.
            Fill (std::vector<float> (128, input), std::vector<float> (128, input));
            module.ProcessAudio (&block, nullptr);
            const auto* stereo = block.MakeStereo();
            out.insert (out.end(), stereo->left, stereo->left + 128);
            // A stopped transport holds its beat. At 48 kHz and 120 BPM a block adds 128 / 48000 *
            // 2 = 0.00533 beats. The division needs a rate above 0, so Run is no use on a fixture
            // made with rate 0.
            if (t.playing.load() != 0)
                beat += 128.0 / Rate() * t.tempo.load() / 60.0;
        }
        return out;
    }

    std::vector<Sprite> Frame (DedoridModule& module)
    {
        MouseState mouse;
        // Clears the sprites of earlier frames, so the answer holds only what this Render drew.
        slotApi.ResetDrawList();
        module.Render (panel, mouse, loop);
        return slotApi.GetSprites();
    }

    // A mono ramp 0.9 (i + 1) / frames: every sample tells its place.
    static juce::File WriteRamp (const juce::String& name, int frames, double rate)
    {
        // The i + 1 keeps the first sample above zero, so FirstSound can find a start at the
        // file's very first frame. The last sample is 0.9, below full scale.
        std::vector<float> ramp ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            ramp[(size_t) i] = 0.9f * (float) (i + 1) / (float) frames;
        return writeWav (freshFolder ("media").getChildFile (name), { ramp }, rate);
    }
};

// Compares with exact zero, so silence must be true zeros. An all-silent buffer answers its size,
// which the tests use as "no sound at all".
size_t FirstSound (const std::vector<float>& out)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            return i;
    return out.size();
}

// Works out the start by the rule the module should follow, then compares the first sound, two
// samples of the ramp and the position. The file rate differs from the engine rate in all four
// cases, so resampling is covered too.
TEST (MediaModule, StartsOnTheBeatAdvancedByThePartPassed)
{
    struct Case
    {
        const char* name;
        int rate;
        double fileRate;
        double startBeat;
    };
    const Case cases[] = {
        { "48 kHz, 44.1 kHz file, beat 7.3: at once", 48000, 44100.0, 7.3 },
        { "48 kHz, 44.1 kHz file, beat 7.7: waits for 8", 48000, 44100.0, 7.7 },
        { "44.1 kHz, 48 kHz file, beat 7.3", 44100, 48000.0, 7.3 },
        { "44.1 kHz, 48 kHz file, beat 7.7", 44100, 48000.0, 7.7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MediaFixture f (c.rate);
        // Two seconds at the file's own rate, such as 88200 frames at 44.1 kHz; the length must
        // come out as 2 s whatever the engine rate.
        const int frames = (int) c.fileRate * 2;
        const auto file = MediaFixture::WriteRamp ("ramp.wav", frames, c.fileRate);
        LoopMediaModule module (f.slotApi, f.Formats(), file.getFullPathName().toStdString());
        f.PublishLive();
        EXPECT_NEAR (module.GetLength(), 2.0, 1e-4);
        f.Enable (1.0f);
        f.Transport (true, 120, c.startBeat);
        // 100 blocks are about 0.53 beats at 48 kHz, enough to get from 7.7 past beat 8 with sound
        // left to probe.
        const auto out = f.Run (module, 100);

        // The first block at or past its nearest beat starts the file, g beats into it.
        const double step = 128.0 / c.rate * 2.0;
        // Adding 0.5 and flooring gives the nearest beat. From 7.3 that is 7, already passed, so
        // block 0 starts. From 7.7 it is 8, and at 48 kHz the 0.3 beats take 56.25 steps, so block
        // 57 starts, at beat 8.004.
        int startBlock = 0;
        while (c.startBeat + startBlock * step - std::floor (c.startBeat + startBlock * step + 0.5) < 0.0)
            ++startBlock;
        const double blockBeat = c.startBeat + startBlock * step;
        const double g = blockBeat - std::floor (blockBeat + 0.5);
        // The part of the beat passed, turned into engine samples and rounded. At 48 kHz, g = 0.3
        // gives 48000 * 0.3 * 0.5 = 7200 and g = 0.004 gives 96.
        const auto startSample = (int64_t) std::floor (c.rate * g * 60.0 / 120.0 + 0.5);
        EXPECT_EQ (FirstSound (out), (size_t) startBlock * 128);
        // Sample 10 lies in the starting block and sample 500 in the fourth, so reading on across
        // block borders is checked as well.
        for (const int i : { 10, 500 })
        {
            // Engine samples become file frames through the ratio of the rates: (7200 + 10) *
            // 44100 / 48000 = 6624.19, where the ramp stands at about 0.0676. The tolerance of
            // 1e-4 is worth roughly ten file frames.
            const double filePosition = (double) (startSample + i) * c.fileRate / c.rate;
            EXPECT_NEAR (out[(size_t) (startBlock * 128 + i)], 0.9 * (filePosition + 1.0) / frames, 1e-4) << i;
        }
        // The position is in seconds of the file and includes the skipped offset: for the first
        // case (7200 + 12800) / 48000 = 0.4167.
        EXPECT_NEAR (module.GetPosition(), (double) (startSample + (100 - startBlock) * 128) / c.rate, 1e-9);
    }
}

TEST (MediaModule, DisablingPassesAndRewindsStoppingSilencesAndTheNextStartWaitsForABeat)
{
    MediaFixture f (44100);
    const auto file = MediaFixture::WriteRamp ("long.wav", 44100 * 4, 44100.0);
    // Made with empty load data, so the player comes from the LoadFile call below rather than from
    // the constructor.
    BackingMediaModule module (f.slotApi, f.Formats(), LoadData {});
    f.PublishLive();
    module.LoadFile (file.getFullPathName().toStdString());
    EXPECT_EQ (module.currentFile, file.getFullPathName().toStdString());
    // Holding the shared player lets the test read its position and playing state directly, beside
    // what the module reports.
    const auto player = module.SharePlayer();
    ASSERT_NE (player, nullptr);

    // Exactly on a beat, so the file starts in the first block with no offset, and 20 blocks leave
    // the player at 2560 samples.
    f.Transport (true, 120, 1.0);
    auto out = f.Run (module, 20);
    EXPECT_EQ (FirstSound (out), 0u);
    EXPECT_TRUE (player->IsPlaying());
    EXPECT_EQ (player->GetPosition(), 20 * 128);

    // Disabled: the chain's audio passes unchanged and the file is back at its start.
    f.Enable (0.0f);
    // The constant 0.25 is a value the test can recognise: unchanged output means pass-through,
    // while the zeros wanted further down mean the input was replaced.
    out = f.Run (module, 3, 0.25f);
    for (const float s : out)
        ASSERT_EQ (s, 0.25f);
    EXPECT_EQ (player->GetPosition(), 0);
    EXPECT_FALSE (player->IsPlaying());
    EXPECT_EQ (module.GetPosition(), 0.0);

    // Enabled with the transport stopped: silence.
    f.Enable (1.0f);
    // Enabled but stopped is a state of its own: unlike the disabled module, it must not let the
    // chain's audio through.
    f.Transport (false, 120, 3.6);
    out = f.Run (module, 3, 0.25f);
    for (const float s : out)
        ASSERT_EQ (s, 0.0f);

    // Started again at beat 3.6: silent until the first block at or past beat 4.
    f.Transport (true, 120, 3.6);
    // 100 blocks cover about 0.58 beats, from 3.6 to 4.18, so the start falls inside the run.
    out = f.Run (module, 100, 0.0f);
    const auto first = FirstSound (out);
    const double step = 128.0 / 44100.0 * 2.0;
    // 0.4 beats divided by 0.005805 per block is 68.9, rounded up to block 69, sample 8832. The
    // file waits although it had started before, because disabling rewound it.
    EXPECT_EQ (first, (size_t) std::ceil ((4.0 - 3.6) / step) * 128);
}

// The end leaves the transport at beat 0.5, whose nearest beat is 1 and still ahead, so the file
// must wait instead of looping at once.
TEST (MediaModule, AFileThatEndsRestartsWhenTheTransportReachesABeat)
{
    MediaFixture f (44100);
    const auto file = MediaFixture::WriteRamp ("short.wav", 11025, 44100.0); // a quarter second: half a beat
    LoopMediaModule module (f.slotApi, f.Formats(), file.getFullPathName().toStdString());
    f.PublishLive();
    f.Transport (true, 120, 0.0);
    // 200 blocks are 25600 samples. A beat is 22050 samples here, so the run passes beat 1 and
    // reaches the second start.
    const auto out = f.Run (module, 200, 0.0f);
    // The file plays, stops at its end (beat 0.5), stays silent and starts again at the first
    // block at or past beat 1 (sample 22050), advanced by the part of the beat passed.
    EXPECT_GT (out[11000], 0.8f);
    // 22050 / 128 = 172.27, so block 173 is the first past the beat, at sample 22144.
    const size_t restart = (size_t) std::ceil (22050.0 / 128.0) * 128;
    // The file ends at 11025, inside a block; 11136 = 87 * 128 is the first block border after it,
    // from which whole blocks must be silent.
    for (size_t i = 11136; i < restart; ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    // Sample 22144 is 94 samples past the beat, so the second pass begins at frame 94, with 0.9 *
    // 95 / 11025 = 0.00776, and not at the ramp's first value.
    const auto offset = (int64_t) std::floor (44100.0 * ((double) restart / 22050.0 - 1.0) * 0.5 + 0.5);
    EXPECT_NEAR (out[restart], 0.9 * (offset + 1.0) / 11025.0, 1e-5);
}

TEST (MediaModule, TemposOfEveryFormatAndTheBpmLine)
{
    // 352800 frames at 44.1 kHz are exactly 8 s, which allows the exact comparison of the length
    // below.
    const auto eight = sineSamples (352800, 220.0, 44100.0);
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> write;
        const char* extension;
    };
    const Case cases[] = {
        { "WAV", [&] (const juce::File& file) { return writeWav (file, { eight }, 44100.0).existsAsFile(); }, ".wav" },
        { "FLAC", [&] (const juce::File& file) { return writeFlac (file, { eight, eight }, 44100.0).existsAsFile(); },
          ".flac" },
        { "CAF", [&] (const juce::File& file) { return writeCaf (file, { eight }, 44100.0).existsAsFile(); }, ".caf" },
    };
    // Both engine rates must give the same length and tempos, since these belong to the file and
    // not to the rate it is played at.
    for (const int rate : { 44100, 48000 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate));
            MediaFixture f (rate);
            const auto file = freshFolder ("tempos").getChildFile (juce::String ("eight") + c.extension);
            ASSERT_TRUE (c.write (file));
            LoopMediaModule module (f.slotApi, f.Formats(), file.getFullPathName().toStdString());
            f.PublishLive();
            const auto player = module.SharePlayer();
            ASSERT_NE (player, nullptr);
            EXPECT_EQ (player->GetLength(), 8.0);
            // At these tempos 8 s spans a whole number of beats: 8, 10, 12, 14 and 16.
            EXPECT_EQ (player->GetTempos(), (std::vector<int> { 60, 75, 90, 105, 120 }));
            module.SetupPanel ("Backing Loop");
            EXPECT_TRUE (module.upperPanel->GetLayer (0).FindText ("BPM:  60 75 90 105 120"));
        }

    // No tempo from 60 to 199 spans whole beats: "BPM: " alone.
    MediaFixture f (48000);
    // 26727 frames are a near miss: a beat at 99 BPM is 26727.27 frames. A looser test for whole
    // beats would list 99 here.
    const auto odd = writeWav (freshFolder ("odd").getChildFile ("odd.wav"), { sineSamples (26727, 220.0, 44100.0) },
                               44100.0);
    LoopMediaModule module (f.slotApi, f.Formats(), odd.getFullPathName().toStdString());
    f.PublishLive();
    EXPECT_TRUE (module.SharePlayer()->GetTempos().empty());
    module.SetupPanel ("Backing Loop");
    EXPECT_TRUE (module.upperPanel->GetLayer (0).FindText ("BPM: "));
    // The prefix ends in a space and each tempo brings its own, hence two spaces before the first
    // number.
    EXPECT_EQ (LoopMediaModule::TempoText ({ 60 }), "BPM:  60");

    // MP3 through JUCE's own decoder (the encoder pads the file, so about 8 s).
    const auto mp3 = freshFolder ("mp3").getChildFile ("eight.mp3");
    ASSERT_TRUE (writeMp3 (mp3, { eight }, 44100.0));
    LoopMediaModule fromMp3 (f.slotApi, f.Formats(), mp3.getFullPathName().toStdString());
    f.PublishLive();
    EXPECT_NEAR (fromMp3.GetLength(), 8.0, 0.1);
    f.Transport (true, 120, 0.0);
    // 40 blocks are about 0.107 s, some 23 periods of the 220 Hz sine, enough for the peak to
    // reach the amplitude of 0.5. The tolerance leaves room for lossy coding.
    const auto out = f.Run (fromMp3, 40, 0.0f);
    float peak = 0.0f;
    for (const float s : out)
        peak = std::max (peak, std::abs (s));
    EXPECT_NEAR (peak, 0.5f, 0.05f);
}

TEST (MediaModule, ShortUnknownAndUnreadableFilesGiveASilentPlayerAndNoBar)
{
    const auto folder = freshFolder ("bad");
    // Four different ways to fail: too little data, content that is no audio, a pipe, and no file.
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that simply
    // opened it could hang the test.
    const juce::File files[] = {
        writeWav (folder.getChildFile ("tiny.wav"), { std::vector<float> (100, 0.5f) }, 44100.0),
        writeTextFile (folder.getChildFile ("text.wav"), std::string (4000, 'a')),
        makeFifo (folder.getChildFile ("pipe.wav")),
        folder.getChildFile ("missing.wav"),
    };
    // Keeps the first case what it is meant to be: 100 float samples are 400 bytes plus the
    // header. The text file has 4000 bytes, so it is its content that must be refused.
    ASSERT_LE (files[0].getSize(), 1000);
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        MediaFixture f (48000);
        LoopMediaModule module (f.slotApi, f.Formats(), file.getFullPathName().toStdString());
        f.PublishLive();
        const auto player = module.SharePlayer();
        // A file that cannot be used still yields a player, of length 0. That differs from the
        // null player expected at an engine rate of 0.
        ASSERT_NE (player, nullptr);
        EXPECT_EQ (player->GetLength(), 0.0);
        EXPECT_TRUE (player->GetTempos().empty());
        EXPECT_EQ (module.GetLength(), 0.0);
        const auto out = f.Run (module, 4);
        // Run feeds 0.25, so silence here means the empty player replaces the chain's audio rather
        // than passing it.
        EXPECT_EQ (FirstSound (out), out.size());
        for (const auto& sprite : f.Frame (module))
            EXPECT_NE (sprite.texture, module.GetProgressTexture());
        module.SetupPanel ("Backing Loop");
        EXPECT_TRUE (module.upperPanel->GetLayer (0).FindText ("BPM: "));
    }

    // An engine rate of 0 at load time: no player at all; blocks pass untouched.
    MediaFixture stopped (0);
    const auto good = MediaFixture::WriteRamp ("good.wav", 4800, 48000.0);
    LoopMediaModule module (stopped.slotApi, stopped.Formats(), good.getFullPathName().toStdString());
    EXPECT_EQ (module.SharePlayer(), nullptr);
}

TEST (MediaModule, ProgressBarWidthAndBeatValue)
{
    MediaFixture f (48000);
    const auto file = MediaFixture::WriteRamp ("bar.wav", 48000, 48000.0);
    LoopMediaModule module (f.slotApi, f.Formats(), file.getFullPathName().toStdString());
    f.PublishLive();
    module.SetupPanel ("Backing Loop");
    f.Transport (true, 120, 0.0);
    // 94 * 128 = 12032 samples make the progress 0.2507, so the bar is about 100.3 wide on the
    // panel of 400.
    f.Run (module, 94); // 12032 samples: a quarter of the second and a little more
    const double progress = 94.0 * 128.0 / 48000.0;
    EXPECT_NEAR (module.GetPosition(), progress, 1e-9);
    // The distances to the nearest beat are 0.02, 0.04 and 0.3; the value is 1 close to a beat on
    // either side and 0 away from it.
    for (const auto& [at, value] : { std::pair { 8.02, 1.0f }, std::pair { 7.96, 1.0f }, std::pair { 8.3, 0.0f } })
    {
        SCOPED_TRACE (at);
        // Stored directly, with no block run, so the beat changes while the play position, and
        // with it the bar's width, stays put.
        f.engine->GetTransport().ppqPosition.store (at);
        const auto sprites = f.Frame (module);
        const Sprite* bar = nullptr;
        for (const auto& sprite : sprites)
            if (sprite.texture == module.GetProgressTexture())
                bar = &sprite;
        ASSERT_NE (bar, nullptr);
        EXPECT_NEAR (bar->x, f.panel.x, 0.01f);
        EXPECT_NEAR (bar->y, f.panel.y + 0.96f * f.panel.h, 0.01f);
        EXPECT_NEAR (bar->w, (float) progress * f.panel.w, 0.01f);
        EXPECT_NEAR (bar->h, 0.04f * f.panel.h, 0.01f);
        // The sprite's depth field carries the beat value here.
        EXPECT_EQ (bar->depth, value);
    }
    // Past the end the progress is held at 1, and a length of 0 answers 0 instead of dividing by
    // it.
    EXPECT_EQ (MediaModule::ProgressFor (3.0, 2.0), 1.0f);
    EXPECT_EQ (MediaModule::ProgressFor (1.0, 0.0), 0.0f);
}

TEST (MediaModule, BackingTrackSavesAndLoadsItsFile)
{
    MediaFixture f (48000);
    const auto file = MediaFixture::WriteRamp ("song.wav", 24000, 48000.0);
    const auto path = file.getFullPathName().toStdString();

    BackingMediaModule module (f.slotApi, f.Formats(), f.Settings ("file : \"" + path + "\""));

    f.PublishLive();
    EXPECT_EQ (module.currentFile, path);
    EXPECT_NEAR (module.GetLength(), 0.5, 1e-9);
    EXPECT_EQ (f.Stored (0), 1.0f); // "enable" starts on

    ByteBuffer out;
    // Without an archive the full path is written, so the text works only while the file stays
    // where it is.
    EXPECT_TRUE (module.SaveWithFiles (out, nullptr, false));
    EXPECT_EQ (MediaFixture::Text (out), "file : \"" + path + "\"\n"); // "enable" only when linked

    // Embedded in a patch archive, and restored from it into "Temp/Backing Track".
    auto archive = newArchiveFileTree();
    ByteBuffer embedded;
    // With an archive and embedding asked for, the file's bytes go into the archive and the text
    // keeps only the bare name, which means something only together with that archive.
    EXPECT_TRUE (module.SaveWithFiles (embedded, archive.get(), true));
    EXPECT_EQ (MediaFixture::Text (embedded), "file : \"song.wav\"\n");
    EXPECT_TRUE (archive->Exists ("song.wav"));
    auto data = f.Settings ("file : \"song.wav\"");
    // The load data only borrows the archive, which the test's own pointer keeps alive while the
    // restored module reads from it.
    data.files = archive.get();
    BackingMediaModule restored (f.slotApi, f.Formats(), data);
    f.PublishLive();
    EXPECT_TRUE (juce::String (restored.currentFile).endsWith ("Temp/Backing Track/song.wav")) << restored.currentFile;
    EXPECT_NEAR (restored.GetLength(), 0.5, 1e-9);

    // Beyond 50,000,000 bytes the file stays a reference, and the log says why.
    const auto big = makeSparseFile (freshFolder ("big").getChildFile ("big.wav"), 50000001);
    // One byte over the limit. The saved text below expects this path, so LoadFile must record the
    // file as current even where it makes no useful player.
    module.LoadFile (big.getFullPathName().toStdString());
    ReadLog (*f.api);
    ByteBuffer large;
    EXPECT_TRUE (module.SaveWithFiles (large, archive.get(), true));
    EXPECT_EQ (MediaFixture::Text (large), "file : \"" + big.getFullPathName().toStdString() + "\"\n");
    EXPECT_NE (ReadLog (*f.api).find ("big.wav is too large for the patch archive."), std::string::npos);
}

TEST (MediaModule, FactoryRowsMakeTheModules)
{
    MediaFixture f (48000);
    const auto loopFile = MediaFixture::WriteRamp ("beat.wav", 4800, 48000.0);
    // A null name means the name is not checked. With the "LOOP" format the identifier is a file
    // path; with an empty format it is a module name, and "Media Player" is a second name for the
    // backing track.
    struct Case
    {
        const char* format;
        juce::String identifier;
        const char* name;
        bool loop;
    };
    const Case cases[] = {
        { "", "Backing Track", "Backing Track", false },
        { "", "Media Player", "Backing Track", false },
        { "", "Backing Loop", "Backing Loop", true },
        { "LOOP", loopFile.getFullPathName(), nullptr, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.identifier);
        juce::PluginDescription d;
        d.pluginFormatName = c.format;
        d.fileOrIdentifier = c.identifier;
        juce::String error;
        std::unique_ptr<VSTHostProcessor> processor (CreateVST (*f.api, *f.engine, d, LoadData {}, 7, error));
        ASSERT_NE (processor, nullptr) << error;
        if (c.name != nullptr)
            EXPECT_EQ (processor->GetName(), c.name);
        // The cast to a reference throws on a processor of another kind, while the pointer casts
        // below answer null, which is what the two comparisons use.
        auto* module = dynamic_cast<ModuleHostProcessor&> (*processor).GetModule();
        EXPECT_EQ (dynamic_cast<LoopMediaModule*> (module) != nullptr, c.loop);
        EXPECT_EQ (dynamic_cast<BackingMediaModule*> (module) != nullptr, ! c.loop);
        // 4800 frames at 48 kHz are 0.1 s, which shows that the identifier was really loaded as a
        // file.
        if (d.pluginFormatName == "LOOP")
            EXPECT_NEAR (dynamic_cast<MediaModule*> (module)->GetLength(), 0.1, 1e-9);
        // Called while the processor still exists; the unique_ptr destroys it at the end of the
        // round.
        dynamic_cast<ModuleHostProcessor&> (*processor).Release();
    }
}

TEST (MediaModule, ReplacedPlayersAreFreedOffTheAudioThreadAndBlocksNeitherAllocateNorWait)
{
    MediaFixture f (48000);
    const auto a = MediaFixture::WriteRamp ("a.wav", 48000, 44100.0);
    const auto b = MediaFixture::WriteRamp ("b.wav", 48000, 44100.0);
    LoopMediaModule module (f.slotApi, f.Formats(), a.getFullPathName().toStdString());
    f.PublishLive();
    // A weak pointer, because a shared one would keep the old player alive and the test could
    // never see it freed.
    std::weak_ptr<MediaModule::Player> first = module.SharePlayer();
    f.Transport (true, 120, 0.0);
    // Two blocks before the counter exists keep anything done only on the first blocks out of the
    // counts.
    f.Run (module, 2);

    // Made before counting starts. For the same reason the loop calls ProcessAudio directly: Run's
    // growing output vector would show up as allocations.
    const std::vector<float> input (128, 0.1f);
    tonvexa::counting::ThreadCounter counter;
    // 500 blocks are 1.33 s and the file lasts 1.09 s, so the counts also cover reaching the end
    // of a file, besides the change of player halfway.
    for (int n = 0; n < 1000; ++n)
    {
        if (n == 500)
        {
            // Loading runs on this same thread, and its own allocations are not the audio path's,
            // so the counter is paused around it.
            counter.Pause();
            module.LoadFile (b.getFullPathName().toStdString());
            counter.Resume();
        }
        f.Fill (input, input);
        module.ProcessAudio (&f.block, nullptr);
    }
    const auto counts = counter.Read();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.waits, 0);

    // The replaced player waited for the message thread's sweep.
    EXPECT_FALSE (first.expired());
    module.CollectRetiredPlayers();
    MediaFixture::RunMessages (30);
    EXPECT_TRUE (first.expired());
}

TEST (MediaModule, ALoaderReplacesThePlayerWhileTheAudioThreadRenders)
{
    MediaFixture f (48000);
    // The braces make a std::initializer_list, which has no index operator, hence begin() + n
    // below. One file needs resampling at 48 kHz and the other does not.
    const auto files = { MediaFixture::WriteRamp ("x.wav", 2000, 44100.0), MediaFixture::WriteRamp ("y.wav", 3000, 48000.0) };
    LoopMediaModule module (f.slotApi, f.Formats(), files.begin()->getFullPathName().toStdString());
    f.PublishLive();
    f.Transport (true, 120, 0.0);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        // The thread has a block of its own, so it shares the module with the loading thread but
        // not the fixture's block.
        DedoridAudioBlock block { 128 };
        while (running.load())
        {
            // Set again before every call, so each one asks for a full 128 samples whatever the
            // last call left in the block.
            block.sampleCount = 128;
            module.ProcessAudio (&block, nullptr);
            ++blocks;
        }
    });
    for (int n = 0; n < 1000; ++n)
    {
        // Alternates the two files; the last round, n = 999, is odd, so the second file must be
        // the one left in the player.
        module.LoadFile ((files.begin() + (n % 2))->getFullPathName().toStdString());
        // Sweeps now and then while blocks are being rendered, so collecting is tried against a
        // running audio thread as well.
        if (n % 100 == 0)
            module.CollectRetiredPlayers();
    }
    // No ASSERT may stand between the thread's start and this join: it would return from the test,
    // and destroying a joinable std::thread ends the program.
    running.store (false);
    audio.join();
    // Without this the test could succeed although no block was ever rendered beside the loads.
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (module.SharePlayer()->GetFile(), (files.begin() + 1)->getFullPathName().toStdString());
    // After the join no block can be using a player, so this sweep has to empty the list,
    // including the players retired since round 900.
    module.CollectRetiredPlayers();
    EXPECT_EQ (module.GetRetiredPlayerCount(), 0);
}
} // namespace media_module_tests
