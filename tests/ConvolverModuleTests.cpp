// The cabinet module: its three ways of being made, its seeds, selections (seeds, the built-in
// entry, "similar", files), settings lines, audio, and the building of processors for the
// engine's set-up.

#include "modules/audio/convolution/ConvolverModule.h"
#include "modules/audio/convolution/ConvolverProcessor.h"
#include "modules/audio/convolution/ImpulseResponseSeeds.h"
#include "modules/audio/convolution/NoiseImpulseResponse.h"
#include "tests/CaseLabel.h"
#include "tests/ConvolutionModuleFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace convolver_module_tests
{
using tonvexa::test::ConvolutionModuleFixture;

// Makes the cabinet from settings, a state block, a seed or a path, then changes it with
// TakeSelection and checks its seeds, buffer, saved text and sound. A selected seed or file shows
// in the pending seed at once and in the current seed only after a processed block, so tests call
// Run in between. The switch starts at 0, so Enable has to come before any check of the
// convolution. SameResponse ties a buffer to a seed by generating the response again.
struct CabinetFixture : ConvolutionModuleFixture
{
    using ConvolutionModuleFixture::ConvolutionModuleFixture;

    std::string Save (ConvolverModule& cabinet)
    {
        ByteBuffer out;
        EXPECT_TRUE (cabinet.SaveWithFiles (out, nullptr, false));
        return Text (out);
    }

    void Enable (float value)
    {
        // Setting the value is not enough: the live nodes have to be published as well before a
        // block plays with it.
        slotApi.SetParameterValue (0, 0, value);
        PublishLive();
    }

    // Runs `blocks` blocks of the left and right signals (zero-padded) and answers the output.
    std::pair<std::vector<float>, std::vector<float>> Run (ConvolverModule& cabinet, std::vector<float> left,
                                                          std::vector<float> right, int blocks)
    {
        // Taken by value because they are resized here. An empty vector becomes silence, and a
        // signal longer than the blocks asked for would be cut.
        left.resize ((size_t) blocks * 128, 0.0f);
        right.resize ((size_t) blocks * 128, 0.0f);
        std::vector<float> outLeft, outRight;
        for (int b = 0; b < blocks; ++b)
        {
            // `out` refers to the block's own buffer, which ProcessAudio overwrites in place: the
            // input is written through it and the output read from it.
            const auto& out = Fill ({ left.begin() + b * 128, left.begin() + (b + 1) * 128 },
                                    { right.begin() + b * 128, right.begin() + (b + 1) * 128 });
            cabinet.ProcessAudio (&block, nullptr);
            outLeft.insert (outLeft.end(), out.left, out.left + 128);
            outRight.insert (outRight.end(), out.right, out.right + 128);
        }
        return { outLeft, outRight };
    }

    static bool SameResponse (const juce::AudioBuffer<float>& a, std::int64_t seed)
    {
        juce::AudioBuffer<float> expected;
        GenerateCabinetImpulseResponse (seed, expected);
        // The size check comes first, so the comparison stays within the buffer. Longer buffers
        // are accepted, such as the 512 samples after a search, and what follows sample 485 is not
        // compared.
        return a.getNumSamples() >= 485
               && std::memcmp (a.getReadPointer (0), expected.getReadPointer (0), 485 * sizeof (float)) == 0;
    }
};

TEST (ConvolverModule, ANewCabinetPlaysTheDefaultSeed)
{
    CabinetFixture f;
    ConvolverModule cabinet (f.slotApi, LoadData {});
    EXPECT_EQ (cabinet.GetCurrentSeed(), 7208130393260858084);
    EXPECT_TRUE (CabinetFixture::SameResponse (cabinet.GetPlayer().Buffer(), 7208130393260858084));
    // The buffer keeps the rate the response was generated at, while the processor below is built
    // for the engine's 48000 Hz.
    EXPECT_EQ (cabinet.GetPlayer().bufferRate, 44100);
    EXPECT_EQ (f.Save (cabinet), "seed : 7208130393260858084\nenable : 0.00\n");
    const auto prepared = cabinet.GetPlayer().Share();
    ASSERT_NE (prepared, nullptr); // built by the constructor, not by the audio thread
    EXPECT_EQ (prepared->sampleRate, 48000);
    EXPECT_EQ (cabinet.GetLikedName(), "");
}

// One settings text with the seed it must give and the exact text it must be saved as.
struct CabinetSettingsCase
{
    const char* label;
    const char* text;
    std::int64_t seed;
    const char* saved;
};

class CabinetSettings : public ::testing::TestWithParam<CabinetSettingsCase>
{
};

TEST_P (CabinetSettings, LoadPlayAndSaveAgain)
{
    const auto& c = GetParam();
    CabinetFixture f;
    ConvolverModule cabinet (f.slotApi, f.Settings (c.text));
    EXPECT_EQ (cabinet.GetCurrentSeed(), c.seed) << c.label;
    EXPECT_TRUE (CabinetFixture::SameResponse (cabinet.GetPlayer().Buffer(), c.seed)) << c.label;
    // The enable line is written even when the settings had none, with two decimals: 0.7 comes
    // back as 0.70.
    EXPECT_EQ (f.Save (cabinet), c.saved) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Lines, CabinetSettings,
    ::testing::Values (CabinetSettingsCase { "seed", "seed : 5", 5, "seed : 5\nenable : 0.00\n" },
                       CabinetSettingsCase { "seed_and_enable", "seed : -3\nenable : 1", -3, "seed : -3\nenable : 1.00\n" },
                       CabinetSettingsCase { "enable_only_takes_the_default", "enable : 0.7", 7208130393260858084,
                                             "seed : 7208130393260858084\nenable : 0.70\n" }),
    tonvexa::test::CaseLabel());

TEST (ConvolverModule, AStateBlockRestoresNothingAndLeavesSeedZero)
{
    CabinetFixture f;
    const char state[] = { 1, 2, 3 };
    LoadData data;
    data.state = state;
    data.stateSize = 3;
    // An empty LoadData gives the default seed, but a state block, whatever its bytes, gives seed
    // 0. That is still a seed with a response of its own.
    ConvolverModule cabinet (f.slotApi, data);
    EXPECT_EQ (cabinet.GetCurrentSeed(), 0);
    EXPECT_TRUE (CabinetFixture::SameResponse (cabinet.GetPlayer().Buffer(), 0));
}

TEST (ConvolverModule, TheSeedConstructorShowsEvolveSimilarAtOnce)
{
    CabinetFixture f;
    ConvolverModule cabinet (f.slotApi, "My Cab", 1, 12345);
    EXPECT_EQ (cabinet.GetCurrentSeed(), 12345);
    // The liked name is the seed's digits, not the name passed in. Like has not been called, so
    // the liked text and the spectrum stay blank.
    EXPECT_EQ (cabinet.GetLikedName(), "12345");
    EXPECT_EQ (cabinet.GetLikedText(), "");
    const float* liked = cabinet.GetLikedSpectrum();
    EXPECT_TRUE (std::all_of (liked, liked + 256, [] (float v) { return v == 0.0f; }));
    EXPECT_TRUE (CabinetFixture::SameResponse (cabinet.GetPlayer().Buffer(), 12345));
}

TEST (ConvolverModule, EnableAtOneHalfPassesAndAboveItPlaysTheConvolutionDoubled)
{
    CabinetFixture f;
    ConvolverModule cabinet (f.slotApi, f.Settings ("seed : 99"));
    // A single sample of 1 makes the output the impulse response itself, times the gains.
    std::vector<float> click (128, 0.0f);
    click[0] = 1.0f;
    std::vector<float> tone (128);
    for (int i = 0; i < 128; ++i)
        tone[(size_t) i] = std::sin (0.2f * (float) i);

    f.Enable (0.5f);
    const auto [passLeft, passRight] = f.Run (cabinet, tone, tone, 1);
    // Exact equality: at one half the samples come through untouched, so the switch only counts as
    // on above 0.5.
    EXPECT_EQ (passLeft, tone);
    EXPECT_EQ (passRight, tone);

    f.Enable (1.0f);
    const auto prepared = cabinet.GetPlayer().Share();
    const auto channels = prepared->processor->PrepareChannels();
    ASSERT_EQ (channels.channelMode, 1);
    const auto& ir = channels.buffers[0]->samples;
    // 485 * 48000 / 44100 is 527.9, which gives 528 samples.
    EXPECT_EQ (ir.size(), 528u); // 485 samples at 44100 Hz on a 48000 Hz engine
    // Six blocks are 768 samples, enough to hold the whole response.
    const auto [left, right] = f.Run (cabinet, click, click, 6);
    for (std::size_t i = 0; i < ir.size(); ++i)
    {
        // Output sample i is compared with response sample i, so this also proves that the
        // convolution adds no delay.
        ASSERT_NEAR (left[i], 2.0f * channels.outputGain * ir[i], 1e-5f) << i;
        ASSERT_NEAR (right[i], left[i], 1e-6f) << i;
    }
}

TEST (ConvolverModule, ASeedAfterAStereoFileKeepsTheBufferAndOnlyTheLeftSounds)
{
    CabinetFixture f;
    ConvolverModule cabinet (f.slotApi, LoadData {});
    const auto file = f.WriteImpulseResponse ("stereo cab.wav", 2, 44100.0, 1200);
    // The file leaves a buffer of two channels and 1200 samples, the state the seed is then loaded
    // into.
    cabinet.TakeSelection (file.getFullPathName().toStdString());
    ASSERT_TRUE (cabinet.IsFilePlaying());
    ASSERT_EQ (cabinet.GetPlayer().Buffer().getNumChannels(), 2);
    cabinet.TakeSelection ("77");
    EXPECT_EQ (cabinet.GetFileName(), "");
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getNumChannels(), 2);
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getNumSamples(), 1200);
    // The seed fills only the left channel and the right one is cleared. If old samples stayed
    // there, the file would go on sounding on the right.
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getMagnitude (1, 0, 1200), 0.0f);

    f.Enable (1.0f);
    std::vector<float> noise (256);
    juce::Random random (3);
    for (auto& v : noise)
        v = random.nextFloat() - 0.5f;
    const auto [left, right] = f.Run (cabinet, noise, noise, 4);
    EXPECT_EQ (cabinet.GetCurrentSeed(), 77);
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.01f);
    // Exactly zero: the silent right response also shows that no dry signal is mixed in while the
    // cabinet is on. A new cabinet, whose response is mono, sounds on both sides instead.
    EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float v) { return v == 0.0f; }));
}

TEST (ConvolverModule, SelectionsRandomLikeAndEvolve)
{
    CabinetFixture f;
    ConvolverModule cabinet (f.slotApi, LoadData {});
    // One silent block lets the processor made by the constructor be taken before the selections
    // start.
    f.Run (cabinet, {}, {}, 1);

    // Random: a positive seed as digits.
    const std::int64_t seed = ConvolverModule::NewRandomSeed();
    EXPECT_GT (seed, 0);
    cabinet.TakeSelection (std::to_string (seed));
    // The pending seed changes with the selection, the current one only with the block run next.
    EXPECT_EQ (cabinet.GetPendingSeed(), seed);
    f.Run (cabinet, {}, {}, 1);
    EXPECT_EQ (cabinet.GetCurrentSeed(), seed);

    // Like remembers the playing cabinet.
    cabinet.Like();
    EXPECT_EQ (cabinet.GetLikedName(), std::to_string (seed));
    EXPECT_EQ (cabinet.GetLikedText(), std::to_string (seed));
    float spectrum[256];
    ImpulseResponseSpectrum (cabinet.GetPlayer().Buffer(), spectrum);
    EXPECT_EQ (0, std::memcmp (spectrum, cabinet.GetLikedSpectrum(), sizeof spectrum));

    // Evolve Similar: one second, then a 512-sample response of the seed found.
    // Timed with the search's own clock: another clock's milliseconds may read one short.
    const auto start = juce::Time::currentTimeMillis();
    cabinet.TakeSelection ("similar");
    const auto took = juce::Time::currentTimeMillis() - start;
    // TakeSelection does not return until the search is over, so the call itself lasts at least
    // the full second. The upper bound leaves 800 ms for building the response and for a slow
    // machine.
    EXPECT_GE (took, 1000);
    EXPECT_LT (took, 1800);
    // No block is run here: unlike a plain seed, the result of the search is the current seed at
    // once.
    const std::int64_t evolved = cabinet.GetCurrentSeed();
    EXPECT_GT (evolved, 0);
    EXPECT_EQ (cabinet.GetPendingSeed(), evolved);
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getNumSamples(), 512);
    // Samples 485 to 511, the 27 after the generated response, are silent padding.
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getMagnitude (0, 485, 27), 0.0f);
    EXPECT_TRUE (CabinetFixture::SameResponse (cabinet.GetPlayer().Buffer(), evolved));

    // The built-in entry plays the current seed again.
    cabinet.TakeSelection ("/Custom Cabinet");
    EXPECT_EQ (cabinet.GetPendingSeed(), evolved);
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getNumSamples(), 512); // keeps its size
}

TEST (ConvolverModule, FilesAreReadAtMostTenSecondsAndAFailedReadKeepsWhatPlays)
{
    CabinetFixture f;
    // 40 seconds at 8000 Hz are 320000 samples, of which the limit keeps 80000.
    const auto longer = f.WriteImpulseResponse ("long cab.wav", 1, 8000.0, 8000 * 40);
    {
        // The path constructor reads at most 10 s as well.
        ConvolverModule cabinet (f.slotApi, 1, longer.getFullPathName().toStdString());
        EXPECT_EQ (cabinet.GetPlayer().Buffer().getNumSamples(), 8000 * 10);
        EXPECT_EQ (cabinet.GetCurrentSeed(), 0);
        EXPECT_TRUE (cabinet.IsFilePlaying());
    }
    ConvolverModule cabinet (f.slotApi, LoadData {});
    cabinet.TakeSelection (longer.getFullPathName().toStdString());
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getNumSamples(), 8000 * 10);
    EXPECT_EQ (cabinet.GetFileName(), longer.getFullPathName().toStdString());
    // Seed 0 goes with a file, first as the pending seed and after a block as the current one.
    EXPECT_EQ (cabinet.GetPendingSeed(), 0);
    f.Run (cabinet, {}, {}, 1);
    EXPECT_EQ (cabinet.GetCurrentSeed(), 0);
    EXPECT_EQ (cabinet.GetImpulseResponseName(), longer.getFullPathName().toStdString());
    // Kept for a comparison by pointer: a failed read must leave this very processor in place, not
    // an equal one built anew.
    const auto playing = cabinet.GetPlayer().Share();

    // 50 samples are too short to be accepted, which makes this a failed read although the file
    // exists.
    const auto tiny = f.WriteImpulseResponse ("tiny cab.wav", 1, 44100.0, 50);
    cabinet.TakeSelection (tiny.getFullPathName().toStdString());
    EXPECT_EQ (cabinet.GetFileName(), longer.getFullPathName().toStdString());
    EXPECT_EQ (cabinet.GetPlayer().Share(), playing);

    // Saved as its file line; loaded from it again.
    ByteBuffer out;
    ASSERT_TRUE (cabinet.SaveWithFiles (out, nullptr, false));
    const auto text = CabinetFixture::Text (out);
    // The path is saved in quotes, and it contains a space, so loading it again below also tests
    // the quoting.
    EXPECT_EQ (text, "file : \"" + longer.getFullPathName().toStdString() + "\"\nenable : 0.00\n");
    CabinetFixture g;
    ConvolverModule again (g.slotApi, g.Settings (text));
    EXPECT_TRUE (again.IsFilePlaying());
    EXPECT_EQ (again.GetPlayer().Buffer().getNumSamples(), 8000 * 10);
}

TEST (ConvolverModule, AnUnreadableFileOfThePathConstructorPassesTheInputDoubled)
{
    CabinetFixture f;
    const auto tiny = f.WriteImpulseResponse ("broken cab.wav", 1, 44100.0, 50);
    ConvolverModule cabinet (f.slotApi, 1, tiny.getFullPathName().toStdString());
    EXPECT_EQ (cabinet.GetPlayer().Buffer().getNumSamples(), 0);
    EXPECT_FALSE (cabinet.IsFilePlaying());
    // The path constructor keeps the name of a file it could not read, whereas a failed
    // TakeSelection keeps the name of what was playing.
    EXPECT_EQ (cabinet.GetFileName(), tiny.getFullPathName().toStdString());
    f.Enable (1.0f);
    std::vector<float> tone (128, 0.25f);
    const auto [left, right] = f.Run (cabinet, tone, tone, 1);
    // The doubling applies without a response too: 0.25 comes out as 0.5.
    EXPECT_FLOAT_EQ (left[5], 0.5f);
    EXPECT_FLOAT_EQ (right[100], 0.5f);
}

TEST (ConvolverModule, PrepareHasTheMessageThreadBuildForANewSetUp)
{
    // Nothing runs when the module is made; Prepare posts the build, blocks pass until it is
    // done; a new rate builds again.
    CabinetFixture f (0);
    ConvolverModule cabinet (f.slotApi, f.Settings ("seed : 8\nenable : 1"));
    f.PublishLive();
    // The engine has no rate yet, so the constructor had nothing to build a processor for.
    EXPECT_EQ (cabinet.GetPlayer().Share(), nullptr);
    cabinet.Prepare (0, 44100, 128);
    std::vector<float> tone (128, 0.25f);
    // The build is only posted at this point. Until the message loop has run, blocks come out
    // exactly as they went in.
    EXPECT_EQ (f.Run (cabinet, tone, tone, 1).first, tone);
    f.RunMessages();
    ASSERT_NE (cabinet.GetPlayer().Share(), nullptr);
    EXPECT_EQ (cabinet.GetPlayer().Share()->seed, 8u);
    EXPECT_NE (f.Run (cabinet, tone, tone, 1).first, tone);

    cabinet.Prepare (0, 48000, 128);
    // A processor exists but was made for another rate, and it must not be used: the input passes
    // until the new one is ready.
    EXPECT_EQ (f.Run (cabinet, tone, tone, 1).first, tone); // made for 44100: passes
    f.RunMessages();
    EXPECT_EQ (cabinet.GetPlayer().Share()->sampleRate, 48000);
    EXPECT_NE (f.Run (cabinet, tone, tone, 1).first, tone);

    // The same set-up again builds nothing.
    const auto current = cabinet.GetPlayer().Share();
    cabinet.Prepare (0, 48000, 128);
    // Gives a build the time to finish, had one been posted, so that the same pointer afterwards
    // really means nothing was built.
    f.RunMessages();
    EXPECT_EQ (cabinet.GetPlayer().Share(), current);
}
} // namespace convolver_module_tests
