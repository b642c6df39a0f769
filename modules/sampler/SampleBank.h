#pragma once

#include "modules/sampler/SpectralFingerprint.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatManager;
class AudioFormatReader;
}

// The in-memory sample bank that every bank reader fills and the sampler plays.
//
// One region maps one sample (a file, or a stretch of one) onto a note. Readers start every
// region from this blank and set only the fields their format carries; the group loader later
// fills the audio, the rate and the level. A region owns its audio, so copies of a region
// never share or leak it.
struct SampleRegion
{
    // Path of the sample file; for ".flac" and ".specarchive" banks the bank file itself. A
    // relative path is taken against the bank file's folder.
    juce::String sample;
    // Bit 0 of an EXS zone's option byte; 0 from every other reader.
    uint8_t flag = 0;
    // The MIDI note at which the sample sounds unchanged.
    int32_t pitch_keycenter = 0;
    // First frame of the region in the file, and the frame it ends at (0: the file's end).
    int32_t offset = 0;
    int32_t end = 0;
    // Velocity range; 0 and 0 when the bank does not give one.
    int32_t lovel = 0;
    int32_t hivel = 0;
    // Loop points in frames; 0 and 0 for no loop.
    int32_t loop_start = 0;
    int32_t loop_end = 0;
    // The audio, one array per channel (right empty for mono); empty until loaded.
    std::vector<float> left;
    std::vector<float> right;
    // Rate of the audio in Hz; 0 until known.
    float sampleRate = 0.0f;
    float gain = 1.0f;
    float level = 1.0f;
    SpectralFingerprint fingerprint;

    // Reads the region's frames from `reader` (defined with the group loader): the buffers hold
    // the region plus 300 zero frames, a channel with a sample beyond -1..1 is dropped, loop
    // points become relative to the region and a stereo region without loop gets one. False
    // only when the region is longer than 2,000,000 frames. [any] Not the audio thread.
    bool LoadAudio (juce::AudioFormatReader& reader);
};

// One playable layer of a bank, in the order the reader produced it.
struct SampleGroup
{
    juce::String label;
    std::vector<SampleRegion> regions;
};

// Reads a bank file, choosing the reader by the file's extension (case ignored), in this order:
// ".specarchive", ".flac", ".opensampler", ".exs", ".sfz". Returns the reader's result; any
// other extension appends "No parser for sample format" and returns false. Readers only
// append to `groups` and `errors` (the SFZ reader's finishing pass also settles earlier groups)
// and never throw for bad content. `formats` is only used for ".flac" banks and may be null.
// [any] On the caller's thread, never the audio thread: it reads files.
bool LoadSampleBank (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>& errors,
                     juce::AudioFormatManager* formats);

// True when the bank reads and every region's sample exists as a file (relative samples are
// looked up beside the bank, as the group loader does); also true for a bank without regions.
// A ".flac" note series points every region at itself: it is complete when it is a regular
// file. [any] Not the audio thread.
bool IsSampleBankComplete (const juce::File& path);
