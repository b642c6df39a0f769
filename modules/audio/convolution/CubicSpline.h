#pragma once

// A piecewise cubic (or linear) interpolating spline with first- or second-derivative end
// conditions, and the band-matrix solver of its coefficient system. Used by the reverb's
// impulse-response synthesis for its envelope. Allocates in SetPoints. [any]

#include <cstddef>
#include <vector>

// A square matrix with `upper` bands above and `lower` bands below the diagonal, solved by an
// LU decomposition without pivoting (enough for the diagonally dominant spline system).
class BandMatrix
{
public:
    BandMatrix() = default;
    BandMatrix (int dimension, int upper, int lower) { Resize (dimension, upper, lower); }

    void Resize (int dimension, int upper, int lower);
    int Dimension() const noexcept { return upperBands.empty() ? 0 : (int) upperBands[0].size(); }

    // Element (i, j); |i − j| must lie within the bands.
    double& operator() (int i, int j);
    double operator() (int i, int j) const;

    // In place: rows scaled to a unit diagonal (the reciprocals kept in the lower band's first
    // row), then L (unit diagonal, below) and R (above) stored over the matrix.
    void LUDecompose();
    // Forward substitution with the unit lower band: solves L y = b.
    std::vector<double> SolveLower (const std::vector<double>& b) const;
    // Back substitution: solves R x = y.
    std::vector<double> SolveUpper (const std::vector<double>& y) const;
    // Solves A x = b, decomposing first unless that was done.
    std::vector<double> LUSolve (const std::vector<double>& b);

private:
    double& SavedDiagonal (int i) { return lowerBands[0][(std::size_t) i]; }
    double SavedDiagonal (int i) const { return lowerBands[0][(std::size_t) i]; }
    int Upper() const noexcept { return (int) upperBands.size() - 1; }
    int Lower() const noexcept { return (int) lowerBands.size() - 1; }

    std::vector<std::vector<double>> upperBands; // [k][i] = A(i, i + k); k = 0 the diagonal
    std::vector<std::vector<double>> lowerBands; // [k][i] = A(i, i − k); [0] the saved reciprocals
    bool decomposed = false;
};

class CubicSpline
{
public:
    enum BoundaryKind
    {
        FirstDerivative = 1,
        SecondDerivative = 2
    };

    // Stores the end conditions; the defaults are second derivatives of 0 (a natural spline).
    void SetBoundary (int leftKind, double leftValue, int rightKind, double rightValue, bool forceLinearExtrapolation);

    // Knots x (strictly ascending, at least two) and values y: solves for the cubic
    // coefficients, or straight segments when `cubic` is false.
    void SetPoints (const std::vector<double>& x, const std::vector<double>& y, bool cubic = true);

    // The value at x; outside the knots the end segments' quadratic (a straight line for a
    // natural spline or forced linear extrapolation).
    double Evaluate (double x) const;
    // The first, second or third derivative at x (outside the knots, of the extrapolation).
    double Derivative (int order, double x) const;

private:
    // Index of the segment holding x: the last knot below it, at least 0.
    std::size_t SegmentOf (double x) const;

    std::vector<double> xs, ys, a, b, c;
    int leftKind = SecondDerivative, rightKind = SecondDerivative;
    double leftValue = 0.0, rightValue = 0.0;
    bool forceLinear = false;
    double b0 = 0.0, c0 = 0.0; // left extrapolation
};
