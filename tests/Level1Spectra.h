#pragma once

// Hand-made magnitude spectra on the bass tracker's 384 bands for the tests of its core and
// tracking steps: harmonic series as narrow peaks at their exact band positions.

#include "recognition/Level1AnalysisCore.h"

#include <cmath>

namespace tonvexa::test
{
// Adds the first `harmonics` partials of f0 to the magnitudes: partial h has the magnitude
// `magnitude` / h at its band position and falls off over the neighbouring bands as a narrow
// bell (so a parabola through three bands finds its position within a tenth of a band).
inline void AddHarmonicPeaks (float* m, float f0, float magnitude, int harmonics)
{
    for (int h = 1; h <= harmonics; ++h)
    {
        const float x = Level1AnalysisCore::BandPosition (h * (double) f0);
        const int r = (int) std::floor (x + 0.5f);
        for (int k = r - 2; k <= r + 2; ++k)
            if (k >= 0 && k < Level1AnalysisCore::kBands)
                m[k] += magnitude / (float) h * std::exp (-(k - x) * (k - x) / 0.98f);
    }
}
} // namespace tonvexa::test
