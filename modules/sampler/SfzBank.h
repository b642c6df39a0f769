#pragma once

#include "modules/sampler/SampleBank.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace juce
{
class PluginDescription;
}
struct ModuleAPI;

// SFZ banks: the reader with its parser and the two built-in banks, the writer, and the scan of
// the data folder's "Instruments" banks.
//
// The parser understands <group> and <region> headers and ten opcodes (group_label,
// default_path, sample, pitch_keycenter, offset, end, lovel, hivel, loop_start, loop_end);
// everything else is read over. Opcodes that come while there is no region (or, for
// group_label, no group) are dropped.

// Reads an SFZ bank and appends its groups. "/Korvane/Cello.sfz", "/Korvane/Bassoon.sfz",
// "/Korvane/Sax.sfz", "/Korvane/Brass.sfz", "/Korvane/Clarinet.sfz" and "/Korvane/Flute.sfz"
// (exact, case matters) are the built-in banks, read from the program's embedded texts without
// touching the disk; any other path is read as text (a missing, unreadable or oversized file
// reads as an empty text). Always true; `errors` is not used. [any] Not the audio thread.
bool ReadSfzBank (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>& errors);

// [any] True for the path of a built-in bank (above). Their recordings do not ship: the group
// loader plays generated stand-ins for the samples they name (StandInSamples.h).
bool IsBuiltInSfzBank (const juce::File& path);
// [any] The built-in bank of that file name ("Sax.sfz" gives "/Korvane/Sax.sfz"), exact; empty
// for any other name.
std::string BuiltInSfzBankPath (const std::string& fileName);

// Parses an SFZ text and appends its groups; the finishing pass then gives every region of
// every group in `groups` (also earlier ones) without a sample the default path in force at the
// end of the text, and velocity 0..127 where a region has 0..0. [any]
void ParseSfzText (const juce::String& text, std::vector<SampleGroup>& groups);

// The SFZ text of the groups, with line feeds: per group a "<group>" header with its label and
// default path (the folder of the first region's sample), then one "<region>" block per
// region with its sample path relative to that folder, key centre, velocity range, offset and
// end. Loop points are not written. A relative sample path is taken as relative to the
// target's folder. [any]
std::string FormatSfzBank (const std::vector<SampleGroup>& groups, const juce::File& target);

// Writes FormatSfzBank with carriage return plus line feed line ends over `target`. The text
// goes to a temporary sibling first, so an old bank that cannot be replaced stays as it was.
// Error text, empty on success. [any] Not the audio thread.
[[nodiscard]] std::string WriteSfzBank (const std::vector<SampleGroup>& groups, const juce::File& target);

// Lists the SFZ banks below the data folder's "Instruments" folder (at most the first 1000
// found, sub-folders included) as plug-in descriptions named after the bank file, logging the
// folder and each bank through `api`. Nothing happens when the folder does not exist. [message]
void ScanSfzBankFolder (juce::Array<juce::PluginDescription>& descriptions, ModuleAPI& api);
