#include "recognition/SpectrumFrame.h"

#include <cmath>

void SpectrumFrame::Derive() noexcept
{
    // The offset is e⁻¹, so silence maps to 0 and the curve rises logarithmically.
    for (int k = 0; k < kBins; ++k)
    {
        const double v = (std::log (double (amplitude[k]) / 3.0 + 0.3678794411713131) + 1.0) / 1.5;
        compressed[k] = float (v > 0.0 ? v : 0.0);
    }
    compressed[0] = 0.0f;
    amplitude[0] = 0.0f;
}
