#pragma once

// Procedural IIR filtering in double precision: a general direct-form-II filter, a variant that
// finds the poles of its denominator and can move them in radius and angle before it filters,
// and a Hilbert transformer (two chains of four second-order all-passes whose outputs are 90
// degrees apart) that gives the analytic signal of a block and shifts a signal in frequency.
//
// Records are made and freed by matching functions; operations return kStatusOk (104) or
// kStatusFailed (0) and write their error texts to the standard error stream. A failed set-up
// returns no record (nullptr) rather than ending the process, so a host embedding this code
// survives a bad call; running a record without a state ring fails without touching memory.
//
// Threads: none inside. A record belongs to one caller. Filtering, analytic and frequency_shift
// allocate nothing ([any], real-time safe); the make/init/free functions allocate ([message]).

#include <vector>

namespace iir_hilbert
{
constexpr int kStatusOk = 104;
constexpr int kStatusFailed = 0;

constexpr int kMaxNumerator = 51;   // nb: 1 .. 51
constexpr int kMaxDenominator = 50; // na: 0 .. 50 (a_0 = 1 is implied)
constexpr int kCoefficientCapacity = kMaxNumerator + kMaxDenominator;

// Exact texts written to stderr.
extern const char* const kOrderMessage;          // no line end
extern const char* const kLaguerMessage;         // no line end
extern const char* const kHilbertInitMessage;    // ends with a line end
extern const char* const kHilbertMissingMessage; // ends with a line end

// Coefficients in ascending powers of z^-1 (index 0 is the constant term).
struct Polynomial
{
    std::vector<double> values;
    int Length() const noexcept { return (int) values.size(); }
};

struct ComplexValue
{
    double re = 0.0;
    double im = 0.0;
};

struct IirFilter
{
    double* output = nullptr; // set by the owner before each run
    const double* input = nullptr;
    double coefficients[kCoefficientCapacity] = {}; // b_0 .. b_(nb-1), then a_1 .. a_na
    int na = 0;
    int nb = 0;
    double* state = nullptr;  // ring of past w values; owned, absent after an order error
    double* cursor = nullptr; // where the next w is stored
    int stateLength = 0;      // L = max(nb - 1, na)
};

struct PoleIirFilter
{
    double* output = nullptr;
    const double* input = nullptr;
    const double* radiusControl = nullptr; // owned by the caller, read at each run
    const double* angleControl = nullptr;
    double coefficients[kCoefficientCapacity] = {};
    int na = 0;
    int nb = 0;
    double* state = nullptr;
    double* cursor = nullptr;
    int stateLength = 0;
    ComplexValue* poles = nullptr; // na values, largest magnitude first; owned
};

struct HilbertTransformer
{
    double sampleRate = 0.0;
    IirFilter* chainA = nullptr; // the quadrature companion of chain B
    IirFilter* chainB = nullptr;
    int blockLength = 0;
    double* chainAOutput = nullptr;
    double* chainBOutput = nullptr;
    double* quadrature = nullptr; // imaginary part of the last analytic block
    double phase = 0.0;           // running oscillator phase of the shifter, radians
};

// [message] Copies nb = length(b) and na = length(a) - 1 coefficients and makes a zeroed state
// ring. Orders out of range write kOrderMessage and return nullptr.
IirFilter* make_filter (const Polynomial& b, const Polynomial& a);
// [message] A new zeroed state ring (the old one is freed); kStatusFailed on an order error.
int init_filter_state (IirFilter* filter);
// [any] Filters count samples from input to output. Without a state ring: kStatusFailed,
// nothing written.
int filter_block (IirFilter* filter, int count) noexcept;
// [any] Filters input[0] into output[0].
int filter_sample (IirFilter* filter) noexcept;
// [message] Frees the state ring and the record; nullptr is ignored.
void free_filter (IirFilter* filter);

// [message] A pole filter with the given coefficients (a holds a_0 = 1 first, as for
// make_filter) and its controls attached; nullptr on an order error.
PoleIirFilter* make_pole_filter (const Polynomial& b, const Polynomial& a,
                                 const double* radiusControl, const double* angleControl);
// [message] Checks the orders, makes the state ring, computes and stores the poles.
int init_pole_filter (PoleIirFilter* filter);
// [any] Moves the poles by the two controls, rebuilds a_1 .. a_na, then filters count samples.
int filter_block_warped (PoleIirFilter* filter, int count) noexcept;
// [message]
void free_pole_filter (PoleIirFilter* filter);

// [any] One root of the polynomial of degree m (coefficients[0..m], ascending powers) by
// Laguerre's method, starting at *x; the root is left in *x. Without convergence after 80
// iterations kLaguerMessage is written and *x keeps its last value.
void laguer (const ComplexValue* coefficients, int m, ComplexValue* x, int* iterations) noexcept;

// [any] Numerator and denominator of a chain of four sections (c_k^2 - z^-2) / (1 - c_k^2 z^-2):
// 13 coefficients each.
struct PolynomialPair
{
    Polynomial numerator;
    Polynomial denominator;
};
PolynomialPair allpass_chain_polynomials (const double coefficients[4]);

// [message] Both chains and the buffers for blocks of n samples; nullptr (and
// kHilbertInitMessage) when n is not positive or the set-up fails.
HilbertTransformer* init_hilbert (int n, double sampleRate);
// [any] Replaces x[0..n-1] by the in-phase part and fills the quadrature buffer.
// Without a transformer: kHilbertMissingMessage and kStatusFailed.
int analytic (HilbertTransformer* h, double* x) noexcept;
// [any] Replaces x[0..n-1] by x shifted in frequency by shift Hz (upwards when positive).
int frequency_shift (HilbertTransformer* h, double* x, double shift) noexcept;
// [message]
void free_hilbert (HilbertTransformer* h);
} // namespace iir_hilbert
