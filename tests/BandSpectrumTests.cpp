/*
 * Feeds synthetic levels for 384 bands into BandSpectrum and checks the peaks, harmonic numbers
 * and pitch that come out. Update has to run first, since RefinePitch is given only a rough
 * frequency and an output pair and works from what the object already holds. The helpers for
 * salience, peak and valley search and series matching are free functions, tested directly on
 * small arrays. The peak list begins with a sentinel at frequency 0, from which a harmonic chain
 * can start.
 */
#include "engine/BandSpectrum.h"
#include "framework/DedoridFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace band_spectrum_tests
{
// Ids count up from 1 in list order and a voice's pitch is exactly its note, so the band of its
// fundamental follows from the note alone.
DedoridFrame FrameWithNotes (std::initializer_list<int> notes)
{
    DedoridFrame frame;
    int id = 1;
    for (int n : notes)
        frame.voices[frame.voiceCount++].Start (id++, n, (float) n, 50.0f, 0.5f, 0, -1);
    return frame;
}

TEST (BandSpectrum, SilentLevelsGiveOnlyTheSentinelAndNoPitch)
{
    BandSpectrum s;
    const float zeros[384] {};
    s.Update (DedoridFrame(), 1.0, zeros);
    // Preset to -1, so the zeros expected below must have been written by RefinePitch.
    float out[2] { -1.0f, -1.0f };
    s.RefinePitch (110.0f, out);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.0f);
    ASSERT_EQ (s.peaks.size(), 1u);
    EXPECT_EQ (s.peaks[0].first, 0.0f);
    EXPECT_EQ (s.peaks[0].second, 100.0f);
}

TEST (BandSpectrum, HarmonicNumbersStayWithinRangeAndWithinTheBands)
{
    // Note 28 (41 Hz) puts its lowest harmonics below band 0: only bands 0..383 may change,
    // so the levels stored just before the harmonic numbers must come through intact.
    for (int note : { 28, 40, 64 })
    {
        BandSpectrum s;
        float levels[384];
        for (int b = 0; b < 384; ++b)
            levels[b] = 0.001f * (float) b;
        s.Update (FrameWithNotes ({ note }), 1.0, levels);
        for (int b = 0; b < 384; ++b)
        {
            EXPECT_EQ (s.levels[b], levels[b]) << "note " << note << " band " << b;
            // 1000 marks a band without a harmonic number; 1 is the fundamental.
            const int h = s.harmonicNumbers[b];
            EXPECT_TRUE ((h >= 1 && h <= 99) || h == 1000);
        }
        const int fundamental = (int) std::lround (BandPosition (MidiToHz (note)));
        if (fundamental >= 1)
        {
            EXPECT_EQ (s.harmonicNumbers[fundamental], 1);
        }
    }
    BandSpectrum s;
    const float zeros[384] {};
    s.Update (FrameWithNotes ({ 64 }), 1.0, zeros);
    EXPECT_EQ (s.harmonicNumbers[5], 1000); // below the note's fundamental
}

TEST (BandSpectrum, SalienceAboveThreeKilohertzUsesOneHarmonic)
{
    float levels[384];
    for (int b = 0; b < 384; ++b)
        levels[b] = 0.5f + 0.001f * (float) b;
    const float x = BandPosition (4000.0);
    // The levels rise from band to band, so reading at a wrong position would change the result as
    // much as adding a second harmonic would.
    EXPECT_NEAR (HarmonicSalience (levels, x), 11.0f * InterpolateBands (levels, x), 1e-4f);
}

TEST (BandSpectrum, PeakPickingAndValleys)
{
    // Index 1 only equals its right neighbour, and a peak has to stand above both.
    const float plateau[] = { 0.1f, 0.5f, 0.5f, 0.1f };
    float position = 0.0f, level = 0.0f;
    EXPECT_FALSE (FindSpectralPeak (plateau, 1, &position, &level));
    const float symmetric[] = { 0.25f, 1.0f, 0.25f };
    ASSERT_TRUE (FindSpectralPeak (symmetric, 1, &position, &level));
    EXPECT_FLOAT_EQ (position, 1.0f);
    EXPECT_NEAR (level, 1.0f, 1e-6f);

    const float values[] = { 0.0f, 1.0f, 2.0f, 2.0f, 1.0f, 0.5f, 3.0f, 0.0f, 0.0f };
    std::vector<int> starts, peaks;
    FindSpectralValleys (values, 9, starts, peaks);
    EXPECT_EQ (peaks, (std::vector<int> { 2, 6 })); // the plateau counts once, at its first sample
    // A section starts just after the low point before it: 0.5 at index 5 ends the first one, so
    // the second starts at 6, which is also its peak.
    EXPECT_EQ (starts, (std::vector<int> { 0, 6 }));
    starts.clear();
    FindSpectralValleys (values, 3, starts, peaks);
    EXPECT_TRUE (starts.empty());
}

TEST (BandSpectrum, RefinePitchFindsTheFundamentalOfAHarmonicSeries)
{
    for (double f0 : { 98.0, 110.0, 196.0 })
    {
        float levels[384] {};
        for (int k = 1; k <= 10; ++k)
        {
            const float p = BandPosition (k * f0);
            const int i = (int) std::floor (p);
            // Keeps i - 1 and i + 2 within bands 0 to 383.
            if (i < 1 || i > 381)
                continue;
            // A peak of width three bands around the harmonic's position.
            const float frac = p - (float) i;
            levels[i] += 1.0f - 0.5f * frac;
            levels[i + 1] += 0.5f + 0.5f * frac;
            levels[i - 1] += 0.2f;
            levels[i + 2] += 0.2f;
        }
        BandSpectrum s;
        s.Update (DedoridFrame(), 1.0, levels);
        float out[2] {};
        // The guess is 2 % sharp but the result must lie within 1 %, so handing the guess back
        // would fail: for 110 Hz, 112.2 goes in and 108.9 to 111.1 may come out.
        s.RefinePitch ((float) f0 * 1.02f, out);
        EXPECT_NEAR (out[0], f0, f0 * 0.01) << f0;
        EXPECT_GT (out[1], 0.0f);
        EXPECT_GT (s.harmonicSlots[2].first, 0.0f);
        // Slots are indexed by harmonic number, so slot 0 stays unused.
        EXPECT_EQ (s.harmonicSlots[0].first, 0.0f);
    }
}

TEST (BandSpectrum, MatcherNeverWritesPastSlot127)
{
    // Harmonics 2, 5, 8, ..., 128 of 20.5 Hz: one chain from the sentinel, three fundamentals
    // apart; the 128th harmonic belongs to the chain but has no slot.
    const float a = 20.5f;
    std::vector<BandSpectrum::Peak> peaks { { 0.0f, 100.0f } };
    // This gives (128 - 2) / 3 + 1 = 43 peaks; the last, at 128 x 20.5 = 2624 Hz, would need index
    // 128 in an array that ends at 127.
    for (int k = 2; k <= 128; k += 3)
        peaks.emplace_back (a * (float) k, 1.0f);
    BandSpectrum::Peak slots[128] {};
    float out[2] {};
    const auto answer = MatchHarmonicSeries (peaks, a, 0.97f, 3.0f, out, slots);
    EXPECT_NEAR (answer.first, a, 0.05f);
    EXPECT_FLOAT_EQ (out[1], 43.0f); // every peak joined the chain
    EXPECT_FLOAT_EQ (answer.second, 42.0f); // all but the 128th were assigned a slot
    EXPECT_FLOAT_EQ (slots[125].first, a * 125.0f);
    for (const auto& slot : slots)
        EXPECT_NE (slot.first, a * 128.0f);
}
} // namespace band_spectrum_tests
