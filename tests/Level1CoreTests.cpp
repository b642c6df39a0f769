// The bass tracker's analysis core: band geometry and widths, the block and its peak chain, and
// the pitch measures on hand-set magnitude spectra.

#include "framework/MusicHelpers.h"
#include "recognition/Level1AnalysisCore.h"
#include "tests/Level1Spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace level1_core_tests
{
using Core = Level1AnalysisCore;
using tonvexa::test::AddHarmonicPeaks;

// Gives each test its own core on the heap, already configured, so no filter state carries over
// from one case to the next. The defaults are MIDI note 28 (E1) and 44100 Hz.
std::unique_ptr<Core> Configured (int lowestNote = 28, double rate = 44100.0)
{
    auto core = std::make_unique<Core>();
    core->Configure (true, lowestNote, rate);
    return core;
}

TEST (Level1Core, BandsRunFromLowBAt42PerOctave)
{
    // Band 0 sits on MIDI note 23. With 42 bands per octave a semitone is 3.5 bands, so note 43,
    // twenty semitones up, falls on band 20 * 3.5 = 70, and note 55 on band 32 * 3.5 = 112.
    EXPECT_FLOAT_EQ (Core::BandCentre (0), 30.867706f);
    EXPECT_NEAR (Core::BandCentre (383), 17164.0f, 1.0f);
    EXPECT_NEAR (Core::BandCentre (42) / Core::BandCentre (0), 2.0f, 1e-5f);
    EXPECT_EQ (Core::RoundedBand (MidiToHz (23)), 0);
    EXPECT_EQ (Core::RoundedBand (MidiToHz (35)), 42);
    EXPECT_EQ (Core::RoundedBand (MidiToHz (43)), 70);
    EXPECT_EQ (Core::RoundedBand (MidiToHz (55)), 112);
    // BandPosition and PositionFrequency must undo each other. 110 Hz is note 45, 22 semitones
    // above band 0, so it passes through position 77.
    EXPECT_NEAR (Core::PositionFrequency (Core::BandPosition (110.0)), 110.0f, 1e-3f);
}

TEST (Level1Core, LowBandsTakeTheWidthOfTheBandFifteenSemitonesAboveTheLowestNote)
{
    // The caps follow from the lowest note: 28 + 15 = 43 lies on band 70, and 40 + 15 = 55 on band
    // 112.
    for (const auto [lowest, cap] : { std::pair { 28, 70 }, std::pair { 40, 112 } })
    {
        const auto core = Configured (lowest);
        for (int k = 0; k < cap; ++k)
        {
            EXPECT_EQ (core->slowTimeConstant[k], core->slowTimeConstant[cap]) << lowest << " band " << k;
            EXPECT_EQ (core->fastTimeConstant[k], core->fastTimeConstant[cap]) << lowest << " band " << k;
        }
        // Bands widen in Hz as they rise, and a time constant is inversely proportional to the
        // width, so the first band past the cap must already decay faster.
        EXPECT_LT (core->slowTimeConstant[cap + 1], core->slowTimeConstant[cap]) << "wider bands above the cap";
        EXPECT_DOUBLE_EQ (core->fastTimeConstant[cap + 1], 0.5 * core->slowTimeConstant[cap + 1]);
        // A slow band decays over rate / (4.5 Δ) samples.
        const double delta = (double) (Core::BandCentre (201) - Core::BandCentre (200));
        // Band 200 lies above both caps and therefore uses its own width. Its neighbour is about
        // 13.9 Hz away, which gives 44100 / (4.5 * 13.9), roughly 703 samples.
        EXPECT_NEAR (core->slowTimeConstant[200], 44100.0 / (4.5 * delta), 0.01 * core->slowTimeConstant[200]);
        // Index 384 is one past the last band, 383. The array has to keep this extra entry, and it
        // has to stay zero after Configure.
        EXPECT_EQ (core->bandFrequency[384], 0.0);
    }
}

TEST (Level1Core, SilenceGivesNothingAndALongBlockLeavesTheSpectra)
{
    auto core = Configured();
    std::vector<float> silence (256, 0.0f);
    // Starting at -1 shows that ProcessBlock really writes both results, even when they are zero.
    float level = -1.0f, score = -1.0f;
    core->ProcessBlock (silence.data(), 128, level, score);
    EXPECT_EQ (level, 0.0f);
    EXPECT_EQ (score, 0.0f);
    for (int b : { 0, 40, 120 })
    {
        EXPECT_EQ (core->BandSalienceFast (b), 0.0f);
        EXPECT_EQ (core->BandSalienceSlow (b), 0.0f);
    }
    EXPECT_EQ (core->SalienceFast (55.0f), 0.0f);
    // With both spectra empty nothing supports a pitch, and the answer then has to be a rejection.
    EXPECT_TRUE (core->RejectPitch (55.0f));

    // A tone, then a 257-sample block: the magnitudes stay as the tone left them.
    std::vector<float> tone (257);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 50.0f * (float) std::sin (2.0 * M_PI * 110.0 * (double) i / 44100.0);
    core->ProcessBlock (tone.data(), 128, level, score);
    // ProcessBlock updates the magnitudes in place, so they are copied here to have something to
    // compare with after the next call.
    std::vector<float> fast (core->fastMagnitude, core->fastMagnitude + Core::kBands);
    std::vector<float> slow (core->slowMagnitude, core->slowMagnitude + Core::kBands);
    // The buffer holds exactly 257 samples, so the call stays within it whatever the core does
    // with the length. The comparison below is exact: even a slight decay of one band would fail
    // it.
    core->ProcessBlock (tone.data(), 257, level, score);
    EXPECT_EQ (std::vector<float> (core->fastMagnitude, core->fastMagnitude + Core::kBands), fast);
    EXPECT_EQ (std::vector<float> (core->slowMagnitude, core->slowMagnitude + Core::kBands), slow);
}

TEST (Level1Core, ASteadySineAtABandCentrePeaksInThatBandInBothSpectra)
{
    // With lowest note 28 the width cap is at band 70, so band 60 tests a band with a shared time
    // constant, and 100 and 150 test bands with their own.
    for (const int band : { 60, 100, 150 })
    {
        auto core = Configured();
        const double f = Core::BandCentre (band);
        std::vector<float> block (128);
        float level = 0.0f, score = 0.0f;
        // 200 blocks of 128 samples are about 0.58 s, long enough for the slow spectrum to settle
        // as well. The phase runs on over b * 128 + i, because a jump at each block start would
        // spread energy into other bands.
        for (int b = 0; b < 200; ++b)
        {
            for (int i = 0; i < 128; ++i)
                block[(size_t) i] = 10.0f * (float) std::sin (2.0 * M_PI * f * (b * 128 + i) / 44100.0);
            core->ProcessBlock (block.data(), 128, level, score);
        }
        const auto* fastPeak = std::max_element (core->fastMagnitude, core->fastMagnitude + Core::kBands);
        const auto* slowPeak = std::max_element (core->slowMagnitude, core->slowMagnitude + Core::kBands);
        EXPECT_EQ (fastPeak - core->fastMagnitude, band);
        EXPECT_EQ (slowPeak - core->slowMagnitude, band);
        EXPECT_GT (score, 0.0f) << "one peak makes a chain";
        EXPECT_GT (level, 0.0f);
    }
}

TEST (Level1Core, PeakChainSumsTheProminenceOfRisingPeaks)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> magnitudes; // band, magnitude
        float level, score;
    };
    // A level is the square root of the magnitude divided by 10: 100 gives 1, 400 gives 2 and 25
    // gives 0.5. The fill covers bands 51 to 89, leaving no empty band between the two peaks.
    std::vector<std::pair<int, float>> withValley { { 50, 100.0f }, { 90, 400.0f } };
    for (int k = 51; k < 90; ++k)
        withValley.push_back ({ k, 25.0f }); // level 0.5 between the peaks
    const Case cases[] = {
        { "none", {}, 0.0f, 0.0f },
        // Levels 1 and 2 over empty valleys: the chain holds both.
        { "two_peaks", { { 50, 100.0f }, { 90, 400.0f } }, 3.0f, 3.0f },
        // The valley half-way to the first peak (level 0.5) counts against the second.
        { "valley", withValley, 3.0f, 2.5f },
    };
    for (const auto& c : cases)
    {
        float m[Core::kBands] {};
        for (const auto& [band, value] : c.magnitudes)
            m[band] = value;
        float level = -1.0f, score = -1.0f;
        // The two results differ only in how they treat valleys. In the valley case the level is
        // still 1 + 2 = 3, while the score is 1 + (2 - 0.5) = 2.5.
        Core::PeakChain (m, level, score);
        EXPECT_FLOAT_EQ (level, c.level) << c.name;
        EXPECT_FLOAT_EQ (score, c.score) << c.name;
    }
}

TEST (Level1Core, LevelsInterpolateBetweenBands)
{
    float m[Core::kBands] {};
    m[50] = 100.0f;
    m[90] = 400.0f;
    EXPECT_FLOAT_EQ (Core::LevelAt (m, 50.0f), 1.0f);
    // Interpolation works on the magnitudes, before the root is taken. Half-way between 0 and 100
    // is 50, which gives a level of 0.707; interpolating the levels themselves would give 0.5.
    EXPECT_FLOAT_EQ (Core::LevelAt (m, 49.5f), std::sqrt (50.0f) / 10.0f);
    // Position 383 is the last band and has no upper neighbour to interpolate with.
    EXPECT_EQ (Core::LevelAt (m, 383.0f), 0.0f);
    EXPECT_EQ (Core::LevelAt (m, -3.0f), 0.0f) << "band 0";
    // A factor of 1.005 is about 0.3 of a band, so rounding still lands on band 90.
    EXPECT_FLOAT_EQ (Core::RoundedLevel (m, Core::BandCentre (90) * 1.005), 2.0f);
    // 20000 Hz would be near band 392, beyond the table, and must read as 0 instead of indexing
    // past the end.
    EXPECT_EQ (Core::RoundedLevel (m, 20000.0), 0.0f);
}

TEST (Level1Core, SalienceCapsALoneStrongPartialAndCountsEnergyBetweenHarmonics)
{
    struct Case
    {
        const char* name;
        std::vector<int> bands; // magnitude 100 (level 1) at these bands, 0 elsewhere
        float expected;
    };
    const int b = 60;
    const Case cases[] = {
        { "flat", {}, 0.0f },
        // Only the fundamental: the low cap is the fundamental itself.
        { "fundamental_only", { b }, 1.0f },
        // Only the octave: the low cap (the larger of the median and the fundamental) is 0.
        { "octave_only", { b + 42 }, 0.0f },
        // Harmonics 1, 2, 4 and 8: the upper ones are capped by the median of 1, 5 and 7 (0).
        { "powers_of_two", { b, b + 42, b + 84, b + 126 }, 2.0f },
        // Energy at 1.5 times the fundamental counts against the pitch.
        { "between", { b, b + 24, b + 25 }, 0.0f },
    };
    for (const auto& c : cases)
    {
        Core core;
        // An empty list stands for a level of 1 in every band, not for silence. The zero expected
        // there shows that energy between the harmonics cancels the harmonics themselves.
        const bool flat = c.bands.empty();
        std::fill (core.fastMagnitude, core.fastMagnitude + Core::kBands, flat ? 100.0f : 0.0f);
        std::fill (core.slowMagnitude, core.slowMagnitude + Core::kBands, flat ? 100.0f : 0.0f);
        for (int band : c.bands)
            core.fastMagnitude[band] = core.slowMagnitude[band] = 100.0f;
        // Both spectra hold the same values, so the fast and the slow measure must agree in every
        // case.
        EXPECT_NEAR (core.BandSalienceFast (b), c.expected, 1e-5f) << c.name;
        EXPECT_NEAR (core.BandSalienceSlow (b), c.expected, 1e-5f) << c.name;
    }
}

TEST (Level1Core, FitParabolicPeakNeedsAStrictMaximum)
{
    Core::Peak peak { -1.0f, -1.0f };
    const float plateau[] = { 1.0f, 2.0f, 2.0f, 1.0f };
    // Each of the two middle points has an equal neighbour, so neither is a strict maximum, and
    // the call must leave the result alone.
    EXPECT_FALSE (Core::FitParabolicPeak (plateau, 1, peak));
    EXPECT_FALSE (Core::FitParabolicPeak (plateau, 2, peak));
    EXPECT_EQ (peak.position, -1.0f) << "left untouched";
    const float symmetric[] = { 1.0f, 3.0f, 1.0f };
    ASSERT_TRUE (Core::FitParabolicPeak (symmetric, 1, peak));
    EXPECT_FLOAT_EQ (peak.position, 1.0f);
    EXPECT_FLOAT_EQ (peak.height, 3.0f);
    const float skewed[] = { 0.0f, 4.0f, 2.0f };
    ASSERT_TRUE (Core::FitParabolicPeak (skewed, 1, peak));
    // The vertex moves towards the larger neighbour: 0.5 * (0 - 2) / (0 - 8 + 2) = 1/6, so the
    // peak is at about 1.167.
    EXPECT_NEAR (peak.position, 1.0f + 0.5f * (0.0f - 2.0f) / (0.0f - 8.0f + 2.0f), 1e-6f);
}

TEST (Level1Core, PeakTestsAnswerFalseAtTheTableEdges)
{
    Core core;
    std::fill (core.fastMagnitude, core.fastMagnitude + Core::kBands, 1.0f);
    std::fill (core.slowMagnitude, core.slowMagnitude + Core::kBands, 1.0f);
    // A peak test needs a neighbour on both sides. Band 0 has none below and band 383 none above,
    // so even a clear maximum there is refused.
    for (int b : { 0, 383 })
    {
        core.fastMagnitude[b] = core.slowMagnitude[b] = 100.0f;
        const float f = Core::BandCentre (b);
        EXPECT_FALSE (Core::PeakAtNote (f, core.fastMagnitude)) << b;
        EXPECT_FALSE (Core::StablePeakAt (f, core.fastMagnitude, core.slowMagnitude)) << b;
    }
    EXPECT_FALSE (Core::PeakAtNote (20000.0f, core.fastMagnitude));
    // The same height in the middle of the table passes both tests, which ties the refusals above
    // to the edges and not to the peak's size.
    core.fastMagnitude[100] = core.slowMagnitude[100] = 100.0f;
    EXPECT_TRUE (Core::PeakAtNote (Core::BandCentre (100), core.fastMagnitude));
    EXPECT_TRUE (Core::StablePeakAt (Core::BandCentre (100), core.fastMagnitude, core.slowMagnitude));
    core.slowMagnitude[100] = 130.0f; // heights differ by more than a ratio of 1.1
    EXPECT_FALSE (Core::StablePeakAt (Core::BandCentre (100), core.fastMagnitude, core.slowMagnitude));
    core.fastMagnitude[10] = core.slowMagnitude[10] = 100.0f; // a fast peak below band 20 does not count
    EXPECT_FALSE (Core::StablePeakAt (Core::BandCentre (10), core.fastMagnitude, core.slowMagnitude));
}

TEST (Level1Core, SteadyAndMovingProfiles)
{
    Core core;
    const float f0 = (float) MidiToHz (33);
    // The same harmonic profile in both spectra: a steady tone.
    AddHarmonicPeaks (core.fastMagnitude, f0, 100.0f, 11);
    AddHarmonicPeaks (core.slowMagnitude, f0, 100.0f, 11);
    EXPECT_FALSE (core.RejectPitch (f0));
    // A pitch 6 % off is explained better by the spectrum's own pitch.
    EXPECT_TRUE (core.RejectPitch (f0 * 1.06f));

    // Fast and slow spectra that disagree (an attack): harmonics on the fast side only above the
    // second, and no stable peaks.
    Core moving;
    AddHarmonicPeaks (moving.slowMagnitude, f0, 100.0f, 2);
    // A factor of 1.03 moves each partial up by about 1.8 bands, so the fast peaks no longer line
    // up with the slow ones.
    AddHarmonicPeaks (moving.fastMagnitude, f0 * 1.03f, 100.0f, 11);
    EXPECT_TRUE (moving.RejectPitch (f0));
}

TEST (Level1Core, NewPitchesNeedPeaksOnTheirNoteAndTheLowestNote)
{
    Core core;
    core.Configure (true, 28, 44100.0);
    const float e1 = (float) MidiToHz (28), a1 = (float) MidiToHz (33);
    AddHarmonicPeaks (core.fastMagnitude, e1, 100.0f, 11);
    AddHarmonicPeaks (core.slowMagnitude, e1, 100.0f, 11);
    EXPECT_TRUE (core.ConfirmNewPitch (e1, 28));
    EXPECT_FALSE (core.ConfirmNewPitch (e1, 40)) << "below the lowest note, although every harmonic peaks";
    // Of A1's first three harmonics, at 55, 110 and 165 Hz, only the third meets a peak of E1, its
    // fourth at 164.8 Hz.
    EXPECT_FALSE (core.ConfirmNewPitch (a1, 28)) << "an E1's spectrum does not start an A1";
    EXPECT_FALSE (core.LowerPitchDominates (e1, 28)) << "nothing below E1 sounds";
    // 32 Hz rounds to band 2, so a look five bands lower would index below the table.
    EXPECT_FALSE (core.LowerPitchDominates (32.0f, 28)) << "no band lies five bands below";
}

TEST (Level1Core, ThirdSubharmonicAndPartials)
{
    Core core;
    const float f0 = (float) MidiToHz (40);
    AddHarmonicPeaks (core.fastMagnitude, f0, 100.0f, 11);
    EXPECT_TRUE (core.PrefersOverThirdSubharmonic (f0));

    // A spectrum of the pitch a twelfth below (f0 / 3) with strong 4th, 5th and 7th harmonics:
    // f0 (its third harmonic) does not explain it.
    Core low;
    // f0 / 3 is about 27.5 Hz, some seven bands below band 0. AddHarmonicPeaks drops that partial,
    // so the spectrum starts with the second harmonic.
    AddHarmonicPeaks (low.fastMagnitude, f0 / 3.0f, 100.0f, 11);
    EXPECT_FALSE (low.PrefersOverThirdSubharmonic (f0));

    float brightness = -1.0f;
    Harmonic partials[11];
    const double loudness = core.MeasurePartials (f0, brightness, partials);
    double sum = 0.0;
    for (int h = 1; h <= 11; ++h)
    {
        // The partials are read at the nearest band, without interpolation, so the expected values
        // must use the same rounding.
        const int r = Core::RoundedBand (h * (double) f0);
        sum += core.fastMagnitude[r] / 100.0;
        EXPECT_DOUBLE_EQ (partials[h - 1].frequency, h * (double) f0);
        EXPECT_FLOAT_EQ (partials[h - 1].amplitude, core.fastMagnitude[r] / 100.0f);
        // On this first measurement the held amplitude has no earlier value to show and equals the
        // current one.
        EXPECT_FLOAT_EQ (partials[h - 1].heldAmplitude, partials[h - 1].amplitude);
    }
    EXPECT_NEAR (loudness, 140.0 * std::sqrt (sum), 1e-6 * loudness);
    EXPECT_GT (brightness, 0.0f);
    // The partials are optional: a null pointer skips them and must leave the loudness exactly the
    // same.
    EXPECT_EQ (core.MeasurePartials (f0, brightness, nullptr), loudness);
}
} // namespace level1_core_tests
