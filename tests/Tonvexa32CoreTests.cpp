// The 3.2 core: construction, sizing for a lowest note, and its spectrum helpers on hand-made
// spectra. The block's rules are in Tonvexa32CoreBlockTests.cpp, generated audio in
// Tonvexa32CoreAudioTests.cpp.

#include "recognition/StringAssignment.h"
#include "tests/BlownTone.h"
#include "tests/TestSupport.h"
#include "tests/Tonvexa32CoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace tonvexa32_core_tests
{
// Checks a core's state before and after it is sized, then calls its spectrum helpers one at a
// time. Build has to come first in the spectrum tests, because the bin and frequency limits the
// helpers obey come from sizing; with note 40 at 44100 Hz that is a 4096-point transform and a
// limit of bin 446. These tests then clear the core's arrays, write peaks at chosen bins and call
// a helper directly, so no audio or tracking state takes part and the expected sums can be worked
// out on paper. The static functions at the end need no core.
struct Tonvexa32CoreSetUp : tonvexa::test::Tonvexa32CoreFixture
{
};

// --- Construction and set-up --------------------------------------------------------------------

TEST_F (Tonvexa32CoreSetUp, AFreshCoreHasTheRecordsDefaultsAndReturnsAnEmptyFrameEveryBlock)
{
    // The gate is set before the core is constructed, since the constructor is what picks it up:
    // 0.37 must already be in the core's own gate without any further call.
    api->SetInputGate (0.37f);
    Tonvexa32Core fresh (*api, 123.5f);
    EXPECT_EQ (fresh.fftSize, 4096);
    EXPECT_EQ (fresh.analysisBins, 941);
    EXPECT_EQ (fresh.explainBins, 256);
    // lowestHz already holds the constructor's value, but upperHz is not yet tied to it: sizing
    // makes it sixty times lowestHz, which would be 7410 Hz here.
    EXPECT_DOUBLE_EQ (fresh.lowestHz, double (123.5f));
    EXPECT_DOUBLE_EQ (fresh.upperHz, 5230.69989776);
    EXPECT_EQ (fresh.baseHz, 80.0f);
    EXPECT_EQ (fresh.maxCandidates, 13);
    EXPECT_EQ (fresh.stableSimilarity, 0.95f);
    EXPECT_TRUE (fresh.retriggerOnChange);
    EXPECT_EQ (fresh.upperNoteHz, 1250.0f);
    EXPECT_EQ (fresh.retriggerThreshold, 0.9985f);
    EXPECT_EQ (fresh.strengthScale, 0.3f);
    EXPECT_EQ (fresh.gate.load(), 0.37f);
    for (const auto& t : fresh.stft)
        EXPECT_EQ (t, nullptr);

    // Without transforms (and first without a rate) every block gives an empty frame.
    MonoBuffer block;
    block.sampleCount = 128;
    for (int i = 0; i < 128; ++i)
        block.samples[i] = float (0.5 * std::sin (2.0 * kPi * 220.0 * i / 44100.0));
    // Rate 0 goes first because it is the state a core has before anyone sets a rate; it must give
    // empty frames too, not fail on a division. The second pass shows that a rate alone is not
    // enough to hear the tone.
    for (int rate : { 0, 44100 })
    {
        fresh.SetSampleRate (rate);
        for (int b = 0; b < 50; ++b)
        {
            const DedoridFrame* frame = fresh.Process (block);
            // Process hands out the core's own frame, not a copy, so a caller's pointer stays the
            // same from block to block while its contents change.
            ASSERT_EQ (frame, &fresh.frame);
            EXPECT_EQ (frame->voiceCount, 0);
        }
        EXPECT_EQ (fresh.level.load(), 0.0f);
    }
    // Even an empty frame carries the block's duration, 128 samples at 44100 Hz or about 2.9 ms,
    // taken from the rate set last.
    EXPECT_NEAR (fresh.frame.blockMs, 128.0 * 1000.0 / 44100.0, 1e-4);
}

// Sizing for a lowest note: the values below were worked out by hand from the note's lower edge
// (a quarter tone below it), the four frame lengths and the shift steps.
struct SetupCase
{
    int note, rate;
    // The shift the core ends at, not the one asked for: Build always asks for 0.
    float shift;
    int frames[4];
    int fftSize;
    double lowestHz, upperNoteHz, upperHz;
    int analysisBins;
};

TEST_F (Tonvexa32CoreSetUp, SetLowestNoteSizesTheFourTransforms)
{
    // Note 40 traced: its lower edge is 80.0609 Hz, a period of 550.8 samples. The frames are 1.5,
    // 2, 3 and 6 periods, rounded: 826, 1102, 1652, 3305. upperNoteHz is 16 and upperHz 60 times
    // the edge, and 4803.656 Hz falls at bin 446.17, hence 446. Notes 60 and 100 reach the caps:
    // 1023 bins, and 20000 Hz for upperHz, while upperNoteHz has no such cap.
    const SetupCase cases[] = {
        { 40, 44100, 0.0f, { 826, 1102, 1652, 3305 }, 4096, 80.0609, 1280.975, 4803.656, 446 },
        { 28, 44100, 0.0f, { 1652, 2203, 3305, 6610 }, 8192, 40.0305, 640.487, 2401.828, 446 },
        { 24, 44100, -0.1f, { 1983, 2644, 3966, 7931 }, 8192, 31.7722, 508.355, 1906.332, 354 },
        { 23, 44100, -0.2f, { 2005, 2674, 4011, 8021 }, 8192, 29.9890, 479.823, 1799.338, 334 },
        { 60, 44100, 0.0f, { 260, 347, 521, 1041 }, 4096, 254.1776, 4066.842, 15250.656, 1023 },
        { 40, 48000, 0.0f, { 899, 1199, 1799, 3597 }, 4096, 80.0609, 1280.975, 4803.656, 409 },
        { 28, 48000, 0.0f, { 1799, 2398, 3597, 7195 }, 8192, 40.0305, 640.487, 2401.828, 409 },
        { 24, 48000, -0.3f, { 1971, 2627, 3941, 7882 }, 8192, 31.7722, 508.355, 1906.332, 325 },
        { 100, 44100, 0.0f, { 26, 34, 52, 103 }, 4096, 2561.9496, 40991.195, 20000.0, 1023 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " at " << c.rate << " Hz");
        Build (c.note, c.rate);
        EXPECT_NEAR (core->baseShift, c.shift, 1e-6);
        EXPECT_NEAR (core->lowestHz, c.lowestHz, 1e-4);
        // A negative shift raises baseHz so that the longest frame fits the transform. For note
        // 24, six periods of 31.7722 Hz would take 8328 samples, more than 8192; shift −0.1 gives
        // 1.05 · 31.7722 = 33.36 Hz and 7931 samples.
        EXPECT_NEAR (core->baseHz, (1.0 - 0.5 * c.shift) * c.lowestHz, 1e-3);
        for (int r = 0; r < 4; ++r)
        {
            ASSERT_NE (core->stft[r], nullptr);
            EXPECT_EQ (core->stft[r]->GetFrameLength(), std::uint32_t (c.frames[r])) << "resolution " << r;
            EXPECT_EQ (core->stft[r]->GetFftSize(), std::uint32_t (c.fftSize));
            EXPECT_EQ (core->stft[r]->GetWindowKind(), 8u);
        }
        EXPECT_EQ (core->fftSize, c.fftSize);
        EXPECT_NEAR (core->upperNoteHz, c.upperNoteHz, 2e-3);
        EXPECT_NEAR (core->upperHz, c.upperHz, 1e-3);
        EXPECT_EQ (core->analysisBins, c.analysisBins);
        // Sizing makes both limits equal, whereas a fresh core starts with 941 and 256.
        EXPECT_EQ (core->explainBins, c.analysisBins);
    }
}

// The saved pointers are only compared, never followed, since a rebuild may have freed what they
// point to. The value in track 7 is a marker that would vanish if a rebuild reset the tracks.
TEST_F (Tonvexa32CoreSetUp, ARepeatedSetLowestNoteKeepsTheTransformsUnlessTheShiftWasLowered)
{
    Build (40);
    const STFT* first = core->stft[1].get();
    core->tracks[7].value = 3.0f;
    core->SetLowestNote (40, 0.0f);
    EXPECT_EQ (core->stft[1].get(), first);

    core->SetLowestNote (45, 0.0f); // another note: new transforms, the tracks stay
    EXPECT_NE (core->stft[1].get(), first);
    EXPECT_EQ (core->tracks[7].value, 3.0f);
    // Six periods of note 45's lower edge: 6 · 44100 / 106.87 Hz = 2476.
    EXPECT_EQ (core->stft[3]->GetFrameLength(), 2476u);

    // Note 24 had to lower the shift to −0.1: asking again with shift 0 rebuilds, same result.
    core->SetLowestNote (24, 0.0f);
    const STFT* low = core->stft[1].get();
    core->SetLowestNote (24, 0.0f);
    EXPECT_NE (core->stft[1].get(), low);
    EXPECT_NEAR (core->baseShift, -0.1f, 1e-6);
    EXPECT_EQ (core->stft[3]->GetFrameLength(), 7931u);
    // With the shift it ended at, the call returns at once.
    const STFT* kept = core->stft[1].get();
    // The early return compares the shift as well as the note, so only the stored −0.1 matches;
    // asking for 0 above did not.
    core->SetLowestNote (24, core->baseShift);
    EXPECT_EQ (core->stft[1].get(), kept);
}

TEST_F (Tonvexa32CoreSetUp, TheSetUpSplitsIntoBuildingOffTheTrackingThreadAndAdoptingByASwap)
{
    Build (40);
    EXPECT_EQ (core->BuildNoteSetup (40, 0.0f), nullptr); // nothing would change

    auto setup = core->BuildNoteSetup (28, 0.0f);
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (core->fftSize, 4096); // building leaves the core alone
    EXPECT_EQ (core->stft[3]->GetFrameLength(), 3305u);
    const STFT* built = setup->stft[3].get();
    const STFT* old = core->stft[3].get();

    // The pointer is passed without being moved, because the swap writes the old transforms back
    // through it. They live until setup goes out of scope, so nothing is freed inside the call
    // that the tracking thread would make.
    core->AdoptNoteSetup (setup);
    EXPECT_EQ (core->stft[3].get(), built);
    EXPECT_EQ (setup->stft[3].get(), old); // the replaced transforms, to be freed by the caller
    EXPECT_EQ (core->fftSize, 8192);
    // This limit is 446 for note 40 as well, since half the frequency meets twice the transform
    // size. The checks of fftSize and lowestHz are the ones that show the change.
    EXPECT_EQ (core->analysisBins, 446);
    EXPECT_NEAR (core->lowestHz, 40.0305, 1e-4);

    std::unique_ptr<Tonvexa32Core::NoteSetup> none;
    core->AdoptNoteSetup (none); // a null setup changes nothing
    EXPECT_EQ (core->stft[3].get(), built);

    Tonvexa32Core unrated (*api, 80.0f); // no rate: nothing to size
    EXPECT_EQ (unrated.BuildNoteSetup (40, 0.0f), nullptr);
}

#ifndef NDEBUG
// EXPECT_DEATH runs its block in a child process, which must end with "processing" in its error
// output; the parent's core is left alone. The thousand rounds give the two threads many chances
// to overlap.
TEST_F (Tonvexa32CoreSetUp, AdoptingASetupWhileProcessRunsIsCaughtInDebugBuilds)
{
    Build (40);
    EXPECT_DEATH (
        {
            std::atomic<bool> stop { false };
            std::thread tracking ([&] {
                MonoBuffer block;
                block.sampleCount = 128;
                while (!stop.load())
                    core->Process (block);
            });
            for (int i = 0; i < 1000; ++i)
            {
                // The notes alternate so that there is something to adopt: round 0 asks for the
                // current note 40 and gets null, but from round 1 on each request differs from the
                // setup adopted just before.
                auto setup = core->BuildNoteSetup (40 + (i % 2), 0.0f);
                core->AdoptNoteSetup (setup);
            }
            stop = true;
            tracking.join();
        },
        "processing");
}
#endif

// --- Spectrum helpers on hand-made spectra --------------------------------------------------------

TEST_F (Tonvexa32CoreSetUp, SpectrumAtBinInterpolatesAndReadsZeroFromBin1023)
{
    Build (40);
    ClearSpectra();
    // Between bins the value is linear: at 10.25 it is 2 + 0.25 · (4 − 2) = 2.5. Bin 1023 counts
    // only as the right-hand neighbour, so 1022.5 gives (1 + 3) / 2 = 2 while 1023.0 reads 0
    // despite the 3 stored there. Negative positions read 0 too.
    core->spectrum[1][10] = 2.0f;
    core->spectrum[1][11] = 4.0f;
    core->spectrum[1][1022] = 1.0f;
    core->spectrum[1][1023] = 3.0f;
    const struct
    {
        float x, expected;
    } cases[] = { { 10.0f, 2.0f }, { 10.25f, 2.5f }, { 10.75f, 3.5f }, { 1022.5f, 2.0f },
                  { 1023.0f, 0.0f }, { 1023.9f, 0.0f }, { 5000.0f, 0.0f }, { -1.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (core->SpectrumAtBin (1, c.x), c.expected) << "at " << c.x;
}

TEST_F (Tonvexa32CoreSetUp, HarmonicSalienceSumsHarmonicsBelowTheAnalysisLimitAgainstTheirValleys)
{
    Build (40); // analysisBins 446
    ClearSpectra();
    for (int k = 1; k <= 11; ++k)
    {
        core->spectrum[0][20 * k] = 4.0f;
        core->spectrum[0][20 * k - 10] = 1.0f;
    }
    // With contrast 0 the valleys are ignored: p is 11 · 4 = 44 and q, on square roots, 11 · 2 =
    // 22. Contrast 1 takes the valley of 1 off each peak, leaving 11 · (4 − 1) = 33 and 11 · (2 −
    // 1) = 11.
    const auto plain = core->HarmonicSalience (0, 20.0f, 0.0f);
    EXPECT_FLOAT_EQ (plain.p, 44.0f);
    EXPECT_FLOAT_EQ (plain.q, 22.0f);
    const auto contrast = core->HarmonicSalience (0, 20.0f, 1.0f);
    EXPECT_FLOAT_EQ (contrast.p, 33.0f);
    EXPECT_FLOAT_EQ (contrast.q, 11.0f);
    // Harmonics from 446 on add nothing: f0 = 200 keeps 200 and 400 only.
    core->spectrum[0][200] = 4.0f;
    core->spectrum[0][400] = 4.0f;
    core->spectrum[0][600] = 100.0f;
    EXPECT_FLOAT_EQ (core->HarmonicSalience (0, 200.0f, 0.0f).p, 8.0f);
    // The limit is exclusive: a fundamental exactly on bin 446 already has no harmonic to add, so
    // both sums are 0.
    core->spectrum[0][446] = 9.0f;
    const auto above = core->HarmonicSalience (0, 446.0f, 0.0f);
    EXPECT_EQ (above.p, 0.0f);
    EXPECT_EQ (above.q, 0.0f);
}

TEST_F (Tonvexa32CoreSetUp, HarmonicityIsTheShareOfTheHarmonicPeaksWithTheirFallingSkirts)
{
    Build (40); // explainBins 446
    // Working space supplied by the caller, one entry per bin; its contents need no preparation.
    float scratch[Tonvexa32Core::kBins];
    ClearSpectra();
    for (int k = 1; k <= 11; ++k)
        core->spectrum[2][20 * k] = 4.0f;
    EXPECT_FLOAT_EQ (core->Harmonicity (2, 20.0f, scratch), 1.0f);

    // Skirts falling away from a harmonic count with it, up to where they stop falling by 1 %.
    const float skirt[] = { 0.25f, 1.0f, 2.25f, 4.0f, 2.25f, 1.0f, 0.25f };
    for (int i = 0; i < 7; ++i)
        core->spectrum[2][97 + i] = skirt[i];
    EXPECT_FLOAT_EQ (core->Harmonicity (2, 20.0f, scratch), 1.0f);
    core->spectrum[2][104] = 0.25f; // level with its neighbour: the skirt ends before it
    // √: ten other harmonics at 2, this one's skirt 0.5 1 1.5 2 1.5 1 0.5, and 0.5 left out.
    EXPECT_NEAR (core->Harmonicity (2, 20.0f, scratch), 28.0 / 28.5, 1e-6);

    // An unrelated peak is unexplained.
    ClearSpectra();
    for (int k = 1; k <= 11; ++k)
        core->spectrum[2][20 * k] = 4.0f;
    // Bin 305 is 5 bins from the harmonic at 300, too far to belong to it. It adds √4 = 2 to the
    // total only, so 22 of 24 is explained. Equal peaks give the same share with or without the
    // root; the skirt case above is the one that tells them apart.
    core->spectrum[2][305] = 4.0f;
    EXPECT_NEAR (core->Harmonicity (2, 20.0f, scratch), 22.0 / 24.0, 1e-6);
    // Bins from explainBins on are outside the measure.
    core->spectrum[2][500] = 100.0f;
    // Counted, bin 500 would add √100 = 10 to the total and lower the share to 22 / 34.
    EXPECT_NEAR (core->Harmonicity (2, 20.0f, scratch), 22.0 / 24.0, 1e-6);
}

TEST_F (Tonvexa32CoreSetUp, ProfileSimilarityComparesTheHarmonicShapesOfResolutionsOneAndTwo)
{
    Build (40); // upperHz 4803.66
    ClearSpectra();
    // A pitch exactly on bin 20 puts harmonic h on bin 20h, so no peak is read between two bins.
    const float hz = core->HzOfBin (20.0);
    // The lobes are about 5.3 bins to each side in resolution 1 and 3.5 in resolution 2, yet the
    // harmonics have the same heights, 1 / h. The similarity must come out near 1 in spite of the
    // different widths.
    AddTone (hz, 1.0f, { 1, 2 });
    EXPECT_NEAR (core->ProfileSimilarity (hz), 1.0, 1e-3);
    EXPECT_EQ (core->ProfileSimilarity (4900.0f), 0.0f); // no harmonic below upperHz

    ClearSpectra();
    AddTone (hz, 1.0f, { 1 });
    EXPECT_EQ (core->ProfileSimilarity (hz), 0.0f); // resolution 2 silent

    // Odd harmonics in one, even in the other: nothing in common.
    ClearSpectra();
    // Each harmonic is zero in one of the two resolutions, although neither of them is silent as
    // in the case before.
    for (int k = 1; k <= 20; ++k)
        core->spectrum[k % 2 == 0 ? 1 : 2][20 * k] = 1.0f;
    EXPECT_NEAR (core->ProfileSimilarity (hz), 0.0, 1e-6);
}

TEST_F (Tonvexa32CoreSetUp, NoteStrengthMeasuresInTheResolutionThatSuitsTheFrequency)
{
    Build (40); // baseHz 80.06: resolution 2 below 160.1 Hz, 1 below 320.2 Hz, else 0
    const struct
    {
        float hz;
        int resolution;
    } cases[] = { { 120.0f, 2 }, { 159.0f, 2 }, { 200.0f, 1 }, { 300.0f, 1 }, { 400.0f, 0 }, { 900.0f, 0 } };
    for (const auto& c : cases)
        for (int r = 0; r < 3; ++r)
        {
            // The tone stands in one resolution at a time, so a strength above 0 shows which one
            // was read. Lower notes need the longer frames: 1652 samples hold about 4.5 periods of
            // 120 Hz, and 826 samples about 7.5 periods of 400 Hz.
            ClearSpectra();
            AddTone (c.hz, 1.0f, { r });
            const float strength = core->NoteStrength (c.hz);
            EXPECT_EQ (strength > 0.0f, r == c.resolution) << c.hz << " Hz in resolution " << r << ": " << strength;
        }
    // The scale is the core's: doubled, the strength doubles.
    ClearSpectra();
    AddTone (200.0f, 1.0f, { 1 });
    const float base = core->NoteStrength (200.0f);
    core->strengthScale *= 2.0f;
    EXPECT_FLOAT_EQ (core->NoteStrength (200.0f), 2.0f * base);
}

TEST_F (Tonvexa32CoreSetUp, HarmonicChainFollowsEqualSpacingAndIsEmptyOnSilence)
{
    Build (40);
    float silent[Tonvexa32Core::kBins] = {};
    int chain[Tonvexa32Core::kBins];
    EXPECT_EQ (core->HarmonicChain (silent, 446, 20.0f, 0.97f, chain), 0);

    float comb[Tonvexa32Core::kBins] = {};
    for (int b = 20; b <= 440; b += 20)
        comb[b] = 1.0f;
    const int count = core->HarmonicChain (comb, 446, 20.0f, 0.97f, chain);
    // An assertion that stops the test, because the loop relies on the count and entries past it
    // were never written. The chain runs from the top down: 440 first, 20 last.
    ASSERT_EQ (count, 22);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (chain[i], 440 - 20 * i);
}

TEST_F (Tonvexa32CoreSetUp, UpdateProfileNeedsAChainOverMoreThanHalfTheHarmonics)
{
    Build (40); // 0.5 · 446 bins / 20 bins = 11.15 harmonics needed
    // UpdateProfile reads the spectrum of the resolution chosen for the block. No block is
    // analysed here, so the test chooses the one it writes to.
    core->resolution = 1;
    const float hz = core->HzOfBin (20.0);
    for (int harmonics : { 11, 12 })
    {
        SCOPED_TRACE (harmonics);
        ClearSpectra();
        for (int k = 1; k <= harmonics; ++k)
            core->spectrum[1][20 * k] = 4.0f;
        Tonvexa32Core::Track track;
        std::fill (std::begin (track.profile), std::end (track.profile), 0.5f);
        // Eleven harmonics fall short of 11.15, so the profile keeps its 0.5 throughout; twelve
        // pass, and each becomes √4 = 2. The pitch is stored in both cases, and the entry after
        // the chain's last harmonic is left as it was.
        core->UpdateProfile (track, hz);
        EXPECT_EQ (track.pitchHz, hz);
        for (int h = 1; h <= harmonics; ++h)
            EXPECT_EQ (track.profile[h], harmonics == 12 ? 2.0f : 0.5f) << "harmonic " << h;
        EXPECT_EQ (track.profile[harmonics + 1], 0.5f);
    }
}

TEST (Tonvexa32CoreStatic, ProfileRatioAndPeakVertex)
{
    const float a[] = { 1.0f, 2.0f, 3.0f }, b[] = { 2.0f, 4.0f, 6.0f }, zero[] = { 0.0f, 0.0f, 0.0f };
    EXPECT_FLOAT_EQ (Tonvexa32Core::ProfileRatio (a, b, 3), 0.5f);
    EXPECT_EQ (Tonvexa32Core::ProfileRatio (a, b, 0), 0.0f);
    // An empty profile on either side, or a length of 0, gives exactly 0 and not a NaN or
    // infinity.
    EXPECT_EQ (Tonvexa32Core::ProfileRatio (zero, b, 3), 0.0f);
    EXPECT_EQ (Tonvexa32Core::ProfileRatio (a, zero, 3), 0.0f);

    float position = 0.0f, value = 0.0f;
    const float symmetric[] = { 1.0f, 3.0f, 1.0f };
    ASSERT_TRUE (Tonvexa32Core::PeakVertex (symmetric, 1, position, value));
    EXPECT_FLOAT_EQ (position, 1.0f);
    EXPECT_FLOAT_EQ (value, 3.0f);
    // The vertex of the parabola through the three points: the offset is 0.5 · (1 − 2) / (1 − 6 +
    // 2) = 1/6, so the position is 7/6, and the height is 3 + 0.25 · 1/6 = 73/24.
    const float leaning[] = { 1.0f, 3.0f, 2.0f };
    ASSERT_TRUE (Tonvexa32Core::PeakVertex (leaning, 1, position, value));
    EXPECT_FLOAT_EQ (position, 7.0f / 6.0f);
    EXPECT_FLOAT_EQ (value, 73.0f / 24.0f);
    // The middle point has to be higher than its neighbours; a tie with the right one is refused.
    const float plateau[] = { 1.0f, 3.0f, 3.0f };
    EXPECT_FALSE (Tonvexa32Core::PeakVertex (plateau, 1, position, value));
}
} // namespace tonvexa32_core_tests
