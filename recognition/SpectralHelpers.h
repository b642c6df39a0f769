#pragma once

// Stateless helpers on magnitude spectra.

// [any] Decaying peak-hold envelope of x into y (n values): each local maximum is followed
// down on both sides by the factor decay per bin. y[0] = 0; with n < 2 nothing else is written.
// Rising bins feed the forward pass, falling bins the backward pass. No allocation.
void PeakEnvelope(const float* x, float* y, int n, float decay) noexcept;
