#pragma once

#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tonvexa::test
{
// The text of a road patch with the output named and set explicitly: "Patch Settings", the
// tracker line (such as "host 1 : Tonvexa 3.1"), a chain and "MIDI Output" to "Direct MIDI
// output", multichannel with bend range 12.
inline std::string DirectOutputPatch (const std::string& name, const std::string& trackerLine)
{
    return "\"" + name + "\" : Patch\n{\n"
           "   host 34 : Patch Settings\n   {\n   }\n"
           "   " + trackerLine + "\n   {\n   }\n"
           "   host 5 : Chain\n   {\n   }\n"
           "   host 11 : MIDI Output\n   {\n      mode : multichannel\n      bendrange : 12\n"
           "      device : \"Direct MIDI output\"\n   }\n}\n";
}

// Writes the patch text into the data folder under the file name and runs the audio through
// the road with it in drain mode, so the result does not depend on how fast the machine is.
inline tonvexa::road::RoadRun RunRoadPatch (const std::vector<std::vector<float>>& audio, double rate, int block,
                                            const std::string& patchText, const char* fileName)
{
    const auto patch = dataFolder().getChildFile (fileName);
    patch.replaceWithText (patchText);
    tonvexa::road::RoadOptions options;
    options.rate = rate;
    options.block = block;
    options.patch = patch.getFullPathName().toStdString();
    options.drain = true;
    return tonvexa::road::RunRoad (audio, options);
}

// Why a road run cannot be scored ("road: ...", "patch: ...", "the MIDI output did not open"),
// or "" when the road ran, the patch loaded and the output opened.
inline std::string RoadFailure (const tonvexa::road::RoadRun& run)
{
    if (! run.error.empty())
        return "road: " + run.error;
    if (! run.patchLoaded)
        return "patch: " + run.patchMessage;
    if (! run.outputsOpen)
        return "the MIDI output did not open";
    return {};
}

// A scored run line by line: each matched note with its onset, pitch, note-off (after the
// note's `endName`, such as "end") and latency, then the extra and the missed notes.
inline std::string ScoreReport (const std::vector<tonvexa::road::ReferenceNote>& truth,
                                const std::vector<tonvexa::road::PlayedNote>& heard, const tonvexa::road::RoadScore& score,
                                const char* endName)
{
    std::string report;
    char line[200];
    for (const auto& [ref, j] : score.pairs)
    {
        const auto& t = truth[(size_t) ref];
        const auto& h = heard[(size_t) j];
        std::snprintf (line, sizeof (line),
                       "  matched %5.1f at %.3f: onset %+.1f ms, %+.0f cents, off %+.0f ms after the %s, latency %.1f ms\n",
                       t.pitch, t.onset, 1000.0 * (h.on - t.onset), 100.0 * (h.pitch - t.pitch),
                       h.off < 0.0 ? -1.0e6 : 1000.0 * (h.off - t.end), endName, 1000.0 * (h.heardAt - t.onset));
        report += line;
    }
    for (int j : score.extraPlayed)
    {
        const auto& h = heard[(size_t) j];
        std::snprintf (line, sizeof (line), "  extra   %6.2f from %.3f to %.3f\n", h.pitch, h.on, h.off);
        report += line;
    }
    for (int ref : score.unmatchedReferences)
    {
        std::snprintf (line, sizeof (line), "  missed  %5.1f at %.3f\n", truth[(size_t) ref].pitch, truth[(size_t) ref].onset);
        report += line;
    }
    return report;
}

inline tonvexa::road::RoadRun RunRoadPatch (const std::vector<float>& audio, double rate, int block,
                                            const std::string& patchText, const char* fileName)
{
    return RunRoadPatch (std::vector<std::vector<float>> { audio }, rate, block, patchText, fileName);
}
} // namespace tonvexa::test
