/*
 * Fits a piecewise cubic, or straight segments, through a set of knots and evaluates it and its
 * derivatives. SetPoints sets up a tridiagonal system in a BandMatrix whose solution is each
 * knot's quadratic coefficient, then derives the other coefficients from it. Evaluate and
 * Derivative only read these arrays and give 0 while there are no knots. SetBoundary only stores
 * its values, so it has to come before the SetPoints call it is meant for.
 */
#include "modules/audio/convolution/CubicSpline.h"

#include <algorithm>
#include <stdexcept>

void BandMatrix::Resize (int dimension, int upper, int lower)
{
    // Both band sets have a row 0, but the diagonal lives in upperBands[0]; row 0 of the lower
    // bands is therefore free for the reciprocals saved by LUDecompose.
    upperBands.assign ((std::size_t) upper + 1, std::vector<double> ((std::size_t) dimension, 0.0));
    lowerBands.assign ((std::size_t) lower + 1, std::vector<double> ((std::size_t) dimension, 0.0));
    decomposed = false;
}

double& BandMatrix::operator() (int i, int j)
{
    const int k = j - i;
    // Bands are indexed by row, so element (2, 1) has k = -1 and is lowerBands[1][2]. The indices
    // are not checked.
    return k >= 0 ? upperBands[(std::size_t) k][(std::size_t) i] : lowerBands[(std::size_t) -k][(std::size_t) i];
}

double BandMatrix::operator() (int i, int j) const
{
    const int k = j - i;
    return k >= 0 ? upperBands[(std::size_t) k][(std::size_t) i] : lowerBands[(std::size_t) -k][(std::size_t) i];
}

void BandMatrix::LUDecompose()
{
    const int n = Dimension();
    auto& A = *this;
    // Unit diagonal first; the reciprocals scale the right-hand side later.
    for (int i = 0; i < n; ++i)
    {
        // The reciprocal is saved before the row is scaled, because the scaling overwrites the
        // diagonal. A zero diagonal element would divide by zero here.
        SavedDiagonal (i) = 1.0 / A (i, i);
        for (int j = std::max (0, i - Lower()); j <= std::min (n - 1, i + Upper()); ++j)
            A (i, j) *= SavedDiagonal (i);
        // Set to exactly 1, since the scaled product may be off by a rounding error.
        A (i, i) = 1.0;
    }
    // Gaussian elimination without pivoting; the multipliers stay below the diagonal.
    for (int k = 0; k < n; ++k)
    {
        const int iMax = std::min (n - 1, k + Lower());
        for (int i = k + 1; i <= iMax; ++i)
        {
            const double x = -A (i, k) / A (k, k);
            // The eliminated element would become zero, so its place holds the multiplier for
            // SolveLower. Scaled rows (1, 0.5) and (0.25, 1) store 0.25 and leave 1 - 0.25 × 0.5 =
            // 0.875 on the diagonal.
            A (i, k) = -x;
            // Row k has no elements beyond its upper band, so elimination never writes outside the
            // stored bands.
            const int jMax = std::min (n - 1, k + Upper());
            for (int j = k + 1; j <= jMax; ++j)
                A (i, j) += x * A (k, j);
        }
    }
    decomposed = true;
}

std::vector<double> BandMatrix::SolveLower (const std::vector<double>& b) const
{
    const int n = Dimension();
    std::vector<double> y ((std::size_t) n, 0.0);
    for (int i = 0; i < n; ++i)
    {
        double sum = 0.0;
        for (int j = std::max (0, i - Lower()); j < i; ++j)
            sum += (*this) (i, j) * y[(std::size_t) j];
        // No division, because L has a unit diagonal. Rows go upwards since each needs the y
        // values before it.
        y[(std::size_t) i] = b[(std::size_t) i] - sum;
    }
    return y;
}

std::vector<double> BandMatrix::SolveUpper (const std::vector<double>& y) const
{
    const int n = Dimension();
    std::vector<double> x ((std::size_t) n, 0.0);
    // Runs from the last row, which has one unknown, so that every x to the right is known when it
    // is used.
    for (int i = n - 1; i >= 0; --i)
    {
        double sum = 0.0;
        for (int j = i + 1; j <= std::min (n - 1, i + Upper()); ++j)
            sum += (*this) (i, j) * x[(std::size_t) j];
        x[(std::size_t) i] = (y[(std::size_t) i] - sum) / (*this) (i, i);
    }
    return x;
}

std::vector<double> BandMatrix::LUSolve (const std::vector<double>& b)
{
    // The factors replace the matrix and are reused by later calls, so all elements must be set
    // before the first solve.
    if (! decomposed)
        LUDecompose();
    std::vector<double> scaled (b.size());
    // The rows were scaled during decomposition, so the right-hand side needs the same factors.
    for (std::size_t i = 0; i < b.size(); ++i)
        scaled[i] = b[i] * SavedDiagonal ((int) i);
    return SolveUpper (SolveLower (scaled));
}

void CubicSpline::SetBoundary (int left, double leftV, int right, double rightV, bool forceLinearExtrapolation)
{
    leftKind = left;
    leftValue = leftV;
    rightKind = right;
    rightValue = rightV;
    forceLinear = forceLinearExtrapolation;
}

void CubicSpline::SetPoints (const std::vector<double>& x, const std::vector<double>& y, bool cubic)
{
    // Thrown before anything is stored, so a previous spline stays usable.
    if (x.size() != y.size() || x.size() < 2)
        throw std::invalid_argument ("CubicSpline: at least two knots with one value each");
    xs = x;
    ys = y;
    const int n = (int) x.size();
    // The zeros are also the final a and b of the linear case, which fills in only c.
    a.assign ((std::size_t) n, 0.0);
    b.assign ((std::size_t) n, 0.0);
    c.assign ((std::size_t) n, 0.0);
    auto h = [&] (int i) { return xs[(std::size_t) i + 1] - xs[(std::size_t) i]; };
    auto slope = [&] (int i) { return (ys[(std::size_t) i + 1] - ys[(std::size_t) i]) / h (i); };

    if (cubic)
    {
        BandMatrix A (n, 1, 1);
        std::vector<double> rhs ((std::size_t) n, 0.0);
        for (int i = 1; i < n - 1; ++i)
        {
            // An interior row makes the first derivative continuous at knot i. Knots 0, 1, 2 with
            // values 0, 1, 0 give the row 1/3, 4/3, 1/3 and right-hand side -2; with natural ends,
            // b[1] = -1.5.
            A (i, i - 1) = h (i - 1) / 3.0;
            A (i, i) = 2.0 * (xs[(std::size_t) i + 1] - xs[(std::size_t) i - 1]) / 3.0;
            A (i, i + 1) = h (i) / 3.0;
            rhs[(std::size_t) i] = slope (i) - slope (i - 1);
        }
        if (leftKind == SecondDerivative)
        {
            // The second derivative at a knot is 2b, so this row fixes b[0] at half the given
            // value.
            A (0, 0) = 2.0;
            A (0, 1) = 0.0;
            rhs[0] = leftValue;
        }
        else
        {
            // Requires c[0], the slope at the first knot, to equal leftValue; it is the formula
            // for c below, solved for the b terms.
            A (0, 0) = 2.0 * h (0);
            A (0, 1) = h (0);
            rhs[0] = 3.0 * (slope (0) - leftValue);
        }
        if (rightKind == SecondDerivative)
        {
            A (n - 1, n - 1) = 2.0;
            A (n - 1, n - 2) = 0.0;
            rhs[(std::size_t) n - 1] = rightValue;
        }
        else
        {
            A (n - 1, n - 1) = 2.0 * h (n - 2);
            A (n - 1, n - 2) = h (n - 2);
            rhs[(std::size_t) n - 1] = 3.0 * (rightValue - slope (n - 2));
        }
        b = A.LUSolve (rhs);
        for (int i = 0; i < n - 1; ++i)
        {
            const auto u = (std::size_t) i;
            // a makes the second derivative meet b at the next knot, and c makes the segment pass
            // through the next value. In the example above, a[0] = -0.5 and c[0] = 1.5, which add
            // up to 1 at x = 1.
            a[u] = (b[u + 1] - b[u]) / (3.0 * h (i));
            c[u] = slope (i) - (2.0 * b[u] + b[u + 1]) * h (i) / 3.0;
        }
    }
    else
    {
        for (int i = 0; i < n - 1; ++i)
            c[(std::size_t) i] = slope (i);
    }

    b0 = forceLinear ? 0.0 : b[0];
    c0 = c[0];
    const auto last = (std::size_t) n - 1;
    const double hl = xs[last] - xs[last - 1];
    a[last] = 0.0;
    // The last entries describe the extrapolation, not a segment: c[last] is the slope at which
    // the final segment arrives, so the curve continues without a kink.
    c[last] = 3.0 * a[last - 1] * hl * hl + 2.0 * b[last - 1] * hl + c[last - 1];
    // Cleared only now, because a and c of the final segment were computed from the solved
    // b[last].
    if (forceLinear)
        b[last] = 0.0;
}

std::size_t CubicSpline::SegmentOf (double x) const
{
    const auto it = std::lower_bound (xs.begin(), xs.end(), x);
    // A knot belongs to the segment on its left: with knots 0, 1, 2, x = 1 gives 0 and x = 1.5
    // gives 1. The first knot would give -1, hence the clamp. The last knot gives the final real
    // segment, not the extrapolation entry.
    const auto index = (std::ptrdiff_t) (it - xs.begin()) - 1;
    return (std::size_t) std::max<std::ptrdiff_t> (index, 0);
}

double CubicSpline::Evaluate (double x) const
{
    if (xs.empty())
        return 0.0;
    const std::size_t last = xs.size() - 1;
    if (x < xs[0])
    {
        const double h = x - xs[0];
        return (b0 * h + c0) * h + ys[0];
    }
    if (x > xs[last])
    {
        const double h = x - xs[last];
        return (b[last] * h + c[last]) * h + ys[last];
    }
    const std::size_t i = SegmentOf (x);
    const double h = x - xs[i];
    return ((a[i] * h + b[i]) * h + c[i]) * h + ys[i];
}

double CubicSpline::Derivative (int order, double x) const
{
    if (xs.empty())
        return 0.0;
    const std::size_t last = xs.size() - 1;
    if (x < xs[0] || x > xs[last])
    {
        const bool left = x < xs[0];
        const double h = x - (left ? xs[0] : xs[last]);
        const double bb = left ? b0 : b[last];
        const double cc = left ? c0 : c[last];
        switch (order)
        {
            case 1: return 2.0 * bb * h + cc;
            case 2: return 2.0 * bb;
            // The extrapolation is at most quadratic, so its third derivative is 0.
            default: return 0.0;
        }
    }
    const std::size_t i = SegmentOf (x);
    const double h = x - xs[i];
    switch (order)
    {
        case 1: return (3.0 * a[i] * h + 2.0 * b[i]) * h + c[i];
        case 2: return 6.0 * a[i] * h + 2.0 * b[i];
        // Constant within a segment and may jump at a knot, where the left segment's value is
        // returned.
        case 3: return 6.0 * a[i];
        default: return 0.0;
    }
}
