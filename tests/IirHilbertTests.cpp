// Procedural IIR filters, pole finding and warping, the Hilbert transformer and the frequency
// shifter.

#include "modules/audio/amp/IirHilbert.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace iir_hilbert_tests
{
using namespace iir_hilbert;

constexpr double kPi = 3.14159265358979323846;

// An empty numerator or denominator is a case of its own in the order table, so length 0 gives an
// empty polynomial, not a single 1. With the default value the result is 1 followed by zeros, so a
// filter built from two of these passes its input unchanged whatever the orders.
Polynomial Ones (int length, double value = 0.0)
{
    Polynomial p;
    p.values.assign ((size_t) length, value);
    // With length 0 there is no first element to write, so the guard keeps the write inside the
    // vector.
    if (length > 0)
        p.values[0] = 1.0;
    return p;
}

// Magnitude of the component of x at hz (single-bin DFT, normalised to the sine's amplitude).
double Amplitude (const std::vector<double>& x, size_t from, double hz, double rate)
{
    // Each sample is turned back by the angle the wanted tone has reached at i, so that tone adds
    // up in one direction while others largely cancel. A sine of amplitude A sums to about A x N /
    // 2, hence the factor 2 / N. The start index must lie below the size, or the division is by
    // zero. A window that does not hold whole cycles leaks a little from neighbouring tones.
    std::complex<double> sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += x[i] * std::polar (1.0, -2.0 * kPi * hz * (double) i / rate);
    return 2.0 * std::abs (sum) / (double) (x.size() - from);
}

// ---- Orders -------------------------------------------------------------------------------

struct OrderCase
{
    const char* name;
    int numeratorLength;
    int denominatorLength;
    bool accepted;
};

// The lengths count coefficients, not orders: nb is the numerator's length, while na leaves out
// the leading denominator coefficient. The largest accepted pair, 51 and 51, therefore gives nb 51
// and na 50, and one more on either side is refused.
class IirFilterOrders : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P (IirFilterOrders, AcceptsOrRefusesWithTheExactText)
{
    const OrderCase& c = GetParam();
    ::testing::internal::CaptureStderr();
    IirFilter* filter = make_filter (Ones (c.numeratorLength), Ones (c.denominatorLength));
    // The capture is ended before the first assertion, because a failing ASSERT leaves the test at
    // once and GoogleTest allows only one stderr capture at a time.
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (c.accepted)
    {
        ASSERT_NE (filter, nullptr);
        EXPECT_EQ (written, "");
        EXPECT_EQ (filter->nb, c.numeratorLength);
        EXPECT_EQ (filter->na, c.denominatorLength - 1);
        // The delay line is shared by both halves of the filter, so it needs the longer of the two
        // memories. The fir case has nb 5 and na 0, which gives max(4, 0) = 4.
        EXPECT_EQ (filter->stateLength, std::max (filter->nb - 1, filter->na));
        // The gain case has a state length of max(0, 0) = 0 and still needs a non-null state,
        // since a null state marks a record that must not run.
        EXPECT_NE (filter->state, nullptr);
    }
    else
    {
        EXPECT_EQ (filter, nullptr);
        EXPECT_EQ (written, "Filter order out of bounds: (1 <= nb < 51, 0 <= na <= 50)");
        // The exact length shows that the text ends without a line break.
        EXPECT_EQ (written.size(), 57u);
    }
    // The refused cases pass null here, so freeing must accept null.
    free_filter (filter);
}

INSTANTIATE_TEST_SUITE_P (Table, IirFilterOrders,
                          ::testing::Values (OrderCase { "largest", 51, 51, true },
                                             OrderCase { "gain", 1, 1, true },
                                             OrderCase { "fir", 5, 1, true },
                                             OrderCase { "numerator52", 52, 1, false },
                                             OrderCase { "denominator52", 1, 52, false },
                                             OrderCase { "emptyNumerator", 0, 1, false },
                                             OrderCase { "emptyDenominator", 1, 0, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The record lives on the stack and goes through three stages: an order error that leaves the
// state null, runs that fail without touching the output, and a proper initialisation after which
// the same record works. The order of the stages matters, as the middle one relies on the null
// state left by the first.
TEST (IirFilter, StateInitialisationChecksOrdersAndRecordWithoutStateFailsQuietly)
{
    IirFilter record;
    record.nb = 52;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (init_filter_state (&record), kStatusFailed);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(),
               "Filter order out of bounds: (1 <= nb < 51, 0 <= na <= 50)");
    EXPECT_EQ (record.state, nullptr);

    // A record without a state ring (as an order error leaves it) runs nothing.
    double in[4] = { 1, 2, 3, 4 };
    // The sevens are a marker: the three failing calls below must leave them in place, which the
    // loop after them checks.
    double out[4] = { 7, 7, 7, 7 };
    record.nb = 1;
    record.coefficients[0] = 2.0;
    record.input = in;
    record.output = out;
    EXPECT_EQ (filter_block (&record, 4), kStatusFailed);
    EXPECT_EQ (filter_sample (&record), kStatusFailed);
    EXPECT_EQ (filter_block (nullptr, 4), kStatusFailed);
    for (double v : out)
        EXPECT_EQ (v, 7.0);

    // Once given a ring it runs, and a new ring starts from zero.
    ASSERT_EQ (init_filter_state (&record), kStatusOk);
    EXPECT_EQ (filter_block (&record, 4), kStatusOk);
    // The gain of 2 applied to the last input, 4, gives 8.
    EXPECT_EQ (out[3], 8.0);
    // The record was not made by make_filter, so the test releases only the ring that the
    // initialisation attached to it.
    delete[] record.state;
}

// With one numerator coefficient and a denominator of just 1, the filter has no memory and every
// output is the input times -0.75. A block of zero samples succeeds and leaves the output at its
// marker value of 9.
TEST (IirFilter, PlainGainAndEmptyBlock)
{
    IirFilter* gain = make_filter (Polynomial { { -0.75 } }, Polynomial { { 1.0 } });
    ASSERT_NE (gain, nullptr);
    std::vector<double> in { 1.0, -2.0, 0.5, 4.0 }, out (4, 9.0);
    gain->input = in.data();
    gain->output = out.data();
    EXPECT_EQ (filter_block (gain, 0), kStatusOk);
    EXPECT_EQ (out[0], 9.0);
    // A non-empty block through a filter without delays is expected to return the number 104,
    // while the empty block above is compared with kStatusOk. A caller of such a filter has to
    // allow for this.
    EXPECT_EQ (filter_block (gain, 4), 104);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_DOUBLE_EQ (out[i], -0.75 * in[i]);
    free_filter (gain);
}

// Direct form II against the difference equation y = sum b x - sum a y, over uneven blocks
// and single samples so that the ring wraps at every place.
TEST (IirFilter, MatchesTheDifferenceEquationAcrossBlocks)
{
    // Four numerator and six denominator coefficients make nb 4 and na 5, so the ring holds max(3,
    // 5) = 5 values. The leading denominator coefficient is 1, so the reference below needs no
    // division.
    const Polynomial b { { 0.2, 0.3, -0.1, 0.05 } };
    const Polynomial a { { 1.0, -1.1, 0.5, -0.08, 0.01, 0.002 } };
    IirFilter* filter = make_filter (b, a);
    ASSERT_NE (filter, nullptr);
    std::vector<double> x (300), y (300), expected (300, 0.0);
    // The sine is joined by a repeatable jagged part: 7919 leaves 2 when divided by 13, so the
    // remainders run 0, 2, 4 and so on, and the part stays between -0.5 and about 0.42.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin (0.3 * (double) i) + ((i * 7919) % 13) / 13.0 - 0.5;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = 0.0;
        // The bound k <= i treats everything before the first sample as zero, which matches a
        // filter whose ring has just been cleared.
        for (size_t k = 0; k < b.values.size() && k <= i; ++k)
            v += b.values[k] * x[i - k];
        // The sum starts at k = 1 because a[0] belongs to the output being computed.
        for (size_t k = 1; k < a.values.size() && k <= i; ++k)
            v -= a.values[k] * expected[i - k];
        expected[i] = v;
    }
    // The blocks begin at samples 0, 1, 8, 72, 73, 74 and 174. Modulo the ring length of 5 these
    // are 0, 1, 3, 2, 3, 4 and 4, so every ring position is the start of some block. The counts
    // must add up to 300, which is asserted after the loop.
    const int blocks[] = { 1, 7, 64, 1, 1, 100, 126 };
    size_t at = 0;
    for (int count : blocks)
    {
        filter->input = x.data() + at;
        filter->output = y.data() + at;
        // Both entry points work on the same ring, so single samples can be mixed with blocks
        // without a break in the signal.
        EXPECT_EQ (count == 1 ? filter_sample (filter) : filter_block (filter, count), kStatusOk);
        at += (size_t) count;
    }
    ASSERT_EQ (at, x.size());
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (y[i], expected[i], 1e-12) << i;
    free_filter (filter);
}

// ---- Poles --------------------------------------------------------------------------------

struct ResonatorCase
{
    const char* name;
    double radius;
    double angle;
};

// A pole pair at radius r and angles +angle and -angle gives the denominator 1 - 2 r cos(angle)
// z^-1 + r^2 z^-2. For 0.9 at 0.6 rad the coefficients are 1, about -1.4856 and 0.81.
Polynomial Resonator (double radius, double angle)
{
    return Polynomial { { 1.0, -2.0 * radius * std::cos (angle), radius * radius } };
}

class PoleIirFilterPoles : public ::testing::TestWithParam<ResonatorCase>
{
};

TEST_P (PoleIirFilterPoles, LaguerFindsTheClosedForm)
{
    const ResonatorCase& c = GetParam();
    double rho = 0.0, theta = 0.0;
    PoleIirFilter* filter = make_pole_filter (Polynomial { { 1.0 } }, Resonator (c.radius, c.angle),
                                              &rho, &theta);
    ASSERT_NE (filter, nullptr);
    ASSERT_EQ (filter->na, 2);
    for (int k = 0; k < 2; ++k)
    {
        const std::complex<double> p { filter->poles[k].re, filter->poles[k].im };
        EXPECT_NEAR (std::abs (p), c.radius, 1e-9);
        // Which pole of the pair is found first is left open, so the angle is compared without its
        // sign. The check after the loop then makes sure that the two are mirror images and not
        // the same pole twice.
        EXPECT_NEAR (std::abs (std::arg (p)), c.angle, 1e-9);
    }
    EXPECT_NEAR (filter->poles[0].im, -filter->poles[1].im, 1e-9);
    free_pole_filter (filter);
}

INSTANTIATE_TEST_SUITE_P (Table, PoleIirFilterPoles,
                          ::testing::Values (ResonatorCase { "low", 0.99, 0.05 },
                                             ResonatorCase { "middle", 0.9, 0.6 },
                                             ResonatorCase { "high", 0.5, 2.8 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PoleIirFilter, RealRootsAreFoundAndOrderedByMagnitude)
{
    // (z - 0.5)(z + 0.8)(z - 0.1) = z^3 + 0.2 z^2 - 0.43 z + 0.04
    double rho = 0.0, theta = 0.0;
    PoleIirFilter* filter = make_pole_filter (Polynomial { { 1.0 } },
                                              Polynomial { { 1.0, 0.2, -0.43, 0.04 } }, &rho, &theta);
    ASSERT_NE (filter, nullptr);
    // The expected order is by falling magnitude, so -0.8 comes before 0.5 although it is the
    // smaller number.
    const double expected[] = { -0.8, 0.5, 0.1 };
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR (filter->poles[k].re, expected[k], 1e-9);
        EXPECT_NEAR (filter->poles[k].im, 0.0, 1e-12);
    }
    free_pole_filter (filter);
}

// A negative rho or theta scales the radius or angle by 1 + value: -0.5 turns 0.9 into 0.45. A
// positive rho moves the radius that share of the way to 1, so 0.5 gives 0.95. A positive theta
// multiplies the angle by (1 - angle / pi) x theta + 1, so 0.5 turns 0.6 into about 0.843. Values
// outside -1 to 1 count as no movement and are not clamped; clamping 1.5 would put the poles on
// the unit circle.
struct WarpCase
{
    const char* name;
    double rho, theta;
    double radius, angle; // of the moved poles, for the resonator 0.9 at 0.6 rad
};

class PoleIirFilterWarp : public ::testing::TestWithParam<WarpCase>
{
};

TEST_P (PoleIirFilterWarp, MovesComplexPolesInRadiusAndAngle)
{
    const WarpCase& c = GetParam();
    double rho = c.rho, theta = c.theta;
    PoleIirFilter* filter = make_pole_filter (Polynomial { { 1.0 } }, Resonator (0.9, 0.6), &rho, &theta);
    ASSERT_NE (filter, nullptr);
    // A single 1 followed by zeros makes the output the impulse response, from which the moved
    // coefficients can be read back.
    double in[8] = { 1.0 }, out[8] = {};
    filter->input = in;
    filter->output = out;
    ASSERT_EQ (filter_block_warped (filter, 8), kStatusOk);
    const Polynomial moved = Resonator (c.radius, c.angle);
    // With one numerator coefficient at index 0, the denominator's a1 and a2 follow at 1 and 2.
    // They are expected to hold the moved values after the run, while the stored poles keep the
    // original ones; otherwise a rho of -0.5 would shrink 0.9 to 0.45, then to 0.225 on the next
    // block.
    EXPECT_NEAR (filter->coefficients[1], moved.values[1], 1e-9);
    EXPECT_NEAR (filter->coefficients[2], moved.values[2], 1e-9);
    // Impulse response of the moved resonator: h1 = -a1, h2 = a1^2 - a2.
    EXPECT_NEAR (out[1], -moved.values[1], 1e-9);
    EXPECT_NEAR (out[2], moved.values[1] * moved.values[1] - moved.values[2], 1e-9);
    // The stored poles stay where they were found.
    EXPECT_NEAR (std::hypot (filter->poles[0].re, filter->poles[0].im), 0.9, 1e-9);
    free_pole_filter (filter);
}

INSTANTIATE_TEST_SUITE_P (
    Table, PoleIirFilterWarp,
    ::testing::Values (WarpCase { "unchanged", 0.0, 0.0, 0.9, 0.6 },
                       WarpCase { "outOfRange", 1.5, -2.0, 0.9, 0.6 },
                       WarpCase { "radiusHalf", -0.5, 0.0, 0.45, 0.6 },
                       WarpCase { "radiusToward1", 0.5, 0.0, 0.9 * ((1.0 / 0.9 - 1.0) * 0.5 + 1.0), 0.6 },
                       WarpCase { "radiusOnCircle", 1.0, 0.0, 1.0, 0.6 },
                       WarpCase { "angleHalf", 0.0, -0.5, 0.9, 0.3 },
                       WarpCase { "angleUp", 0.0, 0.5, 0.9, 0.6 * ((1.0 - 0.6 / 3.14159265) * 0.5 + 1.0) },
                       WarpCase { "both", -0.5, -0.5, 0.45, 0.3 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PoleIirFilter, RealRootDenominatorIsNotMoved)
{
    // Both amounts are in range and non-zero, so they would move a complex pair. The coefficients
    // stay as given because both roots are real.
    double rho = -0.5, theta = 0.7;
    const Polynomial a { { 1.0, -0.2, -0.15 } }; // (z - 0.5)(z + 0.3)
    PoleIirFilter* filter = make_pole_filter (Polynomial { { 1.0 } }, a, &rho, &theta);
    ASSERT_NE (filter, nullptr);
    double in[2] = { 1.0, 0.0 }, out[2] = {};
    filter->input = in;
    filter->output = out;
    ASSERT_EQ (filter_block_warped (filter, 2), kStatusOk);
    EXPECT_NEAR (filter->coefficients[1], -0.2, 1e-12);
    EXPECT_NEAR (filter->coefficients[2], -0.15, 1e-12);
    free_pole_filter (filter);
}

// One order too many must leave both the state and the pole array null. The warped run then has to
// refuse the record, which was given no input or output here.
TEST (PoleIirFilter, OrderErrorAndMissingStateFail)
{
    PoleIirFilter record;
    record.nb = 1;
    record.na = 51;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (init_pole_filter (&record), kStatusFailed);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(),
               "Filter order out of bounds: (1 <= nb < 51, 0 <= na <= 50)");
    EXPECT_EQ (record.state, nullptr);
    EXPECT_EQ (record.poles, nullptr);
    EXPECT_EQ (filter_block_warped (&record, 4), kStatusFailed);
}

TEST (Laguer, FindsARootAndReportsNonConvergence)
{
    // (z - 2)(z + 3) = z^2 + z - 6
    const ComplexValue quadratic[] = { { -6, 0 }, { 1, 0 }, { 1, 0 } };
    // The value serves as both starting point and result, and the coefficients are listed from the
    // constant term up. By Laguerre's formula the first step from 0 lands on a root: G = -1/6, H =
    // 13/36, the square root is 5/6, the denominator of larger size is -1, and the step 2 / -1 is
    // subtracted to give 2.
    ComplexValue x {};
    int iterations = 0;
    ::testing::internal::CaptureStderr();
    laguer (quadratic, 2, &x, &iterations);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "");
    EXPECT_NEAR (x.re, 2.0, 1e-9);
    EXPECT_NEAR (x.im, 0.0, 1e-9);
    EXPECT_GE (iterations, 1);
    // A count of 80 is what a search without convergence reports, as the last part of this test
    // shows, so success must stay below it.
    EXPECT_LT (iterations, 80);

    // z^2 + 1 from a real start reaches a complex root.
    const ComplexValue unitCircle[] = { { 1, 0 }, { 0, 0 }, { 1, 0 } };
    x = { 0.3, 0.0 };
    laguer (unitCircle, 2, &x, &iterations);
    // The roots are +i and -i, and either is accepted.
    EXPECT_NEAR (std::abs (x.im), 1.0, 1e-9);
    EXPECT_NEAR (x.re, 0.0, 1e-9);

    // A polynomial that never evaluates to a number cannot converge: the text, and the
    // search goes on with its last value.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ComplexValue broken[] = { { nan, 0 }, { 1, 0 } };
    x = { 0.0, 0.0 };
    ::testing::internal::CaptureStderr();
    laguer (broken, 1, &x, &iterations);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "too many iterations in laguer");
    EXPECT_EQ (iterations, 80);
}

// ---- Hilbert transformer ------------------------------------------------------------------

const double kChainB[4] = { 0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278 };

// Four chain values of degree two each give a polynomial of degree 8, which fills indices 0 to 8.
// The last four of the 13 places are exact zeros. The mirrored numerator has the same magnitude as
// the denominator at every frequency, which is what makes the chain all-pass.
TEST (HilbertTransformer, ChainPolynomialsHaveThirteenCoefficients)
{
    const PolynomialPair pair = allpass_chain_polynomials (kChainB);
    ASSERT_EQ (pair.numerator.Length(), 13);
    ASSERT_EQ (pair.denominator.Length(), 13);
    for (int k = 9; k < 13; ++k)
    {
        EXPECT_EQ (pair.numerator.values[(size_t) k], 0.0);
        EXPECT_EQ (pair.denominator.values[(size_t) k], 0.0);
    }
    // All-pass: the numerator is the mirrored denominator, and only even powers are non-zero.
    for (int k = 0; k <= 8; ++k)
    {
        EXPECT_NEAR (pair.numerator.values[(size_t) k], pair.denominator.values[(size_t) (8 - k)], 1e-12);
        if (k % 2 == 1)
        {
            EXPECT_EQ (pair.denominator.values[(size_t) k], 0.0);
        }
    }
    EXPECT_EQ (pair.denominator.values[0], 1.0);
}

// A block length of 0 is refused with a null result and a text. The frequency shifter reports a
// null transformer with the text that names analytic(), so the two failing calls print the same
// line twice, and the caller's samples stay as they were.
TEST (HilbertTransformer, FailuresReturnNothingInsteadOfEndingTheProcess)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (init_hilbert (0, 48000.0), nullptr);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(),
               "Hilbert transformer initialization failed init_hilbert()\n");

    double x[4] = { 1, 2, 3, 4 };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ (analytic (nullptr, x), kStatusFailed);
    EXPECT_EQ (frequency_shift (nullptr, x, 100.0), kStatusFailed);
    EXPECT_EQ (::testing::internal::GetCapturedStderr(),
               std::string ("Hilbert transformer initialization not previously called, analytic()\n") +
                   "Hilbert transformer initialization not previously called, analytic()\n");
    EXPECT_EQ (x[3], 4.0);
    free_hilbert (nullptr);
}

// With no shift the phase stays 0, so the cosine is 1 and the sine 0, and only the in-phase part
// is left. That part must equal chain B run as an ordinary filter, over four blocks so that the
// carried state is compared too.
TEST (HilbertTransformer, ShiftZeroIsChainBsAllpassCopy)
{
    constexpr int n = 64;
    HilbertTransformer* h = init_hilbert (n, 48000.0);
    ASSERT_NE (h, nullptr);
    const PolynomialPair b = allpass_chain_polynomials (kChainB);
    IirFilter* chainB = make_filter (b.numerator, b.denominator);
    ASSERT_NE (chainB, nullptr);
    std::vector<double> x (n), copy (n), expected (n);
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = std::sin (0.05 * (block * n + i)) + (i == 3 ? 1.0 : 0.0);
        // The shifter writes its result over its input, so the reference filter needs its own copy
        // taken beforehand.
        copy = x;
        chainB->input = copy.data();
        chainB->output = expected.data();
        filter_block (chainB, n);
        ASSERT_EQ (frequency_shift (h, x.data(), 0.0), kStatusOk);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (x[(size_t) i], expected[(size_t) i], 1e-12);
    }
    EXPECT_EQ (h->phase, 0.0);
    free_filter (chainB);
    free_hilbert (h);
}

// In 4800 samples at 48 kHz each tone makes whole cycles: 20, 100 and 1000. The transformer is not
// reset between tones, so only the second half of each block is checked, once the previous tone
// has died away. The stride of 97 is one more than two periods of the 1000 Hz tone, so the checks
// fall on changing phases.
TEST (HilbertTransformer, AnalyticPairIsInQuadrature)
{
    constexpr int n = 4800;
    constexpr double rate = 48000.0;
    HilbertTransformer* h = init_hilbert (n, rate);
    ASSERT_NE (h, nullptr);
    std::vector<double> x (n);
    for (double hz : { 200.0, 1000.0, 10000.0 })
    {
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = std::sin (2.0 * kPi * hz * i / rate);
        ASSERT_EQ (analytic (h, x.data()), kStatusOk);
        // Envelope of the analytic signal of a unit sine is 1 (x and quadrature are halves).
        for (int i = n / 2; i < n; i += 97)
            ASSERT_NEAR (2.0 * std::hypot (x[(size_t) i], h->quadrature[i]), 1.0, 0.01) << hz;
    }
    free_hilbert (h);
}

struct ShiftCase
{
    const char* name;
    double tone, shift, rate;
};

class FrequencyShift : public ::testing::TestWithParam<ShiftCase>
{
};

TEST_P (FrequencyShift, MovesASteadyToneByTheShift)
{
    const ShiftCase& c = GetParam();
    constexpr int n = 128;
    HilbertTransformer* h = init_hilbert (n, c.rate);
    ASSERT_NE (h, nullptr);
    std::vector<double> out;
    std::vector<double> block (n);
    // At 48 kHz this is 375 / 2 = 187 blocks or 23936 samples, and at 44.1 kHz 344 / 2 = 172
    // blocks or 22016 samples.
    const int blocks = (int) (c.rate / n) / 2; // half a second
    for (int k = 0; k < blocks; ++k)
    {
        for (int i = 0; i < n; ++i)
            block[(size_t) i] = std::sin (2.0 * kPi * c.tone * (k * n + i) / c.rate);
        ASSERT_EQ (frequency_shift (h, block.data(), c.shift), kStatusOk);
        out.insert (out.end(), block.begin(), block.end());
    }
    // The first half is left out so that the filters have settled before anything is measured.
    const size_t from = out.size() / 2;
    EXPECT_NEAR (Amplitude (out, from, c.tone + c.shift, c.rate), 1.0, 0.03);
    // This is the mirrored sideband, which the quadrature pair has to cancel: a 1000 Hz tone
    // shifted by 200 must show at 1200 and not at 800.
    EXPECT_LT (Amplitude (out, from, c.tone - c.shift, c.rate), 0.03);
    // The limit depends on the window length. For up50 the tones lie 50 Hz apart, about 12.5
    // cycles over 11968 samples, so the shifted tone alone leaks about 0.025 into this
    // measurement. Halving the window would raise that above 0.03.
    EXPECT_LT (Amplitude (out, from, c.tone, c.rate), 0.03);
    free_hilbert (h);
}

INSTANTIATE_TEST_SUITE_P (Table, FrequencyShift,
                          ::testing::Values (ShiftCase { "up200", 1000.0, 200.0, 48000.0 },
                                             ShiftCase { "down300", 1000.0, -300.0, 48000.0 },
                                             ShiftCase { "up1500", 3000.0, 1500.0, 44100.0 },
                                             ShiftCase { "down100", 440.0, -100.0, 44100.0 },
                                             ShiftCase { "up50", 5000.0, 50.0, 48000.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// Eight blocks of 32 samples must give the same signal as one block of 256, which holds only if
// the oscillator phase and the filter states carry over. The negative shift covers a phase that
// runs backwards.
TEST (FrequencyShift, PhaseRunsOnAcrossBlocks)
{
    constexpr double rate = 48000.0;
    for (double shift : { 250.0, -333.0 })
    {
        HilbertTransformer* small = init_hilbert (32, rate);
        HilbertTransformer* large = init_hilbert (256, rate);
        ASSERT_NE (small, nullptr);
        ASSERT_NE (large, nullptr);
        std::vector<double> x (256);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin (0.07 * (double) i) + 0.3 * std::cos (0.011 * (double) i);
        std::vector<double> pieces = x;
        double phaseBefore = small->phase;
        for (int k = 0; k < 8; ++k)
        {
            ASSERT_EQ (frequency_shift (small, pieces.data() + 32 * k, shift), kStatusOk);
            const double omega = shift * 6.2831853 / rate;
            // A shift of -333 Hz moves the phase by about -1.395 per block, so the fifth block
            // passes a full turn and wraps from about -6.974 to -0.691. The remainder keeps its
            // sign, so a downward shift has a negative phase.
            EXPECT_NEAR (small->phase, std::fmod (phaseBefore + 32 * omega, 6.2831853), 1e-12);
            phaseBefore = small->phase;
        }
        ASSERT_EQ (frequency_shift (large, x.data(), shift), kStatusOk);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (pieces[i], x[i], 1e-7) << i;
        free_hilbert (small);
        free_hilbert (large);
    }
}

TEST (IirHilbert, RunningAllocatesNothing)
{
    constexpr int n = 128;
    HilbertTransformer* h = init_hilbert (n, 48000.0);
    IirFilter* filter = make_filter (Polynomial { { 0.5, 0.5 } }, Resonator (0.9, 0.3));
    // Both amounts are non-zero and the poles are complex, so the loop exercises the path that
    // moves poles.
    double rho = 0.3, theta = -0.2;
    PoleIirFilter* warped = make_pole_filter (Polynomial { { 1.0 } }, Resonator (0.8, 0.4), &rho, &theta);
    ASSERT_NE (h, nullptr);
    ASSERT_NE (filter, nullptr);
    ASSERT_NE (warped, nullptr);
    std::vector<double> x (n, 0.25), y (n);
    filter->input = x.data();
    filter->output = y.data();
    warped->input = x.data();
    warped->output = y.data();
    // The counter starts only after the filters, the transformer and the vectors exist, since
    // creating them may allocate.
    tonvexa::test::AllocationCounter counter;
    for (int k = 0; k < 100; ++k)
    {
        filter_block (filter, n);
        filter_sample (filter);
        filter_block_warped (warped, n);
        analytic (h, x.data());
        frequency_shift (h, x.data(), 120.0);
    }
    // The count is read before the records are freed, so it covers just the running calls.
    EXPECT_EQ (counter.count(), 0u);
    free_pole_filter (warped);
    free_filter (filter);
    free_hilbert (h);
}
} // namespace iir_hilbert_tests
