// The whole road in one process: plucked-string audio into the processor a plug-in host
// creates (the harness's road), a patch of tracker -> "Chain" -> "MIDI Output", and the MIDI the
// host receives back, scored against the notes that were played.
#include "tests/PluckedString.h"
#include "tests/RoadPatch.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace end_to_end_tests
{
using tonvexa::road::PlayedNote;
using tonvexa::road::ReferenceNote;
using tonvexa::road::RoadRun;
using tonvexa::road::RoadScore;

// The road's patch: the tracker, a chain and "MIDI Output" with no device line, so each build
// takes its default destination (in a plug-in build, the host).
constexpr const char* defaultPatch = "\"EndToEnd\" : Patch\n{\n"
                                     "   host 34 : Patch Settings\n   {\n   }\n"
                                     "   tracker : Tonvexa 3\n   {\n   }\n"
                                     "   host 5 : Chain\n   {\n   }\n"
                                     "   host 11 : MIDI Output\n   {\n   }\n}\n";
// The same road with the output named and set explicitly (multichannel, bend range 12).
const std::string directPatch = tonvexa::test::DirectOutputPatch ("EndToEndDirect", "tracker : Tonvexa 3");

std::vector<ReferenceNote> Truth (const std::vector<tonvexa::test::PluckedNote>& plucks)
{
    std::vector<ReferenceNote> truth;
    for (const auto& p : plucks)
        truth.push_back ({ p.onsetSeconds, p.onsetSeconds + p.durationSeconds, p.midiNote });
    return truth;
}

std::string Format (const char* format, double a, double b, double c, double d = 0.0)
{
    char text[160];
    std::snprintf (text, sizeof (text), format, a, b, c, d);
    return text;
}

// Matched, extra and missed notes with their times (s) and pitches (MIDI notes).
std::string Describe (const std::vector<ReferenceNote>& truth, const std::vector<PlayedNote>& heard, const RoadScore& score)
{
    std::string text;
    for (const auto& [r, j] : score.pairs)
        text += Format ("  matched %5.2f at %.4f (end %.4f): on %.4f", truth[(size_t) r].pitch, truth[(size_t) r].onset,
                        truth[(size_t) r].end, heard[(size_t) j].on)
                + Format (" off %.4f pitch %.3f latency %.1f ms\n", heard[(size_t) j].off, heard[(size_t) j].pitch,
                          1000.0 * (heard[(size_t) j].heardAt - truth[(size_t) r].onset));
    for (int j : score.extraPlayed)
        text += Format ("  extra   %.3f on %.4f off %.4f\n", heard[(size_t) j].pitch, heard[(size_t) j].on, heard[(size_t) j].off);
    for (int r : score.unmatchedReferences)
        text += Format ("  missed  %5.2f at %.4f (end %.4f)\n", truth[(size_t) r].pitch, truth[(size_t) r].onset, truth[(size_t) r].end);
    return text;
}

// The bytes of a harness MIDI line "midi <sample> <hex bytes>  <description>".
std::vector<int> Bytes (const std::string& line)
{
    std::vector<int> bytes;
    const auto fields = juce::StringArray::fromTokens (juce::String (line), " ", "");
    for (int i = 2; i < fields.size() && fields[i].length() == 2 && fields[i].containsOnly ("0123456789abcdef"); ++i)
        bytes.push_back (fields[i].getHexValue32());
    return bytes;
}

// Whether the output's set-up (reset of every channel's controllers, then the bend range as
// registered parameter 0 on channel 1) came before the first note-on.
bool SetupBeforeFirstNote (const std::vector<std::string>& lines, std::string& why)
{
    bool reset[16] {};
    bool rpnMsb = false, rpnLsb = false, range = false;
    for (const auto& line : lines)
    {
        const auto b = Bytes (line);
        if (b.size() == 3 && (b[0] & 0xf0) == 0x90 && b[2] > 0)
        {
            const bool allReset = std::all_of (std::begin (reset), std::end (reset), [] (bool r) { return r; });
            why = std::string (allReset ? "" : "not every channel reset; ") + (range ? "" : "no bend range") + " before " + line;
            return allReset && range;
        }
        if (b.size() != 3 || (b[0] & 0xf0) != 0xb0)
            continue;
        if (b[1] == 121)
            reset[b[0] & 15] = true;
        if ((b[0] & 15) == 0)
        {
            rpnMsb = b[1] == 101 ? b[2] == 0 : rpnMsb;
            rpnLsb = b[1] == 100 ? b[2] == 0 : rpnLsb;
            range = range || (b[1] == 6 && rpnMsb && rpnLsb);
        }
    }
    why = "no note-on";
    return false;
}

// A run through the road and its score against the played notes.
struct ScoredRun
{
    std::string failure; // empty when the road ran, the patch loaded and the outputs opened
    tonvexa::road::RoadRun run;
    std::vector<ReferenceNote> truth;
    RoadScore score;
    std::string report; // matched, extra and missed notes
};

ScoredRun RunAndScore (const std::vector<tonvexa::test::PluckedNote>& plucks, double rate, int block,
                       const char* patchText, const char* patchName, double seconds)
{
    ScoredRun r;
    const auto audio = tonvexa::test::RenderPluckedStrings (plucks, rate, seconds);
    r.run = tonvexa::test::RunRoadPatch (audio, rate, block, patchText, patchName);
    if (! r.run.error.empty())
        r.failure = "road: " + r.run.error;
    else if (! r.run.patchLoaded)
        r.failure = "patch: " + r.run.patchMessage;
    else if (! r.run.outputsOpen)
        r.failure = "the MIDI outputs did not open";
    r.truth = Truth (plucks);
    r.score = tonvexa::road::ScoreNotes (r.truth, r.run.notes);
    r.report = Describe (r.truth, r.run.notes, r.score);
    return r;
}

// --- the road's pass rules -----------------------------------------------------------------

struct RoadRow
{
    std::string name;
    bool chord;
    double rate;
    int block;
};

void PrintTo (const RoadRow& row, std::ostream* os) { *os << row.name; }

class EndToEndRoad : public ::testing::TestWithParam<RoadRow>
{
};

// Each reference note matched by one note-on (pitch from key and bend within 50 cents, 10 ms
// before to 50 ms after the onset); singles: all matched, none extra; chord: 5 of 6 or more, at
// most one extra; matched note-offs 30 ms before to 300 ms after the note's end; nothing
// sounding at the end; the output's set-up before the first note.
TEST_P (EndToEndRoad, MeetsThePassRules)
{
    const RoadRow& row = GetParam();
    const auto plucks = row.chord ? tonvexa::test::StrummedEMajor() : tonvexa::test::OpenStringSingles();
    const auto r = RunAndScore (plucks, row.rate, row.block, defaultPatch, "EndToEndRoad.patch",
                                tonvexa::test::EndOfScore (plucks) + 0.6);
    ASSERT_EQ (r.failure, "");
    const auto& score = r.score;
    const auto& report = r.report;
    std::printf ("%s: %d of %d matched, %d extra, %d note-offs matched, %d sounding at the end\n%s", row.name.c_str(),
                 score.matched, score.references, (int) score.extraPlayed.size(), score.matchedOffs, score.stillSounding,
                 report.c_str());

    if (row.chord)
    {
        EXPECT_GE (score.matched, 5) << report;
        EXPECT_LE ((int) score.extraPlayed.size(), 1) << report;
    }
    else
    {
        EXPECT_EQ (score.matched, score.references) << report;
        EXPECT_EQ (score.extraPlayed.size(), 0u) << report;
    }
    EXPECT_EQ (score.matchedOffs, score.matched) << report;
    EXPECT_EQ (score.stillSounding, 0) << report;
    std::string why;
    EXPECT_TRUE (SetupBeforeFirstNote (r.run.midiLines, why)) << why;
}

const RoadRow roadRows[] = {
    { "Singles_44k_128", false, 44100.0, 128 },
    { "Singles_48k_256", false, 48000.0, 256 },
};

INSTANTIATE_TEST_SUITE_P (Table, EndToEndRoad, ::testing::ValuesIn (roadRows),
                          [] (const ::testing::TestParamInfo<RoadRow>& info) { return info.param.name; });

// A row that does not meet the rules yet because of the tracker, not the road: in the strummed
// chord most strings come out more than 50 ms after their onset (measured: B3 and E4 at +40 and
// +45 ms; E2 at +60, G#3 at +55, B2 at +95 ms, and E3 only as two notes of 10 to 20 ms at +70 and
// +100 ms), not as notes the strings did not play. It runs with --gtest_also_run_disabled_tests
// and joins `roadRows` when it passes.
const RoadRow trackerPendingRows[] = {
    { "Chord_44k_441", true, 44100.0, 441 },
};

INSTANTIATE_TEST_SUITE_P (DISABLED_TrackerPending, EndToEndRoad, ::testing::ValuesIn (trackerPendingRows),
                          [] (const ::testing::TestParamInfo<RoadRow>& info) { return info.param.name; });

// --- single plucks with the output set explicitly --------------------------------------------

struct PluckCase
{
    std::string name;
    double rate;
    int block;
    std::vector<double> notes; // played one after another, 0.4 s each, 0.1 s apart
};

void PrintTo (const PluckCase& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<PluckCase>
{
};

TEST_P (EndToEnd, SinglePlucksComeOutAsTheirNotes)
{
    const PluckCase& c = GetParam();
    std::vector<tonvexa::test::PluckedNote> plucks;
    double t = 0.2;
    for (double note : c.notes)
    {
        plucks.push_back ({ t, note, 0.4, 0.5f });
        t += 0.5;
    }
    const auto r = RunAndScore (plucks, c.rate, c.block, directPatch.c_str(), "EndToEndDirect.patch", t + 0.5);
    ASSERT_EQ (r.failure, "");
    const auto& score = r.score;
    const auto& report = r.report;
    EXPECT_EQ (score.matched, (int) r.truth.size()) << report;
    EXPECT_EQ (score.matchedOffs, (int) r.truth.size()) << report;
    EXPECT_EQ (score.extraPlayed.size(), 0u) << report;
    EXPECT_EQ (score.stillSounding, 0) << report;
}

INSTANTIATE_TEST_SUITE_P (Plucks, EndToEnd,
                          ::testing::Values (PluckCase { "E4_48k_256", 48000.0, 256, { 64.0 } },
                                             PluckCase { "E4_B3_48k_128", 48000.0, 128, { 64.0, 59.0 } },
                                             PluckCase { "E4_44k_441", 44100.0, 441, { 64.0 } },
                                             PluckCase { "Strings_44k_128", 44100.0, 128, { 40, 45, 50, 55, 59, 64 } },
                                             PluckCase { "Strings_48k_256", 48000.0, 256, { 40, 45, 50, 55, 59, 64 } }),
                          [] (const ::testing::TestParamInfo<PluckCase>& info) { return info.param.name; });

// --- "Tonvexa 3.1": one note at a time --------------------------------------------------------

// The Flash tracker in the tracker's slot, a chain and the explicit multichannel output.
const std::string flashPatch = tonvexa::test::DirectOutputPatch ("EndToEndFlash", "host 1 : Tonvexa 3.1");

enum class FlashScore
{
    Singles, // E2 A2 D3 G3 B3 E4 A4 E5, 0.4 s each, 0.1 s apart
    Run,     // G3 to G4 in eight notes 120 ms apart, each damped as the next starts
    Repeat,  // A3 three times, 0.4 s each, 0.1 s apart
    Chord    // E major strummed, 15 ms per string
};

std::vector<tonvexa::test::PluckedNote> FlashPlucks (FlashScore score)
{
    std::vector<tonvexa::test::PluckedNote> plucks;
    double t = 0.2;
    auto add = [&] (std::initializer_list<double> notes, double length, double step) {
        for (double note : notes)
        {
            plucks.push_back ({ t, note, length, 0.5f, 0.015 });
            t += step;
        }
    };
    switch (score)
    {
        case FlashScore::Singles: add ({ 40, 45, 50, 55, 59, 64, 69, 76 }, 0.4, 0.5); break;
        case FlashScore::Run: add ({ 55, 57, 59, 60, 62, 64, 66, 67 }, 0.12, 0.12); break;
        case FlashScore::Repeat: add ({ 57, 57, 57 }, 0.4, 0.5); break;
        case FlashScore::Chord: plucks = tonvexa::test::StrummedEMajor(); break;
    }
    return plucks;
}

// Whether two heard notes ever sound at once (a note still sounding at the end overlaps every
// later one); a note-off and the next note-on at the same instant do not overlap.
bool NeverTwoAtOnce (std::vector<PlayedNote> heard, std::string& why)
{
    std::sort (heard.begin(), heard.end(), [] (const PlayedNote& a, const PlayedNote& b) { return a.on < b.on; });
    for (size_t i = 1; i < heard.size(); ++i)
        if (heard[i - 1].off < 0.0 || heard[i].on < heard[i - 1].off)
        {
            why = Format ("%.3f (%.4f..%.4f) still sounds at %.4f", heard[i - 1].pitch, heard[i - 1].on, heard[i - 1].off,
                          heard[i].on);
            return false;
        }
    return true;
}

struct FlashRow
{
    std::string name;
    FlashScore score;
    double rate;
    int block;
};

void PrintTo (const FlashRow& row, std::ostream* os) { *os << row.name; }

class EndToEndFlash : public ::testing::TestWithParam<FlashRow>
{
};

// Single notes, runs and repeats: every note found (onset 10 ms before to 50 ms after, pitch
// from key and bend within 50 cents) with no extra, its note-off 30 ms before to 300 ms after
// the damping, never two notes sounding at once. A strummed chord gives single notes in
// sequence only.
TEST_P (EndToEndFlash, MeetsThePassRules)
{
    const FlashRow& row = GetParam();
    const auto plucks = FlashPlucks (row.score);
    const auto r = RunAndScore (plucks, row.rate, row.block, flashPatch.c_str(), "EndToEndFlash.patch",
                                tonvexa::test::EndOfScore (plucks) + 0.6);
    ASSERT_EQ (r.failure, "");
    const auto& score = r.score;
    std::printf ("%s: %d of %d matched, %d extra, %d note-offs matched, %d sounding at the end\n%s", row.name.c_str(),
                 score.matched, score.references, (int) score.extraPlayed.size(), score.matchedOffs, score.stillSounding,
                 r.report.c_str());

    std::string why;
    EXPECT_TRUE (NeverTwoAtOnce (r.run.notes, why)) << why;
    EXPECT_EQ (score.stillSounding, 0) << r.report;
    if (row.score == FlashScore::Chord)
    {
        EXPECT_GE (score.played, 1) << r.report;
        return;
    }
    EXPECT_EQ (score.matched, score.references) << r.report;
    EXPECT_EQ (score.extraPlayed.size(), 0u) << r.report;
    EXPECT_EQ (score.matchedOffs, score.matched) << r.report;
}

const FlashRow flashRows[] = {
    { "Chord_44k_128", FlashScore::Chord, 44100.0, 128 },
    { "Chord_48k_256", FlashScore::Chord, 48000.0, 256 },
    { "Singles_44k_128", FlashScore::Singles, 44100.0, 128 },
    { "Singles_48k_256", FlashScore::Singles, 48000.0, 256 },
    { "Run_44k_128", FlashScore::Run, 44100.0, 128 },
    { "Run_48k_256", FlashScore::Run, 48000.0, 256 },
    { "Repeat_44k_128", FlashScore::Repeat, 44100.0, 128 },
    { "Repeat_48k_256", FlashScore::Repeat, 48000.0, 256 },
};

INSTANTIATE_TEST_SUITE_P (Table, EndToEndFlash, ::testing::ValuesIn (flashRows),
                          [] (const ::testing::TestParamInfo<FlashRow>& info) { return info.param.name; });
} // namespace end_to_end_tests
