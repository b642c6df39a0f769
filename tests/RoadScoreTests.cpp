// The note scorer of the end-to-end checks: its windows at their edges, maximum matching where
// a greedy choice fails, extras, note-offs, and agreement with mir_eval's transcription scores.
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tools/harness/HeardNotes.h"
#include "tools/harness/RoadScore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace road_score_tests
{
using tonvexa::road::PlayedNote;
using tonvexa::road::ReferenceNote;
using tonvexa::road::ScoreNotes;
using tonvexa::road::ScoreWindows;

PlayedNote Played (double on, double pitch, double off = -1.0, double heardAt = 0.0)
{
    PlayedNote note;
    note.on = on;
    note.off = off;
    note.pitch = pitch;
    note.key = (int) std::lround (pitch);
    note.heardAt = heardAt;
    return note;
}

struct ScoreCase
{
    const char* name;
    std::vector<ReferenceNote> truth;
    std::vector<PlayedNote> heard;
    int matched, matchedOffs;
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> unmatched, extra;
    int stillSounding = 0;
};

void PrintTo (const ScoreCase& c, std::ostream* os) { *os << c.name; }

class RoadScoreTable : public ::testing::TestWithParam<ScoreCase>
{
};

TEST_P (RoadScoreTable, MatchesWithinTheWindows)
{
    const auto& c = GetParam();
    const auto score = ScoreNotes (c.truth, c.heard);
    EXPECT_EQ (score.references, (int) c.truth.size());
    EXPECT_EQ (score.played, (int) c.heard.size());
    EXPECT_EQ (score.matched, c.matched);
    EXPECT_EQ (score.matchedOffs, c.matchedOffs);
    EXPECT_EQ (score.pairs, c.pairs);
    EXPECT_EQ (score.unmatchedReferences, c.unmatched);
    EXPECT_EQ (score.extraPlayed, c.extra);
    EXPECT_EQ (score.stillSounding, c.stillSounding);
    EXPECT_EQ (score.latencies.size(), score.pairs.size());

    const double precision = c.heard.empty() || c.truth.empty() ? 0.0 : (double) c.matched / (double) c.heard.size();
    const double recall = c.heard.empty() || c.truth.empty() ? 0.0 : (double) c.matched / (double) c.truth.size();
    EXPECT_DOUBLE_EQ (score.precision, precision);
    EXPECT_DOUBLE_EQ (score.recall, recall);
    EXPECT_DOUBLE_EQ (score.f, precision + recall > 0.0 ? 2.0 * precision * recall / (precision + recall) : 0.0);
}

// Reference notes at 1 s (end 1.4 s) unless a case says otherwise; default windows: onset 10 ms
// early to 50 ms late, 50 cents, note-off 30 ms early to 300 ms late.
INSTANTIATE_TEST_SUITE_P (
    Cases, RoadScoreTable,
    ::testing::Values (
        ScoreCase { "ExactHits", { { 1.0, 1.4, 40 }, { 2.0, 2.4, 45 } }, { Played (1.0, 40, 1.4), Played (2.0, 45, 2.4) },
                    2, 2, { { 0, 0 }, { 1, 1 } }, {}, {} },
        ScoreCase { "EarlyEdge", { { 1.0, 1.4, 40 }, { 2.0, 2.4, 45 } }, { Played (0.990, 40, 1.4), Played (1.989, 45, 2.4) },
                    1, 1, { { 0, 0 } }, { 1 }, { 1 } },
        ScoreCase { "LateEdge", { { 1.0, 1.4, 40 }, { 2.0, 2.4, 45 } }, { Played (1.050, 40, 1.4), Played (2.051, 45, 2.4) },
                    1, 1, { { 0, 0 } }, { 1 }, { 1 } },
        ScoreCase { "PitchEdgeAt50Cents", { { 1.0, 1.4, 40 }, { 2.0, 2.4, 45 }, { 3.0, 3.4, 50 } },
                    { Played (1.0, 40.5, 1.4), Played (2.0, 44.5, 2.4), Played (3.0, 50.51, 3.4) },
                    2, 2, { { 0, 0 }, { 1, 1 } }, { 2 }, { 2 } },
        // Reference 0 fits both played notes, reference 1 only the first, which is also the
        // closest to reference 0: taking it for reference 0 would leave reference 1 without one.
        ScoreCase { "GreedyFailsMaximumMatchingSucceeds", { { 1.000, 1.4, 60.0 }, { 1.002, 1.4, 60.4 } },
                    { Played (1.001, 60.2, 1.4), Played (1.003, 59.8, 1.4) }, 2, 2, { { 0, 1 }, { 1, 0 } }, {}, {} },
        ScoreCase { "ExtrasAreCounted", { { 1.0, 1.4, 52 } },
                    { Played (0.999, 64, 1.4), Played (1.001, 52, 1.4), Played (1.02, 52, 1.4) }, 1, 1, { { 0, 1 } }, {},
                    { 0, 2 } },
        ScoreCase { "NoteOffWindow",
                    { { 1.0, 1.4, 40 }, { 2.0, 2.4, 45 }, { 3.0, 3.4, 50 }, { 4.0, 4.4, 55 }, { 5.0, 5.4, 59 } },
                    { Played (1.0, 40, 1.370), Played (2.0, 45, 2.700), Played (3.0, 50, 3.369), Played (4.0, 55, 4.701),
                      Played (5.0, 59, -1.0) },
                    5, 2, { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 } }, {}, {}, 1 },
        ScoreCase { "NothingPlayed", { { 1.0, 1.4, 40 } }, {}, 0, 0, {}, { 0 }, {} },
        ScoreCase { "NothingToPlay", {}, { Played (1.0, 40, 1.4) }, 0, 0, {}, {}, { 0 } }),
    [] (const ::testing::TestParamInfo<ScoreCase>& info) { return std::string (info.param.name); });

TEST (RoadScore, LatencyAndFWithOffsets)
{
    const std::vector<ReferenceNote> truth { { 1.0, 1.4, 40 }, { 2.0, 2.4, 45 } };
    const std::vector<PlayedNote> heard { Played (1.01, 40, 1.45, 1.035), Played (2.02, 45, -1.0, 2.04), Played (3.0, 50, 3.4, 3.01) };
    const auto score = ScoreNotes (truth, heard);
    ASSERT_EQ (score.matched, 2);
    ASSERT_EQ (score.latencies.size(), 2u);
    EXPECT_NEAR (score.latencies[0], 0.035, 1e-12);
    EXPECT_NEAR (score.latencies[1], 0.040, 1e-12);
    EXPECT_EQ (score.matchedOffs, 1);
    // Offsets: one match of two references and three played notes.
    EXPECT_NEAR (score.fWithOffsets, 2.0 * (1.0 / 3.0) * 0.5 / (1.0 / 3.0 + 0.5), 1e-12);
    EXPECT_NEAR (score.f, 2.0 * (2.0 / 3.0) * 1.0 / (2.0 / 3.0 + 1.0), 1e-12);

    // Wider windows take the late note in.
    ScoreWindows wide;
    wide.onsetLate = 1.0;
    EXPECT_EQ (ScoreNotes ({ { 1.0, 1.4, 40 } }, { Played (1.9, 40) }, wide).matched, 1);
}

// Seeded random lists scored here (onset window symmetric 50 ms) and by mir_eval's
// precision_recall_f1_overlap (onset tolerance 50 ms, pitch 50 cents, offsets ignored) give the
// same matches. Played notes are kept at least 1 ms and 1 cent away from every window edge of
// every reference, so rounding can decide no comparison.
TEST (RoadScore, AgreesWithMirEval)
{
    std::mt19937 random (20261216);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    struct Case
    {
        std::vector<ReferenceNote> truth;
        std::vector<PlayedNote> heard;
    };
    auto nearEdge = [] (const std::vector<ReferenceNote>& truth, const PlayedNote& p) {
        for (const auto& r : truth)
            if (std::fabs (std::fabs (p.on - r.onset) - 0.05) < 0.001 || std::fabs (std::fabs (p.pitch - r.pitch) * 100.0 - 50.0) < 1.0)
                return true;
        return false;
    };
    std::vector<Case> cases (60);
    for (auto& c : cases)
    {
        const int references = 1 + (int) (unit (random) * 12);
        for (int i = 0; i < references; ++i)
        {
            // Dense in time and pitch so that notes compete for the same partners.
            const double onset = 0.1 + unit (random);
            c.truth.push_back ({ onset, onset + 0.3, 40.0 + std::floor (unit (random) * 6.0) });
        }
        const int played = 1 + (int) (unit (random) * 14);
        while ((int) c.heard.size() < played)
        {
            const auto& r = c.truth[(size_t) (unit (random) * (double) c.truth.size()) % c.truth.size()];
            const double on = r.onset + (unit (random) - 0.5) * 0.16;
            const double pitch = r.pitch + (unit (random) - 0.5) * 1.6;
            auto note = Played (on, pitch, on + 0.2);
            if (! nearEdge (c.truth, note))
                c.heard.push_back (note);
        }
    }

    const auto input = tonvexa::test::dataFolder().getChildFile ("road-score-cases.txt");
    juce::String text;
    for (const auto& c : cases)
    {
        text << "case\n";
        for (const auto& r : c.truth)
            text << "ref " << juce::String (r.onset, 9) << " " << juce::String (r.end, 9) << " " << juce::String (r.pitch, 9) << "\n";
        for (const auto& p : c.heard)
            text << "est " << juce::String (p.on, 9) << " " << juce::String (p.off, 9) << " " << juce::String (p.pitch, 9) << "\n";
    }
    ASSERT_TRUE (input.replaceWithText (text));

    // Debian's mir_eval lives with the system's python.
    const juce::File systemPython ("/usr/bin/python3");
    const juce::String python = systemPython.existsAsFile() ? systemPython.getFullPathName() : juce::String ("python3");
    juce::ChildProcess process;
    const juce::String script = juce::String (tonvexa::test::sourceDir()) + "/tests/road_score_mir_eval.py";
    if (! process.start (juce::StringArray { python, script, input.getFullPathName() }, juce::ChildProcess::wantStdOut))
        GTEST_SKIP() << "python3 not found";
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    if (process.getExitCode() == 77)
        GTEST_SKIP() << "mir_eval not installed (Debian package python3-mir-eval)";
    ASSERT_EQ (process.getExitCode(), 0u) << output;

    const auto lines = juce::StringArray::fromLines (output.trim());
    ASSERT_EQ (lines.size(), (int) cases.size()) << output;
    ScoreWindows symmetric;
    symmetric.onsetEarly = 0.05;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE ("case " + std::to_string (i));
        const auto fields = juce::StringArray::fromTokens (lines[(int) i], " ", "");
        ASSERT_EQ (fields.size(), 4);
        const auto score = ScoreNotes (cases[i].truth, cases[i].heard, symmetric);
        EXPECT_EQ (score.matched, fields[0].getIntValue());
        EXPECT_NEAR (score.precision, fields[1].getDoubleValue(), 1e-9);
        EXPECT_NEAR (score.recall, fields[2].getDoubleValue(), 1e-9);
        EXPECT_NEAR (score.f, fields[3].getDoubleValue(), 1e-9);
    }
}
} // namespace road_score_tests

// Notes read from MIDI bytes: the pitch takes the bend before the note-on at the range the
// set-up announced, in the multichannel form (range on channel 1) and the MPE form (range on a
// member channel, master channel at 2); note-offs in their three forms.
TEST (HeardNotes, PitchFromKeyBendAndAnnouncedRange)
{
    using tonvexa::road::HeardNotes;
    auto send = [] (HeardNotes& reader, std::initializer_list<int> message, double t) {
        std::vector<std::uint8_t> bytes;
        for (int b : message)
            bytes.push_back ((std::uint8_t) b);
        reader.Take (bytes.data(), (int) bytes.size(), t, t + 0.01);
    };
    const int quarterUp = 8192 + 8192 / 4; // a quarter of the full bend up

    HeardNotes plain; // no set-up: 2 semitones
    send (plain, { 0xe1, quarterUp & 127, quarterUp >> 7 }, 0.0);
    send (plain, { 0x91, 64, 100 }, 0.1);
    send (plain, { 0x91, 64, 0 }, 0.2); // velocity 0 ends it
    ASSERT_EQ (plain.Notes().size(), 1u);
    EXPECT_DOUBLE_EQ (plain.Notes()[0].pitch, 64.5);
    EXPECT_EQ (plain.Notes()[0].channel, 1);
    EXPECT_DOUBLE_EQ (plain.Notes()[0].heardAt, 0.11);
    EXPECT_DOUBLE_EQ (plain.Notes()[0].off, 0.2);

    HeardNotes multi; // range 48 on channel 1 applies to channel 3
    for (auto cc : { std::pair { 101, 0 }, { 100, 0 }, { 6, 48 }, { 38, 0 }, { 101, 127 }, { 100, 127 } })
        send (multi, { 0xb0, cc.first, cc.second }, 0.0);
    send (multi, { 0xe2, quarterUp & 127, quarterUp >> 7 }, 0.0);
    send (multi, { 0x92, 40, 100 }, 0.1);
    send (multi, { 0x92, 52, 100 }, 0.1);
    send (multi, { 0xb2, 123, 0 }, 0.3); // all notes off on channel 3
    ASSERT_EQ (multi.Notes().size(), 2u);
    EXPECT_DOUBLE_EQ (multi.Notes()[0].pitch, 52.0);
    EXPECT_DOUBLE_EQ (multi.Notes()[1].off, 0.3);

    HeardNotes mpe; // member range 12 on channel 2, master range 2 on channel 1
    for (auto cc : { std::pair { 101, 0 }, { 100, 0 }, { 6, 12 } })
        send (mpe, { 0xb1, cc.first, cc.second }, 0.0);
    for (auto cc : { std::pair { 101, 0 }, { 100, 0 }, { 6, 2 } })
        send (mpe, { 0xb0, cc.first, cc.second }, 0.0);
    send (mpe, { 0xe4, quarterUp & 127, quarterUp >> 7 }, 0.0);
    send (mpe, { 0x94, 60, 90 }, 0.1);
    send (mpe, { 0x84, 60, 0 }, 0.5);
    send (mpe, { 0x94, 62, 90 }, 0.6); // still sounding at the end
    ASSERT_EQ (mpe.Notes().size(), 2u);
    EXPECT_DOUBLE_EQ (mpe.Notes()[0].pitch, 63.0);
    EXPECT_DOUBLE_EQ (mpe.Notes()[0].off, 0.5);
    EXPECT_LT (mpe.Notes()[1].off, 0.0);
}
