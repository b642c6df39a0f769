#include "tests/PluckedString.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace plucked_string_detail
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kBrightDecaySeconds = 3.0; // a bright string's decay to -60 dB

// Phase delay in samples of the allpass (c + z⁻¹) / (1 + c·z⁻¹) at angular frequency w.
double AllpassPhaseDelay (double c, double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> h = (c + z1) / (1.0 + c * z1);
    double phase = std::arg (h);
    if (phase > 0.0)
        phase -= 2.0 * kPi;
    return -phase / w;
}

// Allpass coefficient whose phase delay at w equals delay (0.1 .. 1.1 samples); bisection,
// as the delay falls monotonically with c.
double AllpassCoefficientFor (double delay, double w)
{
    double low = -0.99, high = 0.99;
    for (int i = 0; i < 100; ++i)
    {
        const double mid = 0.5 * (low + high);
        if (AllpassPhaseDelay (mid, w) > delay)
            low = mid;
        else
            high = mid;
    }
    return 0.5 * (low + high);
}

// Small deterministic generator (xorshift32), uniform in −1 .. 1.
struct Noise
{
    std::uint32_t state;
    float Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float (double (state) / 2147483648.0 - 1.0);
    }
};

// The picked shape: a triangle with its apex at the pick position p (0.13 of the length on an open
// string; its harmonics fall as sin(pi k p) / k^2: the pick-position comb), plus a little seeded noise for the scrape of the
// pick, without its mean, through a one-pole lowpass at 3 kHz (the pick's width and the pickup
// roll off the top).
std::vector<float> PickedShape (int length, double pickPosition, double rate, Noise& noise)
{
    std::vector<float> shaped (std::size_t (length), 0.0f);
    const double apex = std::clamp (pickPosition, 0.01, 0.99) * double (length);
    for (std::size_t i = 0; i < shaped.size(); ++i)
    {
        const double x = double (i);
        const double shape = x < apex ? x / apex : (double (length) - x) / (double (length) - apex);
        shaped[i] = float (shape + 0.1 * double (noise.Next()));
    }
    double mean = 0.0;
    for (float v : shaped)
        mean += double (v);
    mean /= double (length);
    for (auto& v : shaped)
        v -= float (mean);
    const double pole = std::exp (-2.0 * kPi * 3000.0 / rate);
    double smoothed = 0.0;
    for (auto& v : shaped)
    {
        smoothed = (1.0 - pole) * double (v) + pole * smoothed;
        v = float (smoothed);
    }
    return shaped;
}

// One period of seeded white noise through the pick-position comb x[n] - x[n - p length] (its
// notches at every harmonic that is a multiple of 1 / p): every harmonic up to the
// Nyquist frequency starts about as strong as the fundamental.
std::vector<float> NoiseBurst (int length, double pickPosition, Noise& noise)
{
    std::vector<float> burst (std::size_t (length), 0.0f);
    for (auto& v : burst)
        v = noise.Next();
    const auto comb = std::size_t (std::lround (std::clamp (pickPosition, 0.01, 0.99) * double (length)));
    std::vector<float> shaped (burst.size(), 0.0f);
    for (std::size_t i = 0; i < burst.size(); ++i)
        shaped[i] = burst[i] - (i >= comb ? burst[i - comb] : 0.0f);
    return shaped;
}

void RenderNote (const tonvexa::test::PluckedNote& note, double rate, std::vector<float>& out, Noise& noise)
{
    const bool bright = note.tone == tonvexa::test::PluckTone::Bright;
    const double hz = 440.0 * std::pow (2.0, (note.midiNote - 69.0) / 12.0);
    const double period = rate / hz;
    const double w = 2.0 * kPi * hz / rate;
    // Loop delay = line length + the loss filter's delay + allpass delay in 0.1 .. 1.1. The loss
    // filter is the two-point mean (half a sample: it damps each harmonic k by cos(pi k f / rate)
    // per period, the upper ones faster).
    const double lossDelay = 0.5;
    const int length = int (std::floor (period - lossDelay - 0.1));
    const double c = AllpassCoefficientFor (period - double (length) - lossDelay, w);

    // Per-period loss: the note's own ring time, else about 4 s decay (to −60 dB) for low notes,
    // 2 s for high ones, and 3 s for every bright string.
    const double decaySeconds = note.decaySeconds > 0.0 ? note.decaySeconds
                                : bright                ? kBrightDecaySeconds
                                                        : std::clamp (4.0 * std::sqrt (110.0 / hz), 2.0, 4.0);
    const double loopGain = std::pow (10.0, -3.0 / (decaySeconds * hz));
    const double dampedGain = std::exp (-1.0 / (std::max (note.dampingSeconds, 1.0e-4) * hz));

    // Excitation, scaled to the note's level. (A burst of noise gives every harmonic a random
    // level; the comb still puts the pick's notches where a picked string has them.)
    std::vector<float> shaped = bright ? NoiseBurst (length, note.pickPosition, noise)
                                       : PickedShape (length, note.pickPosition, rate, noise);
    float peak = 0.0f;
    for (float v : shaped)
        peak = std::max (peak, std::fabs (v));
    for (auto& v : shaped)
        v *= note.level / std::max (peak, 1.0e-6f);

    std::vector<double> line (std::size_t (length), 0.0);
    std::size_t index = 0;
    double lossPrevious = 0.0, allpassIn = 0.0, allpassOut = 0.0;
    const auto first = std::size_t (std::max (0.0, std::round (note.onsetSeconds * rate)));
    const auto releaseAt = first + std::size_t (std::max (0.0, std::round (note.durationSeconds * rate)));
    for (std::size_t t = first; t < out.size(); ++t)
    {
        const double delayed = line[index];
        const double loss = 0.5 * (delayed + lossPrevious);
        lossPrevious = delayed;
        const double tuned = c * loss + allpassIn - c * allpassOut;
        allpassIn = loss;
        allpassOut = tuned;
        const std::size_t n = t - first;
        const double input = n < shaped.size() ? double (shaped[n]) : 0.0;
        const double y = input + (t < releaseAt ? loopGain : dampedGain) * tuned;
        line[index] = y;
        index = (index + 1) % line.size();
        out[t] += float (y);
        if (t > releaseAt + std::size_t (std::max (0.3, 10.0 * note.dampingSeconds) * rate))
            break; // damped far below hearing
    }
}
} // namespace plucked_string_detail

namespace tonvexa::test
{
std::vector<PluckedNote> Bright (std::vector<PluckedNote> notes)
{
    for (auto& note : notes)
        note.tone = PluckTone::Bright;
    return notes;
}

double PickPositionAtFret (int fret)
{
    return 0.13 * std::pow (2.0, fret / 12.0);
}

void AddPickupFloor (std::vector<float>& signal, double sampleRate, const PickupFloor& floor, std::uint32_t seed)
{
    using plucked_string_detail::kPi;
    plucked_string_detail::Noise noise { seed == 0 ? 1u : seed };
    // Uniform noise in -1 .. 1 has an rms of 1/sqrt(3).
    const double noiseGain = std::sqrt (3.0) * std::pow (10.0, floor.noiseDb / 20.0);
    const double hum = std::pow (10.0, floor.humDb / 20.0);
    const double harmonics = std::pow (10.0, floor.humHarmonicsDb / 20.0);
    for (std::size_t t = 0; t < signal.size(); ++t)
    {
        const double phase = 2.0 * kPi * floor.humHz * double (t) / sampleRate;
        double v = hum * std::sin (phase);
        for (int k = 3; k <= 19; k += 2)
            v += harmonics * std::sin (k * phase);
        signal[t] += float (v + noiseGain * double (noise.Next()));
    }
}

std::vector<float> RenderPluckedStrings (const std::vector<PluckedNote>& notes, double sampleRate,
                                         double totalSeconds, std::uint32_t seed)
{
    std::vector<float> out (std::size_t (std::max (0.0, totalSeconds * sampleRate)), 0.0f);
    plucked_string_detail::Noise noise { seed == 0 ? 1u : seed };
    for (const auto& note : notes)
        plucked_string_detail::RenderNote (note, sampleRate, out, noise);
    return out;
}

double MeasureFrequency (const float* x, int count, double sampleRate, double expectedHz)
{
    // Normalised cross-correlation (immune to the decay of the note) at a lag of several
    // periods, so that the parabola's error is shared among them.
    const double period = sampleRate / expectedHz;
    const int periods = std::max (1, int (2000.0 / period));
    const double expectedLag = period * periods;
    const int low = std::max (2, int (expectedLag * 0.98)), high = int (expectedLag * 1.02) + 2;
    auto correlation = [&] (int lag) {
        double sum = 0.0, e0 = 0.0, e1 = 0.0;
        for (int i = 0; i + lag < count; ++i)
        {
            sum += double (x[i]) * double (x[i + lag]);
            e0 += double (x[i]) * double (x[i]);
            e1 += double (x[i + lag]) * double (x[i + lag]);
        }
        return sum / std::sqrt (e0 * e1 + 1.0e-300);
    };
    int best = low;
    double bestValue = -2.0;
    for (int lag = low; lag <= high; ++lag)
    {
        const double v = correlation (lag);
        if (v > bestValue)
        {
            bestValue = v;
            best = lag;
        }
    }
    const double a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return sampleRate * periods / (double (best) + offset);
}

std::vector<PluckedNote> OpenStringSingles (double dampingSeconds)
{
    std::vector<PluckedNote> notes;
    double onset = 0.2;
    for (double string : { 40.0, 45.0, 50.0, 55.0, 59.0, 64.0 })
    {
        notes.push_back ({ onset, string, 0.4, 0.5f, dampingSeconds });
        onset += 0.5;
    }
    return notes;
}

std::vector<PluckedNote> StrummedEMajor (double dampingSeconds)
{
    std::vector<PluckedNote> notes;
    const double start = 0.2, end = 1.2;
    double onset = start;
    for (double string : { 40.0, 47.0, 52.0, 56.0, 59.0, 64.0 })
    {
        notes.push_back ({ onset, string, end - onset, 0.3f, dampingSeconds });
        onset += 0.015;
    }
    return notes;
}

double EndOfScore (const std::vector<PluckedNote>& notes)
{
    double end = 0.0;
    for (const auto& note : notes)
        end = std::max (end, note.onsetSeconds + note.durationSeconds);
    return end;
}

std::string WritePluckedStrings (const juce::File& wav, const juce::File& truth, const std::vector<PluckedNote>& notes,
                                 double sampleRate, double totalSeconds, std::uint32_t seed)
{
    const auto audio = RenderPluckedStrings (notes, sampleRate, totalSeconds, seed);
    if (! wav.deleteFile())
        return "cannot replace " + wav.getFullPathName().toStdString();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (wav.createOutputStream().release(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return "cannot write " + wav.getFullPathName().toStdString();
    const float* channels[] = { audio.data() };
    if (! writer->writeFromFloatArrays (channels, 1, (int) audio.size()))
        return "cannot write " + wav.getFullPathName().toStdString();
    writer.reset();

    juce::String text;
    for (const auto& note : notes)
        text << juce::String (note.onsetSeconds, 6) << " " << juce::String (note.onsetSeconds + note.durationSeconds, 6) << " "
             << juce::String (note.midiNote, 4) << "\n";
    if (! truth.replaceWithText (text))
        return "cannot write " + truth.getFullPathName().toStdString();
    return {};
}

std::string ReadTruthList (const juce::File& truth, std::vector<TruthNote>& notes)
{
    notes.clear();
    if (! truth.existsAsFile())
        return "truth list not found: " + truth.getFullPathName().toStdString();
    int lineNumber = 0;
    for (const auto& line : juce::StringArray::fromLines (truth.loadFileAsString()))
    {
        ++lineNumber;
        const auto fields = juce::StringArray::fromTokens (line.trim(), " \t", "");
        if (line.trim().isEmpty())
            continue;
        bool numbers = fields.size() == 3;
        for (const auto& field : fields)
            numbers = numbers && field.containsOnly ("0123456789.-") && field.isNotEmpty();
        if (! numbers)
            return truth.getFileName().toStdString() + ":" + std::to_string (lineNumber) + ": expected \"<onset> <end> <note>\"";
        notes.push_back ({ fields[0].getDoubleValue(), fields[1].getDoubleValue(), fields[2].getDoubleValue() });
    }
    return {};
}
} // namespace tonvexa::test
