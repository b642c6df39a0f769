#pragma once

// Seeded noise impulse responses (the generated cabinets), their 256-value spectrum (the
// cabinet thumbnails) and the search for a seed whose spectrum resembles a target (the
// cabinet's evolution). The same seed always gives the same response, sample for sample: every
// random value comes, in a fixed order, from a JUCE Random seeded with it.
//
// Everything here allocates or plans transforms: never on the audio thread.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The settings of a generated cabinet: kind 1, one channel at 44100 Hz, no pre-delay or
// attack, a 0.002 s decay to depth 0.95 and a 0.009 s tail (485 samples).
struct CabinetNoiseSettings
{
    static constexpr int kKind = 1;
    static constexpr int kRate = 44100;
    static constexpr double kDecaySeconds = 0.002;
    static constexpr double kTailSeconds = 0.009;
    static constexpr float kDecayDepth = 0.95f;
    static constexpr int kSpectrumLength = 512; // buffer length of the evolution
};

// [message, worker] Fills `buffer` with `channels` channels of seeded noise under an envelope of
// pre-delay (silence), attack (a rise over attack seconds), decay (a fall by 0.001^depth over
// decay seconds) and tail (kind 1: the decay goes on 100 times slower, in steps of 100 samples;
// any other kind: held). Kind 1 is low-passed by the nonlinear ladder at 5000 Hz (resonance
// 0.375). Each channel is scaled to a peak of 1 when its peak exceeds 1e-5. A buffer with too
// few channels or samples is made exactly channels × ⌊(preDelay + decay + tail) × rate + 0.5⌋;
// a larger one keeps its size and is cleared first (only the requested part is written).
void GenerateNoiseImpulseResponse (int kind, std::int64_t seed, int channels, int rate, double preDelay,
                                   double attack, double decay, double tail, float decayDepth,
                                   juce::AudioBuffer<float>& buffer);

// [message, worker] The generated cabinet of a seed into `buffer` (the cabinet settings).
void GenerateCabinetImpulseResponse (std::int64_t seed, juce::AudioBuffer<float>& buffer);

// [message, worker, gl] The spectrum of the first 512 samples of channel 0 (zero-padded):
// out[k] = 2·|X[k]| for k = 0..254, out[255] = 0, scaled so that the values' absolute sum is 1
// (all zero stays zero; a buffer without channels gives zeros).
void ImpulseResponseSpectrum (const juce::AudioBuffer<float>& ir, float out[256]);

// [message, gl] Draws candidate seeds (system-seeded, each at least 1) for `seconds` whole
// seconds (the clock is read before the first candidate and after every 100) and answers the
// one whose cabinet spectrum is nearest to `target` (normalised first): the distance is
// Σ (128 − k)·(s[k] − t[k])² over k < 128. `buffer` must be 1 channel of 512 samples; it ends
// holding the answer's response. A budget of 0 answers seed 0. `candidates`, when given,
// receives the number of seeds tried.
std::int64_t FindSimilarNoiseSeed (int kind, const float target[256], int seconds, juce::AudioBuffer<float>& buffer,
                                   int* candidates = nullptr);

// [any] The distance FindSimilarNoiseSeed minimises.
float SpectrumDistance (const float candidate[256], const float target[256]) noexcept;
