/*
 * Feeds 256-sample blocks to GuitarMonoRecognitionProcessor and checks which sample rates get a
 * spectrum processor, how often a spectrum comes out and how large it is. FeedBlocks makes a sine
 * and records which calls returned true; the rate table runs the same checks over accepted and
 * rejected rates. Other tests cover scaling, a rate change on a live processor and silence. A
 * SpectrumFrame is filled by ComputeSpectrum or by hand and needs Derive before its compressed
 * bins are read.
 */
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/STFT.h"
#include "recognition/SpectrumFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace spectrum_front_end_tests
{
constexpr double kPi = 3.14159265358979323846;

// 44300 and 47800, both 200 away from their base rate, are accepted, while 44301 and 48201 are
// not. A rejected rate reports a base rate of 0, and its factor and frame length are not looked
// at.
struct RateCase
{
    int rate;
    bool accepted;
    int baseRate;
    int factor;
    // 1152 samples per factor at the 44100 base, stretched by 48000 / 44100 for the other base and
    // cut to a whole number at the end: 2304 gives 2507.7, so 2507 and not twice 1253.
    int frameLength;
};

// Lets GoogleTest print the rate in a failure message instead of the bytes of the struct.
std::ostream& operator<< (std::ostream& os, const RateCase& c) { return os << c.rate; }

class RateSetUp : public ::testing::TestWithParam<RateCase>
{
};

// Feeds 256-sample blocks of a sine and returns which calls produced a spectrum.
std::vector<bool> FeedBlocks (GuitarMonoRecognitionProcessor& p, int calls, double hz, float amplitude,
                              std::vector<float>* lastSpectrum = nullptr)
{
    std::vector<bool> produced;
    std::vector<float> block (256), amplitudeOut (1024), secondOut (1024);
    double binWidth = -1.0, secondBinWidth = -1.0;
    // Runs on across the blocks, so the sine has no jump where two blocks meet; it restarts at 0
    // with each call of FeedBlocks.
    long t = 0;
    for (int c = 0; c < calls; ++c)
    {
        for (auto& v : block)
            v = amplitude * float (std::sin (2.0 * kPi * hz * double (t++) / double (p.GetSampleRate())));
        const bool got = p.ComputeSpectrum (block.data(), 256, amplitudeOut.data(), secondOut.data(), binWidth,
                                            secondBinWidth);
        produced.push_back (got);
        if (got)
        {
            EXPECT_EQ (amplitudeOut, secondOut);
            EXPECT_EQ (binWidth, secondBinWidth);
            if (lastSpectrum != nullptr)
                *lastSpectrum = amplitudeOut;
        }
    }
    return produced;
}

TEST_P (RateSetUp, ChoosesFamilyAndLengths)
{
    const auto& c = GetParam();
    GuitarMonoRecognitionProcessor p (0, c.rate);
    EXPECT_EQ (p.GetSampleRate(), c.rate);
    const auto& sp = p.GetSpectrumProcessor();
    if (! c.accepted)
    {
        EXPECT_EQ (sp, nullptr);
        EXPECT_EQ (p.GetBaseRate(), 0);
        for (bool got : FeedBlocks (p, 8, 440.0, 0.5f))
            EXPECT_FALSE (got);
        return;
    }
    ASSERT_NE (sp, nullptr);
    EXPECT_EQ (p.GetBaseRate(), c.baseRate);
    EXPECT_EQ (sp->hop, 256 * c.factor);
    EXPECT_EQ (sp->fftSize, 8192 * c.factor);
    EXPECT_EQ (int (sp->stft->GetFrameLength()), c.frameLength);
    EXPECT_EQ (int (sp->stft->GetFftSize()), 8192 * c.factor);
    EXPECT_EQ (sp->stft->GetWindowKind(), 8u);

    // A spectrum every call at f = 1, every second at f = 2, every fourth at f = 4.
    const auto produced = FeedBlocks (p, 16, 440.0, 0.5f);
    // With factor 4, calls 3, 7, 11 and 15 are true: four blocks of 256 samples make one hop of
    // 1024.
    for (int call = 0; call < 16; ++call)
        EXPECT_EQ (produced[std::size_t (call)], (call + 1) % c.factor == 0) << "call " << call;
    EXPECT_NEAR (p.GetHopDuration(), 256.0 * c.factor / (c.rate / 1000.0), 1.0e-4);

    std::vector<float> block (256, 0.0f), a (1024), b (1024);
    double binWidth = 0.0, second = 0.0;
    // This is the 17th block, which completes no hop at factor 2 or 4, yet the bin width must
    // still be written. It comes from the actual rate, not the base rate: 44300 / 8192 is about
    // 5.41.
    p.ComputeSpectrum (block.data(), 256, a.data(), b.data(), binWidth, second);
    EXPECT_EQ (binWidth, double (c.rate) / double (8192 * c.factor));
}

// The generator names a test after its rate alone, and test names must be unique, so a rate may
// appear only once in the list.
INSTANTIATE_TEST_SUITE_P (SpectrumFrontEnd, RateSetUp,
                          ::testing::Values (RateCase { 44100, true, 44100, 1, 1152 },
                                             RateCase { 44300, true, 44100, 1, 1152 },
                                             RateCase { 43900, true, 44100, 1, 1152 },
                                             RateCase { 44301, false, 0, 0, 0 },
                                             RateCase { 88200, true, 44100, 2, 2304 },
                                             RateCase { 176400, true, 44100, 4, 4608 },
                                             RateCase { 48000, true, 48000, 1, 1253 },
                                             RateCase { 47800, true, 48000, 1, 1253 },
                                             RateCase { 48201, false, 0, 0, 0 },
                                             RateCase { 96000, true, 48000, 2, 2507 },
                                             RateCase { 192000, true, 48000, 4, 5015 },
                                             RateCase { 32000, false, 0, 0, 0 },
                                             RateCase { 0, false, 0, 0, 0 }),
                          [] (const auto& info) { return std::to_string (info.param.rate); });

TEST (SpectrumFrontEnd, PolyphonicFrameLengthsForBothFamilies)
{
    EXPECT_EQ (GuitarSpectrumProcessor::FrameLengthFor (44100, 2, 2048), 4096);
    EXPECT_EQ (GuitarSpectrumProcessor::FrameLengthFor (48000, 1, 2048), 2229);
    EXPECT_EQ (GuitarSpectrumProcessor::FrameLengthFor (48000, 2, 2048), 4458);
    EXPECT_EQ (GuitarSpectrumProcessor::FrameLengthFor (48000, 4, 2048), 8916);
}

TEST (SpectrumFrontEnd, SamplesEnterTwiceTheInputGainThroughTheWelchWindow)
{
    // A sine centred on bin 100 once the frame is full: the peak is 2 × gain × A/2 × Σw and
    // the level is the frame's RMS.
    GuitarMonoRecognitionProcessor p (0, 44100);
    // About 538.3 Hz, exactly bin 100 of an 8192-point transform, so the peak falls on a bin and
    // not between two. The eight blocks fed below hold 2048 samples, more than the 1152 of a
    // frame.
    const double hz = 100.0 * 44100.0 / 8192.0;
    std::vector<float> spectrum;
    FeedBlocks (p, 8, hz, 0.5f, &spectrum);
    const auto window = STFT::MakeWindow (8, 1152);
    double windowSum = 0.0;
    for (int i = 0; i < 1152; ++i)
        windowSum += window->data[i];
    const double gain = 2.0 * p.GetInputGain();
    EXPECT_NEAR (spectrum[100], gain * 0.5 * windowSum, 0.01 * gain * 0.5 * windowSum);
    EXPECT_NEAR (p.GetStftLevel(), gain * 0.5 / std::sqrt (2.0), 0.01);
    EXPECT_EQ (p.GetSpectrumProcessor()->rootSpectrum[100], std::sqrt (spectrum[100]));
}

TEST (SpectrumFrontEnd, UnsupportedRateAfterSupportedOneStopsTheSpectra)
{
    GuitarMonoRecognitionProcessor p (0, 44100);
    const std::shared_ptr<GuitarSpectrumProcessor> held = p.GetSpectrumProcessor();
    ASSERT_NE (held, nullptr);
    p.SetSampleRate (32000);
    EXPECT_EQ (p.GetSampleRate(), 32000);
    EXPECT_EQ (p.GetSpectrumProcessor(), nullptr);
    EXPECT_EQ (held.use_count(), 1); // released by the recognizer, still alive for its holder
    for (bool got : FeedBlocks (p, 8, 440.0, 0.5f))
        EXPECT_FALSE (got);

    p.SetSampleRate (48000);
    ASSERT_NE (p.GetSpectrumProcessor(), nullptr);
    EXPECT_EQ (p.GetBaseRate(), 48000);
    // One block is enough although 256 samples do not fill a 1253-sample frame: a spectrum comes
    // with each hop, without waiting for a full frame.
    EXPECT_TRUE (FeedBlocks (p, 1, 440.0, 0.5f)[0]);
}

TEST (SpectrumFrontEnd, SilenceGivesZeroAmplitudeAndCompression)
{
    GuitarMonoRecognitionProcessor p (0, 48000);
    SpectrumFrame frame;
    std::vector<float> block (256, 0.0f), second (1024);
    double secondWidth = 0.0;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE (p.ComputeSpectrum (block.data(), 256, frame.amplitude, second.data(), frame.binWidth, secondWidth));
    frame.Derive();
    EXPECT_EQ (frame.binWidth, 5.859375);
    for (int k = 0; k < 1024; ++k)
    {
        ASSERT_EQ (frame.amplitude[k], 0.0f) << k;
        ASSERT_EQ (frame.compressed[k], 0.0f) << k;
    }
}

TEST (SpectrumFrontEnd, CompressionCurve)
{
    SpectrumFrame frame;
    const double e = std::exp (1.0);
    frame.amplitude[0] = 50.0f;
    // Chosen so that the curve can be worked by hand: a third of it plus the offset is e, the log
    // of that is 1, and (1 + 1) / 1.5 = 4 / 3. Bin 3 takes the same path with 300 / 3 = 100.
    frame.amplitude[1] = float (3.0 * (e - 0.3678794411713131));
    frame.amplitude[2] = 0.0f;
    frame.amplitude[3] = 300.0f;
    frame.Derive();
    // Derive clears bin 0 in the amplitude array itself, so the 50 put there is gone afterwards.
    EXPECT_EQ (frame.amplitude[0], 0.0f);
    EXPECT_EQ (frame.compressed[0], 0.0f);
    EXPECT_NEAR (frame.compressed[1], 4.0 / 3.0, 1.0e-6);
    EXPECT_EQ (frame.compressed[2], 0.0f);
    EXPECT_NEAR (frame.compressed[3], (std::log (100.0 + 0.3678794411713131) + 1.0) / 1.5, 1.0e-6);
}
} // namespace spectrum_front_end_tests
