/*
 * Adds up harmonic tones with a noise layer, phrase by phrase, into one mono buffer. The notes are
 * first grouped into phrases, and each phrase is rendered as one continuous sound: a single phase,
 * attack and vibrato run through all its notes, and only the last note's damping shapes the tail.
 * One noise buffer, as long as the output, serves every phrase and is read at the output's own
 * sample index.
 */
#include "tests/BlownTone.h"

#include "tests/ToneHelpers.h"

#include <algorithm>
#include <cmath>

namespace blown_tone_detail
{
using namespace tonvexa::test::tone;

constexpr double kAttackSeconds = 0.040;
constexpr double kGlideSeconds = 0.020;
constexpr double kLegatoGap = 0.001;
constexpr double kVibratoHz = 5.0;
constexpr double kVibratoCents = 15.0;
constexpr int kMaxPartials = 20;
constexpr double kPartialLimitHz = 10000.0;

// The phrase must not be empty, and breath must be at least as long as out. Samples are added, so
// a tail may overlap the next phrase.
void RenderPhrase (const Phrase& phrase, double rate, const std::vector<float>& breath, double breathGain,
                   bool breathOnly, std::vector<float>& out)
{
    const double start = phrase.front().onsetSeconds;
    const auto& last = phrase.back();
    const double end = last.onsetSeconds + last.durationSeconds;
    const double damping = std::max (last.dampingSeconds, 1.0e-4);
    // After ten time constants the tail is down to e^-10, about 0.00005, so the cut is inaudible.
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
        // Hundredths of a cent value are semitones: 15 cents swing the note by 0.15.
        const double vibrato = kVibratoCents / 100.0 * std::sin (2.0 * kPi * kVibratoHz * (t - start));
        const double hz = NoteHz (note + vibrato);
        phase += 2.0 * kPi * hz / rate;
        // Dropping whole turns causes no click, since each partial is a whole multiple of the
        // phase.
        if (phase > 2.0 * kPi * 1.0e6)
            phase = std::fmod (phase, 2.0 * kPi);

        double envelope = Rise ((t - start) / kAttackSeconds);
        if (t > end)
            envelope *= std::exp (-(t - end) / damping);

        // At 48 kHz a 1000 Hz note gets 10 partials; 440 Hz would give 22 and is held to 20.
        const int partials = std::clamp (int (std::min (kPartialLimitHz, 0.45 * rate) / hz), 1, kMaxPartials);
        double tone = 0.0, norm = 0.0, power = 0.0;
        for (int k = 1; k <= partials; ++k)
        {
            const double a = 1.0 / k;
            tone += a * std::sin (k * phase);
            norm += a;
            power += 0.5 * a * a;
        }
        // Dividing by the sum of the partial weights keeps the tone's peak within envelope *
        // level.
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
    const auto breath = BandNoise (out.size(), sampleRate, seed, 300.0, 6000.0);
    // Decibels relative to the tone's RMS: -20 gives a factor of 0.1.
    const double breathGain = std::pow (10.0, style.breathDecibels / 20.0);
    for (const auto& phrase : Phrases (notes, kLegatoGap))
        RenderPhrase (phrase, sampleRate, breath, breathGain, style.breathOnly, out);
    return out;
}
} // namespace tonvexa::test
