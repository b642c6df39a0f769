#pragma once

// Writing the sampler's loaded layers as spectral archives: each region from key 40 to 96
// becomes an entry (named by the key in decimal) of 48 signed 16-bit values per pitch period,
// which the spectral-archive bank reader and the group loader's decoder read back.
//
// Threads: the caller's (a loader or the message thread), never the audio thread.

#include "modules/sampler/SFZSamplerModule.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One spectral frame: value 0 is 0, value j the amplitude of harmonic SpectralEntryBin(j).
using SpectralFrame = std::array<int16_t, 48>;

// Finds the frames of `count` samples whose pitch period is about `guidePeriod` samples, one
// per period mark (the pitch-period finder's job: reset, push the samples with the guide
// period, find the period marks).
using SpectralFrameFinder =
    std::function<void (const float* samples, int count, double guidePeriod, std::vector<SpectralFrame>& frames)>;

// The archive file of a layer's group: "<label>.specarchive" in the data folder's "Temp/Spec",
// the label reduced to one plain file-name component (the bank text's forbidden characters,
// among them "/", "\" and ".", removed; "Group" when nothing is left). [any]
std::string SpectralArchivePathFor (const juce::String& label);

// For each of the layers 0, 1, 2 that holds a group, in order: every region with key 40 .. 96
// (its frames from `offset` to `end` of `left`, guide period rate / MidiToHz(key)) is added
// to one archive, which is saved after the layer to SpectralArchivePathFor(the group's label).
// The archive is not emptied between layers, so a later layer's file also holds the earlier
// layers' entries (an entry of a key already written keeps its first bytes). Error text of the
// last save that failed, empty when all were written.
[[nodiscard]] std::string ExportSpectralArchive (const std::array<std::shared_ptr<SFZSamplerModule::Group>, 3>& layers,
                                                 const SpectralFrameFinder& findFrames);
