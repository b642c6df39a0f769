#include "livetracks/NoteSet.h"
#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"
#include "tests/SearchHops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// The front end, the candidate search and the note confirmation on guitar-like tones whose
// harmonics fall smoothly, as a picked string's do: the played note must lead every hop, and
// none of its harmonic ghosts (octave, twelfth, two octaves, the major third above those) may
// be confirmed beside it.
namespace picked_tone_search_tests
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kOnset = 0.05;

// Harmonic k of a string picked at 0.13 of its length reaches the pickup with amplitude
// |sin(0.13·k·π)| / k; the higher a harmonic, the faster it dies away. Harmonics stop at
// 5.5 kHz, the top of the analysed band. Sines by rotation, so the tone costs no sin per sample.
std::vector<float> RenderPickedTone (int note, int rate, double seconds)
{
    std::vector<float> out (std::size_t (seconds * rate), 0.0f);
    const double hz = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
    const auto first = std::size_t (kOnset * rate);
    for (int k = 1; k * hz < 5500.0; ++k)
    {
        const double amplitude = 0.5 * std::fabs (std::sin (0.13 * k * kPi)) / k;
        const double decay = std::exp (-(1.0 + 0.3 * k) / (1.5 * rate));
        const double w = 2.0 * kPi * k * hz / rate;
        const double cw = std::cos (w), sw = std::sin (w);
        double c = 1.0, s = 0.0, level = amplitude;
        for (std::size_t i = first; i < out.size(); ++i)
        {
            out[i] += float (level * s);
            const double nc = c * cw - s * sw;
            s = s * cw + c * sw;
            c = nc;
            level *= decay;
        }
    }
    return out;
}

using SetUp = tonvexa::test::SearchSetUp;
constexpr const SetUp& kMono = tonvexa::test::kMonoSearch;
constexpr const SetUp& kPoly = tonvexa::test::kPolySearch;

struct ToneCase
{
    int note;
    int rate;
    SetUp setUp;
};

void PrintTo (const ToneCase& c, std::ostream* os)
{
    *os << c.note << " at " << c.rate << " " << c.setUp.name;
}

class PickedTone : public ::testing::TestWithParam<ToneCase>
{
};

TEST_P (PickedTone, PlayedNoteLeadsAndNoHarmonicGhostIsConfirmed)
{
    // Plain variables: clang 14 cannot capture structured bindings in the lambdas below.
    const int note = GetParam().note, rate = GetParam().rate;
    const auto& setUp = GetParam().setUp;
    const auto audio = RenderPickedTone (note, rate, 0.65);
    int checked = 0, confirmedAlone = 0;
    std::string faults;
    // Threshold 1.5: 10 × the default sensitivity 0.15.
    const bool supported = tonvexa::test::ForEachSearchHop (audio, rate, setUp, 1.5f, [&] (double seconds, PitchCandidateSearch& s) {
        if (seconds < kOnset + 0.04) // the frame (26 or 46 ms) still holds the silence before
            return;
        ++checked;
        const std::string hop = "hop at " + std::to_string (seconds) + " s: ";
        if (s.leadingNote != note)
            faults += hop + "leading note " + std::to_string (s.leadingNote) + "\n";
        if (std::none_of (s.candidates.begin(), s.candidates.end(), [note] (const auto& c) { return c.note == note; }))
            faults += hop + "the note is no candidate\n";

        // Evidence as a fresh onset would give it, so only the spectral tests decide.
        std::fill (std::begin (s.noteEvidence), std::end (s.noteEvidence), 1.0f);
        confirmedAlone += ConfirmNote (s, note, 0, false);
        for (int interval : { 12, 19, 24, 28 })
            if (ConfirmNote (s, note + interval, NoteSetBit (note), false))
                faults += hop + "ghost " + std::to_string (note + interval) + " confirmed beside the note\n";
    });
    ASSERT_TRUE (supported);
    EXPECT_GT (checked, 80);
    EXPECT_TRUE (faults.empty()) << faults;
    // In the monophonic set-up at 48 kHz the grid now and then keeps E2's fundamental a
    // quarter bin sharp and the shape test fails; such a hop leaves the note to the tracking.
    EXPECT_GE (confirmedAlone, checked * 9 / 10);
}

std::vector<ToneCase> ToneCases()
{
    std::vector<ToneCase> cases;
    for (int rate : { 44100, 48000 })
        for (const SetUp& setUp : { kMono, kPoly })
            for (int note : { 40, 45, 50, 55, 59, 64 })
                cases.push_back ({ note, rate, setUp });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Search, PickedTone, ::testing::ValuesIn (ToneCases()), [] (const auto& info) {
    return std::to_string (info.param.note) + "at" + std::to_string (info.param.rate) + info.param.setUp.name;
});
} // namespace picked_tone_search_tests
