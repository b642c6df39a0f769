/*
 * Runs blocks of doubles through rational filters and builds a frequency shifter on top of them.
 * Both make functions fill a record through NewRecord and then call an init step that gives it a
 * zeroed ring. Filtering ends in RunDirectForm2, which keeps its history in that ring between
 * calls, so blocks must arrive in signal order. The pole variant factors its denominator once with
 * laguer, and each warped run rebuilds the denominator from the stored poles. The Hilbert part
 * feeds one block to two ordinary filters in analytic, and frequency_shift rotates the resulting
 * pair by a running phase.
 */
#include "modules/audio/amp/IirHilbert.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <new>

namespace iir_hilbert
{
const char* const kOrderMessage = "Filter order out of bounds: (1 <= nb < 51, 0 <= na <= 50)";
const char* const kLaguerMessage = "too many iterations in laguer";
const char* const kHilbertInitMessage = "Hilbert transformer initialization failed init_hilbert()\n";
const char* const kHilbertMissingMessage =
    "Hilbert transformer initialization not previously called, analytic()\n";

namespace
{
using Complex = std::complex<double>;

constexpr double kTwoPi = 6.2831853;
constexpr double kPi = 3.14159265;

// Chain A carries one more sample of delay; its output is the quadrature companion of chain B's.
constexpr double kChainACoefficients[4] = { 0.6923878, 0.9360654322959, 0.988229522686,
                                            0.9987488452737 };
constexpr double kChainBCoefficients[4] = { 0.4021921162426, 0.856171088242, 0.9722909545651,
                                            0.9952884791278 };

void WriteError (const char* text) noexcept
{
    std::fputs (text, stderr);
    std::fflush (stderr);
}

bool OrdersValid (int nb, int na) noexcept
{
    return nb >= 1 && nb <= kMaxNumerator && na >= 0 && na <= kMaxDenominator;
}

// A zero-filled record with the coefficients of b and a (a[0] = 1 implied, not stored), or
// nullptr after the order message; the caller makes its state.
template <typename Record>
Record* NewRecord (const Polynomial& b, const Polynomial& a)
{
    // An empty a gives na = -1 and is refused here, so the loops below can rely on a[0] being
    // present. Its value is never read: a caller whose a[0] is not 1 must first divide both
    // polynomials by it.
    if (! OrdersValid (b.Length(), a.Length() - 1))
    {
        WriteError (kOrderMessage);
        return nullptr;
    }
    auto* record = new (std::nothrow) Record();
    if (record == nullptr)
        return nullptr;
    record->nb = b.Length();
    record->na = a.Length() - 1;
    // Both sets share one array without a gap. With nb = 3 and na = 2, b takes slots 0 to 2, a_1
    // slot 3 and a_2 slot 4.
    for (int k = 0; k < record->nb; ++k)
        record->coefficients[k] = b.values[(size_t) k];
    for (int k = 1; k <= record->na; ++k)
        record->coefficients[record->nb + k - 1] = a.values[(size_t) k];
    return record;
}

// A zeroed ring of L = max(nb - 1, na) values; room for at least one so that a plain gain
// (nb 1, na 0) has somewhere to store its w.
bool MakeState (double*& state, double*& cursor, int& stateLength, int nb, int na)
{
    // The pointers are cleared before the new allocation, so a failed one leaves a null state,
    // which the filter functions refuse, and not a pointer to freed memory.
    delete[] state;
    state = nullptr;
    cursor = nullptr;
    stateLength = std::max (nb - 1, na);
    state = new (std::nothrow) double[(size_t) std::max (stateLength, 1)]();
    cursor = state;
    return state != nullptr;
}

// Direct form II over the ring. Shared by both filter records.
void RunDirectForm2 (const double* coefficients, int nb, int na, double* state, double*& cursor,
                     int stateLength, const double* input, double* output, int count) noexcept
{
    // Moved back by one so that a[1] is the first stored denominator coefficient: with nb = 3 it
    // is coefficients[3]. a[0] would be the last b coefficient and must not be used as a_0.
    const double* a = coefficients + nb - 1; // a[k] for k = 1 .. na
    const int ringSize = std::max (stateLength, 1);
    for (int i = 0; i < count; ++i)
    {
        // The input sample is read before output[i] is written, so input and output may be the
        // same buffer.
        double w = input[i];
        double y = 0.0;
        const double* past = cursor;
        // Walking back stateLength steps around a ring of that length ends on the cursor's own
        // slot, which still holds the oldest value w[n - L]. The new w may therefore be stored
        // only after this loop.
        for (int k = 1; k <= stateLength; ++k)
        {
            past = past == state ? state + ringSize - 1 : past - 1; // w[n - k]
            if (k <= na)
                w -= a[k] * *past;
            if (k < nb)
                y += coefficients[k] * *past;
        }
        // b_0 is applied last because w is complete only once all the feedback terms have been
        // subtracted.
        y += coefficients[0] * w;
        output[i] = y;
        *cursor = w;
        if (++cursor == state + ringSize)
            cursor = state;
    }
}

Polynomial Multiply (const Polynomial& p, const Polynomial& q)
{
    Polynomial r;
    r.values.assign ((size_t) (p.Length() + q.Length() - 1), 0.0);
    for (int i = 0; i < p.Length(); ++i)
        for (int j = 0; j < q.Length(); ++j)
            r.values[(size_t) (i + j)] += p.values[(size_t) i] * q.values[(size_t) j];
    return r;
}

Complex ToComplex (ComplexValue v) noexcept { return { v.re, v.im }; }
ComplexValue FromComplex (Complex v) noexcept { return { v.real(), v.imag() }; }

// Also clears up a half-built transformer: its members start as null, and both free_filter and
// delete[] accept null.
void FreeHilbertParts (HilbertTransformer* h)
{
    free_filter (h->chainA);
    free_filter (h->chainB);
    delete[] h->chainAOutput;
    delete[] h->chainBOutput;
    delete[] h->quadrature;
    delete h;
}
} // namespace

IirFilter* make_filter (const Polynomial& b, const Polynomial& a)
{
    auto* filter = NewRecord<IirFilter> (b, a);
    if (filter == nullptr)
        return nullptr;
    if (init_filter_state (filter) != kStatusOk)
    {
        free_filter (filter);
        return nullptr;
    }
    return filter;
}

int init_filter_state (IirFilter* filter)
{
    if (filter == nullptr)
        return kStatusFailed;
    if (! OrdersValid (filter->nb, filter->na))
    {
        WriteError (kOrderMessage);
        return kStatusFailed;
    }
    return MakeState (filter->state, filter->cursor, filter->stateLength, filter->nb, filter->na)
               ? kStatusOk
               : kStatusFailed;
}

int filter_block (IirFilter* filter, int count) noexcept
{
    if (filter == nullptr || filter->state == nullptr || count < 0)
        return kStatusFailed;
    // An empty block succeeds before the buffers are looked at, so it needs neither input nor
    // output.
    if (count == 0)
        return kStatusOk;
    if (filter->input == nullptr || filter->output == nullptr)
        return kStatusFailed;
    RunDirectForm2 (filter->coefficients, filter->nb, filter->na, filter->state, filter->cursor,
                    filter->stateLength, filter->input, filter->output, count);
    return kStatusOk;
}

int filter_sample (IirFilter* filter) noexcept { return filter_block (filter, 1); }

void free_filter (IirFilter* filter)
{
    if (filter == nullptr)
        return;
    delete[] filter->state;
    delete filter;
}

PoleIirFilter* make_pole_filter (const Polynomial& b, const Polynomial& a,
                                 const double* radiusControl, const double* angleControl)
{
    auto* filter = NewRecord<PoleIirFilter> (b, a);
    if (filter == nullptr)
        return nullptr;
    // The pointers are kept, not the values, so both controls must outlive the filter's runs. A
    // null control reads as 0, which leaves the poles where they are.
    filter->radiusControl = radiusControl;
    filter->angleControl = angleControl;
    if (init_pole_filter (filter) != kStatusOk)
    {
        free_pole_filter (filter);
        return nullptr;
    }
    return filter;
}

// The poles come from the coefficients as they stand. filter_block_warped overwrites a_1 to a_na,
// so calling this again after a warped run takes the moved poles as the new starting point.
int init_pole_filter (PoleIirFilter* filter)
{
    if (filter == nullptr)
        return kStatusFailed;
    const int na = filter->na;
    if (! OrdersValid (filter->nb, na))
    {
        WriteError (kOrderMessage);
        return kStatusFailed;
    }
    if (! MakeState (filter->state, filter->cursor, filter->stateLength, filter->nb, na))
        return kStatusFailed;
    delete[] filter->poles;
    // At least one element even for na = 0, because filter_block_warped refuses a record whose
    // pole array is null.
    filter->poles = new (std::nothrow) ComplexValue[(size_t) std::max (na, 1)]();
    if (filter->poles == nullptr)
        return kStatusFailed;
    if (na == 0)
        return kStatusOk;

    // The denominator as z^na + a_1 z^(na-1) + ... + a_na, ascending powers of z.
    ComplexValue full[kMaxDenominator + 1];
    // This copy loses one degree with each root found, while full stays whole for the second pass.
    ComplexValue work[kMaxDenominator + 1];
    const double* a = filter->coefficients + filter->nb - 1;
    full[na] = { 1.0, 0.0 };
    // For a_1 = -0.9 and a_2 = 0.2 this gives full = { 0.2, -0.9, 1 }, whose roots are 0.4 and
    // 0.5.
    for (int k = 1; k <= na; ++k)
        full[na - k] = { a[k], 0.0 };
    std::copy (full, full + na + 1, work);

    Complex roots[kMaxDenominator];
    for (int m = na; m >= 1; --m)
    {
        ComplexValue x {};
        int iterations = 0;
        laguer (work, m, &x, &iterations);
        // A tiny imaginary part is taken as rounding and dropped, so that a real root leaves real
        // coefficients for the next division.
        if (std::abs (x.im) <= 4.0e-6 * std::abs (x.re))
            x.im = 0.0;
        roots[m - 1] = ToComplex (x);
        // Synthetic division by (z - root).
        Complex carry = ToComplex (work[m]);
        // Leaves the quotient in work[0..m-1] and drops the remainder in carry. Dividing { 0.2,
        // -0.9, 1 } by (z - 0.4): work[1] = 1, carry = -0.5, work[0] = -0.5, carry = 0, which is z
        // - 0.5.
        for (int j = m - 1; j >= 0; --j)
        {
            const Complex c = ToComplex (work[j]);
            work[j] = FromComplex (carry);
            carry = ToComplex (x) * carry + c;
        }
    }
    // Each division adds rounding error to the roots found after it, so every root is refined once
    // more against the undivided polynomial.
    for (int j = 0; j < na; ++j)
    {
        ComplexValue x = FromComplex (roots[j]);
        int iterations = 0;
        laguer (full, na, &x, &iterations);
        roots[j] = ToComplex (x);
    }
    // The second sort decides the order, by falling magnitude. Being stable, it keeps this first
    // order by rising real part among roots of equal magnitude.
    std::stable_sort (roots, roots + na,
                      [] (const Complex& l, const Complex& r) { return l.real() < r.real(); });
    std::stable_sort (roots, roots + na,
                      [] (const Complex& l, const Complex& r) { return std::abs (l) > std::abs (r); });
    for (int j = 0; j < na; ++j)
        filter->poles[j] = FromComplex (std::polar (std::abs (roots[j]), std::arg (roots[j])));
    return kStatusOk;
}

int filter_block_warped (PoleIirFilter* filter, int count) noexcept
{
    if (filter == nullptr || filter->state == nullptr || filter->poles == nullptr || count < 0)
        return kStatusFailed;
    const int na = filter->na;
    const double rho = filter->radiusControl != nullptr ? *filter->radiusControl : 0.0;
    const double theta = filter->angleControl != nullptr ? *filter->angleControl : 0.0;

    // Only poles off the real axis are moved. Both poles of a conjugate pair get the same two
    // factors and stay mirror images, which keeps the rebuilt denominator real.
    auto isComplex = [] (const ComplexValue& p) { return std::abs (p.im) > 1.0e-6; };
    // Zero means not found yet. As the poles are stored largest first, the first complex one met
    // is the outermost.
    double referenceRadius = 0.0;
    double largestAngle = 0.0;
    for (int k = 0; k < na; ++k)
    {
        const Complex p = ToComplex (filter->poles[k]);
        if (referenceRadius == 0.0 && isComplex (filter->poles[k]))
            referenceRadius = std::abs (p);
        largestAngle = std::max (largestAngle, std::arg (p));
    }
    // At rho = 1 the reference pole reaches the unit circle, at -1 the complex poles fall to the
    // origin. With a reference radius of 0.8, rho = 0.5 gives a factor of 1.125 and a radius of
    // 0.9, and rho = -0.5 gives 0.4. Values outside -1 to 1 change nothing.
    double radiusFactor = 1.0;
    if (rho > 0.0 && rho <= 1.0 && referenceRadius > 0.0)
        radiusFactor = (1.0 / referenceRadius - 1.0) * rho + 1.0;
    else if (rho >= -1.0 && rho < 0.0)
        radiusFactor = rho + 1.0;
    // The same scheme for angles: theta = 1 takes the largest angle to pi, -1 takes the angles to
    // 0. With a largest angle of pi / 2, theta = 0.5 gives a factor of 1.25.
    double angleFactor = 1.0;
    if (theta > 0.0 && theta <= 1.0)
        angleFactor = (1.0 - largestAngle / kPi) * theta + 1.0;
    else if (theta >= -1.0 && theta < 0.0)
        angleFactor = theta + 1.0;

    // Product of (1 - p_k z^-1) over the moved poles; a_k are the real parts.
    Complex product[kMaxDenominator + 1];
    product[0] = 1.0;
    for (int k = 0; k < na; ++k)
    {
        // Starts from the stored poles in every run, so the controls set an absolute position and
        // do not add up from block to block.
        Complex p = ToComplex (filter->poles[k]);
        if (isComplex (filter->poles[k]))
            p = std::polar (std::abs (p) * radiusFactor, std::arg (p) * angleFactor);
        product[k + 1] = 0.0;
        // Runs downwards because product[j - 1] must still hold its value from before this pole.
        // Adding 0.4 to { 1, -0.5 } gives { 1, -0.9, 0.2 }.
        for (int j = k + 1; j >= 1; --j)
            product[j] -= p * product[j - 1];
    }
    double* a = filter->coefficients + filter->nb - 1;
    for (int k = 1; k <= na; ++k)
        a[k] = product[k].real();

    // The denominator is already rebuilt at this point, so a call with count 0 applies the
    // controls without filtering. The ring keeps its contents through the change.
    if (count == 0)
        return kStatusOk;
    if (filter->input == nullptr || filter->output == nullptr)
        return kStatusFailed;
    RunDirectForm2 (filter->coefficients, filter->nb, na, filter->state, filter->cursor,
                    filter->stateLength, filter->input, filter->output, count);
    return kStatusOk;
}

void free_pole_filter (PoleIirFilter* filter)
{
    if (filter == nullptr)
        return;
    delete[] filter->state;
    delete[] filter->poles;
    delete filter;
}

void laguer (const ComplexValue* coefficients, int m, ComplexValue* x, int* iterations) noexcept
{
    constexpr int kStepsPerScale = 10;
    constexpr int kMaxIterations = 80;
    constexpr double kRoundingFactor = 1.0e-7;
    static constexpr double kFractions[] = { 0.0, 0.5, 0.25, 0.75, 0.13, 0.38, 0.62, 0.88, 1.0 };

    Complex z = ToComplex (*x);
    for (int iteration = 1; iteration <= kMaxIterations; ++iteration)
    {
        if (iterations != nullptr)
            *iterations = iteration;
        Complex value = ToComplex (coefficients[m]);
        Complex first = 0.0;
        Complex halfSecond = 0.0;
        double error = std::abs (value);
        const double magnitude = std::abs (z);
        // Horner's scheme for the polynomial, its first derivative and half its second. Each line
        // needs the previous value of the one below it, so their order matters. error grows along
        // with them into a bound on the rounding in value.
        for (int j = m - 1; j >= 0; --j)
        {
            halfSecond = z * halfSecond + first;
            first = z * first + value;
            value = z * value + ToComplex (coefficients[j]);
            error = std::abs (value) + magnitude * error;
        }
        error *= kRoundingFactor;
        // Stops once the value is lost in rounding noise. An exact zero also ends here, which
        // keeps the divisions by value below from dividing by zero.
        if (std::abs (value) <= error)
        {
            *x = FromComplex (z);
            return;
        }
        const Complex g = first / value;
        const Complex g2 = g * g;
        const Complex h = g2 - 2.0 * halfSecond / value;
        const Complex root = std::sqrt (double (m - 1) * (double (m) * h - g2));
        Complex plus = g + root;
        const Complex minus = g - root;
        const double plusSize = std::abs (plus);
        const double minusSize = std::abs (minus);
        // The larger denominator gives the smaller step, towards the nearer root, and avoids
        // cancellation. For m = 1 the square root vanishes and the step is exact: z - 0.5 from z =
        // 0 gives g = -2, step = -0.5 and next = 0.5.
        if (plusSize < minusSize)
            plus = minus;
        // Both denominators can vanish, as for z^3 + 1 at z = 0. The step then has length 1 + |z|
        // and a direction that changes with the iteration, to leave that point.
        const Complex step = std::max (plusSize, minusSize) > 0.0
                                 ? double (m) / plus
                                 : std::polar (1.0 + magnitude, double (iteration));
        const Complex next = z - step;
        if (next == z)
        {
            *x = FromComplex (z);
            return;
        }
        // Every tenth iteration takes only part of the step, to break a cycle between the same
        // points: half at 10, a quarter at 20.
        if (iteration % kStepsPerScale != 0)
            z = next;
        else
            z -= kFractions[iteration / kStepsPerScale] * step;
    }
    WriteError (kLaguerMessage);
    *x = FromComplex (z);
}

PolynomialPair allpass_chain_polynomials (const double coefficients[4])
{
    PolynomialPair pair;
    pair.numerator.values = { 1.0 };
    pair.denominator.values = { 1.0 };
    for (int k = 0; k < 4; ++k)
    {
        const double c2 = coefficients[k] * coefficients[k];
        // The denominator holds the numerator's coefficients mirrored, so each section has gain 1
        // at every frequency and alters only the phase. The lengths grow from 1 through 4, 7 and
        // 10 to 13; the zero ending each factor leaves the last four at 0.
        pair.numerator = Multiply (pair.numerator, Polynomial { { c2, 0.0, -1.0, 0.0 } });
        pair.denominator = Multiply (pair.denominator, Polynomial { { 1.0, 0.0, -c2, 0.0 } });
    }
    return pair;
}

HilbertTransformer* init_hilbert (int n, double sampleRate)
{
    auto fail = [] (HilbertTransformer* h) -> HilbertTransformer* {
        WriteError (kHilbertInitMessage);
        jassertfalse;
        if (h != nullptr)
            FreeHilbertParts (h);
        return nullptr;
    };
    if (n <= 0)
        return fail (nullptr);
    auto* h = new (std::nothrow) HilbertTransformer();
    if (h == nullptr)
        return fail (nullptr);
    h->sampleRate = sampleRate;
    h->blockLength = n;

    PolynomialPair a = allpass_chain_polynomials (kChainACoefficients);
    a.numerator.values.insert (a.numerator.values.begin(), 0.0); // one more sample of delay
    const PolynomialPair b = allpass_chain_polynomials (kChainBCoefficients);
    h->chainA = make_filter (a.numerator, a.denominator);
    h->chainB = make_filter (b.numerator, b.denominator);
    h->chainAOutput = new (std::nothrow) double[(size_t) n]();
    h->chainBOutput = new (std::nothrow) double[(size_t) n]();
    h->quadrature = new (std::nothrow) double[(size_t) n]();
    if (h->chainA == nullptr || h->chainB == nullptr || h->chainAOutput == nullptr
        || h->chainBOutput == nullptr || h->quadrature == nullptr)
        return fail (h);
    // The outputs are wired once because these buffers live as long as the transformer. The inputs
    // are set by analytic on each call.
    h->chainA->output = h->chainAOutput;
    h->chainB->output = h->chainBOutput;
    return h;
}

int analytic (HilbertTransformer* h, double* x) noexcept
{
    if (h == nullptr)
    {
        WriteError (kHilbertMissingMessage);
        jassertfalse;
        return kStatusFailed;
    }
    // The length is fixed by init_hilbert, so x must hold that many samples on every call.
    const int n = h->blockLength;
    h->chainA->input = x;
    h->chainB->input = x;
    // Both chains read x itself, so both must finish before the loop below overwrites it.
    filter_block (h->chainA, n);
    filter_block (h->chainB, n);
    for (int i = 0; i < n; ++i)
    {
        x[i] = 0.5 * h->chainBOutput[i];
        h->quadrature[i] = 0.5 * h->chainAOutput[i];
    }
    return kStatusOk;
}

int frequency_shift (HilbertTransformer* h, double* x, double shift) noexcept
{
    if (analytic (h, x) != kStatusOk)
        return kStatusFailed;
    const int n = h->blockLength;
    const double omega = shift * kTwoPi / h->sampleRate;
    for (int i = 0; i < n; ++i)
    {
        // Takes the real part of the analytic signal times a rotating unit phasor. The factor 2
        // undoes the halving in analytic.
        const double angle = h->phase + i * omega;
        x[i] = 2.0 * (std::cos (angle) * x[i] - std::sin (angle) * h->quadrature[i]);
    }
    // Carries the phase into the next block so that the oscillator does not jump at the border,
    // and keeps it small over long runs. A shift of 25 Hz at 48000 Hz with 480 samples advances a
    // quarter turn per block. A negative shift leaves a negative phase, which works equally well.
    h->phase = std::fmod (h->phase + n * omega, kTwoPi);
    return kStatusOk;
}

void free_hilbert (HilbertTransformer* h)
{
    if (h != nullptr)
        FreeHilbertParts (h);
}
} // namespace iir_hilbert
