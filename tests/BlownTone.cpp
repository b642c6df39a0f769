#include "tests/BlownTone.h"

#include <algorithm>
#include <cmath>

namespace blown_tone_detail
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kAttackSeconds = 0.040;
constexpr double kGlideSeconds = 0.020;
constexpr double kLegatoGap = 0.001;
constexpr double kVibratoHz = 5.0;
constexpr double kVibratoCents = 15.0;
constexpr int kMaxPartials = 20;
constexpr double kPartialLimitHz = 10000.0;

double NoteHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// Raised-cosine rise from 0 to 1 over x = 0 .. 1.
double Rise (double x)
{
    return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (kPi * x);
}

// Seeded white noise (xorshift32, uniform in −1 .. 1) band-limited by a one-pole high-pass at
// 300 Hz and a one-pole low-pass at 6 kHz, then scaled to an RMS of 1.
std::vector<float> Breath (std::size_t count, double rate, std::uint32_t seed)
{
    std::vector<float> out (count);
    std::uint32_t state = seed == 0 ? 1u : seed;
    const double highPole = std::exp (-2.0 * kPi * 300.0 / rate);
    const double lowPole = std::exp (-2.0 * kPi * 6000.0 / rate);
    double previousIn = 0.0, high = 0.0, low = 0.0, energy = 0.0;
    for (auto& v : out)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double white = double (state) / 2147483648.0 - 1.0;
        high = highPole * (high + white - previousIn);
        previousIn = white;
        low = (1.0 - lowPole) * high + lowPole * low;
        v = float (low);
        energy += low * low;
    }
    const double rms = std::sqrt (energy / double (std::max<std::size_t> (count, 1)));
    for (auto& v : out)
        v = float (double (v) / std::max (rms, 1.0e-12));
    return out;
}

// A run of notes played in one breath.
using Phrase = std::vector<tonvexa::test::PluckedNote>;

std::vector<Phrase> Phrases (std::vector<tonvexa::test::PluckedNote> notes)
{
    std::stable_sort (notes.begin(), notes.end(),
                      [] (const auto& a, const auto& b) { return a.onsetSeconds < b.onsetSeconds; });
    std::vector<Phrase> phrases;
    for (const auto& note : notes)
    {
        const bool legato = !phrases.empty()
                            && std::abs (note.onsetSeconds - (phrases.back().back().onsetSeconds
                                                              + phrases.back().back().durationSeconds))
                                   <= kLegatoGap;
        if (legato)
            phrases.back().push_back (note);
        else
            phrases.push_back ({ note });
    }
    return phrases;
}

void RenderPhrase (const Phrase& phrase, double rate, const std::vector<float>& breath, double breathGain,
                   bool breathOnly, std::vector<float>& out)
{
    const double start = phrase.front().onsetSeconds;
    const auto& last = phrase.back();
    const double end = last.onsetSeconds + last.durationSeconds;
    const double damping = std::max (last.dampingSeconds, 1.0e-4);
    const double stop = end + std::max (0.3, 10.0 * damping);
    const auto first = std::size_t (std::max (0.0, std::round (start * rate)));
    const auto beyond = std::min (out.size(), std::size_t (std::max (0.0, std::round (stop * rate))));
    double phase = 0.0;
    std::size_t current = 0;
    for (std::size_t n = first; n < beyond; ++n)
    {
        const double t = double (n) / rate;
        while (current + 1 < phrase.size() && t >= phrase[current + 1].onsetSeconds)
            ++current;
        // Pitch and level, gliding from the previous note for 20 ms after a legato step.
        double note = phrase[current].midiNote;
        double level = phrase[current].level;
        if (current > 0)
        {
            const double w = Rise ((t - phrase[current].onsetSeconds) / kGlideSeconds);
            note = phrase[current - 1].midiNote + w * (note - phrase[current - 1].midiNote);
            level = phrase[current - 1].level + w * (level - phrase[current - 1].level);
        }
        const double vibrato = kVibratoCents / 100.0 * std::sin (2.0 * kPi * kVibratoHz * (t - start));
        const double hz = NoteHz (note + vibrato);
        phase += 2.0 * kPi * hz / rate;
        if (phase > 2.0 * kPi * 1.0e6)
            phase = std::fmod (phase, 2.0 * kPi);

        double envelope = Rise ((t - start) / kAttackSeconds);
        if (t > end)
            envelope *= std::exp (-(t - end) / damping);

        const int partials = std::clamp (int (std::min (kPartialLimitHz, 0.45 * rate) / hz), 1, kMaxPartials);
        double tone = 0.0, norm = 0.0, power = 0.0;
        for (int k = 1; k <= partials; ++k)
        {
            const double a = 1.0 / k;
            tone += a * std::sin (k * phase);
            norm += a;
            power += 0.5 * a * a;
        }
        const double amplitude = envelope * level / norm;
        const double toneRms = amplitude * std::sqrt (power);
        double sample = double (breath[n]) * toneRms * breathGain;
        if (!breathOnly)
            sample += amplitude * tone;
        out[n] += float (sample);
    }
}
} // namespace blown_tone_detail

namespace tonvexa::test
{
std::vector<float> RenderBlownTones (const std::vector<PluckedNote>& notes, double sampleRate, double totalSeconds,
                                     std::uint32_t seed, const BlownToneStyle& style)
{
    using namespace blown_tone_detail;
    std::vector<float> out (std::size_t (std::max (0.0, totalSeconds * sampleRate)), 0.0f);
    const auto breath = Breath (out.size(), sampleRate, seed);
    const double breathGain = std::pow (10.0, style.breathDecibels / 20.0);
    for (const auto& phrase : Phrases (notes))
        RenderPhrase (phrase, sampleRate, breath, breathGain, style.breathOnly, out);
    return out;
}
} // namespace tonvexa::test
