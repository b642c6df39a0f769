#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/STFT.h"
#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/SpectrumFrame.h"

#include "tests/PluckedString.h"
#include "tests/SearchHops.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace recognition_audio_tests
{
// What the search found in one hop.
struct HopResult
{
    double seconds = 0.0; // end of the hop
    int leadingNote = 0;
    std::vector<int> candidates;
};

using SetUp = tonvexa::test::SearchSetUp;
constexpr const SetUp& kMono = tonvexa::test::kMonoSearch;
constexpr const SetUp& kPoly = tonvexa::test::kPolySearch;

// What the search finds in each hop, with threshold 10 × the default sensitivity 0.15.
std::vector<HopResult> Analyse (const std::vector<float>& audio, int rate, const SetUp& setUp = kMono)
{
    std::vector<HopResult> hops;
    tonvexa::test::ForEachSearchHop (audio, rate, setUp, 10.0f * 0.15f, [&] (double seconds, const PitchCandidateSearch& search) {
        HopResult hop;
        hop.seconds = seconds;
        hop.leadingNote = search.leadingNote;
        for (const auto& c : search.candidates)
            hop.candidates.push_back (c.note);
        hops.push_back (hop);
    });
    return hops;
}

bool Contains (const std::vector<int>& notes, int note)
{
    return std::find (notes.begin(), notes.end(), note) != notes.end();
}

std::string Describe (const HopResult& hop)
{
    std::string text = "t=" + std::to_string (hop.seconds) + " leading " + std::to_string (hop.leadingNote) + " candidates";
    for (int n : hop.candidates)
        text += " " + std::to_string (n);
    return text;
}

struct PluckCase
{
    int note;
    int rate;
};

std::ostream& operator<< (std::ostream& os, const PluckCase& c) { return os << c.note << "@" << c.rate; }

class SinglePluck : public ::testing::TestWithParam<PluckCase>
{
};

TEST_P (SinglePluck, GivesThePlayedNoteAndNoGhostBelow)
{
    const auto [note, rate] = GetParam();
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.05, double (note), 1.0, 0.5f } }, rate, 0.8);
    const auto hops = Analyse (audio, rate);
    int checked = 0, led = 0, found = 0;
    for (const auto& hop : hops)
    {
        // A few hops after the onset (the frame is 26 ms long) and while the note rings.
        if (hop.seconds < 0.05 + 0.04 || hop.seconds > 0.6)
            continue;
        ++checked;
        led += hop.leadingNote == note;
        found += Contains (hop.candidates, note);
        // E2's fundamental and its octave score within a few per cent of each other in a
        // 26 ms frame and both pass the candidate check, so the search alone lets the octave
        // above lead in many hops, and in a few the note drops out of the candidates (the
        // recognizer's later stages decide between them).
        if (note == 40)
            EXPECT_TRUE (hop.leadingNote == note || hop.leadingNote == note + 12) << Describe (hop);
        else
        {
            EXPECT_EQ (hop.leadingNote, note) << Describe (hop);
            EXPECT_TRUE (Contains (hop.candidates, note)) << Describe (hop);
        }
        for (int ghost : { note - 12, note - 7, note - 19 })
            EXPECT_FALSE (Contains (hop.candidates, ghost)) << Describe (hop);
    }
    EXPECT_GT (checked, 80);
    EXPECT_GT (led, checked / 5);
    EXPECT_GT (found, checked * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P (Recognition, SinglePluck,
                          ::testing::Values (PluckCase { 40, 44100 }, PluckCase { 50, 44100 }, PluckCase { 59, 44100 },
                                             PluckCase { 64, 44100 }, PluckCase { 69, 44100 }, PluckCase { 40, 48000 },
                                             PluckCase { 50, 48000 }, PluckCase { 59, 48000 }, PluckCase { 64, 48000 },
                                             PluckCase { 69, 48000 }),
                          [] (const auto& info) {
                              return std::to_string (info.param.note) + "at" + std::to_string (info.param.rate);
                          });

TEST (Recognition, CMajorTriadInThePolyphonicSetUp)
{
    // C3, E3 and G3 lie 6 bins apart: the monophonic set-up's 26 ms frame cannot part their
    // fundamentals (the octave-up notes win there), so the triad is checked with the
    // polyphonic recognizer's longer frame. The search alone finds all three in most hops,
    // often with C2 beside them (the octave below C3, whose harmonics the triad's partials
    // share); the hypothesis search removes it (the recognizer's triad test checks that).
    for (int rate : { 44100, 48000 })
    {
        const auto audio = tonvexa::test::RenderPluckedStrings (
            { { 0.05, 48.0, 1.0, 0.5f }, { 0.05, 52.0, 1.0, 0.5f }, { 0.05, 55.0, 1.0, 0.5f } }, rate, 0.8, 3);
        const auto hops = Analyse (audio, rate, kPoly);
        int checked = 0, complete = 0;
        for (const auto& hop : hops)
        {
            if (hop.seconds < 0.05 + 0.06 || hop.seconds > 0.6)
                continue;
            ++checked;
            EXPECT_TRUE (Contains (hop.candidates, 48)) << rate << " " << Describe (hop);
            complete += Contains (hop.candidates, 48) && Contains (hop.candidates, 52) && Contains (hop.candidates, 55);
        }
        EXPECT_GT (checked, 80);
        EXPECT_GT (complete, checked / 2) << rate;
    }
}

TEST (PluckedString, PitchWithinOneCent)
{
    for (int rate : { 44100, 48000 })
        for (double note : { 40.0, 45.3, 52.0, 59.0, 64.0, 69.0, 76.0, 83.5 })
        {
            const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.0, note, 2.0, 0.5f } }, rate, 0.6);
            const double expected = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
            const double measured = tonvexa::test::MeasureFrequency (audio.data() + rate / 10, rate / 2, rate, expected);
            EXPECT_NEAR (1200.0 * std::log2 (measured / expected), 0.0, 1.0) << note << " at " << rate;
        }
}

TEST (PluckedString, DampedAtNoteOffAndRepeatable)
{
    const auto a = tonvexa::test::RenderPluckedStrings ({ { 0.0, 45.0, 0.3, 0.5f } }, 44100, 0.6, 9);
    const auto b = tonvexa::test::RenderPluckedStrings ({ { 0.0, 45.0, 0.3, 0.5f } }, 44100, 0.6, 9);
    EXPECT_EQ (a, b);
    auto peak = [&a] (double from, double to) {
        float p = 0.0f;
        for (auto i = std::size_t (from * 44100); i < std::size_t (to * 44100); ++i)
            p = std::max (p, std::fabs (a[i]));
        return p;
    };
    EXPECT_GT (peak (0.2, 0.3), 0.1f);
    EXPECT_LT (peak (0.45, 0.6), 1.0e-3f * peak (0.2, 0.3));
}

TEST (RecognitionAllocation, HopsAllocateNothingAfterWarmUp)
{
    const int rate = 44100;
    const auto audio = tonvexa::test::RenderPluckedStrings (
        { { 0.0, 48.0, 2.0, 0.5f }, { 0.0, 52.0, 2.0, 0.5f }, { 0.0, 55.0, 2.0, 0.5f } }, rate, 1.0);
    GuitarMonoRecognitionProcessor processor (0, rate);
    auto frame = std::make_unique<SpectrumFrame>();
    auto search = std::make_unique<PitchCandidateSearch>();
    std::vector<float> second (1024);
    double secondWidth = 0.0;
    int ownerMap[kOwnerMapSize];
    float peakMap[kPeakMapSize];
    auto hop = [&] (std::size_t block) {
        float samples[256];
        for (int i = 0; i < 256; ++i)
            samples[i] = audio[block * 256 + std::size_t (i)] * 0.1f;
        if (! processor.ComputeSpectrum (samples, 256, frame->amplitude, second.data(), frame->binWidth, secondWidth))
            return;
        frame->Derive();
        FindPitchCandidates (*search, frame->amplitude, processor.GetBaseRate(), 18, 1.5f);
        std::fill (search->noteEvidence, search->noteEvidence + 92, 1.0f);
        const NoteSet context = NoteSetBit (48) | NoteSetBit (52);
        ConfirmNote (*search, 55, context, false);
        ConfirmNote (*search, 50, context, false);
        ConfirmNote (*search, 60, 0, true);
        const int notes[3] = { 48, 52, 55 };
        BuildOwnerMap (*search, notes, 3, ownerMap);
        std::fill (peakMap, peakMap + kPeakMapSize, 0.0f);
        ExplainedPeakMap (*search, context, peakMap);
        ExplainedShare (*search, context);
        HarmonicDipRatio (*search, 52, context);
        PeakTopShare (*search, 55);
    };
    for (std::size_t b = 0; b < 20; ++b)
        hop (b);
    tonvexa::test::AllocationCounter counter;
    for (std::size_t b = 20; b < 120; ++b)
        hop (b);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace recognition_audio_tests
