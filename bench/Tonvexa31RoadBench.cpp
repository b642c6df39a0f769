// The whole road with the "Tonvexa 3.1" tracker, whose analysis shares the audio thread with
// the patch: the processor a VST3 host creates, "Tonvexa 3.1" -> "Chain" -> "MIDI Output"
// (multichannel, bend range 12, "Direct MIDI output"), host blocks of 128 samples, drain mode.
//
// The score is the tracker's single-note cases, one after another: E2 A2 D3 G3 B3 E4 A4 E5 one
// by one (0.4 s each, 0.1 s apart), a run G3 to G4 of eight notes 120 ms apart (each damped as
// the next starts), and A3 plucked three times (0.4 s each, 0.1 s apart).
//
// Files, one benchmark each (BM_WholeRoad/tv31_<file>):
//   pluck_44100, pluck_48000  the score as Karplus-Strong strings, damped with a 15 ms time
//                             constant at each note's end; scored with note-offs too
//   gm25_44100, gm27_44100    the score's MIDI file rendered dry by fluidsynth with Debian's
//                             FluidR3 GM soundfont, GM programs 25 and 27 (zero-based: steel
//                             string and clean electric guitar); only onsets are scored. Skipped
//                             when fluidsynth or the soundfont is missing.
//
// Counters as BM_WholeRoad's: onset-only precision, recall and F; F with offsets; median and
// 95th-percentile latency in ms, over all matched notes and over those below D3; CPU seconds
// per second of audio; audio-thread allocations per host block after the first second.
#include "bench/RoadScore41.h"
#include "tests/PluckedString.h"
#include "tools/harness/HarnessRoad.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa31_road_bench
{
using tonvexa::bench::ScoreNote;

constexpr int hostBlock = 128;
constexpr int lowPitch = 50; // D3
constexpr double dampingSeconds = 0.015;
constexpr const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

constexpr const char* patchText = "\"WholeRoadFlash\" : Patch\n{\n"
                                  "   host 34 : Patch Settings\n   {\n   }\n"
                                  "   host 1 : Tonvexa 3.1\n   {\n   }\n"
                                  "   host 5 : Chain\n   {\n   }\n"
                                  "   host 11 : MIDI Output\n   {\n      mode : multichannel\n      bendrange : 12\n"
                                  "      device : \"Direct MIDI output\"\n   }\n}\n";

std::vector<ScoreNote> FlashScore()
{
    std::vector<ScoreNote> score;
    double t = 0.2;
    for (int pitch : { 40, 45, 50, 55, 59, 64, 69, 76 })
    {
        score.push_back ({ t, t + 0.4, pitch, 0.5f });
        t += 0.5;
    }
    t += 0.4;
    for (int pitch : { 55, 57, 59, 60, 62, 64, 66, 67 })
    {
        score.push_back ({ t, t + 0.12, pitch, 0.5f });
        t += 0.12;
    }
    t += 0.8;
    for (int i = 0; i < 3; ++i)
    {
        score.push_back ({ t, t + 0.4, 57, 0.5f });
        t += 0.5;
    }
    return score;
}

double FlashSeconds()
{
    return FlashScore().back().end + 1.5;
}

// A temporary folder, the program's data folder for the whole process; removed at exit.
const juce::File& DataFolder()
{
    struct Folder
    {
        juce::File folder = juce::File::createTempFile ("tonvexa-wholeroad-flash");
        Folder()
        {
            folder.createDirectory();
            setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        }
        ~Folder() { folder.deleteRecursively(); }
        Folder (const Folder&) = delete;
        Folder& operator= (const Folder&) = delete;
    };
    static const Folder data;
    return data.folder;
}

// Renders the score dry with fluidsynth as GM program `program` and reads it back as mono.
std::string RenderFluid (int program, double rate, std::vector<float>& mono)
{
    const char* path = std::getenv ("PATH");
    juce::String fluidsynth;
    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/usr/bin:/bin", ":", ""))
        if (folder.isNotEmpty() && juce::File (folder).getChildFile ("fluidsynth").existsAsFile())
            fluidsynth = juce::File (folder).getChildFile ("fluidsynth").getFullPathName();
    if (fluidsynth.isEmpty())
        return "fluidsynth is not installed";
    if (! juce::File (soundFont).existsAsFile())
        return std::string ("no soundfont ") + soundFont;
    const auto midiFile = DataFolder().getChildFile ("flash.mid");
    const auto wavFile = DataFolder().getChildFile ("flash_gm" + juce::String (program) + ".wav");
    if (auto error = tonvexa::bench::WriteScoreMidiFile (FlashScore(), program, 1.0, midiFile.getFullPathName().toStdString());
        ! error.empty())
        return error;
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { fluidsynth, "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r",
                                             juce::String ((int) rate), "-T", "wav", "-F", wavFile.getFullPathName(),
                                             soundFont, midiFile.getFullPathName() },
                         juce::ChildProcess::wantStdErr))
        return "fluidsynth did not start";
    const auto messages = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
        return "fluidsynth failed: " + messages.toStdString();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    if (reader == nullptr || std::abs (reader->sampleRate - rate) > 0.5)
        return "fluidsynth wrote no WAV file at the rate";
    const int length = (int) std::lround (FlashSeconds() * rate);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, length);
    buffer.clear();
    reader->read (&buffer, 0, (int) std::min<juce::int64> (reader->lengthInSamples, length), 0, true, true);
    mono.assign ((size_t) length, 0.0f);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] += buffer.getSample (c, i) / (float) buffer.getNumChannels();
    return {};
}

double Median95 (std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const double rank = q * (double) (values.size() - 1);
    const auto below = (size_t) rank;
    const auto above = std::min (below + 1, values.size() - 1);
    return values[below] + (rank - (double) below) * (values[above] - values[below]);
}

// program < 0: the Karplus-Strong strings at `rate`; else fluidsynth with that GM program.
void BM_WholeRoadFlash (benchmark::State& state, double rate, int program)
{
    std::vector<tonvexa::road::ReferenceNote> truth;
    std::vector<tonvexa::test::PluckedNote> plucks;
    for (const auto& note : FlashScore())
    {
        truth.push_back ({ note.onset, note.end, (double) note.pitch });
        plucks.push_back ({ note.onset, (double) note.pitch, note.end - note.onset, note.level, dampingSeconds });
    }
    std::vector<float> audio;
    if (program < 0)
        audio = tonvexa::test::RenderPluckedStrings (plucks, rate, FlashSeconds());
    else if (auto error = RenderFluid (program, rate, audio); ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    const auto patch = DataFolder().getChildFile ("WholeRoadFlash.patch");
    patch.replaceWithText (patchText);

    tonvexa::road::RoadOptions options;
    options.rate = rate;
    options.block = hostBlock;
    options.patch = patch.getFullPathName().toStdString();
    options.drain = true;
    options.countAllocationsAfterSeconds = 1;
    tonvexa::road::RoadRun run;
    double cpuSeconds = 0.0, audioSeconds = 0.0;
    for (auto _ : state)
    {
        run = tonvexa::road::RunRoad (audio, options);
        cpuSeconds += run.cpuSeconds;
        audioSeconds += run.audioSeconds;
    }
    if (! run.error.empty() || ! run.patchLoaded || ! run.outputsOpen)
    {
        state.SkipWithError (("road not run: " + run.error + " " + run.patchMessage).c_str());
        return;
    }

    const auto result = tonvexa::road::ScoreNotes (truth, run.notes);
    std::vector<double> latencies, lowLatencies;
    for (size_t i = 0; i < result.pairs.size(); ++i)
    {
        latencies.push_back (result.latencies[i] * 1000.0);
        if (truth[(size_t) result.pairs[i].first].pitch < lowPitch)
            lowLatencies.push_back (result.latencies[i] * 1000.0);
    }
    double allocations = 0.0;
    int mostAllocations = 0;
    for (int count : run.allocationsPerBlock)
    {
        allocations += count;
        mostAllocations = std::max (mostAllocations, count);
    }
    state.counters["notes"] = result.references;
    state.counters["played"] = result.played;
    state.counters["precision"] = result.precision;
    state.counters["recall"] = result.recall;
    state.counters["F"] = result.f;
    if (program < 0)
        state.counters["F_offsets"] = result.fWithOffsets;
    state.counters["lat_med_ms"] = Median95 (latencies, 0.5);
    state.counters["lat_p95_ms"] = Median95 (latencies, 0.95);
    state.counters["lowlat_med_ms"] = Median95 (lowLatencies, 0.5);
    state.counters["lowlat_p95_ms"] = Median95 (lowLatencies, 0.95);
    state.counters["cpu_per_audio_s"] = audioSeconds > 0.0 ? cpuSeconds / audioSeconds : 0.0;
    state.counters["allocs_per_block"] =
        run.allocationsPerBlock.empty() ? 0.0 : allocations / (double) run.allocationsPerBlock.size();
    state.counters["allocs_max"] = mostAllocations;
    state.counters["alloc_blocks"] = (double) run.allocationsPerBlock.size();
}

[[maybe_unused]] const bool registered = []
{
    struct File
    {
        const char* name;
        double rate;
        int program;
    };
    for (const auto& file : { File { "pluck_44100", 44100.0, -1 }, File { "pluck_48000", 48000.0, -1 },
                              File { "gm25_44100", 44100.0, 25 }, File { "gm27_44100", 44100.0, 27 } })
        benchmark::RegisterBenchmark ((std::string ("BM_WholeRoad/tv31_") + file.name).c_str(), BM_WholeRoadFlash,
                                      file.rate, file.program)
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace tonvexa31_road_bench
