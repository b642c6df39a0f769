// The reverb module: its seed and room knobs, its selections (seeds, the built-in entry,
// files), its settings lines and saved state, its audio, and the building of processors for
// the engine's set-up.

#include "modules/audio/convolution/ConvolverProcessor.h"
#include "modules/audio/convolution/ImpulseResponseSeeds.h"
#include "modules/audio/convolution/ReverbModule.h"
#include "modules/audio/convolution/ReverbSynthesis.h"
#include "patch/ArchiveFileTree.h"
#include "tests/CaseLabel.h"
#include "tests/ConvolutionModuleFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace reverb_module_tests
{
using tonvexa::test::ConvolutionModuleFixture;

// The inherited constructors let a test pick the engine's set-up: most tests take the default,
// while ReverbFixture f (0) starts with no audio running.
struct ReverbFixture : ConvolutionModuleFixture
{
    using ConvolutionModuleFixture::ConvolutionModuleFixture;

    // With no LoadData the module starts on its defaults. It works on the fixture's slotApi, so
    // each test declares the fixture first and the module is destroyed before it.
    std::unique_ptr<ReverbModule> Make (const LoadData& data = {})
    {
        return std::make_unique<ReverbModule> (slotApi, data);
    }

    // With no file tree, a file is saved as the path it was loaded from. With a tree and deep set,
    // a file that loaded is also copied into the tree and saved under its bare name.
    std::string Save (ReverbModule& reverb, FileTree* files = nullptr, bool deep = false)
    {
        ByteBuffer out;
        EXPECT_TRUE (reverb.SaveWithFiles (out, files, deep));
        return Text (out);
    }

    // One silent block, so the audio thread takes the newest processor.
    void RunBlock (ReverbModule& reverb)
    {
        Fill (std::vector<float> (128, 0.0f), std::vector<float> (128, 0.0f));
        reverb.ProcessAudio (&block, nullptr);
    }
};

// The default seed carries its own room settings. Its top three bytes are 0x26, 0x30 and 0x3F,
// that is 38, 48 and 63, which show as 0.38, 0.48 and 0.63 in parameters 2 to 4. Parameter 0 is
// the dry/wet mix.
TEST (ReverbModule, ANewReverbPlaysTheDefaultSeedAndShowsItsRoomKnobs)
{
    ReverbFixture f;
    auto reverb = f.Make();
    EXPECT_NEAR (f.Stored (2), 0.38f, 1e-6f);
    EXPECT_NEAR (f.Stored (3), 0.48f, 1e-6f);
    EXPECT_NEAR (f.Stored (4), 0.63f, 1e-6f);
    EXPECT_NEAR (f.Stored (0), 0.5f, 1e-6f);
    EXPECT_EQ (reverb->GetPendingSeed(), kDefaultReverbSeed);
    // Share gives null while no processor is built, so this also proves that the constructor built
    // one at once, for the engine's rate and block size.
    const auto prepared = reverb->GetPlayer().Share();
    ASSERT_NE (prepared, nullptr);
    EXPECT_EQ (prepared->sampleRate, 48000);
    EXPECT_EQ (prepared->blockSize, 128);
    // The response length comes from the seed's room size byte, 512 samples for each step: 38 *
    // 512 = 19456.
    EXPECT_EQ (reverb->GetPlayer().Buffer().getNumSamples(), 19456);
    f.RunBlock (*reverb);
    // The pending seed is set as soon as a selection is made; the current seed follows only when a
    // block has taken the new processor, hence the block run just before.
    EXPECT_EQ (reverb->GetCurrentSeed(), kDefaultReverbSeed);
    EXPECT_EQ (f.Save (*reverb), "seed : 2751769258435193524\ndrywet : 0.50\n");
}

// One text given to LoadFile and the seed it must lead to. A text is either a decimal seed or the
// built-in entry, which makes a new seed from the room knobs.
struct SelectionCase
{
    const char* label;
    // "@" stands for the built-in entry as a full path below the working directory, which is known
    // only at run time.
    const char* text;
    std::uint64_t seed; // 0 with random bits: only the room bytes are checked
    // Chooses the check: true compares the room bytes and wants some random bits, false compares
    // the whole seed.
    bool custom;
};

class ReverbSelection : public ::testing::TestWithParam<SelectionCase>
{
};

TEST_P (ReverbSelection, SeedsAndTheBuiltInEntry)
{
    const auto& c = GetParam();
    ReverbFixture f;
    auto reverb = f.Make();
    // Three different knob values, none of them the default, so that a swapped byte in the custom
    // seed would show.
    f.slotApi.SetParameterValue (0, 2, 1.0f);
    f.slotApi.SetParameterValue (0, 3, 0.0f);
    f.slotApi.SetParameterValue (0, 4, 0.5f);
    const std::string text = std::string (c.text) == "@"
                                 ? juce::File::getCurrentWorkingDirectory().getChildFile ("Custom Reverb").getFullPathName().toStdString()
                                 : c.text;
    reverb->LoadFile (text);
    const std::uint64_t pending = reverb->GetPendingSeed();
    if (c.custom)
    {
        // A custom seed holds size, damping and reflections in percent in its top three bytes,
        // above 40 random bits. Knobs at 1.0, 0.0 and 0.5 give 100, 0 and 50, so the seed shifted
        // right by 40 is 0x640032.
        EXPECT_EQ (pending >> 40, (100ull << 16) | (0ull << 8) | 50ull) << std::hex << pending;
        // The low 40 bits are random and differ from run to run, so they can only be checked for
        // not being zero.
        EXPECT_NE (pending & 0xFFFFFFFFFFull, 0u);
    }
    else
    {
        EXPECT_EQ (pending, c.seed);
    }
    // Seeds 0 and 12345 have a top byte of 0, which still gives one step of 512 samples, never an
    // empty response. The custom cases have size 100 and give 51200.
    EXPECT_EQ (reverb->GetPlayer().Buffer().getNumSamples(), 512 * std::max<int> (1, (int) (pending >> 56)));
    // Responses are synthesised at 44100 Hz even though the engine runs at 48000; the prepared
    // processor carries the engine's rate.
    EXPECT_EQ (reverb->GetPlayer().bufferRate, 44100);
    EXPECT_EQ (reverb->GetFileName(), "");
    EXPECT_EQ (reverb->GetCurrentSeed(), kDefaultReverbSeed); // until a block takes it
    f.RunBlock (*reverb);
    EXPECT_EQ (reverb->GetCurrentSeed(), pending);
}

// The empty text and "0" both mean seed 0, not the default seed. The last two cases show that the
// built-in entry is recognised both as a bare name and at the end of a longer path.
INSTANTIATE_TEST_SUITE_P (Texts, ReverbSelection,
                          ::testing::Values (SelectionCase { "empty", "", 0, false },
                                             SelectionCase { "zero", "0", 0, false },
                                             SelectionCase { "digits", "12345", 12345, false },
                                             SelectionCase { "custom", "/Custom Reverb", 0, true },
                                             SelectionCase { "custom_entry_path", "@", 0, true }),
                          tonvexa::test::CaseLabel());

TEST (ReverbModule, KnobTurnsAloneChangeNoSound)
{
    // Host indices 0..2 move the room knobs, which only feed the next Generate: the playing
    // processor, the pending seed and so the saved seed stay.
    ReverbFixture f;
    auto reverb = f.Make();
    f.RunBlock (*reverb);
    // Holding this share keeps the processor alive, so the pointer comparison below cannot be
    // fooled by a new object at the same address.
    const auto before = reverb->GetPlayer().Share();
    // Host indices are not the stored parameter indices: hosts 0, 1 and 2 go to parameters 2, 3
    // and 4, and host 3 goes to parameter 0, the dry/wet mix.
    reverb->SetParameterValue (0, 0.9f);
    reverb->SetParameterValue (1, 0.1f);
    reverb->SetParameterValue (2, 1.0f);
    reverb->SetParameterValue (3, 0.25f);
    reverb->SetParameterValue (7, 0.75f); // ignored
    EXPECT_NEAR (f.Stored (2), 0.9f, 1e-6f);
    EXPECT_NEAR (f.Stored (3), 0.1f, 1e-6f);
    EXPECT_NEAR (f.Stored (4), 1.0f, 1e-6f);
    EXPECT_NEAR (f.Stored (0), 0.25f, 1e-6f);
    EXPECT_EQ (reverb->GetPlayer().Share(), before);
    EXPECT_EQ (reverb->GetPendingSeed(), kDefaultReverbSeed);
    EXPECT_EQ (f.Save (*reverb), "seed : 2751769258435193524\ndrywet : 0.25\n");
    // The next Generate takes them: room size 90, damping 10, reflections 100.
    EXPECT_EQ (reverb->NewCustomSeed() >> 40, (90ull << 16) | (10ull << 8) | 100ull);
}

// A file has no room to shape, so the room knobs are out of the host's reach: index 1, otherwise
// damping, now moves parameter 0 and leaves parameter 3 at its default 0.48.
TEST (ReverbModule, WithAFileEveryHostIndexSetsDryWet)
{
    ReverbFixture f;
    auto reverb = f.Make();
    const auto file = f.WriteImpulseResponse ("hall.wav", 2, 48000.0, 24000);
    reverb->LoadFile (file.getFullPathName().toStdString());
    ASSERT_TRUE (reverb->IsFilePlaying());
    reverb->SetParameterValue (1, 0.3f);
    EXPECT_NEAR (f.Stored (0), 0.3f, 1e-6f);
    EXPECT_NEAR (f.Stored (3), 0.48f, 1e-6f);
    // Values above the range are clamped: 1.5 is stored as 1.0.
    reverb->SetParameterValue (0, 1.5f);
    EXPECT_NEAR (f.Stored (0), 1.0f, 1e-6f);
}

TEST (ReverbModule, FilesLoadCutAndAFailedReadKeepsWhatPlays)
{
    ReverbFixture f;
    auto reverb = f.Make();
    const auto hall = f.WriteImpulseResponse ("hall.wav", 2, 48000.0, 24000);
    reverb->LoadFile (hall.getFullPathName().toStdString());
    EXPECT_EQ (reverb->GetFileName(), hall.getFullPathName().toStdString());
    EXPECT_EQ (reverb->GetPlayer().Buffer().getNumChannels(), 2);
    EXPECT_EQ (reverb->GetPlayer().bufferRate, 48000);
    // While a file plays the seed is 0; the current seed follows to 0 once a block has taken the
    // file's processor.
    EXPECT_EQ (reverb->GetPendingSeed(), 0u);
    f.RunBlock (*reverb);
    EXPECT_EQ (reverb->GetCurrentSeed(), 0u);
    const auto playing = reverb->GetPlayer().Share();

    // A file that is not an impulse response changes nothing: neither the name nor the IR.
    const auto tiny = f.WriteImpulseResponse ("tiny.wav", 1, 48000.0, 100);
    // 100 samples are too few to be accepted as an impulse response, although the WAV file itself
    // is readable.
    reverb->LoadFile (tiny.getFullPathName().toStdString());
    EXPECT_EQ (reverb->GetFileName(), hall.getFullPathName().toStdString());
    EXPECT_EQ (reverb->GetPlayer().Share(), playing);

    // Longer than 30 s: the first 30 s.
    const auto longer = f.WriteImpulseResponse ("long.wav", 1, 8000.0, 8000 * 40);
    reverb->LoadFile (longer.getFullPathName().toStdString());
    // The cut is made at the file's own rate: 40 s at 8000 Hz is 320000 samples, of which 240000
    // are kept.
    EXPECT_EQ (reverb->GetPlayer().Buffer().getNumSamples(), 8000 * 30);

    // The built-in entry synthesises again, at 44100 Hz whatever the file's rate was.
    reverb->LoadFile ("/Custom Reverb");
    EXPECT_EQ (reverb->GetFileName(), "");
    EXPECT_EQ (reverb->GetPlayer().bufferRate, 44100);
    EXPECT_EQ (reverb->GetPlayer().Buffer().getNumChannels(), 2);
}

// Settings text as a patch holds it, and the lines a save must give after loading it. The two
// differ where a value is normalised or a default is filled in.
struct SettingsCase
{
    const char* label;
    const char* text; // "@" stands for the path of a readable IR file
    const char* saved;
};

class ReverbSettings : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P (ReverbSettings, LoadAndSaveAgain)
{
    const auto& c = GetParam();
    ReverbFixture f;
    const auto file = f.WriteImpulseResponse ("room.wav", 1, 44100.0, 6000);
    const auto path = file.getFullPathName().toStdString();
    // Puts the path of this run's file in place of "@", in the input and in the expected lines
    // alike.
    auto expand = [&] (std::string s) {
        for (auto at = s.find ('@'); at != std::string::npos; at = s.find ('@'))
            s.replace (at, 1, path);
        return s;
    };
    auto reverb = f.Make (f.Settings (expand (c.text)));
    EXPECT_EQ (f.Save (*reverb), expand (c.saved)) << c.label;

    // What was saved loads to the same lines again.
    ReverbFixture g;
    auto again = g.Make (g.Settings (f.Save (*reverb)));
    EXPECT_EQ (g.Save (*again), expand (c.saved)) << c.label;
}

// Seeds are saved as signed 64-bit numbers: 18374686479671623680 is 2^64 - 2^56, the same bits as
// -2^56, and so comes back as -72057594037927936. A dry/wet value that cannot be read becomes
// 0.00, while a missing line keeps the default 0.50. When a file is named, its line takes the
// place of the seed line, even if the file cannot be read.
INSTANTIATE_TEST_SUITE_P (
    Lines, ReverbSettings,
    ::testing::Values (SettingsCase { "seed", "seed : 5\ndrywet : 0.25", "seed : 5\ndrywet : 0.25\n" },
                       SettingsCase { "negative_seed", "seed : -72057594037927936\ndrywet : 1.00",
                                      "seed : -72057594037927936\ndrywet : 1.00\n" },
                       SettingsCase { "unsigned_seed", "seed : 18374686479671623680",
                                      "seed : -72057594037927936\ndrywet : 0.50\n" },
                       SettingsCase { "unreadable_drywet", "drywet : abc",
                                      "seed : 2751769258435193524\ndrywet : 0.00\n" },
                       SettingsCase { "drywet_cable_shape_refused", "drywet : { x : 1 }\nseed : 9",
                                      "seed : 9\ndrywet : 0.00\n" },
                       SettingsCase { "file", "file : \"@\"\ndrywet : 0.40", "file : \"@\"\ndrywet : 0.40\n" },
                       SettingsCase { "missing_file_stays_named", "file : \"/no/such/room.wav\"",
                                      "file : \"/no/such/room.wav\"\ndrywet : 0.50\n" }),
    tonvexa::test::CaseLabel());

TEST (ReverbModule, LoadedSeedSetsTheKnobsAndBuildsItsResponse)
{
    ReverbFixture f;
    auto reverb = f.Make (f.Settings ("seed : 2751769258435193524"));
    EXPECT_NEAR (f.Stored (2), 0.38f, 1e-6f);
    juce::AudioBuffer<float> expected;
    SynthesizeReverbImpulseResponse (kDefaultReverbSeed, 44100, expected);
    ASSERT_EQ (reverb->GetPlayer().Buffer().getNumSamples(), expected.getNumSamples());
    // Synthesis depends on nothing but the seed and the rate, so the samples must match bit for
    // bit. Channel 1 is compared.
    EXPECT_EQ (0, std::memcmp (reverb->GetPlayer().Buffer().getReadPointer (1), expected.getReadPointer (1),
                               sizeof (float) * (size_t) expected.getNumSamples()));
}

// A saved state is one kind byte and its payload: 'e' is followed by a 64-bit seed and the dry/wet
// float, 'd' by a zero-terminated path and the dry/wet float.
TEST (ReverbModule, SavedStateBlocks)
{
    const auto state = [] (char kind, auto&& write) {
        juce::MemoryOutputStream out;
        out.writeByte (kind);
        write (out);
        return out.getMemoryBlock();
    };
    {
        ReverbFixture f;
        const auto block = state ('e', [] (juce::MemoryOutputStream& out) {
            // The top bytes 0x1E, 0x0A and 0x4B are 30, 10 and 75, which must appear as 0.30, 0.10
            // and 0.75 in the room knobs.
            out.writeInt64 (0x1E0A4B0000001234ll);
            out.writeFloat (0.75f);
        });
        LoadData data;
        // LoadData only points at the bytes, so the block has to stay alive until the module is
        // made.
        data.state = block.getData();
        data.stateSize = (int) block.getSize();
        auto reverb = f.Make (data);
        EXPECT_EQ (reverb->GetPendingSeed(), 0x1E0A4B0000001234ull);
        EXPECT_NEAR (f.Stored (0), 0.75f, 1e-6f);
        EXPECT_NEAR (f.Stored (2), 0.30f, 1e-6f);
        EXPECT_NEAR (f.Stored (3), 0.10f, 1e-6f);
        EXPECT_NEAR (f.Stored (4), 0.75f, 1e-6f);
        EXPECT_EQ (f.Save (*reverb), "seed : 2164625034277032500\ndrywet : 0.75\n");
    }
    {
        ReverbFixture f;
        const auto file = f.WriteImpulseResponse ("state.wav", 2, 44100.0, 5000);
        const auto path = file.getFullPathName();
        const auto block = state ('d', [&] (juce::MemoryOutputStream& out) {
            out.writeString (path);
            out.writeFloat (0.2f);
        });
        LoadData data;
        data.state = block.getData();
        data.stateSize = (int) block.getSize();
        auto reverb = f.Make (data);
        EXPECT_EQ (reverb->GetFileName(), path.toStdString());
        EXPECT_TRUE (reverb->IsFilePlaying());
        EXPECT_NEAR (f.Stored (0), 0.2f, 1e-6f);
    }
    {
        // A name that is not UTF-8 names no file: nothing is kept, the saved seed plays.
        ReverbFixture f;
        // Kind byte, a four-byte name, its terminating zero, then four zero bytes for the dry/wet
        // float. The byte 0xff cannot occur in UTF-8, so the layout is complete and the name alone
        // is refused.
        const char block[] = { 'd', '/', 'i', 'r', '\xff', 0, 0, 0, 0, 0 };
        LoadData data;
        data.state = block;
        data.stateSize = (int) sizeof (block);
        auto reverb = f.Make (data);
        EXPECT_EQ (reverb->GetFileName(), "");
        EXPECT_FALSE (reverb->IsFilePlaying());
    }
    {
        ReverbFixture f;
        // An unknown kind byte leaves the module on its default seed, and a state of no bytes
        // makes LoadState return false.
        const char other[] = { 'x', 1, 2, 3 };
        LoadData data;
        data.state = other;
        data.stateSize = 4;
        auto reverb = f.Make (data);
        EXPECT_EQ (reverb->GetPendingSeed(), kDefaultReverbSeed);
        EXPECT_FALSE (reverb->LoadState (other, 0));
    }
}

// Offline every tail block is waited for: a 30 s response on 4 s of noise, blocks fed as fast
// as they go (live, late tail blocks are then left out), equals the direct convolution of the
// prepared response, sample positions spread over the input and the tail.
TEST (ReverbModule, AnOfflineRenderOfALongResponseEqualsTheDirectConvolution)
{
    ReverbFixture f;
    auto reverb = f.Make();
    const int rate = 48000;
    const auto file = f.WriteImpulseResponse ("hall30.wav", 2, (double) rate, 30 * rate);
    reverb->LoadFile (file.getFullPathName().toStdString());
    // Lets the audio side take the file's processor before the measured render begins.
    f.RunBlock (*reverb);
    const auto prepared = reverb->GetPlayer().Share();
    ASSERT_NE (prepared, nullptr);
    const auto channels = prepared->processor->PrepareChannels();
    // The comparison below reads one response buffer for each output channel, so it needs the
    // two-channel form.
    ASSERT_EQ (channels.channelMode, 2);
    ASSERT_EQ (channels.buffers[0]->samples.size(), (std::size_t) (30 * rate));
    f.slotApi.SetParameterValue (0, 0, 1.0f); // fully wet
    f.PublishLive();
    f.engine->GetTransport().offline.store (1);

    // 4 s of noise and 2 s of silence make 288000 samples, exactly 2250 blocks of 128, so the
    // block loop never runs past the end.
    const std::size_t noise = (std::size_t) (4 * rate), total = (std::size_t) (6 * rate);
    std::vector<float> left (total, 0.0f), right (total, 0.0f), mid (noise);
    // A fixed seed gives the same noise in each run.
    juce::Random random (7);
    for (std::size_t i = 0; i < noise; ++i)
    {
        left[i] = random.nextFloat() - 0.5f;
        right[i] = random.nextFloat() - 0.5f;
        // Both channel responses are fed with the mean of left and right, so the direct
        // convolution needs only this one input.
        mid[i] = (left[i] + right[i]) * 0.5f;
    }
    std::vector<float> heard[2] { std::vector<float> (total), std::vector<float> (total) };
    for (std::size_t at = 0; at < total; at += 128)
    {
        // ProcessAudio works in place: out refers to the block's own samples, which hold the input
        // before the call and the result after it. They are copied out before the next Fill
        // overwrites them.
        const auto& out = f.Fill ({ left.begin() + (long) at, left.begin() + (long) at + 128 },
                                  { right.begin() + (long) at, right.begin() + (long) at + 128 });
        reverb->ProcessAudio (&f.block, nullptr);
        std::copy (out.left, out.left + 128, heard[0].begin() + (long) at);
        std::copy (out.right, out.right + 128, heard[1].begin() + (long) at);
    }
    // A count of 0 shows that no tail block was left out. Otherwise the error below could come
    // from timing and not from the arithmetic.
    EXPECT_EQ (prepared->processor->GetLateTailBlocks(), 0u);

    for (int c = 0; c < 2; ++c)
    {
        const auto& ir = channels.buffers[(std::size_t) c]->samples;
        double error = 0.0, energy = 0.0;
        // Direct convolution costs up to 192000 products for each position, so only every 149th is
        // checked. As 149 shares no factor with 128, the positions fall on all offsets within a
        // block.
        for (std::size_t p = 0; p < total; p += 149)
        {
            double expected = 0.0;
            // The bounds keep both indices valid: k stays inside the noise and p - k inside the
            // response. At p = 200000, k runs from 0 to 191999 and reads the response from 200000
            // down to 8001.
            for (std::size_t k = p >= ir.size() ? p - ir.size() + 1 : 0; k <= p && k < noise; ++k)
                expected += (double) mid[k] * (double) ir[p - k];
            expected *= channels.outputGain;
            error += (heard[c][p] - expected) * (heard[c][p] - expected);
            energy += expected * expected;
        }
        // The error is relative to the energy of the expected signal, so the limit does not depend
        // on the response's loudness.
        EXPECT_LT (std::sqrt (error / energy), 1e-5) << "channel " << c;
    }
}

TEST (ReverbModule, MixesDryAndWetAndPassesBlocksOfAnotherSize)
{
    ReverbFixture f;
    auto reverb = f.Make();
    // Blocks are fed faster than real time here, so the player must wait for its tail blocks; a
    // late one would leave a gap in the measured response.
    reverb->GetPlayer().SetWaitsForTail (true);
    const auto prepared = reverb->GetPlayer().Share();
    ASSERT_NE (prepared, nullptr);
    const auto channels = prepared->processor->PrepareChannels();
    ASSERT_EQ (channels.channelMode, 2);
    const auto& irLeft = channels.buffers[0]->samples;

    // DRY / WET 1: a click gives the prepared response times the output gain.
    f.slotApi.SetParameterValue (0, 0, 1.0f);
    f.PublishLive();
    std::vector<float> heard;
    // Rounds up to whole blocks, so heard holds at least as many samples as the response it is
    // compared with.
    for (std::size_t at = 0; at < irLeft.size(); at += 128)
    {
        std::vector<float> click (128, 0.0f);
        if (at == 0)
            click[0] = 2.0f; // the mid of a click on the left only is 1
        const auto& out = f.Fill (click, std::vector<float> (128, 0.0f));
        reverb->ProcessAudio (&f.block, nullptr);
        heard.insert (heard.end(), out.left, out.left + 128);
    }
    double worst = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < irLeft.size(); ++i)
    {
        peak = std::max (peak, (double) std::fabs (irLeft[i] * channels.outputGain));
        // The difference is measured against the response's peak, since a relative error for
        // single samples would blow up where the response is close to 0.
        worst = std::max (worst, (double) std::fabs (heard[i] - irLeft[i] * channels.outputGain));
    }
    EXPECT_LT (worst / peak, 1e-4);

    // DRY / WET 0: the input as it was (the reverb's tail is mixed out).
    f.slotApi.SetParameterValue (0, 0, 0.0f);
    f.PublishLive();
    std::vector<float> input (128);
    for (int i = 0; i < 128; ++i)
        input[(size_t) i] = std::sin (0.1f * (float) i);
    // The click's response may still be ringing in the processor, and at mix 0 none of it may
    // reach the output.
    const auto& dry = f.Fill (input, input);
    reverb->ProcessAudio (&f.block, nullptr);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ (dry.left[i], input[(size_t) i]);

    // 64 samples on an engine prepared for 128 pass unchanged.
    f.slotApi.SetParameterValue (0, 0, 1.0f);
    f.PublishLive();
    std::vector<float> half (input.begin(), input.begin() + 64);
    const auto& passed = f.Fill (half, half);
    reverb->ProcessAudio (&f.block, nullptr);
    // Compared exactly, and at full wet: a block of the wrong size skips the mix altogether, so
    // not even rounding may change it.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (passed.left[i], half[(size_t) i]);
}

TEST (ReverbModule, SettingsSurviveAStartWithoutAudioAndTheProcessorFollowsPrepare)
{
    // No audio runs when the patch loads: nothing is built, but the settings are kept (a save
    // now writes them back), and Prepare has the processor built on the message thread.
    ReverbFixture f (0);
    auto reverb = f.Make (f.Settings ("seed : 5\ndrywet : 0.30"));
    EXPECT_EQ (reverb->GetPlayer().Share(), nullptr);
    EXPECT_EQ (f.Save (*reverb), "seed : 5\ndrywet : 0.30\n");

    // Prepare only posts the rebuild. The processor does not exist until the message loop runs, so
    // the block in between has to pass through.
    reverb->Prepare (0, 44100, 128);
    EXPECT_TRUE (reverb->GetPlayer().IsRebuildPosted());
    f.RunBlock (*reverb); // passes: nothing fits yet
    f.RunMessages();
    auto built = reverb->GetPlayer().Share();
    ASSERT_NE (built, nullptr);
    EXPECT_EQ (built->seed, 5u);
    EXPECT_EQ (built->sampleRate, 44100);

    // A new rate: a new processor; the old one is freed on the message thread (this one).
    static std::atomic<int> destroyed { 0 };
    static std::atomic<bool> elsewhere { false };
    destroyed = 0;
    elsewhere = false;
    ConvolverProcessor::SetDestructionObserver ([] (const ConvolverProcessor*) {
        ++destroyed;
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            elsewhere = true;
    });
    // Kept for comparing addresses only and never dereferenced, since the old processor may be
    // gone by then.
    const auto* old = built.get();
    // The test must drop its own share first, or the old processor could not be destroyed while
    // the test is counting.
    built.reset();
    reverb->Prepare (0, 48000, 128);
    f.RunMessages();
    const auto rebuilt = reverb->GetPlayer().Share();
    ASSERT_NE (rebuilt.get(), old);
    EXPECT_EQ (rebuilt->sampleRate, 48000);
    EXPECT_EQ (rebuilt->seed, 5u);
    f.RunBlock (*reverb);
    // Destruction comes through the message loop at a time not fixed here, so the loop is pumped
    // up to 50 times and stops as soon as the old processor is gone.
    for (int i = 0; i < 50 && destroyed == 0; ++i)
        f.RunMessages (10);
    EXPECT_EQ (destroyed, 1);
    EXPECT_FALSE (elsewhere);
    // Removes the observer before the remaining processors are destroyed, so that neither they nor
    // those of later tests are counted.
    ConvolverProcessor::SetDestructionObserver (nullptr);
}

TEST (ReverbModule, AFileIsEmbeddedOnlyOnceItLoaded)
{
    // A file named by a patch that cannot be read is kept as a reference and never embedded.
    ReverbFixture f;
    auto reverb = f.Make (f.Settings ("file : \"/no/such/hall.wav\""));
    auto archive = newArchiveFileTree();
    // Saving with a file tree and deep set asks for embedding, yet the full path is written, as
    // there is no loaded file to copy.
    EXPECT_EQ (f.Save (*reverb, archive.get(), true), "file : \"/no/such/hall.wav\"\ndrywet : 0.50\n");
    std::vector<std::string> names;
    archive->List (names, true, "*");
    EXPECT_TRUE (names.empty());

    // A file that loaded is embedded.
    const auto file = f.WriteImpulseResponse ("embedded.wav", 1, 44100.0, 4000);
    reverb->LoadFile (file.getFullPathName().toStdString());
    // The line now holds only the file's name, which is its place inside the archive, so the patch
    // no longer depends on the original path.
    EXPECT_EQ (f.Save (*reverb, archive.get(), true), "file : \"embedded.wav\"\ndrywet : 0.50\n");
    EXPECT_TRUE (archive->Exists ("embedded.wav"));
}
} // namespace reverb_module_tests
