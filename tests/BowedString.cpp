/*
 * Renders bowed-string test audio from note lists and supplies the lists that exercise it. The
 * notes are split into phrases of slurred notes, and each phrase is synthesised on its own, sample
 * by sample, as one oscillator phase driving a stack of partials. Phrases are added into one
 * shared buffer, so overlapping ones mix. Partial amplitudes are worked out once per note before
 * the sample loop starts, and one band-limited noise track, made for the whole output, supplies
 * the bow noise.
 */
#include "tests/BowedString.h"

#include "tests/ToneHelpers.h"

#include <algorithm>
#include <cmath>

namespace bowed_string_detail
{
using namespace tonvexa::test::tone;

constexpr double kAttackSeconds = 0.060;
constexpr double kSlurSeconds = 0.010;
constexpr double kLegatoGap = 0.001;
constexpr double kVibratoHz = 5.5;
constexpr double kVibratoCents = 20.0;
constexpr double kVibratoDelay = 0.200;
constexpr double kPartialLimitHz = 10000.0;
// Also the length of RenderPhrase's working buffer, so no note may hold more. Notes below about 39
// Hz (10000 / 256) stop short of the 10 kHz limit.
constexpr int kMaxPartials = 256;
constexpr double kVariationDecibels = 3.0;
constexpr double kNoiseAtBowDecibels = -12.0; // bow noise against the tone when the bow starts
constexpr double kNoiseBowingDecibels = -40.0; // and once the attack is over

// The body: four resonances of +6 dB over a flat response, each about a fifth of its
// frequency wide.
double BodyGain (double hz)
{
    constexpr double centres[4] = { 280.0, 460.0, 1100.0, 2600.0 };
    double gain = 1.0;
    for (double c : centres)
    {
        // One resonance adds 1 at its centre, doubling the flat response, and half that 20 % away:
        // for 280 Hz, at 336 Hz x is 1 and the term is 0.5.
        const double x = (hz - c) / (0.2 * c);
        gain += 1.0 / (1.0 + x * x);
    }
    return gain;
}

// A note's partial amplitudes, scaled so that its tone peaks at the note's level, and the RMS
// of that tone.
struct Partials
{
    std::vector<double> amplitude; // partial k at index k − 1
    double rms = 0.0;
};

Partials MakePartials (const tonvexa::test::PluckedNote& note, double rate, std::uint32_t seed)
{
    Partials p;
    const double hz = NoteHz (note.midiNote);
    // At 48 kHz the 10 kHz limit applies, so a 220 Hz note gets 45 partials; 0.45 of the rate
    // takes over below about 22 kHz. At least one partial is kept, however high the note.
    const int count = std::clamp (int (std::min (kPartialLimitHz, 0.45 * rate) / hz), 1, kMaxPartials);
    // Seeded from the pitch and not from the position in the score, so a repeated note has the
    // same timbre each time.
    std::uint32_t state = seed * 2654435761u + std::uint32_t (std::lround (note.midiNote * 100.0)) + 1u;
    for (int k = 1; k <= count; ++k)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double u = double (state) / 2147483648.0 - 1.0;
        p.amplitude.push_back (std::pow (10.0, u * kVariationDecibels / 20.0) / k * BodyGain (k * hz));
    }
    // The peak of one period, sampled finely enough for the partials it holds.
    const int steps = 16 * count + 64;
    double peak = 0.0;
    for (int s = 0; s < steps; ++s)
    {
        // 45 partials give 784 points, at least 16 for each cycle of the highest partial.
        const double theta = 2.0 * kPi * s / steps;
        double v = 0.0;
        for (int k = 1; k <= count; ++k)
            v += p.amplitude[(size_t) k - 1] * std::sin (k * theta);
        peak = std::max (peak, std::abs (v));
    }
    double power = 0.0;
    for (auto& a : p.amplitude)
    {
        // The floor avoids a division by zero. Each sine adds half its squared amplitude to the
        // power.
        a *= note.level / std::max (peak, 1.0e-12);
        power += 0.5 * a * a;
    }
    p.rms = std::sqrt (power);
    return p;
}

// The phrase must hold at least one note. Samples are added to out, and noise must be at least as
// long as out.
void RenderPhrase (const Phrase& phrase, double rate, std::uint32_t seed, const std::vector<float>& noise,
                   std::vector<float>& out)
{
    std::vector<Partials> partials;
    for (const auto& note : phrase)
        partials.push_back (MakePartials (note, rate, seed));

    const double start = phrase.front().onsetSeconds;
    const auto& last = phrase.back();
    const double end = last.onsetSeconds + last.durationSeconds;
    const double damping = std::max (last.dampingSeconds, 1.0e-4);
    // After ten damping times the tone is down to e^-10, about -87 dB, so the cut is inaudible.
    const double stop = end + std::max (0.3, 10.0 * damping);
    const auto first = std::size_t (std::max (0.0, std::round (start * rate)));
    // A phrase that starts beyond the buffer leaves first at or above this bound, and nothing is
    // written.
    const auto beyond = std::min (out.size(), std::size_t (std::max (0.0, std::round (stop * rate))));
    std::vector<double> amplitude (kMaxPartials, 0.0);
    double phase = 0.0;
    std::size_t current = 0;
    for (std::size_t n = first; n < beyond; ++n)
    {
        const double t = double (n) / rate;
        while (current + 1 < phrase.size() && t >= phrase[current + 1].onsetSeconds)
            ++current;
        const auto& note = phrase[current];

        // Pitch and partials, moving from the previous note for 10 ms after a slur.
        double pitch = note.midiNote;
        // Weight of this note against the one before; the first note has nothing to move from.
        // Pitch is blended in note numbers, so halfway from 50 to 57 is 53.5.
        const double w = current > 0 ? Rise ((t - note.onsetSeconds) / kSlurSeconds) : 1.0;
        if (current > 0)
            pitch = phrase[current - 1].midiNote + w * (pitch - phrase[current - 1].midiNote);
        const auto& now = partials[current].amplitude;
        // The buffer is reused for each sample. Without clearing, upper partials of a lower
        // previous note would sound on after the slur.
        std::fill (amplitude.begin(), amplitude.end(), 0.0);
        for (size_t k = 0; k < now.size(); ++k)
            amplitude[k] = w * now[k];
        if (current > 0 && w < 1.0)
        {
            const auto& before = partials[current - 1].amplitude;
            for (size_t k = 0; k < before.size(); ++k)
                amplitude[k] += (1.0 - w) * before[k];
        }
        const double sinceOnset = t - note.onsetSeconds;
        const double vibrato = sinceOnset >= kVibratoDelay
                                   ? kVibratoCents / 100.0 * std::sin (2.0 * kPi * kVibratoHz * (sinceOnset - kVibratoDelay))
                                   : 0.0;
        const double hz = NoteHz (pitch + vibrato);
        // Adding up the phase lets the frequency change without a step in the wave. Taking off a
        // whole turn alters no partial, since k is an integer.
        phase += 2.0 * kPi * hz / rate;
        if (phase > 2.0 * kPi)
            phase -= 2.0 * kPi;

        // Measured from the start of the phrase, not of the note, so slurred notes get no new
        // attack.
        double envelope = Rise ((t - start) / kAttackSeconds);
        if (t > end)
            envelope *= std::exp (-(t - end) / damping);

        // sin(kθ) by the recurrence sin(kθ) = 2 cos θ sin((k − 1)θ) − sin((k − 2)θ).
        const double c2 = 2.0 * std::cos (phase);
        // Needs one sine and one cosine per sample, whatever the number of partials.
        double previous = 0.0, present = std::sin (phase), tone = 0.0;
        const int count = int (std::min<size_t> (amplitude.size(), std::max (now.size(), current > 0 ? partials[current - 1].amplitude.size() : 0)));
        for (int k = 0; k < count; ++k)
        {
            tone += amplitude[(size_t) k] * present;
            const double following = c2 * present - previous;
            previous = present;
            present = following;
        }

        // Bow noise: loud as the bow starts, then a faint hiss while it moves.
        const double bowing = std::clamp ((t - start) / kAttackSeconds, 0.0, 1.0);
        // Linear in decibels: halfway through the attack the noise is at -26 dB.
        const double noiseDecibels = kNoiseAtBowDecibels + bowing * (kNoiseBowingDecibels - kNoiseAtBowDecibels);
        // Scaled by the current note's RMS, so the ratio is the same for loud and quiet notes. The
        // attack envelope is left out, so the noise is already there while the tone rises from
        // nothing.
        double hiss = double (noise[n]) * partials[current].rms * std::pow (10.0, noiseDecibels / 20.0);
        if (t > end)
            hiss *= std::exp (-(t - end) / damping);
        out[n] += float (envelope * tone + hiss);
    }
}
} // namespace bowed_string_detail

namespace tonvexa::test
{
std::vector<float> RenderBowedStrings (const std::vector<PluckedNote>& notes, double sampleRate, double totalSeconds,
                                       std::uint32_t seed)
{
    using namespace bowed_string_detail;
    std::vector<float> out (std::size_t (std::max (0.0, totalSeconds * sampleRate)), 0.0f);
    const auto noise = BandNoise (out.size(), sampleRate, seed, 500.0, 8000.0);
    for (const auto& phrase : Phrases (notes, kLegatoGap))
        RenderPhrase (phrase, sampleRate, seed, noise, out);
    return out;
}

std::vector<PluckedNote> BowedSingles()
{
    std::vector<PluckedNote> notes;
    double t = 0.2;
    for (int note : { 36, 43, 50, 57, 64, 79 })
    {
        notes.push_back ({ t, (double) note, 0.8, 0.4f });
        t += 1.1;
    }
    return notes;
}

std::vector<PluckedNote> BowedLegato()
{
    std::vector<PluckedNote> notes;
    double t = 0.2;
    for (int note : { 55, 56, 57, 58, 57, 50, 57, 64, 57 })
    {
        // Onsets advance by exactly the duration, which leaves no gap and keeps the line in one
        // phrase.
        notes.push_back ({ t, (double) note, 0.35, 0.4f });
        t += 0.35;
    }
    return notes;
}

std::vector<PluckedNote> BowedRepeated()
{
    // The first note ends at 0.8 s; 80 ms is far over kLegatoGap, so the second gets its own
    // attack.
    return { { 0.2, 57.0, 0.6, 0.4f }, { 0.88, 57.0, 0.6, 0.4f } };
}

std::vector<PluckedNote> BowedDoubleStop()
{
    return { { 0.2, 55.0, 1.5, 0.4f }, { 0.2, 62.0, 1.5, 0.25f } };
}

std::vector<PluckedNote> BowedCases()
{
    std::vector<PluckedNote> all;
    double offset = 0.0;
    for (const auto& piece : { BowedSingles(), BowedLegato(), BowedRepeated(), BowedDoubleStop() })
    {
        for (auto note : piece)
        {
            note.onsetSeconds += offset;
            all.push_back (note);
        }
        // Taking off 0.2 cancels the lead-in each piece already has. With an end at 6.5 s the
        // offset is 7.1 and the next piece starts at 7.3. The end already includes earlier
        // offsets, so this is assigned, not added.
        offset = EndOfScore (all) + 0.8 - 0.2;
    }
    return all;
}
} // namespace tonvexa::test
