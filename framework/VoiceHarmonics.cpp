/*
 * Reads the strength of a note's partials from a spectrum and folds them into the voice that
 * follows the note. One shared routine measures, filling a block of partials and returning the
 * pressure, and another turns amplitudes into brightness. AnalyseVoiceHarmonics joins the steps:
 * pitch to frequency, measurement, then UpdateHarmonics, which limits the result by the voice's
 * age and earlier values.
 */
#include "framework/VoiceHarmonics.h"

#include <algorithm>
#include <cmath>

namespace voice_harmonics_detail
{
constexpr int kCount = DedoridFrame::kHarmonicCount;
constexpr float kTopFrequency = 20000.0f; // partials at or above it are not measured

// Brightness of eleven amplitudes (partial k at amplitudes[k − 1]).
template <typename Read>
float brightnessOf (Read amplitudeOf) noexcept
{
    // s sums the weights and w the weights times partial number, so w / s is the centroid. Eleven
    // equal amplitudes give 66 / 11 = 6, hence a brightness of (6 - 4) * 0.5 = 1.
    double s = 0.0, w = 0.0;
    for (int k = 1; k <= kCount; ++k)
    {
        // The fourth root lets weak partials count: an amplitude of 0.0001 still weighs 0.1.
        // Amplitudes must not be negative, or the root is not a number.
        const float r = std::sqrt (std::sqrt (amplitudeOf (k)));
        s += r;
        w += k * static_cast<double> (r);
    }
    // Silence has no centroid; leaving here avoids dividing by zero.
    if (s <= 1e-8)
        return 0.0f;
    return static_cast<float> (std::max (0.0, (w / s - 4.0) * 0.5));
}

// Linear interpolation of the spectrum at a fractional bin.
float interpolate (const float* spectrum, float p) noexcept
{
    // p must not be negative, and bin i + 1 must exist. For p = 10.25, i is 10 and w is 0.75, so
    // bin 10 counts three quarters and bin 11 one quarter.
    const int i = static_cast<int> (p);
    const float w = static_cast<float> (i) - p + 1.0f;
    return spectrum[i] * w + spectrum[i + 1] * (1.0f - w);
}

float measure (float f0, const float* spectrum, const float* second, double binsPerHertz, double gain,
               Harmonic* block) noexcept
{
    double sum = 0.0;
    const float binsPerHertzF = static_cast<float> (binsPerHertz);
    for (int k = 1; k <= kCount; ++k)
    {
        float value = 0.0f;
        // This also bounds the spectrum reads. With f0 = 2000, partials 1 to 9 are measured, while
        // 10 and 11 keep the value 0 but still get their frequency.
        if (static_cast<float> (k) * f0 < kTopFrequency)
        {
            const float p = f0 * binsPerHertzF * static_cast<float> (k);
            float v = interpolate (spectrum, p);
            if (second != nullptr)
                v = std::max (v, interpolate (second, p));
            value = static_cast<float> (v * gain);
        }
        // Both amplitudes start equal; they part only in UpdateHarmonics, once the voice is older.
        if (block != nullptr)
        {
            block[k - 1].frequency = static_cast<double> (k) * f0;
            block[k - 1].heldAmplitude = value;
            block[k - 1].amplitude = value;
        }
        sum += value;
    }
    // The sum is taken after the gain: amplitudes adding up to 0.25 give 100.
    return static_cast<float> (std::sqrt (sum) * 200.0);
}
} // namespace voice_harmonics_detail

float HarmonicBrightness (const Harmonic* harmonics) noexcept
{
    return voice_harmonics_detail::brightnessOf ([harmonics] (int k) { return harmonics[k - 1].amplitude; });
}

float EstimateBrightness (const float* amplitudes) noexcept
{
    // Partial k sits at index k here, unlike the harmonic blocks, where it sits at k - 1.
    return voice_harmonics_detail::brightnessOf ([amplitudes] (int k) { return amplitudes[k]; });
}

float DedoridFrame::Voice::Brightness() const noexcept
{
    return HarmonicBrightness (harmonics);
}

float DedoridFrame::Voice::HarmonicEnergy() const noexcept
{
    // Same scale as the measured pressure, but over the held amplitudes, so in an older voice it
    // follows their decay.
    double sum = 0.0;
    for (const auto& h : harmonics)
        sum += h.heldAmplitude;
    return static_cast<float> (std::sqrt (sum) * 200.0);
}

void DedoridFrame::Voice::UpdateHarmonics (float pitch_, float pressure_,
                                           const Harmonic (&measured)[kHarmonicCount], float decay) noexcept
{
    float b;
    if (age <= 9)
    {
        SetHarmonics (measured);
        b = Brightness();
    }
    else
    {
        // From the tenth step on, held amplitudes and brightness can only fall.
        const float f0 = static_cast<float> (MidiToHz (pitch_));
        for (int k = 1; k <= kHarmonicCount; ++k)
        {
            auto& h = harmonics[k - 1];
            h.frequency = static_cast<double> (k) * f0;
            // The held value falls at least by the decay factor, provided decay is at most 1. With
            // 0.8 held and a decay of 0.9, a measured 1.0 leaves 0.72, and a measured 0.5 leaves
            // 0.5.
            h.heldAmplitude = std::min (measured[k - 1].heldAmplitude, h.heldAmplitude * decay);
            // The plain amplitude follows the measurement up as well as down. Brightness() reads
            // this one, so the new brightness needs its own limit below.
            h.amplitude = measured[k - 1].amplitude;
        }
        // The loop must have run before Brightness() is called, and the earlier brightness is read
        // before PushValues hands over the new one.
        b = std::min (Brightness(), brightness.Current());
    }
    PushValues (pitch_, pitch_, pressure_, b);
}

float MeasureHarmonics (float f0, const float* spectrum, double binsPerHertz, double gain, Harmonic* block) noexcept
{
    return voice_harmonics_detail::measure (f0, spectrum, nullptr, binsPerHertz, gain, block);
}

float MeasureVoiceHarmonics (const DedoridFrame::Voice& voice, const float* spectrum, const float* secondSpectrum,
                             double binsPerHertz, double gain, Harmonic* block) noexcept
{
    // The voice only supplies its current pitch and is left unchanged; the results go to block and
    // the return value.
    const float f0 = static_cast<float> (MidiToHz (voice.pitch.Current()));
    return voice_harmonics_detail::measure (f0, spectrum, secondSpectrum, binsPerHertz, gain, block);
}

void AnalyseVoiceHarmonics (DedoridFrame::Voice& voice, float pitch, const float* spectrum, float binsPerHertz,
                            float gain, float decay) noexcept
{
    Harmonic block[DedoridFrame::kHarmonicCount];
    const float f0 = static_cast<float> (MidiToHz (pitch));
    const float pressure = voice_harmonics_detail::measure (f0, spectrum, nullptr, binsPerHertz, gain, block);
    voice.UpdateHarmonics (pitch, pressure, block, decay);
}
