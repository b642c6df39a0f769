/*
 * Feeds single 128-sample blocks with hand-set voices and constant audio through a
 * LatencyMeasureModule, then reads back its two histories, its snapshot and its frozen state. A
 * fixture owns the module with the block and frame it processes, so a test changes those two and
 * calls ProcessAudio again. The drag conversion is static and is checked without a fixture.
 */
#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/effects/LatencyMeasureModule.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace latency_measure_tests
{
using tonvexa::test::AddTestVoice;

struct LatencyFixture : tonvexa::test::HostApiFixture
{
    // Declared before the module, which is constructed from it.
    SecretModuleAPI slotApi { *api, 14 };
    LatencyMeasureModule module { slotApi };
    DedoridAudioBlock block { 128 };
    DedoridFrame frame;

    LatencyFixture()
    {
        frame.Clear();
        // Fill writes through block.mono, so the mono buffer has to be made here first.
        auto* mono = block.MakeMono();
        mono->sampleCount = 128;
    }

    void Fill (float value)
    {
        std::fill (block.mono->samples, block.mono->samples + 128, value);
    }
};

TEST (LatencyMeasureModule, HistoryValuesAndPassThrough)
{
    struct Case { const char* label; float pressure; bool voice; float audio; float midi; float audioValue; };
    const Case cases[] = {
        { "no voice, silence", 0.0f, false, 0.0f, 0.0f, 0.0f },
        { "pressure 1 or less", 1.0f, true, 0.1f, 0.00005f, 0.4f },
        { "pressure 100", 100.0f, true, 1.0f, 0.5f, 1.0f },
        { "pressure 150", 150.0f, true, -1.0f, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new fixture for each row keeps one case's history out of the next.
        LatencyFixture f;
        if (c.voice)
            AddTestVoice (f.frame, 1, 60, 10.0f).SetPressure (c.pressure);
        f.Fill (c.audio);
        const DedoridFrame before = f.frame;
        EXPECT_EQ (f.module.ProcessAudio (&f.block, &f.frame), &f.frame);
        EXPECT_NEAR (f.module.GetMidiHistory()[127], c.midi, 1e-7f);
        EXPECT_NEAR (f.module.GetAudioHistory()[127], c.audioValue, 1e-6f);
        EXPECT_EQ (f.block.mono->samples[5], c.audio); // audio passes bit-exact
        EXPECT_EQ (f.frame.voiceCount, before.voiceCount);
    }
}

TEST (LatencyMeasureModule, FreezesSeventyEightBlocksAfterTheLastOnset)
{
    LatencyFixture f;
    auto step = [&f] (bool onset) {
        // Clearing first means a voice is present only in the onset's own block.
        f.frame.Clear();
        if (onset)
            AddTestVoice (f.frame, 5, 60, 10.0f);
        f.module.ProcessAudio (&f.block, &f.frame);
    };
    step (true);
    for (int i = 0; i < 50; ++i)
        step (false);
    step (true); // the second onset restarts the countdown
    // Counted from the first onset, the 78th block would be i = 27, so a countdown that did not
    // restart fails inside this loop.
    for (int i = 1; i < 78; ++i)
    {
        step (false);
        ASSERT_FALSE (f.module.IsFrozen()) << i;
    }
    step (false);
    EXPECT_TRUE (f.module.IsFrozen());
    // Held: new blocks no longer reach the snapshot.
    const float held = f.module.GetSnapshot()[127];
    f.Fill (0.2f);
    step (false);
    EXPECT_EQ (f.module.GetSnapshot()[127], held);
    step (true);
    EXPECT_FALSE (f.module.IsFrozen());
}

TEST (LatencyMeasureModule, DragFractionToMilliseconds)
{
    struct Case { float fraction; float ms; };
    // At 48000 Hz the whole width is 16384 samples, 341.33 ms: 0.05 gives 17.0667, while 0.25
    // (85.3) is held to 40 and 0.01 (3.4) raised to 5.
    for (const Case c : { Case { 0.25f, 40.0f }, Case { 0.01f, 5.0f }, Case { 0.05f, 17.0667f } })
        EXPECT_NEAR (LatencyMeasureModule::MeasureFraction (c.fraction, 48000), c.ms, 1e-3f) << c.fraction;
    EXPECT_EQ (LatencyMeasureModule::MeasureFraction (0.05f, 0), 25.0f);
}

TEST (LatencyMeasureModule, ProcessAllocatesNothing)
{
    LatencyFixture f;
    AddTestVoice (f.frame, 1, 60, 10.0f);
    // One block runs before the counter exists, so first-use allocations are not counted.
    f.module.ProcessAudio (&f.block, &f.frame);
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
        f.module.ProcessAudio (&f.block, &f.frame);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace latency_measure_tests
