#include "recognition/SpectralHelpers.h"

#include <algorithm>

void PeakEnvelope(const float* x, float* y, int n, float decay) noexcept
{
    y[0] = 0.0f;
    if (n < 2)
        return;
    float e = 0.0f;
    for (int i = 1; i < n; ++i)
    {
        const float v = x[i - 1] < x[i] ? x[i] : 0.0f;
        e = std::max(v, e * decay);
        y[i] = e;
    }
    e = 0.0f;
    for (int i = n - 2; i >= 0; --i)
    {
        const float v = x[i + 1] < x[i] ? x[i] : 0.0f;
        e = std::max(v, e * decay);
        y[i] = std::max(y[i], e);
    }
}
