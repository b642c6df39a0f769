#include "modules/audio/convolution/ReverbSynthesis.h"

#include "modules/audio/convolution/CubicSpline.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

int ReverbKnotCount (int b7) noexcept
{
    return (int) std::floor (2.0f * std::sqrt ((float) (b7 + 1)));
}

void ReverbReflectionEnvelope (juce::Random& random, int r, float start, float spread,
                               juce::AudioBuffer<float>& envelope)
{
    const float t = (float) r / 20.0f;
    const int count = (int) std::floor (t * t + 0.5f);
    std::vector<float> positions, amplitudes;
    for (int i = 0; i <= count; ++i)
    {
        const float u = (float) random.nextDouble();
        positions.push_back (start + spread * std::pow (u, 10.0f));
        // The first reflection is at full amplitude and draws nothing more.
        if (i == 0)
            amplitudes.push_back (1.0f);
        else
            amplitudes.push_back (std::sqrt ((float) random.nextDouble()) / std::log ((float) (i + 1)));
    }
    // Positions in order; the amplitudes stay as drawn, so the k-th earliest gets the k-th.
    std::sort (positions.begin(), positions.end());

    const int n = envelope.getNumSamples();
    if (n <= 0 || envelope.getNumChannels() <= 0)
        return;
    float* e = envelope.getWritePointer (0);
    for (std::size_t k = 0; k < positions.size(); ++k)
    {
        const int index = (int) std::floor (positions[k] * (float) n + 0.5f);
        if (index >= 0 && index < n)
            e[index] = amplitudes[k];
    }
    float held = 0.0f;
    for (int j = 0; j < n; ++j)
    {
        held = std::max (e[j], 0.993f * held);
        e[j] = held;
    }
}

void ReverbEnvelopeKnots (juce::Random& random, int b7, int b6, std::vector<double>& x, std::vector<double>& y)
{
    // N positions at least (1/N)/5 apart in [0, 0.9), amplitudes falling from 1 with a
    // curvature set by b6 (stronger in the second half), then the end knot (1, 0).
    const int knots = ReverbKnotCount (b7);
    const double spacing = (1.0 / knots) / 5.0;
    x.clear();
    y.clear();
    for (int j = 0; j < knots; ++j)
    {
        double position = 0.0;
        bool apart = false;
        while (! apart)
        {
            position = random.nextDouble() * 0.8999999761581421;
            apart = std::all_of (x.begin(), x.end(), [&] (double other) { return std::fabs (position - other) >= spacing; });
        }
        x.push_back (position);
        const float v = (float) (1.0 - (double) j / (double) knots);
        const float exponent = j <= knots / 2 ? 0.1f + (float) b6 / 30.0f : (float) b6 / 30.0f + 0.5f;
        y.push_back ((double) std::pow (v, exponent));
    }
    x.push_back (1.0);
    y.push_back (0.0);
    // The positions are sorted; the amplitudes keep their order, so they fall along the time.
    std::sort (x.begin(), x.end());
}

void SynthesizeReverbImpulseResponse (std::uint64_t seed, int, juce::AudioBuffer<float>& ir)
{
    const int b7 = (int) (seed >> 56);
    const int b6 = (int) ((seed >> 48) & 0xFF);
    const int b5 = (int) ((seed >> 40) & 0xFF);
    const int length = 512 * std::max (b7, 1);

    ir.setSize (2, length);
    ir.clear();
    juce::AudioBuffer<float> envelope (1, length);
    envelope.clear();
    juce::Random random ((juce::int64) seed);

    std::vector<double> x, y;
    ReverbEnvelopeKnots (random, b7, b6, x, y);

    CubicSpline spline;
    spline.SetBoundary (CubicSpline::SecondDerivative, 0.0, CubicSpline::SecondDerivative, 0.0, false);
    spline.SetPoints (x, y, true);
    float* e = envelope.getWritePointer (0);
    for (int k = 0; k < length; ++k)
        e[k] = (float) spline.Evaluate ((double) k / (double) length);

    // Late part: noise under the envelope through a low-pass gliding from 6000 Hz down (a
    // state-variable filter with k = 1) and a fixed +12 dB low shelf near 5000 Hz. The filter
    // states run on from channel 0 into channel 1.
    double ic1 = 0.0, ic2 = 0.0, jc1 = 0.0, jc2 = 0.0;
    for (int channel = 0; channel < 2; ++channel)
    {
        float* samples = ir.getWritePointer (channel);
        int lastStep = -1;
        double g = 0.0;
        for (int l = 0; l < length; ++l)
        {
            const int step = (int) ((1000LL * l) / length);
            if (step != lastStep)
            {
                lastStep = step;
                const double cutoff = 6000.0 * std::pow (0.999, (double) step);
                g = std::tan (3.141592653589793 * cutoff / 44100.0);
            }
            const double input = (double) e[l] * (2.0 * random.nextDouble() - 1.0);

            const double a1 = 1.0 / (1.0 + g * (g + 1.0));
            const double a2 = g * a1;
            const double a3 = g * a2;
            double v = input - ic2;
            double bp = a1 * ic1 + a2 * v;
            double lp = ic2 + a2 * ic1 + a3 * v;
            ic1 = 2.0 * bp - ic1;
            ic2 = 2.0 * lp - ic2;
            const double filtered = lp;

            v = filtered - jc2;
            bp = 0.7503137768004396 * jc1 + 0.1976307721320534 * v;
            lp = jc2 + 0.1976307721320534 * jc1 + 0.052055451067506954 * v;
            jc1 = 2.0 * bp - jc1;
            jc2 = 2.0 * lp - jc2;
            samples[l] = (float) ((filtered + 0.9952623149688795 * bp + 2.9810717055349722 * lp) / 50.0);
        }
    }

    // Early reflections: noise under their envelope, added to both channels.
    envelope.clear();
    ReverbReflectionEnvelope (random, b5, 0.005f, 0.25f, envelope);
    for (int channel = 0; channel < 2; ++channel)
    {
        float* samples = ir.getWritePointer (channel);
        for (int l = 0; l < length; ++l)
            samples[l] += (float) ((double) e[l] * (2.0 * random.nextDouble() - 1.0));
    }
}
