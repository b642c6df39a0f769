#pragma once

// The sample arrays that carry one impulse-response channel through preparation, and the
// preparation steps that work on them: channel copy, resampling to the engine rate, padding,
// normalisation, fades and reversal. Everything here allocates: never on the audio thread.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// One impulse-response channel, shared by reference-counted pointers.
class FloatBuffer : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FloatBuffer>;

    FloatBuffer() = default;
    explicit FloatBuffer (std::vector<float> values) : samples (std::move (values)) {}

    std::vector<float> samples;
};

// An audio source reading a FloatBuffer from its start, then silence: the input of JUCE's
// resampler.
class FloatBufferSource final : public juce::AudioSource
{
public:
    explicit FloatBufferSource (const FloatBuffer::Ptr& buffer) : source (buffer) {}

    void prepareToPlay (int, double) override { position = 0; }
    void releaseResources() override { position = 0; }
    // Copies from the read position into channel 0 (zeros past the end), zeroes the samples of
    // every other channel, and advances.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

private:
    const FloatBuffer::Ptr& source;
    std::int64_t position = 0;
};

// [message, worker] That channel of the buffer; null when the buffer has no samples or no such
// channel.
FloatBuffer::Ptr CopyImpulseResponseChannel (const juce::AudioBuffer<float>& ir, int channel);

// [message, worker] The buffer itself when the rates differ by less than 1e-7, else a new buffer
// resampled (JUCE's resampler) to ceil(n × target / source) samples; null for no input.
FloatBuffer::Ptr ResampleFloatBuffer (const FloatBuffer::Ptr& buffer, double sourceRate, double targetRate);

// [message, worker] Replaces each shorter buffer by a copy zero-padded to the longest length.
void PadToLongest (std::vector<FloatBuffer::Ptr>& buffers);

// [any] In place: fade-in over the first floor(n × fadeInLength) samples with exponent
// fadeInCurve, then the decay shaping of the rest (the identity with all three at 0).
void ApplyImpulseResponseFades (float* samples, std::size_t count, double fadeInLength, double fadeInCurve,
                                double decayShape) noexcept;

// [any] min(1, the smallest 1 / ‖b‖ over the buffers); an all-zero buffer leaves it unchanged.
float ImpulseResponseNormalisationGain (const std::vector<FloatBuffer::Ptr>& buffers);

// [any] Reverses the samples in place.
void ReverseFloatBuffer (FloatBuffer& buffer) noexcept;
