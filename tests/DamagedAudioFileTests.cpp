// Every reader of outside sound files against files that hold less than their headers claim:
// impulse responses, sample regions (SFZ, EXS and bank-text samples all load through the group
// loader), the media players, the recorder reading a file back, note series and the harness's
// input. A damaged file is refused with "File is damaged: <name>" where the reader reports
// errors (its error text, the bank errors, the files the group loader refused, the module
// log), never loaded as zeros; whole files still load.
#include "framework/AudioFileReading.h"
#include "modules/audio/convolution/ImpulseResponseFile.h"
#include "modules/sampler/LoopMediaModule.h"
#include "modules/sampler/NoteSeriesBank.h"
#include "modules/sampler/RecorderBackingMediaModule.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/DamagedAudioFiles.h"
#include "tests/LogRing.h"
#include "tools/harness/HarnessInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace damaged_audio_file_tests
{
using namespace tonvexa::test;

enum class Outcome
{
    Loads,
    Damaged,
    Refused
};

const char* NameOf (Outcome outcome)
{
    return outcome == Outcome::Loads ? "loads" : outcome == Outcome::Damaged ? "damaged" : "refused";
}

struct Readers : ConvolutionModuleFixture
{
    Readers() : ConvolutionModuleFixture (48000) {}
    juce::AudioFormatManager& Formats() { return engine->GetAudioFormatManager(); }

    static Outcome FromError (const std::string& error, const juce::File& file)
    {
        if (error.empty())
            return Outcome::Loads;
        return error == DamagedAudioFileMessage (file.getFileName()) ? Outcome::Damaged : Outcome::Refused;
    }

    // The module log holds the damage line once, or not at all.
    Outcome FromModuleLog (bool loaded, const juce::File& file)
    {
        const auto log = ReadLog (*api);
        const auto line = DamagedAudioFileMessage (file.getFileName()) + "\n";
        const auto first = log.find (line);
        EXPECT_EQ (first == std::string::npos ? first : log.find (line, first + 1), std::string::npos) << log;
        if (loaded)
            return Outcome::Loads;
        return first != std::string::npos ? Outcome::Damaged : Outcome::Refused;
    }

    Outcome ImpulseResponse (const juce::File& file)
    {
        juce::AudioBuffer<float> ir;
        int rate = 0;
        return FromError (ReadImpulseResponseFile (ImpulseResponseFormats(), file.getFullPathName().toStdString(), ir, 10.0, rate),
                          file);
    }

    Outcome SampleRegion (const juce::File& file)
    {
        SampleGroup group;
        group.regions.emplace_back();
        group.regions[0].sample = file.getFullPathName();
        group.regions[0].pitch_keycenter = 60;
        std::vector<std::string> refused;
        EXPECT_TRUE (LoadSampleGroup (group, file, Formats(), &refused));
        if (! group.regions[0].left.empty())
            return Outcome::Loads;
        // One text for the file, whatever the cause.
        EXPECT_EQ (refused.size(), 1u);
        const auto line = DamagedAudioFileMessage (file.getFileName());
        return std::count (refused.begin(), refused.end(), line) == 1 ? Outcome::Damaged : Outcome::Refused;
    }

    Outcome BackingLoop (const juce::File& file)
    {
        ReadLog (*api);
        LoopMediaModule loop (slotApi, Formats(), file.getFullPathName().toStdString());
        return FromModuleLog (loop.GetLength() > 0.0, file);
    }

    Outcome RecorderReload (const juce::File& file)
    {
        ReadLog (*api);
        RecorderBackingMediaModule recorder (slotApi, Formats(), LoadData {});
        recorder.Prepare (0, 48000, 128);
        recorder.LoadFile (file.getFullPathName().toStdString());
        return FromModuleLog (recorder.GetLength() > 0.0, file);
    }

    Outcome NoteSeries (const juce::File& file)
    {
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        const bool read = ReadFlacNoteSeries (file, groups, errors, &Formats());
        return FromError (read ? std::string() : errors.empty() ? "?" : errors.front(), file);
    }

    static Outcome HarnessInput (const juce::File& file)
    {
        std::vector<std::vector<float>> channels;
        double rate = 0.0;
        return FromError (tonvexa::harness::ReadHarnessInput (file, channels, rate), file);
    }
};

struct Row
{
    const char* name;
    const char* fileName;
    std::function<void (const juce::File&)> make;
    // impulse response, sample region, backing loop, recorder reload, note series, harness
    std::vector<Outcome> expected;
};

TEST (DamagedAudioFile, EveryReaderRefusesFilesHoldingLessThanTheirHeadersClaim)
{
    using enum Outcome;
    // Three notes of a note series (169003 frames each), as FLAC.
    const auto series = sineSamples (3 * 169003, 220.0, 44100.0, 0.3f);
    const std::vector<Row> rows {
        { "whole WAV", "whole.wav", [] (auto& f) { writeLyingWav (f, 1, 16, 48000, 9600, 9600); },
          { Loads, Loads, Loads, Loads, Refused, Loads } },
        { "WAV claiming 10 s, holding 2000 bytes", "ten.wav", [] (auto& f) { writeLyingWav (f, 1, 16, 48000, 960000, 2000); },
          { Damaged, Damaged, Damaged, Damaged, Damaged, Damaged } },
        { "192 kB WAV claiming 0x7ffffff0 bytes", "loop.wav",
          [] (auto& f) { writeLyingWav (f, 2, 16, 48000, 0x7ffffff0u, 192000); },
          { Damaged, Damaged, Damaged, Damaged, Damaged, Damaged } },
        // Readers that refuse files of 1000 bytes or less never look at the header.
        { "144-byte WAV claiming 0x7fffffff bytes", "tiny.wav",
          [] (auto& f) { writeLyingWav (f, 1, 16, 44100, 0x7fffffffu, 100); },
          { Refused, Refused, Refused, Refused, Damaged, Damaged } },
        { "8-channel 108-byte WAV claiming 0xffffffff bytes", "eight.wav",
          [] (auto& f) { writeLyingWav (f, 8, 8, 44100, 0xffffffffu, 64); },
          { Refused, Refused, Refused, Refused, Damaged, Damaged } },
        { "FLAC note series", "series.flac", [&] (auto& f) { writeFlac (f, { series }, 44100.0); },
          { Loads, Loads, Loads, Loads, Loads, Refused } },
        { "FLAC note series cut to a third", "cut.flac",
          [&] (auto& f) {
              writeFlac (f, { series }, 44100.0);
              cutFile (f, f.getSize() / 3);
          },
          { Damaged, Damaged, Damaged, Damaged, Damaged, Refused } },
    };
    const std::vector<std::pair<const char*, std::function<Outcome (Readers&, const juce::File&)>>> readers {
        { "impulse response", [] (Readers& r, const juce::File& f) { return r.ImpulseResponse (f); } },
        { "sample region", [] (Readers& r, const juce::File& f) { return r.SampleRegion (f); } },
        { "backing loop", [] (Readers& r, const juce::File& f) { return r.BackingLoop (f); } },
        { "recorder reload", [] (Readers& r, const juce::File& f) { return r.RecorderReload (f); } },
        { "note series", [] (Readers& r, const juce::File& f) { return r.NoteSeries (f); } },
        { "harness input", [] (Readers&, const juce::File& f) { return Readers::HarnessInput (f); } },
    };

    Readers r;
    const auto folder = freshFolder ("damaged");
    for (const auto& row : rows)
    {
        const auto file = folder.getChildFile (row.fileName);
        row.make (file);
        for (size_t i = 0; i < readers.size(); ++i)
            EXPECT_STREQ (NameOf (readers[i].second (r, file)), NameOf (row.expected[i]))
                << row.name << " through the " << readers[i].first;
    }
}
} // namespace damaged_audio_file_tests
