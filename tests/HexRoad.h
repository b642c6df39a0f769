#pragma once

// The hexaphonic trackers on the whole road: a patch with the tracker, fed plucked strings one
// string per channel (tests/HexPlucks.h) through the eight-channel input bus, the notes the host
// receives scored against the notes played; and the same audio through the harness program as an
// eight-channel WAV file.

#include "tests/HexPlucks.h"
#include "tests/RoadPatch.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tonvexa::test
{
struct HexRoadRow
{
    std::string name;
    double rate;
    int block;
    std::vector<HexNote> (*score)();
};

inline void PrintTo (const HexRoadRow& row, std::ostream* os) { *os << row.name; }

struct HexRoadResult
{
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore score;
    std::string report; // one line a matched (with its MIDI channel), extra or missed note
};

// Runs the notes through the road with the patch (written to `patchFile`) and scores what the
// host received, a note's onset counting as late after `onsetLate` seconds.
inline HexRoadResult RunHexRoad (const std::string& patchText, const char* patchFile, const std::vector<HexNote>& notes,
                                 double rate, int block, double onsetLate)
{
    HexRoadResult r;
    r.run = RunRoadPatch (RenderHexChannels (notes, rate), rate, block, patchText, patchFile);
    std::vector<tonvexa::road::ReferenceNote> truth;
    for (const auto& n : notes)
        truth.push_back ({ n.note.onsetSeconds, n.note.onsetSeconds + n.note.durationSeconds, n.note.midiNote });
    tonvexa::road::ScoreWindows windows;
    windows.onsetLate = onsetLate;
    r.score = tonvexa::road::ScoreNotes (truth, r.run.notes, windows);
    char line[200];
    for (const auto& [ref, j] : r.score.pairs)
    {
        const auto& t = truth[(size_t) ref];
        const auto& heard = r.run.notes[(size_t) j];
        std::snprintf (line, sizeof line, "  matched %5.1f at %.3f: onset %+.1f ms, %+.0f cents, off %+.0f ms, channel %d\n",
                       t.pitch, t.onset, 1000.0 * (heard.on - t.onset), 100.0 * (heard.pitch - t.pitch),
                       heard.off < 0.0 ? -1.0e6 : 1000.0 * (heard.off - t.end), heard.channel);
        r.report += line;
    }
    for (int j : r.score.extraPlayed)
    {
        const auto& heard = r.run.notes[(size_t) j];
        std::snprintf (line, sizeof line, "  extra   %6.2f from %.3f to %.3f\n", heard.pitch, heard.on, heard.off);
        r.report += line;
    }
    for (int ref : r.score.unmatchedReferences)
    {
        std::snprintf (line, sizeof line, "  missed  %5.1f at %.3f\n", truth[(size_t) ref].pitch, truth[(size_t) ref].onset);
        r.report += line;
    }
    return r;
}

// The MIDI channels the matched notes arrived on.
inline std::set<int> MatchedChannels (const HexRoadResult& r)
{
    std::set<int> channels;
    for (const auto& [ref, j] : r.score.pairs)
        channels.insert (r.run.notes[(size_t) j].channel);
    return channels;
}

// The open strings struck together, written as an eight-channel WAV file and run through the
// harness program with the patch: it plays as many note-ons as `inProcess`, the in-process run
// of the same audio. Files in the data folder start with `prefix`.
inline void ExpectHarnessPlaysLikeTheRoad (const std::string& patchText, const std::string& prefix,
                                           const HexRoadResult& inProcess, double rate)
{
    const auto channels = RenderHexChannels (HexOpenStringsTogether(), rate);
    const auto wavFile = dataFolder().getChildFile (prefix + "-chord.wav");
    wavFile.deleteFile();
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (wavFile.createOutputStream().release(), rate, 8, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        std::vector<const float*> data;
        for (const auto& c : channels)
            data.push_back (c.data());
        ASSERT_TRUE (writer->writeFromFloatArrays (data.data(), 8, (int) channels[0].size()));
    }
    const auto patch = dataFolder().getChildFile (prefix + "-harness.patch");
    ASSERT_TRUE (patch.replaceWithText (patchText));
    const auto output = dataFolder().getChildFile (prefix + "-harness-out.wav");

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { tonvexa::test::harnessBinary(), wavFile.getFullPathName(),
                                                    output.getFullPathName(), "--block", "128", "--patch",
                                                    patch.getFullPathName() },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    ASSERT_EQ (process.getExitCode(), 0u) << text;
    int noteOns = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains ("Note on"))
            ++noteOns;
    int expected = 0;
    for (const auto& line : inProcess.run.midiLines)
        if (juce::String (line).contains ("Note on"))
            ++expected;
    EXPECT_GT (noteOns, 0) << text;
    EXPECT_EQ (noteOns, expected) << text;
}

// One hexaphonic tracker on the road: its patch (the tracker's line, "Chain", "MIDI Output";
// written as <patchName>.patch), the prefix of its harness files and the onset window its notes
// are scored with.
struct HexRoadTracker
{
    std::string patchName;
    std::string trackerLine;
    std::string harnessPrefix;
    double onsetLate;

    std::string PatchText() const { return DirectOutputPatch (patchName, trackerLine); }
    HexRoadResult Run (const std::vector<HexNote>& notes, double rate, int block) const
    {
        return RunHexRoad (PatchText(), (patchName + ".patch").c_str(), notes, rate, block, onsetLate);
    }
};

// The test name of a row.
inline std::string HexRowName (const ::testing::TestParamInfo<HexRoadRow>& info) { return info.param.name; }

// The road itself: the eight-channel bus, the patch, the output, and the chord's notes that
// arrive, each on a MIDI channel of its own.
inline void ExpectTheChordReachesTheHost (const HexRoadTracker& tracker)
{
    const auto r = tracker.Run (HexOpenStringsTogether(), 44100.0, 128);
    ASSERT_EQ (r.run.error, "");
    ASSERT_TRUE (r.run.patchLoaded) << r.run.patchMessage;
    ASSERT_TRUE (r.run.outputsOpen);
    std::printf ("chord through the road:\n%s", r.report.c_str());
    EXPECT_GE (r.score.matched, 1) << r.report;
    EXPECT_EQ (MatchedChannels (r).size(), (size_t) r.score.matched) << "chord notes on distinct MIDI channels\n" << r.report;
}

// A row's pass rules: every note played heard in its onset and pitch windows (the chord's six on
// six MIDI channels); with `whole` also no extra note and every note-off in its window.
inline void ExpectTheRowPasses (const HexRoadTracker& tracker, const HexRoadRow& row, bool whole)
{
    const auto r = tracker.Run (row.score(), row.rate, row.block);
    ASSERT_EQ (RoadFailure (r.run), "");
    std::printf ("%s: %d of %d matched, %d extra, %d note-offs matched\n%s", row.name.c_str(), r.score.matched,
                 r.score.references, (int) r.score.extraPlayed.size(), r.score.matchedOffs, r.report.c_str());
    EXPECT_EQ (r.score.matched, r.score.references) << r.report;
    if (whole)
    {
        EXPECT_EQ (r.score.extraPlayed.size(), 0u) << r.report;
        EXPECT_EQ (r.score.matchedOffs, r.score.matched) << r.report;
    }
    if (row.score == HexOpenStringsTogether)
        EXPECT_EQ (MatchedChannels (r).size(), 6u) << r.report;
}

// The harness program feeds each channel of an eight-channel WAV file to the eight-channel bus
// and plays the chord as the road does.
inline void ExpectTheHarnessPlaysLikeTheRoad (const HexRoadTracker& tracker)
{
    const double rate = 44100.0;
    ExpectHarnessPlaysLikeTheRoad (tracker.PatchText(), tracker.harnessPrefix,
                                   tracker.Run (HexOpenStringsTogether(), rate, 128), rate);
}
} // namespace tonvexa::test
