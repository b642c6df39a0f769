// The whole road: a 41-note score through the processor a VST3 host creates, the tracker, a
// chain and MIDI output to the host, in host blocks of 128 samples, by the harness's own road
// in drain mode (after each host block the run waits until the tracker's worker has analysed
// every whole tracker block, so the notes do not depend on the machine's speed).
//
// Files, one benchmark each (BM_WholeRoad/<file>):
//   pluck_44100, pluck_48000  the score as Karplus-Strong strings, damped with a 15 ms time
//                             constant at each note's end; scored with note-offs too
//   gm27_44100, gm26_44100    the score's MIDI file rendered by fluidsynth with Debian's
//                             FluidR3 GM soundfont, GM programs 27 and 26 (zero-based); these
//                             ring past their note-offs, so only onsets are scored. Skipped
//                             when fluidsynth or the soundfont is missing.
//
// Counters: onset-only precision, recall and F (onset 10 ms before to 50 ms after, pitch
// within 50 cents); F with offsets (note-off 30 ms before to 300 ms after the note's end);
// median and 95th-percentile latency in ms (end of the host block holding the note-on minus
// the true onset), over all matched notes and over those below D3; CPU seconds of the whole
// process (all threads) per second of audio; audio-thread allocations per host block after
// the first second (mean and largest, and how many blocks were counted; the goal is 0).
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

namespace end_to_end_bench
{
constexpr int hostBlock = 128;
constexpr int lowPitch = 50; // D3: notes below it get their own latency figures
constexpr double dampingSeconds = 0.015; // a plucked string's time constant after its note ends
constexpr const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Tracker -> chain -> MIDI output to the host. Multichannel with a 12-semitone bend range, so
// each note's pitch is its key plus its channel's bend.
constexpr const char* patchText = "\"WholeRoad\" : Patch\n{\n"
                                  "   host 34 : Patch Settings\n   {\n   }\n"
                                  "   tracker : Tonvexa 3\n   {\n   }\n"
                                  "   host 5 : Chain\n   {\n   }\n"
                                  "   host 11 : MIDI Output\n   {\n      mode : multichannel\n      bendrange : 12\n"
                                  "      device : \"Direct MIDI output\"\n   }\n}\n";

// A temporary folder, the program's data folder for the whole process (the program may keep
// the path once it has read it); removed at exit. [message]
const juce::File& DataFolder()
{
    struct Folder
    {
        juce::File folder = juce::File::createTempFile ("tonvexa-wholeroad");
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

std::vector<tonvexa::road::ReferenceNote> Truth (const std::vector<tonvexa::bench::ScoreNote>& score)
{
    std::vector<tonvexa::road::ReferenceNote> truth;
    for (const auto& note : score)
        truth.push_back ({ note.onset, note.end, (double) note.pitch });
    return truth;
}

std::vector<float> RenderPlucks (double rate)
{
    std::vector<tonvexa::test::PluckedNote> plucks;
    for (const auto& note : tonvexa::bench::Score41())
        plucks.push_back ({ note.onset, (double) note.pitch, note.end - note.onset, note.level, dampingSeconds });
    return tonvexa::test::RenderPluckedStrings (plucks, rate, tonvexa::bench::Score41Seconds());
}

// The path of an executable on PATH, or "" when there is none.
std::string FindProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? path : "/usr/bin:/bin", ":", "");
    for (const auto& folder : folders)
    {
        const auto file = juce::File (folder).getChildFile (juce::String (name));
        if (folder.isNotEmpty() && file.existsAsFile() && file.hasReadAccess())
            return file.getFullPathName().toStdString();
    }
    return {};
}

// Renders the score's MIDI file with fluidsynth (no reverb or chorus) and reads it back as
// mono, `seconds` long. Answers an error, empty on success.
std::string RenderFluid (int program, double rate, double seconds, const juce::File& folder, std::vector<float>& mono)
{
    const auto fluidsynth = FindProgram ("fluidsynth");
    if (fluidsynth.empty())
        return "fluidsynth is not installed";
    if (! juce::File (soundFont).existsAsFile())
        return std::string ("no soundfont ") + soundFont;
    const auto midiFile = folder.getChildFile ("score41.mid");
    const auto wavFile = folder.getChildFile ("score41_gm" + juce::String (program) + ".wav");
    if (auto error = tonvexa::bench::WriteScoreMidiFile (tonvexa::bench::Score41(), program, 1.0,
                                                         midiFile.getFullPathName().toStdString());
        ! error.empty())
        return error;
    juce::StringArray args { fluidsynth, "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.5",
                             "-r", juce::String ((int) rate), "-T", "wav",
                             "-F", wavFile.getFullPathName(), soundFont, midiFile.getFullPathName() };
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdErr))
        return "fluidsynth did not start";
    const auto messages = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
        return "fluidsynth failed: " + messages.toStdString();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    if (reader == nullptr)
        return "fluidsynth wrote no readable WAV file";
    if (std::abs (reader->sampleRate - rate) > 0.5)
        return "fluidsynth rendered at " + std::to_string (reader->sampleRate) + " Hz";
    const int length = (int) std::lround (seconds * rate);
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    reader->read (&buffer, 0, (int) std::min<juce::int64> (reader->lengthInSamples, length), 0, true, true);
    mono.assign ((size_t) length, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] += buffer.getSample (c, i) / (float) channels;
    return {};
}

// Linear interpolation between the closest ranks of sorted values; 0 when there are none.
double Percentile (std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const double rank = q * (double) (values.size() - 1);
    const auto below = (size_t) std::floor (rank);
    const auto above = std::min (below + 1, values.size() - 1);
    return values[below] + (rank - (double) below) * (values[above] - values[below]);
}

// program < 0: the Karplus-Strong file at `rate`; else fluidsynth with that GM program.
void BM_WholeRoad (benchmark::State& state, double rate, int program)
{
    const auto& folder = DataFolder();
    const auto truth = Truth (tonvexa::bench::Score41());
    std::vector<float> audio;
    if (program < 0)
        audio = RenderPlucks (rate);
    else if (auto error = RenderFluid (program, rate, tonvexa::bench::Score41Seconds(), folder, audio); ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    const auto patch = folder.getChildFile ("WholeRoad.patch");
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
        const double ms = result.latencies[i] * 1000.0;
        latencies.push_back (ms);
        if (truth[(size_t) result.pairs[i].first].pitch < lowPitch)
            lowLatencies.push_back (ms);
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
    state.counters["lat_med_ms"] = Percentile (latencies, 0.5);
    state.counters["lat_p95_ms"] = Percentile (latencies, 0.95);
    state.counters["lowlat_med_ms"] = Percentile (lowLatencies, 0.5);
    state.counters["lowlat_p95_ms"] = Percentile (lowLatencies, 0.95);
    state.counters["cpu_per_audio_s"] = audioSeconds > 0.0 ? cpuSeconds / audioSeconds : 0.0;
    state.counters["allocs_per_block"] = run.allocationsPerBlock.empty() ? 0.0 : allocations / (double) run.allocationsPerBlock.size();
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
                              File { "gm27_44100", 44100.0, 27 }, File { "gm26_44100", 44100.0, 26 } })
        benchmark::RegisterBenchmark ((std::string ("BM_WholeRoad/") + file.name).c_str(), BM_WholeRoad, file.rate, file.program)
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace end_to_end_bench
