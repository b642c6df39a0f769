#pragma once

#include <string>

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
} // namespace tonvexa::test
