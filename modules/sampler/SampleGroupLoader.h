#pragma once

// Turning a bank group into playable audio: the sample files are read (a spectral archive's
// entries are synthesised instead), loop points settled, regions recorded at another rate
// resampled, and each region's loudness measured.
//
// Threads: everything here runs on the thread that asked for the group (patch loading, a file
// choice, a panel's selector), never on the audio thread: it reads files and allocates.

#include "modules/sampler/SFZSamplerModule.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatManager;
class File;
}

// Region limits, in frames.
constexpr int32_t kMaxRegionFrames = 2000000;     // longer regions are not loaded
constexpr int32_t kMaxReadFrames = 1919999;       // audio is read for 101 .. this many frames
constexpr int32_t kMinReadFrames = 101;
constexpr int32_t kLoopEndLimit = 1920000;        // a loop end from here on is replaced
constexpr int32_t kRegionTailFrames = 300;        // zero frames after a region's audio
// Sample files beyond this size read as unreadable.
constexpr size_t kMaxSampleFileBytes = size_t { 256 } << 20;
// A resampled or synthesised region longer than this keeps no audio (key jumps of several
// octaves would otherwise ask for billions of frames).
constexpr int64_t kMaxResampledFrames = 8000000;

// Reads the audio of every region of `group` in order: a sample path is taken against the
// bank file's folder unless absolute; the first sample file that does not exist stops the
// load (false; regions before it keep their audio), except in a built-in SFZ bank, whose
// missing samples are synthesised stand-ins (MakeStandInSample). Regions of a
// ".specarchive" sample are decoded from the bank's archive entry named by their key; other
// files go through MediaModule::Player::ReadAudio and SampleRegion::LoadAudio, one reader per
// file shared by consecutive regions of that file. A file that cannot be read leaves its
// region silent. `refused` (when given) gets one text per sample file that was not used,
// naming it and the cause ("<path>: not found", "<path>: not a sound file", "File is damaged:
// <name>" ...).
bool LoadSampleGroup (SampleGroup& group, const juce::File& bankPath, juce::AudioFormatManager& formats,
                      std::vector<std::string>* refused = nullptr);

// Decodes a spectral-archive entry into the region: frames of 48 little-endian 16-bit values,
// one period of MidiToHz(key) at the region's rate each, synthesised from the stored harmonic
// amplitudes; `left` holds F periods, `end` = `loop_end` = their length. A frame's first value
// refers to another frame whose values it takes: a reference is followed only when it names a
// frame of the entry other than the one reached, for at most F steps (cycles end there). An
// entry that would give more than kMaxResampledFrames samples leaves the region silent.
void DecodeSpectralEntry (SampleRegion& region, const uint8_t* bytes, size_t size);

// The samples DecodeSpectralEntry makes of an entry of `size` bytes for the region's key and
// rate: F whole frames times the period floor(rate / MidiToHz(key) + 0.5); 0 when the entry
// holds no whole frame, the period is below 1 or not finite, or the length would pass
// kMaxResampledFrames (the decoder then leaves the region silent). [any]
int64_t SpectralEntryLength (const SampleRegion& region, size_t size) noexcept;

// The harmonic bin that value j (1..47) of a spectral frame stands for: j up to 11, then 13 ..
// 21 in steps of 2, 25 .. 41 in 4, 49 .. 81 in 8 and 97 .. 417 in 16. [any]
int SpectralEntryBin (int j) noexcept;

// Replaces every region with audio whose rounded rate differs from the rounded `rate` by
// ResampleRegion (region, its own key, rate); order is kept.
void ResampleGroup (std::vector<SampleRegion>& regions, double rate);

// A copy of `src` moved to `key` and resampled to `rate` with Lagrange interpolation (step b =
// MidiToHz(key) * srcRate / rate / MidiToHz(srcKey), as a float); positions are divided by b,
// and for b < 0.9 a second-order Butterworth low-pass at b/2 of the new rate follows. Below
// 10000 Hz the copy is returned unchanged.
SampleRegion ResampleRegion (const SampleRegion& src, int key, double rate);

// Adds, for each absent key between the lowest and highest key of the group, the regions of
// the next key above it, resampled to the absent key.
void FillMissingKeys (SampleGroup& group, double rate);

// Measures the level of every region holding audio: the largest RMS of up to 100 windows of
// a twentieth of a second (hop half a window) times 200, never below the region's level,
// clamped to 0.1 .. 100.
void MeasureRegionLevels (std::vector<SampleRegion>& regions);

// Frees the audio of every region of the group.
void ReleaseGroupAudio (SampleGroup& group);

// A layer's group made ready to play: a copy of `bankGroup` loaded, resampled to `rate` and
// measured. None when a sample file is missing. `refused` as for LoadSampleGroup.
std::shared_ptr<SFZSamplerModule::Group> BuildLayerGroup (const SampleGroup& bankGroup, const juce::File& bankPath,
                                                          juce::AudioFormatManager& formats, double rate,
                                                          std::vector<std::string>* refused = nullptr);
