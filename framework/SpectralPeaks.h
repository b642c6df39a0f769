#pragma once

// Peak and valley finding on a row of spectrum levels, shared by the equaliser's band
// spectrum and the resonator-bank pitch tracker.

#include <vector>

// [any] True when levels[i] exceeds both neighbours (1 <= i <= n - 2); then the position and
// level of the vertex of a parabola through the three log levels (or linear levels when the
// log fit gives no usable level).
bool FindSpectralPeak (const float* levels, int i, float* position, float* level) noexcept;

// For each peak of the values: the index after the valley before it, and the peak's index.
// Nothing is recorded when count < 4. [any, appends]
void FindSpectralValleys (const float* values, int count, std::vector<int>& starts, std::vector<int>& peakIndexes);
