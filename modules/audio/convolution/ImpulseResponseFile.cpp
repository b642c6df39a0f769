/*
 * Loads a sound file from the app data folder into a float buffer, returning an empty string on
 * success and a message otherwise. The bytes are read whole, opened through the format manager and
 * checked before decoding. The caller's buffer and rate are written only after every check has
 * passed, so a refused file leaves both as they were.
 */
#include "modules/audio/convolution/ImpulseResponseFile.h"

#include "framework/AudioFileReading.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"

#include <algorithm>
#include <cmath>
#include <memory>

juce::AudioFormatManager& ImpulseResponseFormats()
{
    struct Formats
    {
        juce::AudioFormatManager manager;
        Formats() { RegisterAudioFileFormats (manager); }
    };
    // Formats are registered once, on the first call; later calls share this manager.
    static Formats formats;
    return formats.manager;
}

std::string ReadImpulseResponseFile (juce::AudioFormatManager& formats, const std::string& path,
                                     juce::AudioBuffer<float>& ir, double limitSeconds, int& rate)
{
    if (! IsUtf8Text (path))
        return "Impulse response file: its name is not valid UTF-8";
    const std::string name = "Impulse response " + path;
    ByteBuffer bytes;
    const std::string error = readAppDataFile (path, bytes);
    if (! error.empty())
        return name + ": " + error;
    if (bytes.used <= 1000)
        return name + ": too small to be a sound file";

    // The stream reads the buffer in place; the reader owns the stream and goes before the bytes.
    auto stream = std::make_unique<juce::MemoryInputStream> (bytes.data, (size_t) bytes.used, false);
    const auto slash = path.find_last_of ('/');
    // Only the part after the last slash is passed on: "a/b.wav" becomes "b.wav".
    auto opened = OpenAudioStream (formats, std::move (stream),
                                   juce::String::fromUTF8 (path.substr (slash == std::string::npos ? 0 : slash + 1).c_str()));
    if (! opened.error.empty())
        return opened.error;
    const auto reader = std::move (opened.reader);
    if (reader == nullptr)
        return name + ": not a sound file";
    if (reader->lengthInSamples < 128)
        return name + ": shorter than 128 samples";
    // The negated comparison also refuses a NaN rate.
    if (! (reader->sampleRate >= 8000.0) || reader->sampleRate > kMaximumImpulseResponseRate)
        return name + ": unsupported sample rate";
    const int channels = (int) reader->numChannels;
    if (channels <= 0 || channels > kMaximumImpulseResponseChannels)
        return name + ": unsupported channel count";

    // At 44100 Hz a limit of 1.5 seconds keeps at most 66150 samples; a negative limit gives
    // length 0.
    const auto limit = (juce::int64) std::floor (reader->sampleRate * limitSeconds);
    const int length = (int) std::min<juce::int64> (reader->lengthInSamples, std::max<juce::int64> (0, limit));
    if (ir.getNumChannels() != channels || ir.getNumSamples() != length)
        ir.setSize (channels, length);
    reader->read (&ir, 0, length, 0, true, true);
    // Rounds to the nearest whole rate, while the limit above used the exact one.
    rate = (int) std::floor (reader->sampleRate + 0.5);
    return {};
}
