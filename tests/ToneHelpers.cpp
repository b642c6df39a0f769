/*
 * Turns note numbers into frequencies, shapes ramps and noise, and groups played notes into
 * phrases. No function keeps state between calls, so the noise repeats exactly for the same
 * arguments.
 */
#include "tests/ToneHelpers.h"

#include <algorithm>
#include <cmath>

namespace tonvexa::test::tone
{
double NoteHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

double Rise (double x)
{
    return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (kPi * x);
}

std::vector<float> BandNoise (std::size_t count, double rate, std::uint32_t seed, double lowHz, double highHz)
{
    std::vector<float> out (count);
    // Xorshift can never leave a state of 0, so seed 0 runs as seed 1 and both give the same
    // noise.
    std::uint32_t state = seed == 0 ? 1u : seed;
    const double highPole = std::exp (-2.0 * kPi * lowHz / rate);
    const double lowPole = std::exp (-2.0 * kPi * highHz / rate);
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

std::vector<Phrase> Phrases (std::vector<PluckedNote> notes, double legatoGap)
{
    // The loop below compares each note with the last one placed, so it needs onset order; equal
    // onsets keep their given order.
    std::stable_sort (notes.begin(), notes.end(),
                      [] (const auto& a, const auto& b) { return a.onsetSeconds < b.onsetSeconds; });
    std::vector<Phrase> phrases;
    for (const auto& note : notes)
    {
        // The distance is absolute, so a long overlap also breaks the phrase. After a note from
        // 1.0 to 1.5 s with a gap of 0.05, an onset at 1.53 joins but one at 1.3 starts a new
        // phrase.
        const bool legato = ! phrases.empty()
                            && std::abs (note.onsetSeconds - (phrases.back().back().onsetSeconds
                                                              + phrases.back().back().durationSeconds))
                                   <= legatoGap;
        if (legato)
            phrases.back().push_back (note);
        else
            phrases.push_back ({ note });
    }
    return phrases;
}
} // namespace tonvexa::test::tone
