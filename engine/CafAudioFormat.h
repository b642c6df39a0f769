#pragma once

// Core Audio Format (".caf") files, read through libsndfile: JUCE has no reader for them off
// Apple systems. The format reads only; it answers readers for streams that libsndfile opens
// as CAF and refuses everything else (so registering it never takes WAV or AIFF from JUCE's
// own readers). The stream is read through libsndfile's virtual I/O, so a reader can sit on a
// memory stream as well as a file.

#include <juce_audio_formats/juce_audio_formats.h>

class CafAudioFormat final : public juce::AudioFormat
{
public:
    // Readers refuse files with more channels than this (libsndfile would allocate for them).
    static constexpr int kMaxChannels = 64;

    CafAudioFormat();
    ~CafAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // [any, not audio] A reader over `sourceStream` (which it then owns), or null. With
    // deleteStreamIfOpeningFails the stream is deleted when no reader is made.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    // Writing is not offered: always null.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;
};

// [message, before other threads use it] The engine's registry: the sound-file formats
// (RegisterAudioFileFormats: WAV, AIFF, FLAC, Ogg Vorbis, MP3) and the CAF reader for ".caf".
void RegisterEngineAudioFormats (juce::AudioFormatManager& formats);
