// The unthreaded resonator tracker on generated audio: preparation, refused blocks, and a
// harmonic tone turned into one voice of its note.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/amp/UnthreadedResonatorTracker.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace braskel4_unthreaded_tests
{
constexpr double kPi = 3.14159265358979323846;

struct UnthreadedTracker : ::testing::Test, tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, 12 };
    std::unique_ptr<UnthreadedResonatorTracker> tracker = std::make_unique<UnthreadedResonatorTracker> (slotApi);
    DedoridAudioBlock block { 128 };
    long position = 0;

    // The next 128 samples of a tone with eight harmonics (amplitude 0.3 / k).
    void NextToneBlock (double f0, double rate)
    {
        MonoBuffer* mono = block.MakeMono();
        ASSERT_NE (mono, nullptr);
        for (int i = 0; i < 128; ++i, ++position)
        {
            double x = 0.0;
            for (int k = 1; k <= 8; ++k)
                x += 0.3 / k * std::sin (2.0 * kPi * f0 * k * (double) position / rate);
            mono->samples[i] = (float) x;
        }
    }
};

TEST_F (UnthreadedTracker, RefusesBlocksUntilPreparedAndBlocksOfOtherSizes)
{
    NextToneBlock (220.0, 48000.0);
    EXPECT_EQ (tracker->AnalyseBlock (&block), nullptr);
    EXPECT_EQ (tracker->outputFrame.blockMs, 3.0f);
    tracker->PrepareTracking (48000);
    ASSERT_NE (tracker->bank, nullptr);
    EXPECT_TRUE (tracker->bank->IsConfigured());
    EXPECT_EQ (tracker->AnalyseBlock (&block), &tracker->outputFrame);
    block.sampleCount = 64;
    EXPECT_EQ (tracker->AnalyseBlock (&block), nullptr);
    tracker->PrepareTracking (0);
    block.sampleCount = 128;
    EXPECT_EQ (tracker->AnalyseBlock (&block), nullptr);
}

class UnthreadedTrackerRates : public UnthreadedTracker, public ::testing::WithParamInterface<int>
{
};

TEST_P (UnthreadedTrackerRates, HarmonicToneBecomesOneVoiceOfItsNote)
{
    const int rate = GetParam();
    tracker->PrepareTracking (rate);
    int blocksWithNote = 0;
    block.MakeMono(); // the block's own buffer is made before counting
    tonvexa::test::AllocationCounter counter;
    const int blocks = rate / 128 / 2; // half a second
    for (int b = 0; b < blocks; ++b)
    {
        NextToneBlock (220.0, (double) rate);
        DedoridFrame* frame = tracker->AnalyseBlock (&block);
        ASSERT_NE (frame, nullptr);
        ASSERT_LE (frame->voiceCount, 6);
        for (int v = 0; v < frame->voiceCount; ++v)
            if (frame->voices[v].note == 57)
                ++blocksWithNote;
    }
    EXPECT_EQ (counter.count(), 0u);
    // After the bank has settled the tone is held as note 57 (A3).
    EXPECT_GT (blocksWithNote, blocks / 2);

    // Blocks of another format are not fed: the bank's last state is analysed again.
    block.MakeStereo();
    EXPECT_NE (tracker->AnalyseBlock (&block), nullptr);
}

INSTANTIATE_TEST_SUITE_P (Rates, UnthreadedTrackerRates, ::testing::Values (44100, 48000));
} // namespace braskel4_unthreaded_tests
