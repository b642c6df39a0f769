// MediaModule::Player: one loaded media file, decoded whole for the engine rate.

#include "modules/sampler/MediaModule.h"
#include "modules/sampler/MediaModuleVideoWindow.h"

#include "framework/AudioFileReading.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/RefusalReport.h"
#include "modules/sampler/SampleBankFiles.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <new>

// Reads the whole file into memory first and lets the audio formats work on that copy. Null means
// no reader; apart from an empty path, each refusal also fills error when the caller passed one.
std::unique_ptr<juce::AudioFormatReader> MediaModule::Player::ReadAudio (juce::AudioFormatManager& formats,
                                                                         const juce::String& path, size_t maxBytes,
                                                                         std::string* error)
{
    // With an empty path error stays untouched, so the constructor has nothing to report.
    if (path.isEmpty())
        return nullptr;
    // A relative path is looked up in the app data folder, an absolute one is used as it stands.
    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : appDataFile (path.toStdString());
    auto refuse = [&file, error] (const std::string& cause) -> std::unique_ptr<juce::AudioFormatReader> {
        if (error != nullptr)
            *error = file.getFullPathName().toStdString() + ": " + cause;
        return nullptr;
    };
    // Only regular files, read under the cap: a device or pipe would block or never end.
    if (! file.exists())
        return refuse ("not found");
    if (! isRegularBankFile (file) || file.getSize() < 0)
        return refuse ("not a regular file");
    if ((uint64_t) file.getSize() > (uint64_t) maxBytes)
        return refuse ("larger than " + std::to_string (maxBytes) + " bytes");
    ByteBuffer bytes;
    int kind = 0;
    // The test above only saw the size on disk, while a compressed file can grow when it is read.
    // The cap is therefore passed on, held to 0x7fffffff so that it also fits a signed 32-bit
    // count.
    const auto limit = (uint32_t) std::min<size_t> (maxBytes, 0x7fffffffu);
    if (const auto problem = readFileDecompressed (file, bytes, kind, limit); ! problem.empty())
    {
        // The file reader's own texts name the file; a decompression error does not.
        if (problem.find (file.getFullPathName().toStdString()) == std::string::npos)
            return refuse (problem);
        if (error != nullptr)
            *error = problem;
        return nullptr;
    }
    if (bytes.used <= kMinFileBytes)
        return refuse ("too small to be a sound file");
    // The last argument makes the stream keep its own copy: the reader goes on reading from it
    // after bytes is gone at the end of this function.
    auto stream = std::make_unique<juce::MemoryInputStream> (bytes.data, (size_t) bytes.used, true);
    auto opened = OpenAudioStream (formats, std::move (stream), file.getFileName());
    if (! opened.error.empty())
    {
        if (error != nullptr)
            *error = std::move (opened.error);
        return nullptr;
    }
    if (opened.reader == nullptr)
        return refuse ("not a sound file");
    return std::move (opened.reader);
}

// Loading never fails outwardly for a refused file or a lack of memory while decoding: the player
// then has no samples, Render gives silence once it starts, and the list of tempos stays empty.
MediaModule::Player::Player (ModuleAPI& apiToUse, juce::AudioFormatManager& formats, const std::string& path,
                             double rate)
    : api (apiToUse), file (path), sampleRate (rate)
{
    std::string refused;
    auto reader = ReadAudio (formats, juce::String::fromUTF8 (path.c_str()), kMaxMediaFileBytes, &refused);
    if (! refused.empty())
        ReportRefusal (api, refused);
    if (reader != nullptr)
    {
        try
        {
            Decode (*reader);
        }
        catch (const std::bad_alloc&)
        {
            // Too large for memory: the player stays silent.
            left.clear();
            // The allocation can fail for the right channel after the left was filled. Both are
            // emptied so that no half-loaded file is played, and the zero length skips the tempo
            // search below.
            right.clear();
            length = 0.0;
        }
    }
    // The tempos at which the file spans a whole number of beats.
    for (int t = 60; t <= 199 && (int) tempos.size() < kMaxTempos && length > 0.0; ++t)
    {
        // A file of 8 s spans 8 * 75 / 60 = 10 beats at 75 bpm, which is kept; at 76 bpm it spans
        // 10.13, and the remainder of 0.13 rules that tempo out.
        const double beats = length * t / 60.0;
        if (beats - std::floor (beats) < 0.01)
            tempos.push_back (t);
    }
}

MediaModule::Player::~Player() = default;

// Fills left, and right for a file with two or more channels, at the player's rate. Length is set
// last, so an early return leaves it as it was.
void MediaModule::Player::Decode (juce::AudioFormatReader& reader)
{
    const double fileRate = reader.sampleRate;
    // The rates are tested as "not greater than zero" so that a NaN is turned away too, before it
    // reaches the divisions below.
    if (! (fileRate > 0.0) || ! (sampleRate > 0.0) || reader.lengthInSamples <= 0 || reader.numChannels == 0)
        return;
    // Of a file with more than two channels only the first two are used.
    const int channels = reader.numChannels >= 2 ? 2 : 1;
    const auto fileFrames = (int64_t) std::min<double> ((double) reader.lengthInSamples, kMaxMediaSeconds * fileRate);
    // The length as a transport converting the file to the player's rate reports it.
    const double ratio = sampleRate / fileRate;
    // Rounded down to whole frames: 1001 frames at 96000 Hz for a player at 48000 Hz have the
    // ratio 0.5 and give 500.
    const auto frames = (int64_t) std::floor ((double) fileFrames * ratio);
    if (frames <= 0)
        return;

    juce::AudioBuffer<float> source (channels, (int) fileFrames);
    if (! reader.read (&source, 0, (int) fileFrames, 0, true, channels >= 2))
        return;

    auto convert = [&] (int channel, std::vector<float>& target) {
        target.assign ((size_t) frames, 0.0f);
        const float* input = source.getReadPointer (channel);
        // At equal rates the ratio is 1 and frames equals fileFrames, so a plain copy stays within
        // the source and keeps the samples exact.
        if (fileRate == sampleRate)
        {
            std::copy (input, input + frames, target.begin());
            return;
        }
        // The interpolator remembers the samples it has passed, so each channel gets a fresh one.
        // Its speed is input frames per output frame, the inverse of ratio above.
        juce::LagrangeInterpolator interpolator;
        interpolator.process (fileRate / sampleRate, input, target.data(), (int) frames, (int) fileFrames, 0);
    };
    convert (0, left);
    // For a mono file right stays empty, which Render takes as the sign to play left on both
    // sides.
    if (channels >= 2)
        convert (1, right);
    length = (double) frames / sampleRate;
}

// Starts the file on a beat, then copies the next n frames. While the file is still waiting, block
// is not written at all.
void MediaModule::Player::Render (StereoBuffer& block, int n, double beat, int bpm) noexcept
{
    // Keeps the loop below within the block's fixed buffers, whatever count the caller passes.
    n = std::clamp (n, 0, (int) MonoBuffer::kCapacity);
    if (! playing.load (std::memory_order_relaxed))
    {
        // How far the transport is past its nearest beat; before it (g < 0) the file waits.
        const double g = beat - std::floor (beat + 0.5);
        if (g >= 0.0)
        {
            // The file starts as if it had begun exactly on the beat. At beat 4.25 the nearest
            // beat is 4 and g is 0.25; at 120 bpm that is 0.125 s, so a 48000 Hz player starts at
            // frame 6000. At beat 3.75 g is -0.25 and nothing starts.
            const double offset = bpm > 0 ? g * 60.0 / bpm : 0.0;
            const auto start = (int64_t) std::floor (sampleRate * offset + 0.5);
            position.store ((int) start, std::memory_order_relaxed);
            readPosition = start;
            playing.store (true, std::memory_order_relaxed);
        }
    }
    if (playing.load (std::memory_order_relaxed))
    {
        const auto frames = (int64_t) left.size();
        const float* rightSource = right.empty() ? left.data() : right.data();
        for (int i = 0; i < n; ++i)
        {
            const int64_t at = readPosition + i;
            // Frames past the end become silence. This covers the last, partly filled block, a
            // start offset beyond a very short file, and a file that did not load.
            const bool inside = at >= 0 && at < frames;
            block.left[i] = inside ? left[(size_t) at] : 0.0f;
            block.right[i] = inside ? rightSource[(size_t) at] : 0.0f;
        }
        readPosition += n;
        // Played to its end: the file stops and waits for the next start.
        if (readPosition >= frames)
            playing.store (false, std::memory_order_relaxed);
    }
    position.store (position.load (std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Puts the file back into its waiting state; the next Render picks the start frame anew from the
// beat it is given.
void MediaModule::Player::Rewind() noexcept
{
    playing.store (false, std::memory_order_relaxed);
    readPosition = 0;
    position.store (0, std::memory_order_relaxed);
}

// Opens the window on the first call that finds a video file pending, then checks its drift on
// every call while it is open.
void MediaModule::Player::UpdateVideo()
{
    const double audioSeconds = sampleRate > 0.0 ? GetPosition() / sampleRate : 0.0;
    if (videoPending.load() && window == nullptr && VideoWindow::IsVideoFile (file))
    {
        // Cleared before the window is made, so a window the user closes does not come back until
        // the flag is set again.
        videoPending.store (false);
        window.reset();
        window = std::make_unique<VideoWindow> (*this, file);
        window->Start (audioSeconds);
    }
    if (window != nullptr)
        window->Follow (audioSeconds, api);
}

void MediaModule::Player::CloseVideoWindow()
{
    // The window's own close button leads here, so this may delete the object whose method is
    // still running; that method must touch none of its members afterwards.
    window.reset();
}
