/*
 * Feeds sines and silence in 256-sample blocks to a spectrum module and checks the short, middle
 * and long spectra, the level and the ratings against a noise floor. The fixture owns the module
 * and one mono block that is refilled for each call to ProcessAudio. Prepare has to come before
 * the first useful block: until a block has followed it, HasSpectra is false, so tests read
 * GetSpectra only after feeding. The analyzer's frame lengths and its window are checked on their
 * own, without the module.
 */
#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/DFTModule.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dft_module_tests
{
using tonvexa::test::HostApiFixture;

// The order of the members matters: dft is built from slotApi, so slotApi has to be declared
// before it.
struct DFTFixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 3 };
    DFTModule dft { slotApi };
    DedoridAudioBlock block { 256 };
    double phase = 0.0;

    DFTFixture() { block.MakeMono(); }

    // The phase is a member and carries over between calls, so feeding one block at a time gives
    // the same unbroken sine as one long call. The 256 has to match the block's size and the last
    // argument of Prepare.
    void Feed (double hz, double amplitude, double rate, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 256; ++i)
            {
                block.mono->samples[i] = (float) (amplitude * std::sin (phase));
                phase += 2.0 * M_PI * hz / rate;
            }
            dft.ProcessAudio (&block, nullptr);
        }
    }
};

TEST (DFTModule, ConstructionDefaultsAndLayout)
{
    DFTFixture f;
    EXPECT_EQ (f.dft.pluginKind, 1);
    EXPECT_EQ (f.dft.sampleRate, 0.0);
    EXPECT_EQ (f.dft.level.load(), -90.0f);
    EXPECT_EQ (f.dft.noiseFloor, -80.0);
    EXPECT_EQ (f.dft.hintAge, 0);
    EXPECT_EQ (f.dft.hintPitch, 0.0f);
    EXPECT_FALSE (f.dft.HasSpectra());
    // Without a Prepare a block is ignored rather than read through a missing analyzer.
    EXPECT_EQ (f.dft.ProcessAudio (&f.block, nullptr), &f.dft.outputFrame);
    EXPECT_FALSE (f.dft.HasSpectra());
    PanelLayout layout;
    f.dft.GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 2.0f);
    EXPECT_EQ (layout.flags, 1u);
}

TEST (DFTModule, FrameLengthsAndKaiserWindow)
{
    DFTAnalyzer analyzer (44100.0);
    const int expected[11] = { 719, 856, 1019, 1212, 1442, 1716, 2043, 2431, 2892, 3442, 4096 };
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ (analyzer.FrameLength (k), expected[k]) << k;
    // The three spectra use lengths 2, 6 and 10 of the table: 1019, 2043 and 4096 samples, each
    // about twice the one before.
    EXPECT_EQ (analyzer.Selection (0), 2);
    EXPECT_EQ (analyzer.Selection (1), 6);
    EXPECT_EQ (analyzer.Selection (2), 10);

    std::vector<double> w (1019);
    DFTAnalyzer::MakeKaiserWindow (w.data(), 1019);
    EXPECT_NEAR (w.front(), 0.088, 0.002);
    EXPECT_NEAR (w.back(), 0.088, 0.002);
    // An odd length has a true middle sample, (1019 - 1) / 2 = 509, where the window peaks at 1.
    EXPECT_NEAR (w[509], 1.0, 1e-9);
    double mean = 0.0;
    for (double v : w)
        mean += v / 1019.0;
    EXPECT_NEAR (mean, 0.603, 0.003);
}

TEST (DFTModule, SilenceGivesZeroSpectraAndFloorLevel)
{
    DFTFixture f;
    f.dft.Prepare (1, 44100, 256);
    f.Feed (0.0, 0.0, 44100.0, 2);
    ASSERT_TRUE (f.dft.HasSpectra());
    const auto* s = f.dft.GetSpectra();
    for (const float* x : { s->shortSpectrum, s->middleSpectrum, s->longSpectrum })
        for (int b = 0; b < 4096; ++b)
            ASSERT_EQ (x[b], 0.0f) << b;
    // The level starts at -90, so -100 shows that the silent blocks really wrote it.
    EXPECT_EQ (f.dft.level.load(), -100.0f);
}

TEST (DFTModule, SineReadsWindowMeanAtItsBin)
{
    DFTFixture f;
    f.dft.Prepare (1, 44100, 256);
    // 20 blocks are 5120 samples, enough to fill even the 4096-sample frame.
    f.Feed (1000.0, 1.0, 44100.0, 20);
    const float* m = f.dft.GetSpectra()->middleSpectrum;
    // Bins are 44100 / 4096 = 10.77 Hz apart, so 1000 Hz falls at 92.88: bin 93 is nearest, and 92
    // reads more than 94. A full-scale sine reads the window's mean, 0.603, which is also the
    // level: 20 log10 (0.603) = -4.4 dB.
    EXPECT_NEAR (m[93], 0.60f, 0.01f);
    EXPECT_NEAR (m[92], 0.50f, 0.02f);
    EXPECT_NEAR (m[94], 0.45f, 0.02f);
    EXPECT_NEAR (f.dft.level.load(), -4.4f, 0.15f);
    for (const float* x : { f.dft.GetSpectra()->shortSpectrum, m, f.dft.GetSpectra()->longSpectrum })
        for (int b = 2048; b < 4096; ++b)
            ASSERT_EQ (x[b], 0.0f);
}

TEST (DFTModule, LongFrameFillsOverSixteenBlocksShortOverFour)
{
    DFTFixture f;
    f.dft.Prepare (1, 44100, 256);
    std::vector<float> longPeak, shortPeak;
    for (int b = 0; b < 20; ++b)
    {
        f.Feed (1000.0, 1.0, 44100.0, 1);
        longPeak.push_back (f.dft.GetSpectra()->longSpectrum[93]);
        shortPeak.push_back (f.dft.GetSpectra()->shortSpectrum[93]);
    }
    // The long frame needs 4096 / 256 = 16 blocks, the short one 1019 / 256, just under 4. Index b
    // is the reading after b + 1 blocks.
    EXPECT_LT (longPeak[3], longPeak[15] * 0.9f);
    EXPECT_GT (longPeak[10], longPeak[5]);
    EXPECT_NEAR (longPeak[17], longPeak[19], longPeak[19] * 0.02f);
    EXPECT_NEAR (shortPeak[5], shortPeak[19], shortPeak[19] * 0.05f);
    // A new Prepare discards the history and withdraws the spectra until the next block.
    f.dft.Prepare (1, 48000, 256);
    EXPECT_FALSE (f.dft.HasSpectra());
    f.Feed (1000.0, 1.0, 48000.0, 1);
    // At 48 kHz the sine moves to bin 1000 * 4096 / 48000 = 85.3. One block fills only a sixteenth
    // of the long frame, so a high reading would mean old samples survived.
    EXPECT_LT (f.dft.GetSpectra()->longSpectrum[85], longPeak[19] * 0.5f);
}

TEST (DFTModule, FloorRatings)
{
    DFTFixture f;
    f.dft.noiseFloor = -80.0;
    EXPECT_EQ (f.dft.LevelAboveFloor (1e-5), 0.0);
    // The rating is the distance above the floor divided by the floor's depth: 1e-2 is -40 dB, so
    // 40 / 80 = 0.5. It stops at 0 below the floor but passes 1 above full scale: 10 is +20 dB,
    // 100 / 80 = 1.25.
    EXPECT_NEAR (f.dft.LevelAboveFloor (1e-2), 0.5, 1e-12);
    EXPECT_NEAR (f.dft.LevelAboveFloor (1.0), 1.0, 1e-12);
    EXPECT_NEAR (f.dft.LevelAboveFloor (10.0), 1.25, 1e-12);
    EXPECT_EQ (f.dft.LevelAboveFloor (1e-4), 0.0); // exactly at the floor
    EXPECT_NEAR (f.dft.GainFromDecibels (0.0), 1e-4, 1e-12);
    // 1e-9 is -180 dB but counts as -120, and the result may be negative, here -0.5.
    EXPECT_NEAR (f.dft.LevelAboveFloorClamped (1e-9), (-120.0 + 80.0) / 80.0, 1e-12);
    EXPECT_NEAR (f.dft.FractionOfFloor (40.0), 0.5, 1e-12);
    f.dft.noiseFloor = -90.0;
    // Decibels count from the floor: -20 on a floor of -90 is -110 dB, which gives exactly zero.
    EXPECT_EQ (f.dft.GainFromDecibels (-20.0), 0.0);
}

TEST (DFTModule, ProcessAudioAllocatesNothing)
{
    DFTFixture f;
    f.dft.Prepare (1, 48000, 256);
    // Two blocks run before the counter exists, so only steady running is counted.
    f.Feed (440.0, 0.5, 48000.0, 2);
    tonvexa::test::AllocationCounter counter;
    f.Feed (440.0, 0.5, 48000.0, 50);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace dft_module_tests
