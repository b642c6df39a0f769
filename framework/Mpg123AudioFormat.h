#pragma once

// MPEG audio (".mp3") read through Debian's libmpg123, in place of JUCE's own MP3 decoder,
// which writes outside its arrays on some malformed files. Reading only. The reader scans the
// stream's frame headers once when it opens (a read of the file without decoding), so its
// length is the count of frames the stream really holds, with the encoder's delay and padding
// taken off where the file states them. Output is 32-bit float, one or two channels.

#include <juce_audio_formats/juce_audio_formats.h>

class Mpg123AudioFormat final : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();
    ~Mpg123AudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // [any but audio] A reader over `sourceStream` (which it then owns), or null when the
    // stream holds no MPEG audio frame. With deleteStreamIfOpeningFails the stream is deleted
    // when no reader is made.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    // Writing is not offered: always null.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;
};
