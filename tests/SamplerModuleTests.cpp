/*
 * Exercises a sampler module on a 48 kHz engine: how it loads and saves banks, how groups move in
 * and out of its layers, and what its voices render. The banks are generated, WAV sines beside an
 * SFZ text, so levels and frequencies are known beforehand. To make sound, a test puts notes into
 * a DedoridFrame with StartNote, renders blocks through ProcessAudio, often by way of RunBlock,
 * and calls Step between blocks to hold the notes. Node changes are published with PublishLive
 * before the next block. A fresh note id is a new note and a known id resumes its voice, so cases
 * use new ids and run blocks with an empty frame to let old voices fade.
 */
#include "app/ModuleFactory.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/sampler/SFZSamplerModule.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/LogRing.h"
#include "tests/MediaFixtures.h"
#include "tests/TestSupport.h"
#include "framework/DedoridFrame.h"
#include "framework/TransportState.h"
#include "modules/sampler/SamplerInputFollower.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace sampler_module_tests
{
using namespace tonvexa::test;

// A module slot on a real engine at 48 kHz, and a generated SFZ bank: two groups, "Soft" and
// "Hard", each one sine region at key 69 recorded at 44.1 kHz.
struct SamplerFixture : ConvolutionModuleFixture
{
    SamplerFixture() : ConvolutionModuleFixture (48000) {}

    juce::AudioFormatManager& Formats() { return engine->GetAudioFormatManager(); }

    // Puts both samples and the bank text into one fresh folder, because the regions name their
    // samples by bare file name. The files hold half a second of 440 Hz (22050 samples at 44.1
    // kHz), b.wav at a level of 0.25. A text that names another file therefore gives a bank with a
    // missing sample.
    static juce::File WriteBank (const juce::String& folderName, const juce::String& text)
    {
        const auto folder = freshFolder (folderName);
        writeWav (folder.getChildFile ("a.wav"), { sineSamples (22050, 440.0, 44100.0) }, 44100.0);
        writeWav (folder.getChildFile ("b.wav"), { sineSamples (22050, 440.0, 44100.0, 0.25f) }, 44100.0);
        const auto bank = folder.getChildFile ("bank.sfz");
        bank.replaceWithText (text);
        return bank;
    }

    // The order of the groups in the text fixes their indexes: 0 is "Soft" and 1 is "Hard".
    // SetLayerGroup takes these indexes, so swapping the two lines would change what many tests
    // expect.
    static juce::File TwoGroups (const juce::String& folderName)
    {
        return WriteBank (folderName, "<group> group_label=Soft\n<region> sample=a.wav pitch_keycenter=69\n"
                                      "<group> group_label=Hard\n<region> sample=b.wav pitch_keycenter=69\n");
    }
};

TEST (SamplerModule, ConstructionNodesLayoutAndTheFirstGroup)
{
    SamplerFixture f;
    const auto bank = SamplerFixture::TwoGroups ("sampler-new");
    // A bank path with empty LoadData reads the whole bank but fills layer 0 alone, with group 0.
    // The checks below rely on layers 1 and 2 staying empty.
    SFZSamplerModule module (f.slotApi, bank.getFullPathName(), LoadData {}, f.Formats());
    f.PublishLive();
    EXPECT_EQ (module.fileFilter, "*.sfz;*.sfz.bookmark;*.flac;*.flac.bookmark;*.exs;*exs.bookmark");
    EXPECT_EQ (module.hint, "Select a Sample Bank or Sample file");
    EXPECT_EQ (module.currentFile, bank.getFullPathName().toStdString());
    EXPECT_EQ (f.Stored (0), 1.0f);
    EXPECT_EQ (f.Stored (9), 0.5f);
    EXPECT_EQ (f.Stored (10), 0.5f);
    EXPECT_EQ (f.Stored (5), 0.5f);
    PanelLayout layout;
    module.GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 4.0f);
    EXPECT_EQ (layout.KindByte(), 255);
    EXPECT_TRUE (module.ProducesAudio());

    ASSERT_EQ (module.GetBank().size(), 2u);
    const auto layer0 = module.ShareLayer (0);
    ASSERT_NE (layer0, nullptr);
    EXPECT_EQ (layer0->label, "Soft");
    // The WAV was written at 44.1 kHz, so 48000 here shows that the group was resampled to the
    // engine's rate while loading.
    EXPECT_EQ (layer0->regions[0].sampleRate, 48000.0f);
    EXPECT_EQ (module.ShareLayer (1), nullptr);
    EXPECT_EQ (module.ShareLayer (2), nullptr);
}

TEST (SamplerModule, ErrorsAreNotifiedAndTheModuleStaysEmpty)
{
    SamplerFixture f;
    // An unknown format, and a bank whose sample is missing.
    const auto caf = freshFolder ("sampler-caf").getChildFile ("x.caf");
    caf.replaceWithText ("not audio");
    SFZSamplerModule unknown (f.slotApi, caf.getFullPathName(), LoadData {}, f.Formats());
    EXPECT_NE (ReadLog (*f.api).find ("No parser for sample format"), std::string::npos);
    EXPECT_EQ (unknown.ShareLayer (0), nullptr);

    // The SFZ text itself can be read; it is the sample it names that does not exist. That gives a
    // different message from the unknown extension above, but the same result: no group in layer
    // 0.
    const auto missing = SamplerFixture::WriteBank ("sampler-missing", "<region> sample=gone.wav pitch_keycenter=60\n");
    SFZSamplerModule broken (f.slotApi, missing.getFullPathName(), LoadData {}, f.Formats());
    EXPECT_NE (ReadLog (*f.api).find ("Error loading sampler"), std::string::npos);
    EXPECT_EQ (broken.ShareLayer (0), nullptr);

    // "Sampler" has no bank and no layer.
    SFZSamplerModule plain (f.slotApi, {}, LoadData {}, f.Formats());
    EXPECT_TRUE (plain.GetBank().empty());
    EXPECT_EQ (plain.ShareLayer (0), nullptr);
}

TEST (SamplerModule, SaveWritesFilledLayersAndLoadRestoresThem)
{
    SamplerFixture f;
    const auto bank = SamplerFixture::TwoGroups ("sampler-save");
    SFZSamplerModule module (f.slotApi, bank.getFullPathName(), LoadData {}, f.Formats());
    // The arguments are layer, group index and sample rate, so "Hard" goes into layer 2. Layer 1
    // is left empty on purpose, to see that saving passes over it.
    ASSERT_TRUE (module.SetLayerGroup (2, 1, 48000.0));
    module.SetStrikeThreshold (2, 40);
    EXPECT_FALSE (module.SetLayerGroup (1, 2, 48000.0)); // no such group

    ByteBuffer out;
    EXPECT_TRUE (module.SaveWithFiles (out, nullptr, false));
    const std::string path = bank.getFullPathName().toStdString();
    // Layer 1 holds no group and gets no block. Layer 0 has no strike line because its threshold
    // was not changed, while the 40 set on layer 2 is written as the range "40 .. 128".
    EXPECT_EQ (SamplerFixture::Text (out), "file : \"" + path + "\"\n" + "enable : 1.00\ngain : 0.50\n"
                                           "strike : 0.50\npressure : 0.50\nbrightness : 0.50\nglide : 0.50\n"
                                           "layer0 :\n{\ngroup : \"Soft\"\n}\n"
                                           "layer2 :\n{\ngroup : \"Hard\"\nstrike : 40 .. 128\n}\n")
        << SamplerFixture::Text (out);

    // Quoted labels only, strike 1..128 only.
    SFZSamplerModule restored (f.slotApi, {},
                               f.Settings ("file : \"" + path + "\"\nlayer1 : { group : \"Hard\"\nstrike : 129 .. 128 }\n"
                                           "layer2 : { group : Hard\nstrike : 12 .. 128 }\n"),
                               f.Formats());
    // One bad entry does not spoil the rest of its layer. In layer 1 the strike 129 lies outside
    // 1..128, so the threshold stays 1 while the quoted group is taken. In layer 2 the unquoted
    // label is refused, yet its strike of 12 is kept although the layer has no group.
    ASSERT_NE (restored.ShareLayer (1), nullptr);
    EXPECT_EQ (restored.ShareLayer (1)->label, "Hard");
    EXPECT_EQ (restored.GetStrikeThreshold (1), 1);
    EXPECT_EQ (restored.ShareLayer (2), nullptr);
    EXPECT_EQ (restored.GetStrikeThreshold (2), 12);
    EXPECT_EQ (restored.ShareLayer (0), nullptr); // Load succeeded: no default group
}

// Patches name their bank with "file" (a path or an embedded copy) or, as the factory patches
// do, with "bank" and the bank's file name among the sample banks or the built-in banks. A
// bank that cannot be found is shown to the user.
TEST (SamplerModule, BankKeyNamesABankAmongTheSampleBanks)
{
    SamplerFixture f;
    const auto instruments = appDataFile ({}).getChildFile ("Instruments");
    // The bank lies one folder below Instruments, so finding it by "Reedy.sfz" alone takes a
    // search through subfolders. Its two samples are copied next to it because the regions look
    // for them there.
    const auto reedy = instruments.getChildFile ("Winds").getChildFile ("Reedy.sfz");
    ASSERT_TRUE (reedy.getParentDirectory().createDirectory());
    const auto source = SamplerFixture::TwoGroups ("sampler-bank-key");
    ASSERT_TRUE (source.getSiblingFile ("a.wav").copyFileTo (reedy.getSiblingFile ("a.wav")));
    ASSERT_TRUE (source.getSiblingFile ("b.wav").copyFileTo (reedy.getSiblingFile ("b.wav")));
    ASSERT_TRUE (source.copyFileTo (reedy));
    const std::string other = SamplerFixture::TwoGroups ("sampler-bank-file").getFullPathName().toStdString();

    struct Case
    {
        const char* label;
        std::string settings;
        std::string bankFile; // empty: no bank, and the notice is shown
    };
    const Case cases[] = {
        { "BankByName", "bank : \"Reedy.sfz\"\nlayer1 : { group : \"Hard\" }\n", reedy.getFullPathName().toStdString() },
        { "BankByPath", "bank : \"" + reedy.getFullPathName().toStdString() + "\"\n", reedy.getFullPathName().toStdString() },
        { "FileWinsOverBank", "file : \"" + other + "\"\nbank : \"Reedy.sfz\"\n", other },
        { "BuiltInBank", "bank : \"Sax.sfz\"\n", "/Korvane/Sax.sfz" },
        { "MissingBank", "bank : \"Oboe.sfz\"\n", "" },
        { "NameLeavingTheFolders", "bank : \"../Reedy.sfz\"\n", "" },
        { "MissingFile", "file : \"/nowhere/Sax.sfz\"\n", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        (void) ReadLog (*f.api);
        SFZSamplerModule module (f.slotApi, {}, f.Settings (c.settings), f.Formats());
        const std::string log = ReadLog (*f.api);
        // Compares two conditions, so it fails both when a missing bank is passed over in silence
        // and when a bank that was found still raises the notice.
        EXPECT_EQ (log.find ("Error loading sampler") != std::string::npos, c.bankFile.empty()) << log;
        if (c.bankFile.empty())
        {
            EXPECT_EQ (module.ShareLayer (0), nullptr);
            continue;
        }
        EXPECT_EQ (module.GetBankPath().toStdString(), c.bankFile);
        EXPECT_EQ (module.GetBank().size(), 2u);
        // Named by "bank" without layers, the bank's first group plays.
        if (c.settings.find ("layer") == std::string::npos && c.settings.find ("file") == std::string::npos)
        {
            ASSERT_NE (module.ShareLayer (0), nullptr);
            EXPECT_EQ (module.ShareLayer (0)->label, module.GetBank()[0].label);
        }
        // Saved again, the bank is written as "file" with its path.
        ByteBuffer out;
        ASSERT_TRUE (module.SaveWithFiles (out, nullptr, false));
        // With position 0, rfind can match only at the very start, so this asks whether the saved
        // text begins with the "file" line. That must hold even when the settings named the bank
        // with "bank".
        EXPECT_EQ (SamplerFixture::Text (out).rfind ("file : \"" + c.bankFile + "\"\n", 0), 0u) << SamplerFixture::Text (out);
    }
    // The loop checks the bank of the first case but not its layers, so the same settings are
    // loaded once more to see that the group label is applied to a bank found by name.
    SFZSamplerModule named (f.slotApi, {}, f.Settings (cases[0].settings), f.Formats());
    ASSERT_NE (named.ShareLayer (1), nullptr);
    EXPECT_EQ (named.ShareLayer (1)->label, "Hard");
    // Removes the planted bank, so that later lookups among the sample banks do not come across
    // it.
    instruments.deleteRecursively();
}

TEST (SamplerModule, LoadFileReplacesTheBankAndLoadsItsFirstGroup)
{
    SamplerFixture f;
    const auto first = SamplerFixture::TwoGroups ("sampler-first");
    const auto second = SamplerFixture::WriteBank ("sampler-second",
                                                   "<group> group_label=Other\n<region> sample=b.wav pitch_keycenter=60\n");
    SFZSamplerModule module (f.slotApi, first.getFullPathName(), LoadData {}, f.Formats());
    // Groups are prepared for a given sample rate, so with rate 0 LoadFile has nothing to load for
    // and must leave the present bank of two groups as it is. The same call after a valid Prepare
    // replaces the bank.
    module.Prepare (2, 0, 128);
    module.LoadFile (second.getFullPathName().toStdString());
    EXPECT_EQ (module.GetBank().size(), 2u); // rate 0: nothing happens
    module.Prepare (2, 48000, 128);
    module.LoadFile (second.getFullPathName().toStdString());
    ASSERT_EQ (module.GetBank().size(), 1u);
    ASSERT_NE (module.ShareLayer (0), nullptr);
    EXPECT_EQ (module.ShareLayer (0)->label, "Other");
    EXPECT_EQ (module.GetBankPath(), second.getFullPathName());
}

TEST (SamplerModule, ReplacedGroupsStayAliveUntilCollectedOffTheAudioThread)
{
    SamplerFixture f;
    const auto bank = SamplerFixture::TwoGroups ("sampler-swap");
    SFZSamplerModule module (f.slotApi, bank.getFullPathName(), LoadData {}, f.Formats());
    // The shared pointer returned here dies at the end of the statement and a weak pointer keeps
    // nothing alive, so from now on the module alone decides how long the first group lives.
    std::weak_ptr<SFZSamplerModule::Group> old = module.ShareLayer (0);
    ASSERT_TRUE (module.SetLayerGroup (0, 1, 48000.0));
    EXPECT_EQ (module.ShareLayer (0)->label, "Hard");
    module.ClearLayer (0);
    EXPECT_EQ (module.ShareLayer (0), nullptr);
    // "Soft" was displaced by the swap and "Hard" by the clearing. Displaced groups are freed by
    // this call, made away from the audio thread, so that rendering does not have to release their
    // memory.
    module.CollectRetiredGroups();
    EXPECT_TRUE (old.expired());
    // The block is silent.
    f.Fill (std::vector<float> (128, 0.5f), std::vector<float> (128, 0.5f));
    module.ProcessAudio (&f.block, nullptr);
    // The block went in filled with 0.5, so a zero here shows that the module overwrites its
    // input, even with empty layers and no frame.
    EXPECT_EQ (f.block.MakeStereo()->left[5], 0.0f);
}

TEST (SamplerModule, FactoryRowMakesTheSampler)
{
    SamplerFixture f;
    juce::PluginDescription d;
    d.fileOrIdentifier = "Sampler";
    juce::String error;
    std::unique_ptr<VSTHostProcessor> processor (CreateVST (*f.api, *f.engine, d, LoadData {}, 7, error));
    ASSERT_NE (processor, nullptr) << error;
    // The cast to a reference throws std::bad_cast if the processor is of another type, whereas
    // the pointer cast on the next line gives null, which the assertion then reports.
    auto* module = dynamic_cast<ModuleHostProcessor&> (*processor).GetModule();
    auto* sampler = dynamic_cast<SFZSamplerModule*> (module);
    ASSERT_NE (sampler, nullptr);
    EXPECT_TRUE (sampler->GetBank().empty());
    dynamic_cast<ModuleHostProcessor&> (*processor).Release();

    // A ".caf" file makes a sampler for that path, which has no reader for it.
    const auto caf = freshFolder ("sampler-route").getChildFile ("take.caf");
    caf.replaceWithText ("not audio");
    d.fileOrIdentifier = caf.getFullPathName();
    ReadLog (*f.api);
    std::unique_ptr<VSTHostProcessor> fromCaf (CreateVST (*f.api, *f.engine, d, LoadData {}, 7, error));
    ASSERT_NE (fromCaf, nullptr) << error;
    auto* cafSampler = dynamic_cast<SFZSamplerModule*> (dynamic_cast<ModuleHostProcessor&> (*fromCaf).GetModule());
    ASSERT_NE (cafSampler, nullptr);
    // A file that cannot be read still yields a module, and that module keeps the path. The
    // failure shows in the log, not in the result of CreateVST.
    EXPECT_EQ (cafSampler->GetBankPath(), caf.getFullPathName());
    EXPECT_NE (ReadLog (*f.api).find ("No parser for sample format"), std::string::npos);
    dynamic_cast<ModuleHostProcessor&> (*fromCaf).Release();
}
// --- voices --------------------------------------------------------------------------------

// Runs one block with the frame; answers the left and right output.
struct Played
{
    std::vector<float> left;
    std::vector<float> right;
};

// Feeds silent input, so whatever comes out was made by the voices and an input follower has
// nothing to hear. The answer holds 256 values a side whatever `samples` is: callers with full
// blocks use the first 128, and the short-block test searches the rest for samples written too
// far.
Played RunBlock (SamplerFixture& f, SFZSamplerModule& module, DedoridFrame& frame, int samples = 128)
{
    f.Fill (std::vector<float> ((size_t) samples, 0.0f), std::vector<float> ((size_t) samples, 0.0f));
    module.ProcessAudio (&f.block, &frame);
    const auto* stereo = f.block.MakeStereo();
    return { std::vector<float> (stereo->left, stereo->left + 256), std::vector<float> (stereo->right, stereo->right + 256) };
}

// Frequency from the rising zero crossings of a signal.
double ZeroCrossingHz (const std::vector<float>& x, double rate)
{
    int first = -1;
    int last = -1;
    int count = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = (int) i;
            last = (int) i;
            ++count;
        }
    // A number of crossings encloses one period fewer. Eleven crossings spread over 1000 samples
    // at 48 kHz give 10 * 48000 / 1000 = 480 Hz. With fewer than two crossings there is no period
    // to measure, and the guard also avoids dividing by a zero distance.
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

// Appends a note to the frame, so a frame that is to hold new notes alone must be cleared first.
// The id is what ties the note to a voice from block to block. The note number is the pitch
// rounded to the nearest whole, 69.4 giving 69, and the default pressure is half of 127.
void StartNote (DedoridFrame& frame, int nid, float pitch, float pressure = 63.5f)
{
    auto& voice = frame.voices[frame.voiceCount++];
    voice.Start (nid, (int) std::lround (pitch), pitch, pressure, 0.5f, 0, -1);
}

// Moves the frame on by one block with the notes unchanged, by pushing their current pitch and
// pressure again. It is called between blocks so that notes are held; StartNote is for new ones.
void Step (DedoridFrame& frame)
{
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        auto& v = frame.voices[i];
        v.PushValues (v.pitch.Current(), v.pitch.Current(), v.pressure.Current(), 0.5f);
    }
}

TEST (SamplerVoices, PitchFollowsTheNoteAndGlideAfterResampling)
{
    SamplerFixture f;
    // A long looped sine at 44.1 kHz, key 69: resampled to 48 kHz by the group loader.
    const auto folder = freshFolder ("sampler-pitch");
    writeWav (folder.getChildFile ("a.wav"), { sineSamples (88200, 440.0, 44100.0) }, 44100.0);
    const auto bank = folder.getChildFile ("bank.sfz");
    // The loop points are given in the file's own 44.1 kHz samples. The loop lasts one second, 440
    // whole cycles, so its end joins its start without a jump that could disturb the measured
    // frequency.
    bank.replaceWithText ("<region> sample=a.wav pitch_keycenter=69 loop_start=44100 loop_end=88200\n");
    SFZSamplerModule module (f.slotApi, bank.getFullPathName(), LoadData {}, f.Formats());
    f.PublishLive();
    ASSERT_NE (module.ShareLayer (0), nullptr);

    struct Case
    {
        float pitch;
        float glide;
        double hz;
    };
    int nid = 5000;
    // Node 5 bends the pitch by up to a semitone either way, with 0.5 as the centre. At 69, a
    // glide of 1 gives 440 * 2^(1/12) = 466.16 Hz and a glide of 0 gives 440 / 2^(1/12) = 415.30
    // Hz. Pitch 71 at the centre is two semitones up, 493.88 Hz.
    for (const Case& c : { Case { 69.0f, 0.5f, 440.0 }, Case { 71.0f, 0.5f, 493.88 }, Case { 69.0f, 1.0f, 466.16 },
                           Case { 69.0f, 0.0f, 415.30 } })
    {
        SCOPED_TRACE (c.pitch);
        f.slotApi.SetParameterValue (0, 5, c.glide);
        f.PublishLive();
        DedoridFrame frame;
        frame.Clear();
        StartNote (frame, ++nid, c.pitch);
        std::vector<float> left;
        std::vector<float> right;
        for (int b = 0; b < 40; ++b)
        {
            const auto out = RunBlock (f, module, frame);
            // The first ten blocks are left out so that the start of the note does not enter the
            // measurement. The remaining 30 blocks give 3840 samples, about 35 cycles at 440 Hz.
            if (b >= 10)
            {
                left.insert (left.end(), out.left.begin(), out.left.begin() + 128);
                right.insert (right.end(), out.right.begin(), out.right.begin() + 128);
            }
            Step (frame);
        }
        // The tolerance is 0.3 percent, 1.3 Hz at 440. A semitone is about 26 Hz there, and
        // playing the 44.1 kHz sample at 48 kHz without resampling would be almost 9 percent
        // sharp, so either mistake is caught.
        EXPECT_NEAR (ZeroCrossingHz (left, 48000.0), c.hz, c.hz * 0.003);
        EXPECT_EQ (left, right); // a mono sample plays the same on both sides
        // Release: the voice goes in the 14th block after its note left the frame.
        DedoridFrame empty;
        empty.Clear();
        int blocks = 0;
        // A voice with one region fades by 0.996 per sample. After 13 blocks that leaves
        // 0.996^1664, about 0.0013, and after 14 blocks about 0.0008, so the voice ends when it
        // falls to roughly 0.001. The limit of 100 blocks keeps the test from hanging if a voice
        // does not end.
        while (module.GetVoiceCount() > 0 && blocks < 100)
        {
            RunBlock (f, module, empty);
            ++blocks;
        }
        EXPECT_EQ (blocks, 14);
    }
}

TEST (SamplerVoices, ShortBlocksRenderOnlyTheirSamplesAndSwapsClearVoicesWithoutAllocating)
{
    SamplerFixture f;
    const auto bank = SamplerFixture::TwoGroups ("sampler-block");
    SFZSamplerModule module (f.slotApi, bank.getFullPathName(), LoadData {}, f.Formats());
    f.PublishLive();
    DedoridFrame frame;
    frame.Clear();
    StartNote (frame, 7001, 69.0f);
    const auto out = RunBlock (f, module, frame, 64);
    EXPECT_NE (out.left[40], 0.0f);
    // The block was filled with 64 samples but its buffer reaches further. Rendering a fixed 128
    // samples would leave sound in places 64 to 127.
    for (size_t i = 64; i < 256; ++i)
        ASSERT_EQ (out.left[i], 0.0f) << i;
    EXPECT_EQ (module.GetVoiceCount(), 1);
    EXPECT_TRUE (module.IsLayerSounding (0));

    // A group change empties the voices at the next block; the audio thread allocates nothing.
    ASSERT_TRUE (module.SetLayerGroup (0, 1, 48000.0));
    DedoridFrame empty;
    empty.Clear();
    // Only the module's step is counted (the test's buffers allocate).
    auto counted = [&] (DedoridFrame& blockFrame) {
        f.Fill (std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f));
        // The counter is made after Fill, because the vectors built for Fill allocate. Waits are
        // added to the count since a block that waits for another thread can be as late as one
        // that allocates.
        AllocationCounter counter;
        module.ProcessAudio (&f.block, &blockFrame);
        return counter.count() + counter.waits();
    };
    EXPECT_EQ (counted (frame), 0u) << "plain block";
    ASSERT_TRUE (module.SetLayerGroup (0, 0, 48000.0));
    EXPECT_EQ (counted (empty), 0u) << "block after a swap";
    // A voice that was merely released would linger for several blocks. After a group change none
    // may be left when the next block is done, since a voice must not go on playing a group its
    // layer has given up.
    EXPECT_EQ (module.GetVoiceCount(), 0);
    EXPECT_GE (module.CollectRetiredGroups(), 0);
}
// Makes a node a plain value (strike, pressure and brightness follow the note otherwise).
void SetScalar (SamplerFixture& f, int node, float value)
{
    // The order matters: the node is first made a scalar, then given its value, then published for
    // the audio side. Without the first step, strike, pressure and brightness would go on
    // following the note and the value set here would not decide the sound.
    f.HostApiFixture::Stored()[SamplerFixture::kSlot][node].Init (ModulationNode::Scalar);
    f.slotApi.SetParameterValue (0, node, value);
    f.PublishLive();
}

// Starts note `nid` (69) and plays `blocks` blocks; RMS of the left output after the first 8.
double PlayRms (SamplerFixture& f, SFZSamplerModule& module, int nid, int blocks = 24)
{
    DedoridFrame frame;
    frame.Clear();
    StartNote (frame, nid, 69.0f);
    double sum = 0.0;
    int count = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const auto out = RunBlock (f, module, frame);
        // Leaves out the attack. Of the default 24 blocks 16 are measured, that is 2048 samples or
        // almost 19 cycles of 440 Hz, enough for a steady RMS.
        if (b >= 8)
            for (int i = 0; i < 128; ++i, ++count)
                sum += (double) out.left[(size_t) i] * out.left[(size_t) i];
        Step (frame);
    }
    // The note ends and its voice fades out, so the next note is not legato.
    DedoridFrame empty;
    empty.Clear();
    for (int b = 0; b < 30; ++b)
        RunBlock (f, module, empty);
    // With eight blocks or fewer nothing has been summed; dividing by at least 1 then gives 0
    // instead of NaN.
    return std::sqrt (sum / std::max (count, 1));
}

// Soft ("a.wav", level 0.5) and Hard ("b.wav", level 0.25), both looped sines at key 69.
juce::File LoopedBank (const juce::String& name)
{
    const auto folder = freshFolder (name);
    writeWav (folder.getChildFile ("a.wav"), { sineSamples (48000, 440.0, 48000.0, 0.5f) }, 48000.0);
    writeWav (folder.getChildFile ("b.wav"), { sineSamples (48000, 440.0, 48000.0, 0.25f) }, 48000.0);
    const auto bank = folder.getChildFile ("bank.sfz");
    // The files are at 48 kHz, so loading has no rate to convert. The loop of 24000 samples holds
    // 220 whole cycles of 440 Hz and joins smoothly, which lets notes be held longer than the
    // one-second file.
    bank.replaceWithText ("<group> group_label=Soft\n<region> sample=a.wav pitch_keycenter=69 loop_start=24000 loop_end=48000\n"
                          "<group> group_label=Hard\n<region> sample=b.wav pitch_keycenter=69 loop_start=24000 loop_end=48000\n");
    return bank;
}

TEST (SamplerVoices, LevelsPressureAndBalance)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-levels").getFullPathName(), LoadData {}, f.Formats());
    SetScalar (f, 3, 1.0f);
    const double soft = PlayRms (f, module, 100);
    ASSERT_GT (soft, 0.0);
    // Regions of different recorded level sound equally loud.
    ASSERT_TRUE (module.SetLayerGroup (0, 1, 48000.0));
    // The files differ by a factor of two, which would read as -6 dB if played as recorded.
    // Staying within 0.3 dB shows that loading evens out their levels.
    EXPECT_NEAR (20.0 * std::log10 (PlayRms (f, module, 101) / soft), 0.0, 0.3);
    // Amplitude follows the square of the pressure.
    SetScalar (f, 3, 0.5f);
    // Half the pressure gives 0.5 * 0.5 = 0.25 of the amplitude, about 12 dB less.
    EXPECT_NEAR (PlayRms (f, module, 102) / soft, 0.25, 0.01);
    SetScalar (f, 3, 1.0f);

    // Balance: node 10 at 1 plays region A only, at 0 region B only, at 0.5 both at sin(pi/4)
    // (the level measured so far is region A's at the default 0.5, that is at sin(pi/4)).
    ASSERT_TRUE (module.SetLayerGroup (2, 0, 48000.0));
    struct Case
    {
        float balance;
        double ratio;
    };
    int nid = 110;
    // `soft` was measured at sin(pi/4), about 0.707. One region at full level is therefore 1 /
    // 0.707 = 1.414 times as loud. At 0.5 both regions sound at 0.707, and being equal sines in
    // phase they add up to 1.414, which is twice `soft`.
    for (const Case& c : { Case { 1.0f, std::sqrt (2.0) }, Case { 0.0f, std::sqrt (2.0) }, Case { 0.5f, 2.0 } })
    {
        SCOPED_TRACE (c.balance);
        f.slotApi.SetParameterValue (0, 10, c.balance);
        f.PublishLive();
        EXPECT_NEAR (PlayRms (f, module, ++nid) / soft, c.ratio, 0.02);
    }
}

TEST (SamplerVoices, StrikeChoosesTheLayerAndLegatoNotesPlayOnlyLayerTwo)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-strike").getFullPathName(), LoadData {}, f.Formats());
    f.PublishLive();
    struct Case
    {
        bool layer0;
        bool layer1;
        float strike;
        int layer;
    };
    // With both layers loaded, the strike decides, and 0.5 itself belongs to layer 0 while 0.49
    // goes to layer 1. With a single layer loaded the strike does not matter: the last two cases
    // play the layer that has a group, although their strike points to the other one.
    const Case cases[] = { { true, true, 0.49f, 1 }, { true, true, 0.5f, 0 }, { true, false, 0.49f, 0 },
                           { false, true, 0.5f, 1 } };
    int nid = 200;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.layer0 << c.layer1 << " " << c.strike);
        module.ClearLayer (0);
        module.ClearLayer (1);
        if (c.layer0)
            ASSERT_TRUE (module.SetLayerGroup (0, 0, 48000.0));
        if (c.layer1)
            ASSERT_TRUE (module.SetLayerGroup (1, 1, 48000.0));
        SetScalar (f, 2, c.strike);
        DedoridFrame frame;
        frame.Clear();
        StartNote (frame, ++nid, 69.0f);
        RunBlock (f, module, frame);
        ASSERT_EQ (module.GetVoiceCount(), 1);
        EXPECT_EQ (module.GetVoice (0).layer, c.layer);
        DedoridFrame empty;
        empty.Clear();
        // Twenty empty blocks outlast the 14 a release takes. Otherwise the next note would start
        // while this one is still fading, and the voice count of 1 would not hold.
        for (int b = 0; b < 20; ++b)
            RunBlock (f, module, empty);
    }

    // A note starting in the block another ends is legato: with layer 2 loaded only region B.
    ASSERT_TRUE (module.SetLayerGroup (2, 1, 48000.0));
    DedoridFrame frame;
    frame.Clear();
    StartNote (frame, 300, 69.0f);
    RunBlock (f, module, frame);
    DedoridFrame next;
    next.Clear();
    StartNote (next, 301, 69.0f);
    RunBlock (f, module, next);
    // Nothing here fixes the order of the two voices, so the legato one is looked up by its note
    // id. The other is note 300, now fading. It had started from silence and so took region A,
    // from layer 1, the one the last case left loaded.
    const int at = module.GetVoice (0).id == 301 ? 0 : 1;
    EXPECT_EQ (module.GetVoice (at).regionA.region, nullptr);
    EXPECT_NE (module.GetVoice (at).regionB.region, nullptr);
    EXPECT_NE (module.GetVoice (1 - at).regionA.region, nullptr);
    EXPECT_TRUE (module.IsLayerSounding (2));
}

TEST (SamplerVoices, TwoRegionsReleaseTwiceAsFastAndAReturningNoteResumes)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-release").getFullPathName(), LoadData {}, f.Formats());
    // Loading layer 2 gives a newly struck note a second region, and the release rate depends on
    // that.
    ASSERT_TRUE (module.SetLayerGroup (2, 1, 48000.0));
    f.PublishLive();
    DedoridFrame frame;
    frame.Clear();
    StartNote (frame, 400, 69.0f);
    RunBlock (f, module, frame);
    DedoridFrame empty;
    empty.Clear();
    RunBlock (f, module, empty);
    ASSERT_TRUE (module.GetVoice (0).released);
    const double decayed = module.GetVoice (0).envelope;
    // One block has passed since the note left the frame. With two regions the envelope is
    // multiplied by 0.996 twice per sample, 256 times in 128 samples, which leaves about 0.358.
    EXPECT_NEAR (decayed, std::pow (0.996, 256), 1e-9);
    // The same note id returns: the voice goes on with its decayed envelope.
    Step (frame);
    RunBlock (f, module, frame);
    ASSERT_EQ (module.GetVoiceCount(), 1);
    EXPECT_FALSE (module.GetVoice (0).released);
    // Resuming neither restarts the envelope at 1 nor lets it fall further; the voice is held at
    // the level it had reached.
    EXPECT_DOUBLE_EQ (module.GetVoice (0).envelope, decayed);
    // Two regions: gone in the 7th block after the release (862 samples at 0.996 twice).
    int blocks = 0;
    while (module.GetVoiceCount() > 0 && blocks < 100)
    {
        RunBlock (f, module, empty);
        ++blocks;
    }
    // This release starts from about 0.358 rather than from 1, so it may take fewer blocks than
    // the seven of a full one. That is why the check sets an upper limit instead of an exact
    // count.
    EXPECT_LE (blocks, 7);
}

TEST (SamplerVoices, BlocksWithSixVoicesAndAGroupChangeAllocateNothing)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-loud").getFullPathName(), LoadData {}, f.Formats());
    SetScalar (f, 3, 1.0f);

    // 1000 blocks with six sounding voices, notes starting and ending, one group change.
    DedoridFrame six;
    six.Clear();
    size_t allocations = 0;
    for (int b = 0; b < 1000; ++b)
    {
        // Every 50 blocks the six notes are replaced by six with new ids. The old voices are then
        // released while the new ones start, so both kinds are rendered together for a while.
        // Block 500 is one of these points, so the group change falls on the same block as new
        // notes.
        if (b % 50 == 0)
        {
            six.Clear();
            for (int v = 0; v < 6; ++v)
                StartNote (six, 1000 + b + v, 60.0f + v);
        }
        else
            Step (six);
        if (b == 500)
            ASSERT_TRUE (module.SetLayerGroup (0, 1, 48000.0));
        f.Fill (std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f));
        // Rendering goes straight through ProcessAudio, as the vectors RunBlock returns would
        // allocate. The counter covers that call alone, not the filling of the block or the group
        // change.
        AllocationCounter counter;
        module.ProcessAudio (&f.block, &six);
        allocations += counter.count() + counter.waits();
    }
    EXPECT_EQ (allocations, 0u);
    // The last notes start at block 950, and the ones before them have long faded by block 999.
    // The six held notes must still have their voices.
    EXPECT_GE (module.GetVoiceCount(), 6);
    module.CollectRetiredGroups();
}
// Group changes pile up while nothing collects the replaced groups: the layer keeps sounding
// its group and takes the newest one once the sweep has freed room.
TEST (SamplerVoices, UncollectedGroupChangesNeverSilenceTheLayer)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-piled").getFullPathName(), LoadData {}, f.Formats());
    SetScalar (f, 3, 1.0f);
    DedoridFrame frame;
    int nid = 3000;
    // Renders one block, with a new note or with the held one moved on, and answers the left
    // sample farthest from zero. The answer is 0 exactly when the whole left block is silent.
    auto play = [&] (bool restart) {
        if (restart)
        {
            frame.Clear();
            StartNote (frame, nid++, 69.0f);
        }
        else
            Step (frame);
        f.Fill (std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f));
        module.ProcessAudio (&f.block, &frame);
        const auto* left = f.block.MakeStereo()->left;
        return *std::max_element (left, left + 128, [] (float a, float b) { return std::abs (a) < std::abs (b); });
    };
    // Watches the group of the second change without keeping it alive, to tell later whether the
    // sweep really lets go of the old groups.
    std::weak_ptr<SFZSamplerModule::Group> early;
    for (int change = 0; change < 60; ++change)
    {
        ASSERT_TRUE (module.SetLayerGroup (0, change % 2, 48000.0));
        if (change == 1)
            early = module.ShareLayer (0);
        (void) play (true);
    }
    int silent = 0;
    // play is the first operand, so it runs for block 0 as well, which starts the note. That block
    // is not counted as silent, because a note may begin at zero.
    for (int b = 0; b < 100; ++b)
        silent += play (b == 0) == 0.0f && b > 0 ? 1 : 0;
    EXPECT_EQ (silent, 0);

    // The sweep frees the piled-up groups; the layer goes on sounding its newest group.
    for (int round = 0; round < 8; ++round)
    {
        (void) module.CollectRetiredGroups();
        (void) play (false);
    }
    // The rounds above alternate sweeping and rendering, as the audio side takes a newer group
    // once there is room and then has an old one to hand back. After eight rounds nothing may
    // still hold the group of the second change.
    EXPECT_TRUE (early.expired());
    const auto newest = module.ShareLayer (0);
    ASSERT_NE (newest, nullptr);
    // The last of the 60 changes has number 59, which is odd and so chose group 1. The changes in
    // between may be skipped, but the final choice must win.
    EXPECT_EQ (newest->label, "Hard");
    for (int b = 0; b < 20; ++b)
        EXPECT_NE (play (b == 0), 0.0f) << "block " << b;
}

// Run under ThreadSanitizer and AddressSanitizer too: a thread choosing groups and emptying
// layers while the audio thread renders held and releasing notes.
TEST (SamplerVoices, GroupChoicesWhileTheAudioThreadRenders)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-race").getFullPathName(), LoadData {}, f.Formats());
    f.PublishLive();
    std::atomic<bool> done { false };
    std::thread chooser ([&] {
        // Two changes are followed by one clearing, on layer 0 for even i and layer 2 for odd i.
        // Collecting in each round makes this thread free groups while the other one is rendering.
        for (int i = 0; i < 500; ++i)
        {
            if (i % 3 == 2)
                module.ClearLayer (i % 2 == 0 ? 0 : 2);
            else
                (void) module.SetLayerGroup (i % 2 == 0 ? 0 : 2, i % 2, 48000.0);
            (void) module.CollectRetiredGroups();
        }
        done.store (true);
    });
    DedoridFrame frame;
    frame.Clear();
    int blocks = 0;
    // Rendering goes on until the chooser has finished and at least 100 blocks are done. If the
    // chooser finishes early, blocks with held and releasing notes are still covered.
    while (! done.load() || blocks < 100)
    {
        // Alternates between four and two new notes, starting every 20 blocks. Since the ids grow
        // with the block number, the notes before them are released rather than resumed.
        if (blocks % 20 == 0)
        {
            frame.Clear();
            for (int v = 0; v < (blocks % 40 == 0 ? 4 : 2); ++v)
                StartNote (frame, 20000 + blocks + v, 64.0f + v);
        }
        else
            Step (frame);
        f.Fill (std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f));
        module.ProcessAudio (&f.block, &frame);
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE (std::isfinite (f.block.MakeStereo()->left[i]));
        ++blocks;
    }
    // The chooser works on the module through references, so it has to end before the last checks
    // and the final sweep, and before the module is destroyed.
    chooser.join();
    EXPECT_LE (module.GetVoiceCount(), SFZSamplerModule::kMaxVoices);
    module.CollectRetiredGroups();
}

// --- input follower, panel values, reload ------------------------------------------------------

// A steady harmonic tone (six partials falling as 1/h) of a MIDI note at 48 kHz.
std::vector<float> HarmonicTone (double note, int count, double startSample = 0.0)
{
    std::vector<float> x ((size_t) count);
    // Twelve notes make an octave: note 57 gives 440 * 2^(-1) = 220 Hz. `startSample` carries the
    // phase on, so tones asked for block by block join without a click.
    const double f = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
    for (int i = 0; i < count; ++i)
    {
        double sum = 0.0;
        for (int h = 1; h <= 6; ++h)
            sum += 0.3 / h * std::sin (2.0 * M_PI * h * f * (startSample + i) / 48000.0);
        x[(size_t) i] = (float) sum;
    }
    return x;
}

TEST (SamplerVoices, TheInputFollowerStartsContinuesAndReleasesOneVoiceOfTheInputsNote)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-follow").getFullPathName(), LoadData {}, f.Formats());
    f.PublishLive();
    // A follower turns the input signal into a note. The frame stays empty in the loop below, so a
    // voice that appears there was started from the input.
    module.SetFollower (std::make_unique<SamplerInputFollower> (48000.0));
    DedoridFrame empty;
    empty.Clear();
    for (const int note : { 40, 47, 57, 64, 79 })
    {
        SCOPED_TRACE (note);
        // Silence long enough for the analysers to forget the previous tone.
        for (int b = 0; b < 70; ++b)
            RunBlock (f, module, empty);
        ASSERT_EQ (module.GetVoiceCount(), 0);
        // The tone: one follower voice of its note, continued block after block.
        int firstVoiceBlock = -1;
        int id = 0;
        for (int b = 0; b < 40; ++b)
        {
            const auto tone = HarmonicTone (note, 128, b * 128.0);
            f.Fill (tone, tone);
            module.ProcessAudio (&f.block, &empty);
            if (module.GetVoiceCount() > 0 && firstVoiceBlock < 0)
            {
                firstVoiceBlock = b;
                id = module.GetVoice (0).id;
            }
            if (firstVoiceBlock >= 0)
            {
                ASSERT_EQ (module.GetVoiceCount(), 1) << "block " << b;
                const auto& voice = module.GetVoice (0);
                // The id must stay the same from block to block. A new one would mean that the
                // follower had restarted the note instead of continuing it.
                EXPECT_EQ (voice.id, id);
                EXPECT_EQ (voice.note, note);
                EXPECT_TRUE (voice.followerVoice);
                EXPECT_FALSE (voice.released) << "block " << b;
            }
        }
        EXPECT_GE (firstVoiceBlock, 0) << "a follower voice started";
        // Eight blocks are 1024 samples, about 21 ms, so the note has to be recognised early in
        // the tone.
        EXPECT_LT (firstVoiceBlock, 8) << "while the input level rises";
        // Silence: once the analysers no longer hear the note the voice fades at 0.96 per
        // sample and goes.
        int blocks = 0;
        while (module.GetVoiceCount() > 0 && blocks < 200)
        {
            f.Fill (std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f));
            module.ProcessAudio (&f.block, &empty);
            ++blocks;
        }
        EXPECT_EQ (module.GetVoiceCount(), 0);
        // Even if the voice were released at once, one block would leave 0.96^128, about 0.005 of
        // its level. The time the analysers need to lose the note comes on top of that.
        EXPECT_GT (blocks, 1);
    }

    // A frame with notes of its own: the follower starts nothing, and with node 0 at or below
    // 0.5 it does not run.
    struct Case
    {
        const char* name;
        bool frameNote;
        float enable;
    };
    int nid = 40000;
    // The first case leaves the follower enabled, so the frame's own note is what holds it back.
    // The second has an empty frame and sets node 0 to exactly 0.5, the highest value that still
    // counts as off.
    for (const Case& c : { Case { "frame note", true, 1.0f }, Case { "disabled", false, 0.5f } })
    {
        SCOPED_TRACE (c.name);
        SetScalar (f, 0, c.enable);
        DedoridFrame frame;
        frame.Clear();
        if (c.frameNote)
            StartNote (frame, ++nid, 69.0f);
        for (int b = 0; b < 20; ++b)
        {
            const auto tone = HarmonicTone (52, 128, b * 128.0);
            f.Fill (tone, tone);
            module.ProcessAudio (&f.block, &frame);
            Step (frame);
            // Voices of the frame's own note may well be there, so the flag is checked and not the
            // voice count.
            for (int v = 0; v < module.GetVoiceCount(); ++v)
                ASSERT_FALSE (module.GetVoice (v).followerVoice) << "block " << b;
        }
        DedoridFrame none;
        none.Clear();
        SetScalar (f, 0, 0.0f); // the silence that follows starts nothing either
        for (int b = 0; b < 80; ++b)
            RunBlock (f, module, none);
    }
}

TEST (SamplerVoices, PanelValuesComeFromTheLoudestNote)
{
    SamplerFixture f;
    SFZSamplerModule module (f.slotApi, LoopedBank ("sampler-knobs").getFullPathName(), LoadData {}, f.Formats());
    SetScalar (f, 5, 0.75f);
    struct Case
    {
        const char* name;
        float pressureA;
        float pressureB;
        int shown; // the voice whose values the panel shows
    };
    // In the third case both pressures are raised to 1 before they are compared, so 0.8 does not
    // beat 0.3 and the tie goes to the first voice.
    const Case cases[] = { { "second louder", 20.0f, 90.0f, 1 }, { "first louder", 90.0f, 20.0f, 0 },
                           { "both below one count as one", 0.3f, 0.8f, 0 } };
    int nid = 500;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DedoridFrame frame;
        frame.Clear();
        StartNote (frame, ++nid, 64.0f, c.pressureA);
        StartNote (frame, ++nid, 69.0f, c.pressureB);
        RunBlock (f, module, frame);
        Step (frame);
        RunBlock (f, module, frame);
        const auto& shown = frame.voices[c.shown];
        const auto& other = frame.voices[1 - c.shown];
        const auto& live = f.Live()[SamplerFixture::kSlot];
        // Nodes can depend on the beat, so the expected values are worked out at the transport's
        // position, or at beat 4 when there is no transport.
        const float t = module.hostApi->GetTransport() != nullptr
                            ? (float) module.hostApi->GetTransport()->beatClock.load()
                            : 4.0f;
        for (const int node : { 2, 3, 4 })
            EXPECT_FLOAT_EQ (module.GetKnobValue (node), live[node].EvaluateForNote (&shown, 128 * (shown.age - 1), 48000.0f, t))
                << "node " << node;
        // The equality above would prove little if both notes gave the same value. Where the
        // pressures really differ, the pressure of the other note must not match what the panel
        // shows.
        if (c.pressureA >= 1.0f)
            EXPECT_NE (module.GetKnobValue (3), live[3].EvaluateForNote (&other, 128 * (other.age - 1), 48000.0f, t));
        EXPECT_FLOAT_EQ (module.GetKnobValue (5), 0.75f);
        DedoridFrame none;
        none.Clear();
        for (int b = 0; b < 20; ++b)
            RunBlock (f, module, none);
    }
}

TEST (SamplerModule, AReloadedModuleSoundsTheSameGroups)
{
    SamplerFixture f;
    // Three groups of different pitch so that a wrong group would sound different.
    const auto folder = freshFolder ("sampler-reload");
    for (const auto& [name, hz] : { std::pair { "a.wav", 440.0 }, std::pair { "b.wav", 550.0 }, std::pair { "c.wav", 660.0 } })
        writeWav (folder.getChildFile (name), { sineSamples (48000, hz, 48000.0, 0.5f) }, 48000.0);
    const auto bank = folder.getChildFile ("bank.sfz");
    bank.replaceWithText ("<group> group_label=One\n<region> sample=a.wav pitch_keycenter=69 loop_start=24000 loop_end=48000\n"
                          "<group> group_label=Two\n<region> sample=b.wav pitch_keycenter=69 loop_start=24000 loop_end=48000\n"
                          "<group> group_label=Three\n<region> sample=c.wav pitch_keycenter=69 loop_start=24000 loop_end=48000\n");
    SFZSamplerModule first (f.slotApi, bank.getFullPathName(), LoadData {}, f.Formats());
    // The groups are assigned in reverse order, so a reload that merely put the first group into
    // layer 0, or ignored the labels, would be noticed.
    ASSERT_TRUE (first.SetLayerGroup (0, 2, 48000.0));
    ASSERT_TRUE (first.SetLayerGroup (1, 1, 48000.0));
    ASSERT_TRUE (first.SetLayerGroup (2, 0, 48000.0));
    first.SetStrikeThreshold (1, 30);
    ByteBuffer saved;
    ASSERT_TRUE (first.SaveWithFiles (saved, nullptr, false));
    const std::string text = SamplerFixture::Text (saved);
    SFZSamplerModule second (f.slotApi, {}, f.Settings (text), f.Formats());
    ByteBuffer resaved;
    ASSERT_TRUE (second.SaveWithFiles (resaved, nullptr, false));
    // Saving the reloaded module must give the same text, which also covers what the audio
    // comparison may not reveal, such as the strike threshold of 30 on layer 1.
    EXPECT_EQ (SamplerFixture::Text (resaved), text);
    for (int layer = 0; layer < SFZSamplerModule::kLayerCount; ++layer)
    {
        ASSERT_NE (second.ShareLayer (layer), nullptr);
        EXPECT_EQ (second.ShareLayer (layer)->label, first.ShareLayer (layer)->label);
    }

    // Soft and hard notes through both modules: the same samples out.
    f.PublishLive();
    for (const float strike : { 0.2f, 0.9f })
    {
        SCOPED_TRACE (strike);
        SetScalar (f, 2, strike);
        // Both modules get the same note id, so their input is identical and the outputs can be
        // compared sample for sample, without a tolerance.
        int nid = strike < 0.5f ? 800 : 900;
        std::vector<float> outputs[2];
        SFZSamplerModule* modules[2] = { &first, &second };
        for (int m = 0; m < 2; ++m)
        {
            DedoridFrame frame;
            frame.Clear();
            StartNote (frame, nid, 69.0f);
            for (int b = 0; b < 12; ++b)
            {
                const auto out = RunBlock (f, *modules[m], frame);
                outputs[m].insert (outputs[m].end(), out.left.begin(), out.left.begin() + 128);
                Step (frame);
            }
            DedoridFrame none;
            none.Clear();
            for (int b = 0; b < 20; ++b)
                RunBlock (f, *modules[m], none);
        }
        EXPECT_EQ (outputs[0], outputs[1]);
        // Two silent outputs would be equal too, so the comparison counts only if something was
        // heard.
        EXPECT_GT (*std::max_element (outputs[0].begin(), outputs[0].end()), 0.01f);
    }
}

// A sample whose loud end lies beyond the stretch the loader measures its level over keeps
// level 1: its burst drives the voice filters into their limit, about 2 per voice. Four
// voices of the same note stay below 10 and are heard; six pass 10 and every block of the
// burst is silenced, while the voices go on.
TEST (SamplerVoices, OutputAboveTenSilencesTheBlock)
{
    SamplerFixture f;
    const auto folder = freshFolder ("sampler-safety");
    std::vector<float> x (9600, 0.0f);
    for (size_t i = 7000; i < x.size(); ++i)
        x[i] = 0.9f * (float) std::sin (2.0 * M_PI * 440.0 * (double) i / 48000.0);
    // The file has 9600 samples, exactly 75 blocks of 128. The burst starts at sample 7000, inside
    // block 54, which covers samples 6912 to 7039.
    writeWav (folder.getChildFile ("burst.wav"), { x }, 48000.0);
    const auto bank = folder.getChildFile ("bank.sfz");
    bank.replaceWithText ("<region> sample=burst.wav pitch_keycenter=69\n");
    SFZSamplerModule module (f.slotApi, bank.getFullPathName(), LoadData {}, f.Formats());
    ASSERT_NE (module.ShareLayer (0), nullptr);
    EXPECT_EQ (module.ShareLayer (0)->regions[0].level, 1.0f);
    SetScalar (f, 3, 1.0f);
    struct Case
    {
        int voices;
        bool silenced;
    };
    // At about 2 per voice, four voices reach about 8 and six about 12, one on each side of the
    // limit of 10. They share a pitch and start together, so their peaks add up.
    int nid = 900;
    for (const Case& c : { Case { 4, false }, Case { 6, true } })
    {
        SCOPED_TRACE (c.voices);
        DedoridFrame frame;
        frame.Clear();
        for (int v = 0; v < c.voices; ++v)
            StartNote (frame, ++nid, 69.0f);
        float loudest = 0.0f;
        for (int b = 0; b < 74; ++b) // the burst plays in blocks 55..74
        {
            const auto out = RunBlock (f, module, frame);
            // By block 56, which begins at sample 7168, the burst is well under way. The blocks in
            // which it is still building up are left out, as six voices need not have passed 10
            // there.
            if (b >= 56)
            {
                for (int i = 0; i < 128; ++i)
                    loudest = std::max ({ loudest, std::abs (out.left[(size_t) i]), std::abs (out.right[(size_t) i]) });
                // Checked while the burst plays: silencing a block must not end the voices that
                // made it too loud. The loop stops one block before the sample ends, so they do
                // not run out by themselves.
                ASSERT_EQ (module.GetVoiceCount(), c.voices) << "the voices are kept";
            }
            Step (frame);
        }
        // A loud block is dropped as a whole on both sides. Clipping it at 10 would fail here,
        // since `loudest` would then be 10 and not 0.
        if (c.silenced)
            EXPECT_EQ (loudest, 0.0f);
        else
        {
            EXPECT_GT (loudest, 5.0f);
            EXPECT_LE (loudest, 10.0f);
        }
        // Lets the four voices of the first case fade out, so that they do not add to the six of
        // the next one or upset its voice count.
        DedoridFrame none;
        none.Clear();
        for (int b = 0; b < 20; ++b)
            RunBlock (f, module, none);
    }
}
} // namespace sampler_module_tests
