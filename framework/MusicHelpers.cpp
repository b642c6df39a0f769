/*
 * Stateless numeric helpers: note and pitch-bend conversions, then routines over caller-owned
 * arrays for levels, medians, smoothing, peak picking and curve fitting. Larger routines are built
 * on smaller ones: both normalizers divide by SumAbs, MedianOfN hands bigger sets to
 * QuickSelectMedian, and BezierCurveY goes through BernsteinBasis and BinomialCoefficient down to
 * Factorial. The peak finders add to the containers they are given, so results of earlier calls
 * stay in them. Empty input is handled function by function: some return early, others divide by
 * the length and yield NaN.
 */
#include "framework/MusicHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace music_helpers_detail
{
constexpr float kLowest = -3.4028235e38f;
constexpr float kHighest = 3.4028235e38f;
constexpr int kMedianCapacity = 99;

constexpr double kFactorials[33] = {
    1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0, 3628800.0, 39916800.0,
    479001600.0, 6227020800.0, 87178291200.0, 1307674368000.0, 20922789888000.0,
    355687428096000.0, 6402373705728000.0, 121645100408832000.0, 2432902008176640000.0,
    51090942171709440000.0, 1124000727777607680000.0, 25852016738884976640000.0,
    620448401733239439360000.0, 15511210043330985984000000.0, 403291461126605635584000000.0,
    10888869450418352160768000000.0, 304888344611713860501504000000.0,
    8841761993739701954543616000000.0, 265252859812191058636308480000000.0,
    8222838654177922817725562880000000.0, 263130836933693530167218012160000000.0
};

// Parabolic refinement of a peak at i from its two neighbours.
float parabolicPosition (const float* x, int i) noexcept
{
    // At a strict peak the denominator is negative, so it cannot be zero, and the result moves
    // towards the higher neighbour by less than half a sample: values 1, 3, 2 give i + (-1 / -6),
    // about i + 0.17.
    return static_cast<float> (i) + (x[i - 1] - x[i + 1]) / (2.0f * x[i + 1] + 2.0f * x[i - 1] - 4.0f * x[i]);
}

int pitchBendFromUnit (double x) noexcept
{
    // The clamp keeps the result within 1..16383, so full deflection still fits 14 bits. Zero maps
    // to the centre, 8192.
    x = std::clamp (x, -0.9999, 0.9999);
    return static_cast<int> (std::floor ((1.0 + x) * 0.5 * 16384.0 + 0.5));
}
} // namespace music_helpers_detail

// --- Musical conversions ----------------------------------------------------------------------

int ScaleDegree (int note, int key) noexcept
{
    static constexpr int degrees[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
    // Adding 12 keeps the index non-negative for notes from 0 and keys 0..11. Note 64 in key 7
    // gives (4 - 7 + 12) % 12 = 9, degree 5 counted from zero. Notes outside the major scale give
    // -1.
    const int d = ((note % 12) - key + 12) % 12;
    return (d >= 0 && d <= 11) ? degrees[d] : -1;
}

std::string NoteName (int pitchClass, int degree, char keyLetter)
{
    // Letters run from A to G, so one step back by 7 is enough for degrees 0..6: 'G' + 5 is 'L',
    // which becomes 'E'.
    auto letter = static_cast<signed char> (static_cast<unsigned char> (keyLetter + degree));
    if (letter >= 'H')
        letter = static_cast<signed char> (letter - 7);
    const char c = static_cast<char> (letter);

    // The letter chooses between the two spellings of a black key: pitch class 6 is "F#" on letter
    // F and "Gb" on letter G. A letter that fits neither gives "?".
    auto pick = [c] (char sharpLetter, const char* sharp, char flatLetter, const char* flat) -> std::string
    {
        if (c == sharpLetter)
            return sharp;
        if (c == flatLetter)
            return flat;
        return "?";
    };
    switch (pitchClass)
    {
        case 1: return pick ('C', "C#", 'D', "Db");
        case 3: return pick ('D', "D#", 'E', "Eb");
        case 6: return pick ('F', "F#", 'G', "Gb");
        case 8: return pick ('G', "G#", 'A', "Ab");
        case 10: return pick ('A', "A#", 'B', "Bb");
        default: return std::string (1, c);
    }
}

std::string NoteNameWithOctave (int note, bool withOctave)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int pc = note % 12;
    if (! withOctave && pc >= 0 && pc <= 11)
        return names[pc];
    // These limits also keep the octave to a single digit: 28 gives 1 and 99 gives 7. Negative
    // notes that found no name above end here too.
    if (note < 28 || note > 99)
        return "?";
    std::string name = names[pc];
    // Natural notes are padded so that each name with an octave has three characters: 60 is "C 4"
    // and 61 is "C#4".
    if (name.size() == 1)
        name += ' ';
    name += static_cast<char> ('0' + (note / 12 - 1));
    return name;
}

std::string SignedNumberText (int n)
{
    return n > 0 ? "+" + std::to_string (n) : std::to_string (n);
}

int HzToBark (float frequency) noexcept
{
    // Traunmüller's Bark approximation, with corrections at both ends of the scale. 1000 Hz gives
    // about 8.53 and returns 9; 0 Hz gives -0.53, is lifted to about -0.15 and returns 0.
    double z = 26.81 * frequency / (1960.0 + frequency) - 0.53;
    if (z < 2.0)
        z = z + 0.15 * (2.0 - z);
    if (z > 20.1)
        z = z + 0.22 * (z - 20.1);
    return static_cast<int> (std::lround (z));
}

float BarkToHz (float z) noexcept
{
    // Inverts the main formula of HzToBark without its end corrections or rounding, so 1000 Hz
    // goes to 9 and comes back as about 1081 Hz. z must stay below 26.28, where the divisor
    // reaches zero.
    const double s = static_cast<double> (z) + 0.53;
    return static_cast<float> (1960.0 * s / (26.81 - s));
}

double PitchBendToUnit (int value) noexcept
{
    return value * (1.0 / 16384.0) * 2.0 - 1.0;
}

int UnitToPitchBend (double x) noexcept
{
    return music_helpers_detail::pitchBendFromUnit (x);
}

double PitchBendToSemitones (int value, int range) noexcept
{
    // With range 2, value 12288 is 0.75 of the scale, thus 2 * 0.5 = 1 semitone;
    // SemitonesToPitchBend takes that back to 12288.
    return range * (value * (1.0 / 16384.0) * 2.0 - 1.0);
}

int SemitonesToPitchBend (double semitones, int range) noexcept
{
    // Without a positive range there is nothing to scale by, so the bend rests at its centre and
    // the division by zero is avoided.
    if (range <= 0)
        return 8192;
    return music_helpers_detail::pitchBendFromUnit (semitones / range);
}

// --- Array routines ---------------------------------------------------------------------------

void FillOnes (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = 1.0f;
}

void AddArrays (float* a, const float* b, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        a[i] += b[i];
}

void SubtractConstant (float* x, int n, float c) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] -= c;
}

float MaxValue (const float* x, int n) noexcept
{
    // An empty array returns this starting value, so callers that may pass n = 0 have to expect
    // it.
    float m = music_helpers_detail::kLowest;
    for (int i = 0; i < n; ++i)
        m = std::max (m, x[i]);
    return m;
}

void ShiftAppend (float* x, int n, const float* src, int m) noexcept
{
    if (m <= 0 || m > n)
        return;
    // The forward copy is valid although the ranges overlap, because the destination starts before
    // the source. Moving the old samples first keeps them from being overwritten by the new ones.
    std::copy (x + m, x + n, x);
    std::copy (src, src + m, x + (n - m));
}

float ShiftIn (float* x, int n, float v) noexcept
{
    // Requires n of at least 1, as the first and last elements are accessed unconditionally.
    const float first = x[0];
    std::copy (x + 1, x + n, x);
    x[n - 1] = v;
    return first;
}

float SumAbs (const float* x, int n) noexcept
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += std::abs (x[i]);
    return s;
}

float AmplitudeToDecibels (float a) noexcept
{
    return 20.0f * std::log10 (a);
}

float NormLevelDecibels (const float* x, int n) noexcept
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += x[i] * x[i];
    // The root of the sum is divided by n, so this differs from an RMS level: four samples of 1.0
    // give 2 / 4 = 0.5, about -6 dB. An all-zero array gives minus infinity.
    return 20.0f * std::log10 (std::sqrt (s) / static_cast<float> (n));
}

float WeightedNormLevelDecibels (const float* x, int n, float w) noexcept
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += w * x[i] * x[i];
    return 20.0f * std::log10 (std::sqrt (s) / static_cast<float> (n));
}

float RootMeanSquare (const float* x, int n) noexcept
{
    if (n <= 0)
        return 0.0f;
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += x[i] * x[i]; // squared in float, summed in double
    return static_cast<float> (std::sqrt (s / n));
}

double RmsOfDoubles (const double* x, int n) noexcept
{
    if (n <= 0)
        return 0.0;
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += x[i] * x[i];
    return std::sqrt (s / n);
}

void NormalizeSumAbs (float* x, int n, float target) noexcept
{
    // An all-zero array is left as it is. Otherwise signs are kept: {1, -3} with target 2 has sum
    // 4 and becomes {0.5, -1.5}.
    const float s = SumAbs (x, n);
    if (std::abs (s) > 0.0f)
        for (int i = 0; i < n; ++i)
            x[i] = x[i] * target / s;
}

void NormalizedCopy (const float* src, int n, float target, float* dst) noexcept
{
    const float s = SumAbs (src, n);
    for (int i = 0; i < n; ++i)
        dst[i] = s > 0.0f ? src[i] * target / s : 0.0f;
}

void Autocorrelation (const float* x, int n, float* r) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        float s = 0.0f;
        for (int k = 0; k <= n - 1 - i; ++k)
            s += x[k] * x[k + i];
        // Each lag is divided by the number of products it has, so long lags are not damped: {1,
        // 2, 3} gives 14/3, 4 and 3. r must not overlap x, which is read again for later lags.
        r[i] = s / static_cast<float> (n - i);
    }
}

void SmoothInverseDistance (const float* x, int n, int w, float* out) noexcept
{
    // The window reaches one sample further back than forward: w = 4 covers offsets -2..1 with
    // weights 1/3, 1/2, 1, 1/2. Results are added to out, so the caller sets its starting values;
    // a w of 0 or 1 adds nothing.
    const int h = w / 2;
    for (int i = 0; i < n; ++i)
        for (int j = -h; j <= h - 1; ++j)
            if (i + j >= 0 && i + j < n)
                out[i] += x[i + j] / static_cast<float> (std::abs (j) + 1);
}

// Partitions x in place, so the caller's order is lost. For an even n it returns the lower middle
// value.
float QuickSelectMedian (float* x, int n) noexcept
{
    if (n <= 0)
        return 0.0f;
    int low = 0, high = n - 1;
    const int m = (n - 1) / 2;
    for (;;)
    {
        if (high <= low)
            return x[m];
        if (high == low + 1)
        {
            if (x[low] > x[high])
                std::swap (x[low], x[high]);
            return x[m];
        }
        // The swaps leave the median of three at low as pivot, the largest at high and the
        // smallest at low + 1. Those outer two stop the scans below, which therefore need no
        // bounds checks.
        const int middle = (low + high) / 2;
        if (x[middle] > x[high])
            std::swap (x[middle], x[high]);
        if (x[low] > x[high])
            std::swap (x[low], x[high]);
        if (x[middle] > x[low])
            std::swap (x[middle], x[low]);
        std::swap (x[middle], x[low + 1]);

        int ll = low + 1, hh = high;
        for (;;)
        {
            do
                ++ll;
            while (x[low] > x[ll]);
            do
                --hh;
            while (x[hh] > x[low]);
            if (hh < ll)
                break;
            std::swap (x[ll], x[hh]);
        }
        std::swap (x[low], x[hh]);
        // Only the side that holds index m is searched further. When hh equals m both limits move
        // past each other, and the next pass returns x[m].
        if (hh <= m)
            low = ll;
        if (hh >= m)
            high = hh - 1;
    }
}

float MedianClamp (float a, float b, float c) noexcept
{
    return std::max (std::min (a, b), std::min (std::max (a, b), c));
}

float MedianOfFive (float a, float b, float c, float d, float e) noexcept
{
    // The larger of the two pair maxima is at least as large as three other values, so it can be
    // dropped; the answer is then the second largest of the remaining four. For 5, 1, 4, 2, 3 the
    // 5 goes, v = 4, w = 3, and max(3, 2) gives 3.
    const float p = std::max (a, b), q = std::min (a, b);
    const float r = std::max (c, d), s = std::min (c, d);
    const bool pBelowR = p < r;
    const float u = pBelowR ? s : q;
    const float v = std::min (p, r);
    const float w = std::max (e, u);
    if (w > v)
        return std::max (v, std::min (u, e));
    return std::max (w, pBelowR ? q : s);
}

float MedianOfN (const float* values, int n) noexcept
{
    if (n < 1)
        return 0.0f;
    if (n == 1)
        return values[0];
    if (n == 3)
        return MedianClamp (values[0], values[1], values[2]);
    if (n == 5)
        return MedianOfFive (values[0], values[1], values[2], values[3], values[4]);
    // Larger sets do not fit the stack buffer and return 0, the same answer as an empty set.
    if (n > music_helpers_detail::kMedianCapacity)
        return 0.0f;

    float buffer[music_helpers_detail::kMedianCapacity + 1];
    std::copy (values, values + n, buffer);
    if (n % 2 == 0)
        buffer[n++] = music_helpers_detail::kHighest; // even counts give the upper middle value
    return QuickSelectMedian (buffer, n);
}

float Mean (const float* x, int n) noexcept
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += x[i];
    // An empty array gives 0 / 0, which is NaN; Variance and DispersionIndex pass it on.
    return s / static_cast<float> (std::max (n, 0));
}

float Variance (const float* x, int n) noexcept
{
    const float mean = Mean (x, n);
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += (x[i] - mean) * (x[i] - mean);
    return s / static_cast<float> (std::max (n, 0));
}

float DispersionIndex (const float* x, int n) noexcept
{
    return Variance (x, n) / Mean (x, n);
}

int MovingAverage (const float* x, int n, int window, float* out) noexcept
{
    const int w = std::max (window, 1);
    // Half a window is summed in advance so that the average is centred. With window 3, out[0]
    // averages x[0..1] and out[1] averages x[0..2]. Once the input is used up the sum stays
    // unchanged, so the last outputs repeat. out must not be x, since old inputs are read again
    // when they leave the sum.
    const int h = std::min (w >= 2 ? w / 2 : 0, std::max (n, 0));
    float sum = 0.0f;
    for (int i = 0; i < h; ++i)
        sum += x[i];
    int i = h, k = h;
    for (int j = 0; j < n; ++j)
    {
        if (i < n)
        {
            sum += x[i];
            ++i;
            ++k;
        }
        if (k > w)
        {
            sum -= x[i - w - 1];
            --k;
        }
        out[j] = sum / static_cast<float> (k);
    }
    return i;
}

void SubtractMeanAbs (float* x, int n) noexcept
{
    // This is the mean of the magnitudes, not of the signed values: {1, -3} gives 2 and becomes
    // {-1, -5}.
    const float m = SumAbs (x, n) / static_cast<float> (n);
    for (int i = 0; i < n; ++i)
        x[i] -= m;
}

int FindSharpPeaks (const float* x, int n, int kind, std::map<float, float>& peaks)
{
    if (kind != 5)
        return 0;
    for (int i = 3; i <= n - 4; ++i)
    {
        // The three steps on each side must all fall away from the peak by these factors, hence
        // the loop limits of 3 and n - 4.
        if (x[i - 2] > 1.1f * x[i - 3] && x[i - 1] > 1.1f * x[i - 2] && x[i] > 1.01f * x[i - 1]
            && x[i] > 1.01f * x[i + 1] && x[i + 1] > 1.1f * x[i + 2] && x[i + 2] > 1.1f * x[i + 3])
            peaks[music_helpers_detail::parabolicPosition (x, i)] = x[i];
    }
    return static_cast<int> (peaks.size());
}

int FindPeaksAbove (const float* x, int n, std::vector<float>& positions, float threshold, float ratio)
{
    for (int i = 3; i <= n - 4; ++i)
    {
        if (! (x[i] > threshold && x[i] > x[i - 1] && x[i] > x[i + 1]))
            continue;
        bool accepted = x[i - 1] < ratio * x[i] && x[i + 1] < ratio * x[i];
        // A blunter peak may still pass if both flanks keep falling. With ratio 0.5, the values 0,
        // 1, 4, 5, 4, 1, 0 fail the first test because 4 exceeds 2.5, but pass here because 1 is
        // below 2.
        if (! accepted && x[i - 1] > x[i - 2] && x[i + 1] > x[i + 2])
            accepted = (x[i - 2] < ratio * x[i - 1] && x[i + 2] < ratio * x[i + 1])
                       || (x[i] > x[i - 3] && x[i] > x[i + 3]);
        if (accepted)
            positions.push_back (music_helpers_detail::parabolicPosition (x, i));
    }
    return static_cast<int> (positions.size());
}

// Takes a pointer to the sample itself and reads one element on either side. Equal neighbours
// count here, whereas IsPeak demands a strict rise and fall.
bool IsLocalMaximum (const float* p) noexcept { return p[0] >= p[1] && p[0] >= p[-1]; }
bool IsLocalMaximum (const double* p) noexcept { return p[0] >= p[1] && p[0] >= p[-1]; }
bool IsPeak (const float* x, int i) noexcept { return x[i] > x[i - 1] && x[i] > x[i + 1]; }
bool IsPeak (const double* x, int i) noexcept { return x[i] > x[i - 1] && x[i] > x[i + 1]; }
bool IsTrough (const float* x, int i) noexcept { return x[i - 1] > x[i] && x[i] < x[i + 1]; }

void FindPeaks (const float* x, int n, std::vector<int>& starts, std::vector<int>& peaks)
{
    if (n < 4)
        return;
    int start = 0;
    for (int i = 1; i <= n - 3; ++i)
    {
        // A trough at i makes the next sample the start of the following peak. For {0, 2, 1, 3, 0,
        // 0} the starts are 0 and 3 and the peaks 1 and 3.
        if (x[i - 1] >= x[i] && x[i + 1] > x[i])
            start = i + 1;
        // A flat top of two samples counts once, at its first sample; the look at x[i + 2] is why
        // the loop ends at n - 3.
        if (x[i] > x[i - 1] && (x[i] > x[i + 1] || (x[i] == x[i + 1] && x[i] > x[i + 2])))
        {
            starts.push_back (start);
            peaks.push_back (i);
        }
    }
}

void FindStrongestPeaks (const float* x, int n, std::vector<std::pair<int, float>>& peaks, bool strongestOnly)
{
    const auto first = peaks.size();
    for (int i = 1; i <= n - 3; ++i)
        if (x[i] > x[i - 1] && x[i] > x[i + 1])
            peaks.emplace_back (i, x[i]);
    if (! strongestOnly)
        return;

    const auto begin = peaks.begin() + static_cast<std::ptrdiff_t> (first);
    std::stable_sort (begin, peaks.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    // Half of the newly found peaks survive, rounded down: five leave two, and a single one leaves
    // none. Entries from before the call are untouched, and the second sort restores index order.
    const auto keep = (peaks.size() - first) / 2;
    peaks.resize (first + keep);
    std::sort (peaks.begin() + static_cast<std::ptrdiff_t> (first), peaks.end(),
               [] (const auto& a, const auto& b) { return a.first < b.first; });
}

void AppendDistinct (const std::vector<int>& starts, int end, std::vector<int>& ends)
{
    if (starts.empty())
        return;
    // Each region ends where the next one starts, and the last ends at `end`: starts {0, 3} with
    // end 6 append 3 and 6.
    ends.insert (ends.end(), starts.begin() + 1, starts.end());
    if (ends.empty() || ends.back() != end)
        ends.push_back (end);
}

void FitLineThroughPoints (const std::map<float, float>& points, float& slope, float& intercept) noexcept
{
    // With no points, slope and intercept keep the caller's values, so they must be set
    // beforehand.
    const auto m = points.size();
    if (m == 0)
        return;
    if (m == 1)
    {
        slope = 1.0f;
        intercept = points.begin()->second;
        return;
    }
    const float x0 = points.begin()->first, y0 = points.begin()->second;
    const float x1 = points.rbegin()->first, y1 = points.rbegin()->second;
    float sum = 0.0f;
    for (const auto& [position, value] : points)
        sum += value;
    const float mean = sum / static_cast<float> (m);
    const float c = x0 + (x1 - x0) * 0.5f;
    // c lies midway between the ends, so the mean cancels out and s equals the slope from the
    // first point to the last; inner points affect only the height of the line.
    const float s = ((mean - y0) / (c - x0) + (mean - y1) / (c - x1)) * 0.5f;
    slope = std::clamp (s, -0.33f, 0.33f);
    // The intercept is the line's value at the first point's position, not at zero. Points (10, 1)
    // and (14, 2) give slope 0.25 and intercept 1.5 - 2 * 0.25 = 1.
    intercept = mean - (c - x0) * slope;
}

double Factorial (int n) noexcept
{
    if (n < 0)
        return 0.0;
    if (n <= 32)
        return music_helpers_detail::kFactorials[n];
    // Beyond the table the gamma function takes over; results above 170! overflow to infinity.
    return std::tgamma (n + 1.0);
}

double BinomialCoefficient (int n, int k) noexcept
{
    // k must lie in 0..n. Outside it one factorial is 0, and so is the divisor.
    return Factorial (n) / (Factorial (k) * Factorial (n - k));
}

double BernsteinBasis (int n, int k, double t) noexcept
{
    const double tk = (k == 0 && t == 0.0) ? 1.0 : std::pow (t, k);
    const double rest = (k == n && t == 1.0) ? 1.0 : std::pow (1.0 - t, n - k);
    return BinomialCoefficient (n, k) * tk * rest;
}

void BezierCurveY (const std::pair<double, double>* points, int count, int m, float* out) noexcept
{
    if (m <= 0 || count <= 0)
        return;
    const double step = m > 1 ? 1.0 / (m - 1) : 0.0;
    double t = 0.0;
    for (int i = 0; i < m; ++i)
    {
        // Repeated addition of step drifts, so a t close to 1 is snapped to it and the curve ends
        // on the last point. Only the second members are used: 0, 1, 0 with m = 3 gives 0, 0.5, 0.
        if (std::abs (t - 1.0) < 5e-6)
            t = 1.0;
        float y = 0.0f;
        for (int j = 0; j < count; ++j)
            y += static_cast<float> (BernsteinBasis (count - 1, j, t) * points[j].second);
        out[i] = y;
        t += step;
    }
}

double Kurtosis (const double* x, int n) noexcept
{
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
        mean += x[i];
    mean /= n;
    double s2 = 0.0, s4 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double d = x[i] - mean;
        s2 += d * d;
        s4 += d * d * d * d;
    }
    // Plain kurtosis without subtracting 3, so a normal distribution gives about 3 and {1, -1}
    // gives 2 * 2 / 4 = 1. Constant input divides zero by zero.
    return n * s4 / (s2 * s2);
}
