#pragma once

// Helpers of the synth core and synth module tests: hand-made MIDI, block-wise rendering and
// a pitch read from the project's FFT.

#include "framework/FFT.h"
#include "modules/synth/SynthCore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tonvexa::test
{
inline void AddNoteOn (juce::MidiBuffer& midi, int channel, int note, int velocity, int position = 0)
{
    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), position);
}

inline void AddNoteOff (juce::MidiBuffer& midi, int channel, int note, int position = 0)
{
    midi.addEvent (juce::MidiMessage::noteOff (channel, note), position);
}

inline void AddController (juce::MidiBuffer& midi, int channel, int number, int value, int position = 0)
{
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, number, value), position);
}

inline void AddPitchWheel (juce::MidiBuffer& midi, int channel, int value, int position = 0)
{
    midi.addEvent (juce::MidiMessage::pitchWheel (channel, value), position);
}

// Rendered audio of both channels.
struct Rendered
{
    std::vector<float> left, right;
};

// Renders `total` samples in blocks of the given sizes (cycled), handing `first` to the first
// block and empty buffers afterwards.
inline Rendered RenderCore (SynthCore& core, const juce::MidiBuffer& first, int total,
                            const std::vector<int>& blockSizes = { 128 })
{
    Rendered out;
    out.left.resize ((size_t) total);
    out.right.resize ((size_t) total);
    const juce::MidiBuffer none;
    int done = 0;
    for (size_t b = 0; done < total; ++b)
    {
        const int n = std::min (blockSizes[b % blockSizes.size()], total - done);
        core.RenderBlock (out.left.data() + done, out.right.data() + done, n, b == 0 ? first : none);
        done += n;
    }
    return out;
}

inline float Peak (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max (peak, std::abs (v));
    return peak;
}

inline double Rms (const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return x.size() > from ? std::sqrt (sum / (double) (x.size() - from)) : 0.0;
}

// Magnitude spectrum (Hann window, 2|X[k]|) of `size` samples from `start`.
inline std::vector<float> Spectrum (const std::vector<float>& x, size_t start, int size)
{
    auto fft = PFFFT::Create (size);
    AlignedFloatArray input (size);
    for (int n = 0; n < size; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * 3.141592653589793 * n / size);
        input[(size_t) n] = start + (size_t) n < x.size() ? (float) (w * x[start + (size_t) n]) : 0.0f;
    }
    std::vector<float> magnitudes ((size_t) size / 2);
    fft->MagnitudeSpectrum (input.data, magnitudes.data(), size / 2);
    return magnitudes;
}

// The frequency of the lowest spectral peak within 40 dB of the strongest one between lowHz
// and highHz that also dominates its neighbourhood of +-25 Hz (so vibrato sidebands beside a
// partial do not count), refined by a parabola through the log magnitudes of the peak bin and
// its two neighbours. 0 when the range holds no peak.
inline double LowestPeakHz (const std::vector<float>& x, double rate, size_t start, int size = 32768,
                            double lowHz = 40.0, double highHz = 8000.0)
{
    const auto m = Spectrum (x, start, size);
    const double binHz = rate / size;
    const size_t lo = std::max<size_t> (2, (size_t) (lowHz / binHz));
    const size_t hi = std::min (m.size() - 2, (size_t) (highHz / binHz));
    float strongest = 0.0f;
    for (size_t k = lo; k <= hi; ++k)
        strongest = std::max (strongest, m[k]);
    if (strongest <= 0.0f)
        return 0.0;
    const size_t reach = std::max<size_t> (1, (size_t) (25.0 / binHz));
    auto dominates = [&] (size_t k) {
        for (size_t j = k > reach ? k - reach : 0; j <= std::min (m.size() - 1, k + reach); ++j)
            if (m[j] > m[k])
                return false;
        return true;
    };
    for (size_t k = lo; k <= hi; ++k)
    {
        if (m[k] < strongest * 0.01f || ! dominates (k))
            continue;
        const double a = std::log (std::max (m[k - 1], 1e-20f));
        const double b = std::log (m[k]);
        const double c = std::log (std::max (m[k + 1], 1e-20f));
        const double denominator = a - 2.0 * b + c;
        const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        return ((double) k + offset) * binHz;
    }
    return 0.0;
}
} // namespace tonvexa::test
