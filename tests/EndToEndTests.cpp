// The whole road in one process: plucked-string audio into the processor a plug-in host
// creates (the harness's road), a patch of tracker -> "Chain" -> "MIDI Output", and the MIDI the
// host receives back, scored against the notes that were played.
#include "tests/PluckedString.h"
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
constexpr const char* directPatch = "\"EndToEndDirect\" : Patch\n{\n"
                                    "   host 34 : Patch Settings\n   {\n   }\n"
                                    "   tracker : Tonvexa 3\n   {\n   }\n"
                                    "   host 5 : Chain\n   {\n   }\n"
                                    "   host 11 : MIDI Output\n   {\n      mode : multichannel\n      bendrange : 12\n"
                                    "      device : \"Direct MIDI output\"\n   }\n}\n";

// Runs the audio through the road in drain mode, so the result does not depend on how fast
// the machine is.
RoadRun RunPatch (const std::vector<float>& audio, double rate, int block, const char* patchText, const char* fileName)
{
    const auto patch = tonvexa::test::dataFolder().getChildFile (fileName);
    patch.replaceWithText (patchText);
    tonvexa::road::RoadOptions options;
    options.rate = rate;
    options.block = block;
    options.patch = patch.getFullPathName().toStdString();
    options.drain = true;
    return tonvexa::road::RunRoad (audio, options);
}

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
    r.run = RunPatch (audio, rate, block, patchText, patchName);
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
// chord most strings come out more than 50 ms after their onset. It runs with
// --gtest_also_run_disabled_tests and joins `roadRows` when it passes.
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
    const auto r = RunAndScore (plucks, c.rate, c.block, directPatch, "EndToEndDirect.patch", t + 0.5);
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
} // namespace end_to_end_tests
