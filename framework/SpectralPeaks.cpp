/*
 * Refines a spectrum peak to a fraction of a bin by fitting a parabola, and lists the peaks of a
 * row with the index where each one's rise starts.
 */
#include "framework/SpectralPeaks.h"

#include <cmath>

bool FindSpectralPeak (const float* levels, int i, float* position, float* level) noexcept
{
    const float a = levels[i - 1], b = levels[i], c = levels[i + 1];
    if (! (b > a && b > c))
        return false;
    const auto vertex = [i] (double ya, double yb, double yc, double& x, double& y) {
        const double denominator = ya - 2.0 * yb + yc;
        // Levels 1, 3, 2 give the denominator -3, the offset 1/6 towards the higher neighbour and
        // a vertex of about 3.04.
        const double offset = denominator != 0.0 ? 0.5 * (ya - yc) / denominator : 0.0;
        x = i + offset;
        y = yb - 0.25 * (ya - yc) * offset;
    };
    double x = 0.0, y = 0.0;
    vertex (std::log (100.0 * a), std::log (100.0 * b), std::log (100.0 * c), x, y);
    float value = (float) (std::exp (y) / 100.0);
    // A zero neighbour has a log of minus infinity, which turns the vertex into NaN, so the linear
    // fit takes over.
    if (value == 0.0f || ! std::isnormal (value))
    {
        vertex (100.0 * a, 100.0 * b, 100.0 * c, x, y);
        value = (float) (y / 100.0);
    }
    *position = (float) x;
    *level = value;
    return true;
}

void FindSpectralValleys (const float* values, int count, std::vector<int>& starts, std::vector<int>& peakIndexes)
{
    if (count < 4)
        return;
    int start = 0;
    for (int i = 1; i < count - 2; ++i)
    {
        if (values[i - 1] >= values[i] && values[i + 1] > values[i])
            start = i + 1;
        // A top of two equal values counts once, at its first index; looking at i + 2 is why the
        // loop ends at count - 2.
        if (values[i] > values[i - 1]
            && (values[i] > values[i + 1] || (values[i] == values[i + 1] && values[i] > values[i + 2])))
        {
            starts.push_back (start);
            peakIndexes.push_back (i);
        }
    }
}
