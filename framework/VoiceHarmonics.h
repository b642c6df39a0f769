#pragma once

// Harmonic measurement and brightness of notes: partials 1..11 read from a magnitude
// spectrum, the brightness (a centroid of partial numbers) and an energy on the pressure
// scale. Called by trackers once per analysis step for every followed note.

#include "framework/DedoridFrame.h"

// [any] Brightness of a harmonic block (11 entries), from their amplitudes: 0 for a block
// centred on the fourth partial or lower, plus 0.5 per partial the centroid moves upwards.
float HarmonicBrightness (const Harmonic* harmonics) noexcept;

// [any] The same over entries 1..11 of a 12-float amplitude array (entry 0 unused).
float EstimateBrightness (const float* amplitudes) noexcept;

// [any] Measures partials 1..11 of f0 (Hz) from a magnitude spectrum indexed by bin
// (bins per hertz = FFT size / sample rate; the spectrum reaches one bin past 20000 Hz),
// writes them into block (11 entries) when it is not null, returns √(Σ amplitudes) × 200.
float MeasureHarmonics (float f0, const float* spectrum, double binsPerHertz, double gain,
                        Harmonic* block) noexcept;

// [any] MeasureHarmonics for the voice's current pitch; with a second spectrum each partial
// takes the larger of the two interpolated values before the gain.
float MeasureVoiceHarmonics (const DedoridFrame::Voice& voice, const float* spectrum,
                             const float* secondSpectrum, double binsPerHertz, double gain,
                             Harmonic* block) noexcept;

// [any] Measures the partials of MidiToHz(pitch) into a fresh block and runs
// UpdateHarmonics with pressure = √(Σ amplitudes) × 200.
void AnalyseVoiceHarmonics (DedoridFrame::Voice& voice, float pitch, const float* spectrum,
                            float binsPerHertz, float gain, float decay) noexcept;
