/*
 * Plays a sound file in a loop for the audio thread and looks up the note its sidecar gives for a
 * sample position. The constructor opens the file, parses the sidecar, fills the ring and only
 * then starts the reader thread, which afterwards is the sole user of the source and the sole
 * writer of the ring. Read drains the ring and wakes the reader once a chunk fits again. The
 * region table is filled before the thread starts and is only searched later, so lookups take no
 * lock.
 */
#include "engine/AudioSystemFile.h"

#include "framework/AudioFileReading.h"

#include <algorithm>

#include <sys/stat.h>

namespace audio_system_file_detail
{
// The leading decimal integer of a text (optional minus sign), 0 when there is none.
static int LeadingInteger (const juce::String& text)
{
    // Parsing stops at the first non-digit: "-12abc" gives -12, while "+5" and " 5" give 0.
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '-')
    {
        negative = true;
        ++p;
    }
    long long value = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + (int) (*p - '0');
        // Clamping after every digit keeps the next multiplication by ten well inside long long,
        // so a digit run of any length saturates at 2147483647, or its negative.
        if (value > 0x7fffffff)
            value = 0x7fffffff;
        any = true;
        ++p;
    }
    if (! any)
        return 0;
    return (int) (negative ? -value : value);
}

// Splits at blanks, tabs and line ends, keeping text in double quotes together.
static juce::StringArray Tokenise (const juce::String& text)
{
    juce::StringArray tokens;
    juce::String current;
    bool quoted = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
        {
            // The quote marks stay in the token, so a quoted value still carries them when it is
            // stored. An unclosed quote runs to the end of the text.
            quoted = ! quoted;
            current += c;
        }
        else if (! quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
        {
            // A run of several blanks produces no empty tokens.
            if (current.isNotEmpty())
                tokens.add (current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    if (current.isNotEmpty())
        tokens.add (current);
    return tokens;
}
} // namespace audio_system_file_detail

AudioSystemFile::AudioSystemFile (const juce::String& filePath, double sampleRate, juce::AudioFormatManager* formats)
    : path (filePath)
{
    // A relative path becomes the empty File, which fails the existence test and also skips the
    // sidecar.
    const juce::File file (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
    if (file.existsAsFile())
    {
        // Through the checked opener: a header claiming more channels, chunks or samples than
        // the file holds is refused before a reader sizes anything by it.
        OpenedAudioFile opened;
        if (formats != nullptr)
        {
            opened = OpenAudioFile (*formats, file);
        }
        else
        {
            // WAV alone, whatever the file's extension; a device or pipe is not opened.
            juce::AudioFormatManager wav;
            wav.registerFormat (new juce::WavAudioFormat(), true);
            struct stat info {};
            if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
                opened = OpenAudioStream (wav, file.createInputStream(), file.getFileName());
        }
        if (opened.reader != nullptr && opened.reader->lengthInSamples <= 0)
        {
            // Nothing to loop over (the looping source would divide by the length).
            openError = "File holds no sound: " + file.getFileName().toStdString();
        }
        else if (opened.reader != nullptr)
        {
            // The source takes ownership of the reader (the true argument), hence the release.
            source = std::make_unique<juce::AudioFormatReaderSource> (opened.reader.release(), true);
            source->setLooping (true);
            source->prepareToPlay (kReadChunk, sampleRate);
            totalLength = source->getTotalLength();
        }
        else
        {
            openError = opened.error.empty() ? "Not a readable sound file: " + file.getFileName().toStdString() : opened.error;
        }
    }
    else
    {
        openError = "No such file: " + path.toStdString();
    }

    // The sidecar is parsed even when the sound could not be opened.
    if (file != juce::File())
    {
        const auto regionFile = file.withFileExtension (".sfz");
        if (regionFile.existsAsFile())
            ParseRegions (regionFile.loadFileAsString(), regions, records);
    }

    if (source != nullptr)
    {
        // The total size is 16385, one slot more than the 16384 usable frames, so the first fill
        // writes exactly 16 chunks of 1024.
        ringLeft.assign ((size_t) ring.getTotalSize(), 0.0f);
        ringRight.assign ((size_t) ring.getTotalSize(), 0.0f);
        chunk.setSize (2, kReadChunk);
        FillRing(); // the first blocks play at once
        // Starting the thread after the fill keeps the source, the chunk and the ring's write side
        // to one thread at a time.
        reader = std::thread ([this] { RunReader(); });
    }
}

AudioSystemFile::~AudioSystemFile()
{
    if (reader.joinable())
    {
        // The flag is set before the wake so that the woken reader sees it. The join must precede
        // releasing the source, which the reader may still be reading.
        stopReader.store (true);
        wake.Wake();
        reader.join();
    }
    if (source != nullptr)
        source->releaseResources();
}

void AudioSystemFile::FillRing()
{
    // Testing the stop flag for each chunk lets the destructor cut a long fill short.
    while (ring.getFreeSpace() >= kReadChunk && ! stopReader.load (std::memory_order_relaxed))
    {
        // Whatever the read leaves unwritten is then silence, not the previous chunk.
        chunk.clear();
        source->getNextAudioBlock (juce::AudioSourceChannelInfo (&chunk, 0, kReadChunk));
        // AbstractFifo publishes the write position after the copies (release), so the audio
        // thread never reads a frame before it is written.
        const auto scope = ring.write (kReadChunk);
        const float* left = chunk.getReadPointer (0);
        const float* right = chunk.getReadPointer (chunk.getNumChannels() > 1 ? 1 : 0);
        // A write may wrap. At index 16384 of 16385 a chunk is split into 1 frame at the end and
        // 1023 from index 0.
        std::copy_n (left, scope.blockSize1, ringLeft.data() + scope.startIndex1);
        std::copy_n (right, scope.blockSize1, ringRight.data() + scope.startIndex1);
        std::copy_n (left + scope.blockSize1, scope.blockSize2, ringLeft.data() + scope.startIndex2);
        std::copy_n (right + scope.blockSize1, scope.blockSize2, ringRight.data() + scope.startIndex2);
    }
}

void AudioSystemFile::RunReader()
{
    while (! stopReader.load())
    {
        FillRing();
        // Woken when the audio thread has made room for a chunk; the timeout is a safety net.
        wake.Wait (50);
    }
}

void AudioSystemFile::ParseRegions (const juce::String& text, std::vector<Region>& table, std::vector<RegionRecord>& regionRecords)
{
    using namespace audio_system_file_detail;
    RegionRecord* current = nullptr;
    auto enter = [&] {
        // A region enters the table only when the next tag or the end of the text closes it, since
        // its keys follow its tag.
        if (current != nullptr)
            table.push_back ({ current->offset, current->end, current->pitchKeycenter });
    };

    for (const auto& token : Tokenise (text))
    {
        if (token == "<group>")
        {
            enter();
            // Only the records are dropped here; the table keeps earlier groups' regions, so the
            // two can differ in length. The open region is entered first because current points
            // into the records.
            regionRecords.clear();
            current = nullptr;
        }
        else if (token == "<region>")
        {
            enter();
            regionRecords.emplace_back();
            // Taken anew for each region, because growing the vector can move the records.
            current = &regionRecords.back();
        }
        else if (current != nullptr && token.containsChar ('='))
        {
            // Splitting at the first "=" leaves later ones in the value.
            const auto key = token.upToFirstOccurrenceOf ("=", false, false);
            const auto value = token.fromFirstOccurrenceOf ("=", false, false);
            if (key == "sample")
                current->sample = value;
            else if (key == "pitch_keycenter")
                current->pitchKeycenter = LeadingInteger (value);
            else if (key == "offset")
                current->offset = LeadingInteger (value);
            else if (key == "end")
                current->end = LeadingInteger (value);
            else if (key == "lokey")
                current->lokey = LeadingInteger (value);
            else if (key == "hikey")
                current->hikey = LeadingInteger (value);
            else if (key == "loop_start")
                current->loopStart = LeadingInteger (value);
            else if (key == "loop_end")
                current->loopEnd = LeadingInteger (value);
            // "default_path=" and unknown keys have no effect.
        }
    }
    // No tag follows the last region, so it is closed here.
    enter();
}

void AudioSystemFile::Read (juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    if (source == nullptr || block.getNumChannels() < 2)
        return;
    const int n = juce::jlimit (0, block.getNumSamples(), numSamples);
    // The frames count as read only when this scope ends on return, so the writer cannot overwrite
    // them during the copies.
    const auto scope = ring.read (n);
    float* left = block.getWritePointer (0);
    float* right = block.getWritePointer (1);
    std::copy_n (ringLeft.data() + scope.startIndex1, scope.blockSize1, left);
    std::copy_n (ringRight.data() + scope.startIndex1, scope.blockSize1, right);
    std::copy_n (ringLeft.data() + scope.startIndex2, scope.blockSize2, left + scope.blockSize1);
    std::copy_n (ringRight.data() + scope.startIndex2, scope.blockSize2, right + scope.blockSize1);
    const int got = scope.blockSize1 + scope.blockSize2;
    // With 256 wanted and 100 ready, 156 frames are zeroed and counted. No file frames are
    // skipped; the next call continues where this one stopped.
    if (got < n)
    {
        std::fill (left + got, left + n, 0.0f);
        std::fill (right + got, right + n, 0.0f);
        missedFrames.fetch_add (n - got, std::memory_order_relaxed);
    }
    // This call's frames are not yet given back, so the test sees space freed by earlier calls:
    // from a full ring in blocks of 256, the fifth call wakes the reader.
    if (ring.getFreeSpace() >= kReadChunk)
        wake.Wake();
}

int64_t AudioSystemFile::GetTotalLength() const noexcept
{
    return totalLength;
}

int AudioSystemFile::FindRegionNote (int64_t samplePosition) const noexcept
{
    // Where regions overlap, the earlier one in the table wins. A region without an "end" key
    // keeps 0 and matches no position from 0 up. The position is compared as given, without
    // wrapping at the file's length.
    for (const auto& region : regions)
        if (region.start <= samplePosition && samplePosition < region.end)
            return region.note;
    return -1;
}
