#pragma once

#include "modules/sampler/SampleBank.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatWriter;
}

// ".opensampler": the program's own bank text, in the patch-text syntax. A root node holds a
// "sample path" (the folder all samples are relative to) and one node of type "Group" per
// group, each holding nodes of type "Sample" (or "Region") with "sample", "pitch", and
// optionally "velocity" and "crop" arrays of two integers.

// The sampler's three group slots, as the writer takes them.
using OpenSamplerSlots = std::array<std::shared_ptr<const SampleGroup>, 3>;

// Reads a bank text. False, nothing appended, for a text of fewer than 101 characters (also an
// unreadable, non-regular or oversized file); false with "samples dont exist" when the sample
// folder is missing (a relative folder is looked up beside the bank); true and nothing
// appended for a text that holds no node. Regions without a key centre above 0 or without a
// sample are dropped. [any] Not the audio thread.
bool ReadOpenSamplerBank (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>& errors);

// ReadOpenSamplerBank over a text already read; `path` is the bank file (for a relative sample
// folder). [any] Not the audio thread.
bool ParseOpenSamplerText (const juce::String& text, const juce::File& path, std::vector<SampleGroup>& groups,
                           std::vector<std::string>& errors);

// A group label without the characters the bank text cannot carry in a node name (colon,
// semicolon, comma, full stop, brackets of every kind, bar, equals, quotes, hyphen, plus,
// asterisk, slashes, ampersand, caret, percent, dollar, number sign, at, exclamation and
// question marks). [any]
juce::String exportLabel (const juce::String& label);

// The writer's order: lower key centre first; at equal keys, lower mid velocity
// ((lovel + hivel) / 2, truncated) first. [any]
bool CompareRegionsForExport (const SampleRegion& a, const SampleRegion& b) noexcept;

// The bank text of the three slots (line feeds), samples written relative to the folder that
// holds them all (climbing at most two levels per region; relative samples are taken against
// the target's folder). Each region that holds both channels hands its frames from `offset` to
// `end` to `audio` when it is given. Empty slots are skipped. [any]
std::string FormatOpenSamplerBank (const OpenSamplerSlots& slots, const juce::File& target, int keyShift,
                                   juce::AudioFormatWriter* audio);

// Writes the slots as a bank text over `target` (carriage return plus line feed line ends),
// with the regions' audio in the side file beside it (the target's name with ".flac": 16-bit
// stereo at `sampleRate`), then shows the bank in the file manager through the system shell.
// The text goes to a temporary sibling first, so an old bank that cannot be replaced stays as
// it was. Error text, empty on success; an empty slot is refused before anything is written.
// [message]
[[nodiscard]] std::string WriteOpenSamplerBank (const OpenSamplerSlots& slots, const juce::File& target, int keyShift,
                                                double sampleRate);
