#pragma once

// Opening sound files that come from outside (impulse responses, samples, note series, media,
// recordings read back, the harness's input). JUCE's readers take the length a file's header
// claims as true; here the claim is checked against what the file really holds before anyone
// sizes a buffer by it, so a cut or lying file is refused instead of read as zeros, or asking
// for gigabytes:
// - WAV and AIFF: the claimed frames must fit in the bytes after the smallest header;
// - FLAC: the claimed last frame must be found by a seek (a bounded search, no full decode);
// - every compressed format: at most kMostFramesPerCompressedByte frames per byte of file;
// - MP3 is decoded by libmpg123 (Mpg123AudioFormat), whose length is counted from the frames.
// The check costs the stream's length, the header the reader reads anyway and, for FLAC, a
// seek.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <string>

// No codec of ours gives more frames than this per byte of file: a claim beyond it is a lie.
inline constexpr int64_t kMostFramesPerCompressedByte = 8192;

struct OpenedAudioFile
{
    // The checked reader; null when no format accepted the bytes or the file is damaged.
    std::unique_ptr<juce::AudioFormatReader> reader;
    // "File is damaged: <name>" when a format accepted the header but the file holds less
    // than it claims; empty otherwise.
    std::string error;
};

// [any but audio] The text of a refused damaged file.
std::string DamagedAudioFileMessage (const juce::String& name);

// [any but audio] Reads the header of the sound file in `stream` with the first of `formats`
// that accepts it and checks its length against what the stream holds. `name` names the
// file in the error text. The stream's length must be known (files and memory are).
[[nodiscard]] OpenedAudioFile OpenAudioStream (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                                               const juce::String& name);

// [any but audio] The same for a regular file, read through a file stream by the formats that
// claim its extension (a device or pipe is not opened: it could block or never end).
[[nodiscard]] OpenedAudioFile OpenAudioFile (juce::AudioFormatManager& formats, const juce::File& file);

// [any but audio, before other threads use the list] Registers the formats outside sound files
// are read with: JUCE's WAV, AIFF, FLAC and Ogg Vorbis readers, and MP3 through libmpg123.
void RegisterAudioFileFormats (juce::AudioFormatManager& formats);

// What the readers over C decoders (libmpg123 here, libsndfile in the engine) share:
// [any but audio] The position a seek of `offset` from SEEK_SET, SEEK_CUR or SEEK_END reaches
// in `stream`, after moving there; -1 (and no move) for a position before the start.
juce::int64 SeekAudioStream (juce::InputStream& stream, juce::int64 offset, int whence);
// [any but audio] Copies `frames` interleaved frames of `channels` channels into the float
// destinations of a reader's readSamples from `offset` on; destinations beyond the decoded
// channels get silence, null ones are skipped.
void CopyInterleavedFrames (const float* interleaved, int channels, int frames, int* const* destinations,
                            int destinationCount, int offset);
