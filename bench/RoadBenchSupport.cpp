/*
 * Runs audio through the MIDI road and turns the outcome into benchmark counters. A caller writes
 * a patch around its tracker line, takes the audio as given or has fluidsynth render it from a
 * score, and converts that score into reference notes. The timed loop then plays the audio, and
 * the notes heard are matched to the references for accuracy and latency. Patch, MIDI and WAV
 * files share one temporary folder, created on first use and removed at program exit. Failures
 * come back as text or as a skipped benchmark.
 */
#include "bench/RoadBenchSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace road_bench_support_detail
{
constexpr int hostBlock = 128;
// The comparison is strict, so pitch 50 itself stays out of the low group.
constexpr int lowPitch = 50; // D3: notes below it get their own latency figures
// Ends in the middle of an entry: the tracker line supplies the module's header and patchTail
// opens and closes its braces. A tracker line must therefore bring no braces of its own.
constexpr const char* patchHead = "\"WholeRoad\" : Patch\n{\n"
                                  "   host 34 : Patch Settings\n   {\n   }\n   ";
constexpr const char* patchTail = "\n   {\n   }\n"
                                  "   host 5 : Chain\n   {\n   }\n"
                                  "   host 11 : MIDI Output\n   {\n      mode : multichannel\n      bendrange : 12\n"
                                  "      device : \"Direct MIDI output\"\n   }\n}\n";

// Owns the temporary folder and points TONVEXA_DATA_DIR at it, replacing a value set outside. Code
// that reads the variable has to run after this constructor to see the temporary folder.
struct Folder
{
    // This picks an unused name but creates nothing on disk, hence createDirectory in the
    // constructor.
    juce::File folder = juce::File::createTempFile ("tonvexa-wholeroad");
    std::string path;
    Folder()
    {
        folder.createDirectory();
        path = folder.getFullPathName().toStdString();
        setenv ("TONVEXA_DATA_DIR", path.c_str(), 1);
    }
    ~Folder() { folder.deleteRecursively(); }
    // A copy's destructor would delete the folder while the first object still uses it.
    Folder (const Folder&) = delete;
    Folder& operator= (const Folder&) = delete;
};
} // namespace road_bench_support_detail

namespace tonvexa::bench
{
const std::string& DataFolder()
{
    // Built on the first call and kept until the program ends, so later calls return the same path
    // and the reference stays valid.
    static const road_bench_support_detail::Folder data;
    return data.path;
}

// Each call overwrites the same file, so a path returned earlier then leads to the newest patch.
std::string WriteRoadPatch (const std::string& trackerLine)
{
    using namespace road_bench_support_detail;
    const auto patch = juce::File (DataFolder()).getChildFile ("WholeRoad.patch");
    patch.replaceWithText (juce::String (patchHead) + juce::String (trackerLine) + patchTail);
    return patch.getFullPathName().toStdString();
}

// Searches the PATH folders in order and returns the first match, or an empty string if there is
// none.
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

// Returns an empty string on success and otherwise the reason; mono is written only once every
// check has passed.
std::string RenderFluid (const std::vector<ScoreNote>& score, int program, double rate, double seconds,
                         const std::string& name, std::vector<float>& mono)
{
    const auto fluidsynth = FindProgram ("fluidsynth");
    if (fluidsynth.empty())
        return "fluidsynth is not installed";
    if (! juce::File (soundFont).existsAsFile())
        return std::string ("no soundfont ") + soundFont;
    const juce::File folder (DataFolder());
    const auto midiFile = folder.getChildFile (juce::String (name) + ".mid");
    const auto wavFile = folder.getChildFile (juce::String (name) + ".wav");
    if (auto error = WriteScoreMidiFile (score, program, 1.0, midiFile.getFullPathName().toStdString()); ! error.empty())
        return error;
    // Reverb (-R) and chorus (-C) are off to keep the sound dry, and -n and -i stop fluidsynth
    // from opening a MIDI input or waiting at its shell. Passing an array spares the paths any
    // quoting.
    juce::StringArray args { fluidsynth, "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.5",
                             "-r", juce::String ((int) rate), "-T", "wav",
                             "-F", wavFile.getFullPathName(), soundFont, midiFile.getFullPathName() };
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdErr))
        return "fluidsynth did not start";
    // Reads until the output ends, before waiting for the exit, so that a full pipe cannot stall
    // the process.
    const auto messages = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
        return "fluidsynth failed: " + messages.toStdString();

    juce::WavAudioFormat wav;
    // The reader takes over the released stream; true has it deleted too if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    if (reader == nullptr)
        return "fluidsynth wrote no readable WAV file";
    if (std::abs (reader->sampleRate - rate) > 0.5)
        return "fluidsynth rendered at " + std::to_string (reader->sampleRate) + " Hz";
    const int length = (int) std::lround (seconds * rate);
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (channels, length);
    // A file shorter than the wanted length leaves silence at the end, and a longer one is cut:
    // 2.5 s at 44100 Hz always gives 110250 samples.
    buffer.clear();
    reader->read (&buffer, 0, (int) std::min<juce::int64> (reader->lengthInSamples, length), 0, true, true);
    mono.assign ((size_t) length, 0.0f);
    // Averages the channels, so a stereo pair of 0.4 and 0.2 becomes 0.3.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] += buffer.getSample (c, i) / (float) channels;
    return {};
}

// Interpolates between the two nearest ranks, with q from 0 to 1. For 10, 20, 40 and q = 0.95 the
// rank is 1.9, giving 20 + 0.9 * 20 = 38. No values give 0.
double Percentile (std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const double rank = q * (double) (values.size() - 1);
    const auto below = (size_t) std::floor (rank);
    // At q = 1 there is no higher value, so the last one serves as both ends.
    const auto above = std::min (below + 1, values.size() - 1);
    return values[below] + (rank - (double) below) * (values[above] - values[below]);
}

std::vector<road::ReferenceNote> Truth (const std::vector<ScoreNote>& score)
{
    std::vector<road::ReferenceNote> truth;
    for (const auto& note : score)
        truth.push_back ({ note.onset, note.end, (double) note.pitch });
    return truth;
}

bool RunWholeRoad (benchmark::State& state, const std::vector<float>& audio, double rate, const std::string& patch,
                   const std::vector<road::ReferenceNote>& truth, bool scoreOffsets, road::RoadRun& run,
                   road::RoadScore& score, bool offline)
{
    return RunWholeRoad (state, std::vector<std::vector<float>> { audio }, rate, patch, truth, scoreOffsets, run, score,
                         offline);
}

// Returns false with the benchmark skipped and score untouched if the run failed; otherwise fills
// run, score and the counters.
bool RunWholeRoad (benchmark::State& state, const std::vector<std::vector<float>>& audio, double rate,
                   const std::string& patch, const std::vector<road::ReferenceNote>& truth, bool scoreOffsets,
                   road::RoadRun& run, road::RoadScore& score, bool offline)
{
    using namespace road_bench_support_detail;
    road::RoadOptions options;
    options.rate = rate;
    options.block = hostBlock;
    options.patch = patch;
    options.drain = true;
    options.offline = offline;
    options.countAllocationsAfterSeconds = 1;

    double cpuSeconds = 0.0, audioSeconds = 0.0;
    // Each iteration replaces run, so the notes and allocations below come from the last one,
    // while the CPU and audio seconds add up over all.
    for (auto _ : state)
    {
        run = road::RunRoad (audio, options);
        cpuSeconds += run.cpuSeconds;
        audioSeconds += run.audioSeconds;
    }
    if (! run.error.empty() || ! run.patchLoaded || ! run.outputsOpen)
    {
        state.SkipWithError (("road not run: " + run.error + " " + run.patchMessage).c_str());
        return false;
    }

    score = road::ScoreNotes (truth, run.notes);
    std::vector<double> latencies, lowLatencies;
    for (size_t i = 0; i < score.pairs.size(); ++i)
    {
        const double ms = score.latencies[i] * 1000.0;
        latencies.push_back (ms);
        // The first of a pair is the index of the reference note, so the group follows the true
        // pitch and not the one heard.
        if (truth[(size_t) score.pairs[i].first].pitch < lowPitch)
            lowLatencies.push_back (ms);
    }
    double allocations = 0.0;
    int mostAllocations = 0;
    for (int count : run.allocationsPerBlock)
    {
        allocations += count;
        mostAllocations = std::max (mostAllocations, count);
    }

    state.counters["notes"] = score.references;
    state.counters["played"] = score.played;
    state.counters["precision"] = score.precision;
    state.counters["recall"] = score.recall;
    state.counters["F"] = score.f;
    if (scoreOffsets)
        state.counters["F_offsets"] = score.fWithOffsets;
    state.counters["lat_med_ms"] = Percentile (latencies, 0.5);
    state.counters["lat_p95_ms"] = Percentile (latencies, 0.95);
    state.counters["lowlat_med_ms"] = Percentile (lowLatencies, 0.5);
    state.counters["lowlat_p95_ms"] = Percentile (lowLatencies, 0.95);
    // The two ratios are reciprocals: 2 s of CPU for 10 s of audio give 0.2 and 5.
    state.counters["cpu_per_audio_s"] = audioSeconds > 0.0 ? cpuSeconds / audioSeconds : 0.0;
    state.counters["audio_s_per_cpu_s"] = cpuSeconds > 0.0 ? audioSeconds / cpuSeconds : 0.0;
    state.counters["allocs_per_block"] = run.allocationsPerBlock.empty() ? 0.0 : allocations / (double) run.allocationsPerBlock.size();
    state.counters["allocs_max"] = mostAllocations;
    state.counters["alloc_blocks"] = (double) run.allocationsPerBlock.size();
    return true;
}

// Scores the same notes again with onsets accepted up to 100 ms late; nothing is replayed, and the
// counters of RunWholeRoad keep their values.
void AddWideOnsetCounters (benchmark::State& state, const std::vector<road::ReferenceNote>& truth,
                           const std::vector<road::PlayedNote>& heard)
{
    road::ScoreWindows windows;
    windows.onsetLate = 0.100;
    const auto score = road::ScoreNotes (truth, heard, windows);
    std::vector<double> latencies;
    for (double seconds : score.latencies)
        latencies.push_back (seconds * 1000.0);
    state.counters["F_100ms"] = score.f;
    state.counters["lat100_med_ms"] = Percentile (latencies, 0.5);
    // Above 1 when more notes were played than the score holds: 18 played for 15 references give
    // 1.2.
    state.counters["heard_per_note"] = score.references > 0 ? score.played / (double) score.references : 0.0;
}
} // namespace tonvexa::bench
