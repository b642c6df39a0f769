// The wind tracker on the whole road: the processor with a patch "Aerivo 3" -> "Chain" ->
// "MIDI Output", fed mono blown tones (isolated notes E2..E5, rising and falling legato runs, a
// note repeated);
// the notes the host receives are scored against the notes played, and a wind tracker never
// sounds two notes at once.

#include "tests/BlownTone.h"
#include "tests/RoadPatch.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace aerivo3_road_tests
{
using tonvexa::road::ReferenceNote;
using tonvexa::test::PluckedNote;

const std::string patchText = tonvexa::test::DirectOutputPatch ("WindRoad", "host 1 : Aerivo 3");

std::vector<PluckedNote> Isolated (std::vector<double> notes, double length = 0.4, double gap = 0.2)
{
    std::vector<PluckedNote> out;
    double onset = 0.3;
    for (double n : notes)
    {
        out.push_back ({ onset, n, length, 0.5f });
        onset += length + gap;
    }
    return out;
}

std::vector<PluckedNote> Legato (std::vector<double> notes, double length)
{
    std::vector<PluckedNote> out;
    double onset = 0.3;
    for (double n : notes)
    {
        out.push_back ({ onset, n, length, 0.5f });
        onset += length;
    }
    return out;
}

// E2 .. E5 in minor thirds, one note at a time.
std::vector<PluckedNote> IsolatedE2ToE5() { return Isolated ({ 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 70, 73, 76 }); }
// Legato runs in fifths and fourths over two octaves, up and down.
std::vector<PluckedNote> RisingRun() { return Legato ({ 45, 52, 57, 64, 69 }, 0.35); }
std::vector<PluckedNote> FallingRun() { return Legato ({ 69, 64, 57, 52, 45 }, 0.35); }

// A3 played four times, 0.2 s on and 0.1 s apart, each note's release (1/e in 40 ms) ringing
// into the gap after it. The last one stops as the generator's notes do, so that its note-off
// is scored against the end of the sound, not of a release 0.3 s long.
std::vector<PluckedNote> RepeatedA3()
{
    std::vector<PluckedNote> out;
    for (int i = 0; i < 4; ++i)
        out.push_back ({ 0.3 + 0.3 * i, 57.0, 0.2, 0.5f, 0.04 });
    out.back().dampingSeconds = PluckedNote {}.dampingSeconds;
    return out;
}

struct Row
{
    std::string name;
    double rate;
    int block;
    std::vector<PluckedNote> (*score)();
};

void PrintTo (const Row& row, std::ostream* os) { *os << row.name; }

struct Scored
{
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore score;
    std::string report;
    int overlaps = 0; // played notes that start before the one before them ended
};

Scored RunWind (const std::vector<PluckedNote>& notes, double rate, int block)
{
    Scored r;
    double total = 0.0;
    for (const auto& n : notes)
        total = std::max (total, n.onsetSeconds + n.durationSeconds + 0.6);
    r.run = tonvexa::test::RunRoadPatch ({ tonvexa::test::RenderBlownTones (notes, rate, total) }, rate, block,
                                         patchText, "WindRoad.patch");
    std::vector<ReferenceNote> truth;
    for (const auto& n : notes)
        truth.push_back ({ n.onsetSeconds, n.onsetSeconds + n.durationSeconds, n.midiNote });
    tonvexa::road::ScoreWindows windows;
    windows.onsetLate = 0.060;
    r.score = tonvexa::road::ScoreNotes (truth, r.run.notes, windows);
    r.report = tonvexa::test::ScoreReport (truth, r.run.notes, r.score, "end");

    auto played = r.run.notes;
    std::sort (played.begin(), played.end(), [] (const auto& a, const auto& b) { return a.on < b.on; });
    for (size_t i = 1; i < played.size(); ++i)
        if (played[i - 1].off < 0.0 || played[i].on < played[i - 1].off)
            ++r.overlaps;
    return r;
}

class Aerivo3RoadRows : public ::testing::TestWithParam<Row>
{
};

// Every note played is heard in its onset and pitch windows, one note at a time.
TEST_P (Aerivo3RoadRows, FindsEveryNoteOneAtATime)
{
    const Row& row = GetParam();
    const auto r = RunWind (row.score(), row.rate, row.block);
    ASSERT_EQ (tonvexa::test::RoadFailure (r.run), "");
    std::printf ("%s: %d of %d matched, %d extra, %d note-offs matched, %d overlaps\n%s", row.name.c_str(),
                 r.score.matched, r.score.references, (int) r.score.extraPlayed.size(), r.score.matchedOffs,
                 r.overlaps, r.report.c_str());
    EXPECT_EQ (r.score.matched, r.score.references) << r.report;
    EXPECT_EQ (r.overlaps, 0) << "a wind tracker never sounds two notes\n" << r.report;
}

// The whole pass rule, also no extra note and every note-off in its window.
TEST_P (Aerivo3RoadRows, MeetsThePassRules)
{
    const Row& row = GetParam();
    const auto r = RunWind (row.score(), row.rate, row.block);
    ASSERT_EQ (tonvexa::test::RoadFailure (r.run), "");
    EXPECT_EQ (r.score.matched, r.score.references) << r.report;
    EXPECT_EQ (r.score.extraPlayed.size(), 0u) << r.report;
    EXPECT_EQ (r.score.matchedOffs, r.score.matched) << r.report;
    EXPECT_EQ (r.overlaps, 0) << r.report;
}

const Row rows[] = {
    { "isolated_44k_128", 44100.0, 128, IsolatedE2ToE5 },
    { "isolated_48k_256", 48000.0, 256, IsolatedE2ToE5 },
    { "falling_44k_128", 44100.0, 128, FallingRun },
    { "falling_48k_256", 48000.0, 256, FallingRun },
    { "rising_44k_128", 44100.0, 128, RisingRun },
    { "rising_48k_256", 48000.0, 256, RisingRun },
    { "repeated_44k_128", 44100.0, 128, RepeatedA3 },
    { "repeated_48k_256", 48000.0, 256, RepeatedA3 },
};
INSTANTIATE_TEST_SUITE_P (WindRoad, Aerivo3RoadRows, ::testing::ValuesIn (rows),
                          [] (const ::testing::TestParamInfo<Row>& info) { return info.param.name; });
} // namespace aerivo3_road_tests
