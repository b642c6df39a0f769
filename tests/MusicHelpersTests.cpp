/*
 * Pins the numeric results of small routines for pitch names, pitch bend, levels, medians, peaks,
 * line fits and curves, including their answers to empty and out-of-range input. Expected values
 * are largely worked out by hand and kept in tables or literals, while the median test compares
 * against std::sort on random data. Several routines change the caller's array or append to the
 * caller's vector, and some tests pass one call's output on to the next, so statement order inside
 * a test matters. The tests share no state with each other.
 */
#include "framework/MusicHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace music_helpers_tests
{
TEST (MusicHelpers, ScaleDegrees)
{
    struct Case
    {
        // The degree counts from 0 within the major scale on the key, and -1 marks a note outside
        // it. Note 61 in key 2 lies 59 semitones up, 59 % 12 = 11, which is the seventh step, so
        // 6; note 60 lies 10 above and gives -1.
        int note, key, degree;
    };
    const Case cases[] = {
        { 64, 0, 2 }, { 61, 0, -1 }, { 61, 2, 6 }, { 60, 2, -1 }, { 60, 0, 0 }, { 71, 0, 6 },
        { 69, 9, 0 }, { 67, 7, 0 }, { 66, 7, 6 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ScaleDegree (c.note, c.key), c.degree) << c.note << " in " << c.key;
}

TEST (MusicHelpers, NoteNames)
{
    struct Case
    {
        int pitchClass, degree;
        char key;
        const char* name;
    };
    // The degree picks the letter, counted from the key's letter, and the pitch class then picks
    // the accidental. In C, degree 1 is the letter D, and pitch class 1 lies a semitone below it,
    // so "Db"; degree 0 keeps the letter C and gives "C#". In A, degree 2 is C, and pitch class 10
    // lies two semitones below it, which has no spelling here, so "?".
    const Case cases[] = {
        { 1, 1, 'C', "Db" }, { 1, 0, 'C', "C#" }, { 0, 6, 'D', "C" }, { 3, 0, 'D', "D#" },
        { 3, 1, 'D', "Eb" }, { 6, 0, 'F', "F#" }, { 6, 1, 'F', "Gb" }, { 8, 0, 'G', "G#" },
        { 8, 1, 'G', "Ab" }, { 10, 0, 'A', "A#" }, { 10, 1, 'A', "Bb" }, { 10, 2, 'A', "?" },
        { 4, 2, 'C', "E" }, { 11, 6, 'C', "B" }, { 9, 5, 'E', "C" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NoteName (c.pitchClass, c.degree, c.key), c.name) << c.pitchClass << " " << c.degree << " " << c.key;

    struct OctaveCase
    {
        int note;
        bool withOctave;
        const char* name;
    };
    // With the octave, 28 to 99 is the accepted range and both neighbours, 27 and 100, give "?". A
    // natural gets a space where the sharp would stand, so names keep three characters. Without
    // the octave the upper limit does not apply: 131 % 12 = 11 gives "B", while a negative note
    // still gives "?".
    const OctaveCase octaves[] = {
        { 60, true, "C 4" }, { 28, true, "E 1" }, { 99, true, "D#7" }, { 100, true, "?" },
        { 27, true, "?" }, { 61, false, "C#" }, { 0, false, "C" }, { 131, false, "B" },
        { -1, false, "?" }, { 69, true, "A 4" }, { 70, true, "A#4" },
    };
    for (const auto& c : octaves)
        EXPECT_EQ (NoteNameWithOctave (c.note, c.withOctave), c.name) << c.note;
}

TEST (MusicHelpers, BarkScale)
{
    // HzToBark answers a whole number, so 1000 Hz, which is about 8.53 Bark, comes out as 9.
    EXPECT_EQ (HzToBark (1000.0f), 9);
    EXPECT_EQ (HzToBark (0.0f), 0);
    EXPECT_EQ (HzToBark (20000.0f), 25); // 23.89 raised by the high correction to 24.72
    // The inverse takes a fractional Bark value and carries the formula's offset of 0.53: 0 Hz
    // belongs to -0.53 here, although HzToBark (0) is 0. The two functions therefore do not undo
    // each other exactly.
    EXPECT_NEAR (BarkToHz (8.53f), 1000.0f, 1.0f);
    EXPECT_NEAR (BarkToHz (-0.53f), 0.0f, 1e-4f);
}

TEST (MusicHelpers, PitchBend)
{
    // The centre is 8192 and results stay within 1 to 16383, so a bend of 5 semitones in a range
    // of 2 ends at the same value as a bend of 2.
    EXPECT_EQ (SemitonesToPitchBend (0.0, 2), 8192);
    EXPECT_EQ (SemitonesToPitchBend (2.0, 2), 16383);
    EXPECT_EQ (SemitonesToPitchBend (-2.0, 2), 1);
    EXPECT_EQ (SemitonesToPitchBend (5.0, 2), 16383);
    // A range of zero or less has no meaningful scale, so the answer is the centre rather than a
    // division by zero.
    EXPECT_EQ (SemitonesToPitchBend (1.0, 0), 8192);
    EXPECT_EQ (SemitonesToPitchBend (1.0, -3), 8192);
    EXPECT_EQ (SemitonesToPitchBend (1.0, 2), 12288);
    EXPECT_NEAR (PitchBendToSemitones (16383, 2), 1.99976, 1e-5);
    EXPECT_EQ (PitchBendToSemitones (8192, 12), 0.0);
    EXPECT_EQ (PitchBendToSemitones (0, 12), -12.0);
    EXPECT_EQ (PitchBendToUnit (8192), 0.0);
    EXPECT_EQ (PitchBendToUnit (0), -1.0);
    EXPECT_EQ (UnitToPitchBend (0.0), 8192);
    EXPECT_EQ (UnitToPitchBend (1.0), 16383);
    EXPECT_EQ (UnitToPitchBend (-1.0), 1);
    // The round trip starts at 1 because 0 cannot survive it: PitchBendToUnit (0) is -1, and
    // UnitToPitchBend (-1) is 1.
    for (int v = 1; v < 16384; v += 97)
        EXPECT_EQ (UnitToPitchBend (PitchBendToUnit (v)), v);
}

TEST (MusicHelpers, SimpleArrayRoutines)
{
    float x[5] { 1, -2, 3, -4, 5 };
    EXPECT_EQ (SumAbs (x, 5), 15.0f);
    EXPECT_EQ (SumAbs (x, 0), 0.0f);
    EXPECT_EQ (MaxValue (x, 5), 5.0f);
    // The maximum of nothing is the lowest finite float, the starting value that any finite sample
    // can replace. Mean and variance of nothing are NaN instead, and the RMS functions answer 0,
    // so callers must handle empty input differently for each.
    EXPECT_EQ (MaxValue (x, 0), -3.4028235e38f);
    EXPECT_FLOAT_EQ (Mean (x, 5), 0.6f);
    EXPECT_TRUE (std::isnan (Mean (x, 0)));
    EXPECT_TRUE (std::isnan (Variance (x, 0)));
    // Population variance, divided by n: the squares sum to 55, and 55 / 5 - 0.6 * 0.6 = 10.64.
    EXPECT_NEAR (Variance (x, 5), 10.64f, 1e-5f);
    EXPECT_NEAR (DispersionIndex (x, 5), 10.64f / 0.6f, 1e-3f);
    EXPECT_EQ (RootMeanSquare (x, 0), 0.0f);
    EXPECT_NEAR (RootMeanSquare (x, 5), std::sqrt (11.0f), 1e-6f);
    const double d[4] { 3, 4, 0, 0 };
    EXPECT_DOUBLE_EQ (RmsOfDoubles (d, 4), 2.5);
    EXPECT_EQ (RmsOfDoubles (d, 0), 0.0);
    EXPECT_FLOAT_EQ (AmplitudeToDecibels (0.1f), -20.0f);
    const float ones[4] { 1, 1, 1, 1 };
    // The norm is divided by the count, not by its root: sqrt (4) / 4 = 0.5, where an RMS would
    // give 1 and 0 dB. The weight of 4 below acts as if inside the root, sqrt (4 * 4) / 4 = 1.
    EXPECT_FLOAT_EQ (NormLevelDecibels (ones, 4), 20.0f * std::log10 (0.5f));
    EXPECT_FLOAT_EQ (WeightedNormLevelDecibels (ones, 4, 4.0f), 0.0f);

    float y[5] { 1, 2, 3, 4, 5 };
    const float src[2] { 8, 9 };
    ShiftAppend (y, 5, src, 2);
    EXPECT_EQ (std::vector<float> (y, y + 5), (std::vector<float> { 3, 4, 5, 8, 9 }));
    // ShiftIn returns the sample pushed out at the front, here the 3 left there by ShiftAppend.
    EXPECT_EQ (ShiftIn (y, 5, 1.0f), 3.0f);
    EXPECT_EQ (std::vector<float> (y, y + 5), (std::vector<float> { 4, 5, 8, 9, 1 }));

    // Works on the y left by ShiftIn: { 1, 1, 1, 9, 1 } after the fill, { 9, 10, 1, 9, 1 } after
    // adding 8 and 9 to the first two, then 1 less everywhere.
    FillOnes (y, 3);
    AddArrays (y, src, 2);
    SubtractConstant (y, 5, 1.0f);
    EXPECT_EQ (std::vector<float> (y, y + 5), (std::vector<float> { 8, 9, 0, 8, 0 }));

    float z[4] { 1, -1, 2, -4 };
    // The mean of the absolute values is 8 / 4 = 2, and it is subtracted from the signed values.
    SubtractMeanAbs (z, 4);
    EXPECT_EQ (std::vector<float> (z, z + 4), (std::vector<float> { -1, -3, 0, -6 }));
}

TEST (MusicHelpers, Normalisation)
{
    float x[4] { 1, -1, 2, 0 };
    // The absolute values sum to 4 and the target is 2, so every element is halved and keeps its
    // sign.
    NormalizeSumAbs (x, 4, 2.0f);
    EXPECT_EQ (std::vector<float> (x, x + 4), (std::vector<float> { 0.5f, -0.5f, 1.0f, 0.0f }));

    float zero[3] {};
    NormalizeSumAbs (zero, 3, 2.0f);
    EXPECT_EQ (zero[0], 0.0f);

    // Filled with nines so that an element the copy fails to write shows up.
    float dst[4] { 9, 9, 9, 9 };
    const float src[4] { 2, -2, 4, 0 };
    NormalizedCopy (src, 4, 1.0f, dst);
    EXPECT_EQ (std::vector<float> (dst, dst + 4), (std::vector<float> { 0.25f, -0.25f, 0.5f, 0.0f }));
    NormalizedCopy (zero, 3, 1.0f, dst); // all zero: zeros, not NaN
    EXPECT_EQ (std::vector<float> (dst, dst + 3), (std::vector<float> { 0.0f, 0.0f, 0.0f }));
}

TEST (MusicHelpers, AutocorrelationAndSmoothing)
{
    const float x[4] { 1, 2, 3, 4 };
    float r[4];
    // Each lag is divided by its number of overlapping pairs and no mean is removed: lag 1 is (1*2
    // + 2*3 + 3*4) / 3 = 20 / 3.
    Autocorrelation (x, 4, r);
    EXPECT_FLOAT_EQ (r[0], 30.0f / 4);
    EXPECT_FLOAT_EQ (r[1], 20.0f / 3);
    EXPECT_FLOAT_EQ (r[2], 11.0f / 2);
    EXPECT_FLOAT_EQ (r[3], 4.0f);

    // w = 4: offsets −2 .. 1, weights 1/3, 1/2, 1, 1/2; out is added to.
    float out[4] { 10, 0, 0, 0 };
    // Neighbours beyond either end are skipped and the remaining weights are not rescaled, so
    // out[0] has just two terms: 1 + 2 / 2, added to the 10 already there.
    SmoothInverseDistance (x, 4, 4, out);
    EXPECT_FLOAT_EQ (out[0], 10.0f + 1.0f + 2.0f / 2);
    EXPECT_FLOAT_EQ (out[1], 1.0f / 2 + 2.0f + 3.0f / 2);
    EXPECT_FLOAT_EQ (out[3], 2.0f / 3 + 3.0f / 2 + 4.0f);
}

TEST (MusicHelpers, MediansMatchASort)
{
    // The fixed seed lets a failing trial be repeated.
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> value (-100.0f, 100.0f);
    std::uniform_int_distribution<int> small (0, 4);
    for (int trial = 0; trial < 3000; ++trial)
    {
        // Few distinct values too, so ties are exercised.
        const bool ties = trial % 2 == 1;
        auto draw = [&] { return ties ? static_cast<float> (small (rng)) : value (rng); };

        const int n = 1 + 2 * (trial % 50); // odd, 1 .. 99
        std::vector<float> v (static_cast<std::size_t> (n));
        for (auto& e : v)
            e = draw();
        auto sorted = v;
        std::sort (sorted.begin(), sorted.end());
        // The selection gets its own copy, so MedianOfN below still sees the values in the order
        // they were drawn.
        auto work = v;
        ASSERT_EQ (QuickSelectMedian (work.data(), n), sorted[static_cast<std::size_t> ((n - 1) / 2)]) << n;
        ASSERT_EQ (MedianOfN (v.data(), n), sorted[static_cast<std::size_t> ((n - 1) / 2)]) << n;

        const int even = 2 + 2 * (trial % 49); // 2 .. 98: the upper middle value
        std::vector<float> e (static_cast<std::size_t> (even));
        for (auto& x : e)
            x = draw();
        const auto original = e;
        auto sortedEven = e;
        std::sort (sortedEven.begin(), sortedEven.end());
        ASSERT_EQ (MedianOfN (e.data(), even), sortedEven[static_cast<std::size_t> (even / 2)]) << even;
        ASSERT_EQ (e, original); // the input is not reordered

        float f[5];
        for (auto& x : f)
            x = draw();
        float s5[5];
        std::copy (f, f + 5, s5);
        std::sort (s5, s5 + 5);
        ASSERT_EQ (MedianOfFive (f[0], f[1], f[2], f[3], f[4]), s5[2]);
        // The median of three written with min and max: for 3, 1, 2 it is max (1, min (3, 2)) = 2.
        // The sorted check below confirms the same value independently.
        ASSERT_EQ (MedianClamp (f[0], f[1], f[2]), std::max (std::min (f[0], f[1]), std::min (std::max (f[0], f[1]), f[2])));
        float s3[3] { f[0], f[1], f[2] };
        std::sort (s3, s3 + 3);
        ASSERT_EQ (MedianClamp (f[0], f[1], f[2]), s3[1]);
    }

    const float two[2] { 1, 5 };
    EXPECT_EQ (MedianOfN (two, 2), 5.0f);
    const float four[4] { 3, 1, 2, 4 };
    EXPECT_EQ (MedianOfN (four, 4), 3.0f);
    // Marks the size limit: 99 values are handled, while 100 values and an empty input both answer
    // 0. The array holds only sevens, so a 0 cannot come from the data.
    std::vector<float> hundred (100, 7.0f);
    EXPECT_EQ (MedianOfN (hundred.data(), 100), 0.0f);
    EXPECT_EQ (MedianOfN (hundred.data(), 99), 7.0f);
    EXPECT_EQ (MedianOfN (hundred.data(), 0), 0.0f);
}

TEST (MusicHelpers, MovingAverage)
{
    const float x[5] { 1, 2, 3, 4, 5 };
    float out[5];
    // The two ends behave differently. The first output averages the shortened window, (1 + 2) / 2
    // = 1.5, but the last averages a full window moved back inside the data, (3 + 4 + 5) / 3 = 4.
    EXPECT_EQ (MovingAverage (x, 5, 3, out), 5);
    EXPECT_EQ (std::vector<float> (out, out + 5), (std::vector<float> { 1.5f, 2.0f, 3.0f, 4.0f, 4.0f }));

    EXPECT_EQ (MovingAverage (x, 5, 1, out), 5);
    EXPECT_EQ (std::vector<float> (out, out + 5), (std::vector<float> { 1, 2, 3, 4, 5 }));

    // Window 4: h = 2; starts with 3 values and ends averaging the last 4.
    MovingAverage (x, 5, 4, out);
    EXPECT_FLOAT_EQ (out[0], 2.0f);
    EXPECT_FLOAT_EQ (out[1], 2.5f);
    EXPECT_FLOAT_EQ (out[2], 3.5f);
    EXPECT_FLOAT_EQ (out[4], 3.5f);
}

TEST (MusicHelpers, PeakPicking)
{
    const float x[7] { 0, 1, 0, 2, 2, 0, 0 };
    std::vector<int> starts, peaks;
    // The plateau at 3 and 4 is reported once, at its first index.
    FindPeaks (x, 7, starts, peaks);
    EXPECT_EQ (peaks, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (starts, (std::vector<int> { 0, 3 }));

    std::vector<int> ends { 99 };
    // The first start is dropped, and the later starts followed by the closing 7 are appended, so
    // each segment ends where the next begins. Existing entries such as 99 stay, a 7 already at
    // the end is not repeated, and without starts not even the 7 is added.
    AppendDistinct (starts, 7, ends);
    EXPECT_EQ (ends, (std::vector<int> { 99, 3, 7 }));
    std::vector<int> already { 7 };
    AppendDistinct (std::vector<int> { 0 }, 7, already);
    EXPECT_EQ (already, (std::vector<int> { 7 }));
    std::vector<int> untouched;
    AppendDistinct ({}, 7, untouched);
    EXPECT_TRUE (untouched.empty());

    const float y[9] { 0, 3, 0, 5, 0, 1, 0, 4, 0 };
    std::vector<std::pair<int, float>> all, strongest;
    FindStrongestPeaks (y, 9, all, false);
    EXPECT_EQ (all.size(), 3u); // i = 1 .. 6: peaks 1, 3, 5
    FindStrongestPeaks (y, 9, strongest, true);
    ASSERT_EQ (strongest.size(), 1u); // the stronger half of three
    EXPECT_EQ (strongest[0].first, 3);
    std::vector<std::pair<int, float>> single;
    const float one[4] { 0, 1, 0, 0 };
    // Half of one peak rounds down to zero, so a lone peak is dropped.
    FindStrongestPeaks (one, 4, single, true);
    EXPECT_TRUE (single.empty());

    EXPECT_TRUE (IsPeak (y, 3));
    EXPECT_FALSE (IsPeak (y, 2));
    EXPECT_TRUE (IsTrough (y, 2));
    EXPECT_TRUE (IsLocalMaximum (y + 3));
    // A value equal to its left neighbour passes IsLocalMaximum but not IsPeak.
    const double dy[3] { 1, 1, 0 };
    EXPECT_TRUE (IsLocalMaximum (dy + 1));
    EXPECT_FALSE (IsPeak (dy, 1));
}

TEST (MusicHelpers, SharpPeaksAndPeaksAbove)
{
    // A steep symmetric peak at 5 with a slight lean to the right.
    const float x[11] { 1, 1, 1, 2, 4, 10, 5, 2, 1, 1, 1 };
    std::map<float, float> peaks;
    EXPECT_EQ (FindSharpPeaks (x, 11, 4, peaks), 0);
    EXPECT_TRUE (peaks.empty());
    EXPECT_EQ (FindSharpPeaks (x, 11, 5, peaks), 1);
    // Vertex of the parabola through the peak and its neighbours: -1 / -22 moves it about 0.045
    // towards the higher neighbour on the right. The map is looked up by this float, so the
    // routine's result must match it exactly.
    const float position = 5.0f + (4.0f - 5.0f) / (2.0f * 5.0f + 2.0f * 4.0f - 40.0f);
    ASSERT_EQ (peaks.count (position), 1u);
    EXPECT_EQ (peaks[position], 10.0f);

    std::vector<float> positions;
    // The peak of 10 exceeds 5, and its neighbours 4 and 5 stay under 0.6 * 10 = 6. With 0.45 the
    // bound is 4.5, which the 5 breaks.
    EXPECT_EQ (FindPeaksAbove (x, 11, positions, 5.0f, 0.6f), 1);
    EXPECT_FLOAT_EQ (positions[0], position);
    positions.clear();
    EXPECT_EQ (FindPeaksAbove (x, 11, positions, 10.0f, 0.6f), 0); // threshold is exclusive
    // Neighbours too high for the ratio, but the shoulders fall steeply enough.
    EXPECT_EQ (FindPeaksAbove (x, 11, positions, 1.0f, 0.45f), 1);
}

TEST (MusicHelpers, LineFit)
{
    // Odd starting values show that an empty point list leaves both outputs untouched.
    float slope = -9, intercept = -9;
    FitLineThroughPoints ({}, slope, intercept);
    EXPECT_EQ (slope, -9.0f);
    FitLineThroughPoints ({ { 3.0f, 7.0f } }, slope, intercept);
    EXPECT_EQ (slope, 1.0f);
    EXPECT_EQ (intercept, 7.0f);
    FitLineThroughPoints ({ { 0.0f, 1.0f }, { 1.0f, 1.1f }, { 2.0f, 1.2f } }, slope, intercept);
    EXPECT_NEAR (slope, 0.1f, 1e-6f);
    EXPECT_NEAR (intercept, 1.0f, 1e-6f);
    // The raw slope is 5. After clamping, the intercept is recomputed so the line still passes
    // through the mean point (1, 5), hence 5 - 0.33.
    FitLineThroughPoints ({ { 0.0f, 0.0f }, { 2.0f, 10.0f } }, slope, intercept);
    EXPECT_EQ (slope, 0.33f); // clamped
    EXPECT_NEAR (intercept, 5.0f - 0.33f, 1e-6f);
}

TEST (MusicHelpers, FactorialsAndCurves)
{
    EXPECT_EQ (Factorial (-1), 0.0);
    EXPECT_EQ (Factorial (0), 1.0);
    EXPECT_EQ (Factorial (5), 120.0);
    EXPECT_EQ (Factorial (20), 2432902008176640000.0);
    // Factorials this large are not exact in a double, so the recurrence n! = n * (n - 1)! is
    // checked as a ratio.
    EXPECT_NEAR (Factorial (33) / (33.0 * Factorial (32)), 1.0, 1e-12);
    EXPECT_EQ (BinomialCoefficient (5, 2), 10.0);
    // At the ends of the interval one factor is zero to the power zero, which has to count as 1.
    EXPECT_EQ (BernsteinBasis (3, 0, 0.0), 1.0);
    EXPECT_EQ (BernsteinBasis (3, 3, 1.0), 1.0);
    EXPECT_DOUBLE_EQ (BernsteinBasis (2, 1, 0.5), 0.5);

    // Control points on a straight line give that line; the ends are hit exactly.
    const std::pair<double, double> points[4] { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } };
    float out[7];
    BezierCurveY (points, 4, 7, out);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (out[i], 3.0f * i / 6.0f, 1e-5f) << i;
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[6], 3.0f);

    const double k[4] { 1, 1, 3, 3 };
    EXPECT_DOUBLE_EQ (Kurtosis (k, 4), 1.0);
    const double spike[5] { 0, 0, 0, 0, 5 };
    // The mean is 1, so the deviations are four times -1 and once 4. The result is n * sum of
    // fourth powers / (sum of squares)^2 = 5 * 260 / 400 = 3.25, without subtracting 3.
    EXPECT_DOUBLE_EQ (Kurtosis (spike, 5), 5.0 * (4 * 1.0 + 256.0) / (4.0 + 16.0) / (4.0 + 16.0));
}
} // namespace music_helpers_tests
