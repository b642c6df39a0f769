#pragma once

#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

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
inline tonvexa::road::RoadRun RunRoadPatch (const std::vector<float>& audio, double rate, int block,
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
} // namespace tonvexa::test
