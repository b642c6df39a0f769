#pragma once

// The reverb's impulse response made from one 64-bit seed word. The top three bytes shape it
// (b7 length and envelope knots, b6 envelope curvature, b5 number of early reflections); the
// whole word seeds one JUCE Random from which every random value is drawn in a fixed order, so
// the same seed always gives the same response, sample for sample. The response is meant for
// 44100 Hz (its filters assume that rate). Allocates: never on the audio thread.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// [message, gl, loader] Makes `ir` exactly 2 channels of 512 × max(b7, 1) samples and fills it:
// noise under a spline envelope through a gliding low-pass and a low shelf (the late part), plus
// noise bursts under the early-reflection envelope. The sample rate is not used.
void SynthesizeReverbImpulseResponse (std::uint64_t seed, int sampleRate, juce::AudioBuffer<float>& ir);

// [any] Writes the early-reflection envelope into channel 0 of `envelope`: ⌊(r / 20)² + 0.5⌋ + 1
// reflections at start + spread × u^10 of the length, the first at amplitude 1, reflection i at
// √u′ / ln(i + 1), each held and decaying by 0.993 per sample.
void ReverbReflectionEnvelope (juce::Random& random, int r, float start, float spread,
                               juce::AudioBuffer<float>& envelope);

// [any] The envelope knot count for b7: ⌊2·√(b7 + 1)⌋.
int ReverbKnotCount (int b7) noexcept;

// [any] The knots of the late envelope: ReverbKnotCount (b7) positions drawn in [0, 0.9), each
// at least (1/N)/5 from the others, then (1, 0); positions sorted, the amplitudes falling from
// 1 with the curvature b6 sets (the draws do not depend on b6).
void ReverbEnvelopeKnots (juce::Random& random, int b7, int b6, std::vector<double>& x, std::vector<double>& y);
