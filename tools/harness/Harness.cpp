// tonvexa_harness: drives the audio processor from outside, as a plug-in host would.
// Usage and options: docs/harness.md.
#include "app/StandaloneShell.h"
#include "app/Tv2AudioProcessor.h"
#include "tools/harness/HarnessInput.h"
#include "tools/harness/HarnessRoad.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harness_detail
{
// Turns a command line into one of two jobs and an exit code. The path starts in main, which
// settles the data folder and has ParseOptions fill one Options value; a set settings file then
// selects WriteSettings, otherwise Run. Run reads the WAV file into per-channel lists, passes them
// with the options through RunRoad, then prints the messages and MIDI lines it returned and writes
// its audio to the output file. Exit code 2 stands for bad arguments or input, 1 for a failure
// while running or writing, 0 for success.
constexpr const char* usage =
    "usage: tonvexa_harness <in.wav> <out.wav> [--rate HZ] [--block SAMPLES] [--state FILE] [--patch FILE] [--settle MS]\n"
    "                       [--realtime]\n"
    "  --rate    host sample rate, 8000..192000 (default: the input file's rate)\n"
    "  --block   host block size, 1..4096 (default 512)\n"
    "  --state   file whose bytes are given to setStateInformation before processing\n"
    "  --patch   patch file (or patch name) loaded before processing, after --state\n"
    "  --settle  longest wait in ms for queued commands after --state (default 180000)\n"
    "  --realtime  live rules: modules never wait for their worker threads (default: an offline\n"
    "            render, complete and the same in every run)\n"
    "  A mono file feeds the mono input, a stereo file the stereo input, 3 to 8 channels the\n"
    "  eight-channel (hexaphonic) input; standard error names which\n"
    "   or: tonvexa_harness --write-settings <file> --patch PATCH [--rate HZ] [--block SAMPLES]\n"
    "  writes the standalone's settings file: JACK audio in and out (\"system\"), input unmuted,\n"
    "  the rate and block size (default 44100, 128) and a saved state that loads PATCH\n";

// Exactly one mode is filled in: either `settings`, or `input` and `output`. A default-made File
// and an empty string mean "not given", and later code tests for just that.
struct Options
{
    juce::File settings; // set: write the standalone's settings file instead of running audio
    juce::File input, output;
    std::string state, patch;
    // Left empty when absent, because the default depends on the mode: the file's own rate in Run,
    // 44100 in WriteSettings.
    std::optional<double> rate;
    int block = 512;
    // Tells a typed "--block 512" from the default 512; WriteSettings needs this, since its own
    // default is 128.
    bool blockGiven = false;
    int settleMs = 180000;
    bool realtime = false;
};

// Parses the command line; an error text, empty on success.
std::string ParseOptions (int argc, char** argv, Options& options)
{
    if (argc < 3)
        return "missing arguments";
    // getChildFile resolves a relative name against this folder and takes an absolute path as it
    // stands.
    const auto here = juce::File::getCurrentWorkingDirectory();
    if (std::string (argv[1]) == "--write-settings")
        options.settings = here.getChildFile (argv[2]);
    else
    {
        options.input = here.getChildFile (argv[1]);
        options.output = here.getChildFile (argv[2]);
    }
    // Both modes use two words after the program name, so options begin at index 3. When an option
    // is repeated, the last one wins.
    for (int i = 3; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Handled before the check for a following value, as this is the one option that takes
        // none.
        if (option == "--realtime")
        {
            options.realtime = true;
            continue;
        }
        if (i + 1 >= argc)
            return "option " + option + " needs a value";
        const juce::String value (argv[++i]);
        // Only digits and dots pass, so "-5" and "1e3" are refused here. The range of the rate is
        // checked later, by WriteSettings or RunRoad.
        const bool numeric = value.containsOnly ("0123456789.") && value.isNotEmpty();
        if (option == "--rate")
        {
            if (! numeric)
                return "--rate: not a number: " + value.toStdString();
            options.rate = value.getDoubleValue();
        }
        else if (option == "--block")
        {
            // getIntValue would stop at the dot and quietly turn "128.5" into 128.
            if (! numeric || value.containsChar ('.'))
                return "--block: not a whole number: " + value.toStdString();
            options.block = value.getIntValue();
            options.blockGiven = true;
        }
        else if (option == "--settle")
        {
            if (! numeric || value.containsChar ('.'))
                return "--settle: not a whole number: " + value.toStdString();
            options.settleMs = value.getIntValue();
        }
        else if (option == "--patch")
            options.patch = value.toStdString();
        else if (option == "--state")
        {
            options.state = juce::File::getCurrentWorkingDirectory().getChildFile (value).getFullPathName().toStdString();
        }
        else
        {
            return "unknown option: " + option;
        }
    }
    // Checked after the loop because the options may come in any order.
    if (options.settings != juce::File())
    {
        if (options.patch.empty())
            return "--write-settings needs --patch";
        if (options.state.size() > 0)
            return "--write-settings takes no --state";
    }
    if (options.block < 1 || options.block > Tv2AudioProcessor::maxHostBlock)
        return "block size out of range (1..4096): " + std::to_string (options.block);
    return {};
}

// Returns the code it was given, so a caller can report and leave in one statement.
int Fail (const std::string& message, int code)
{
    std::fprintf (stderr, "tonvexa_harness: %s\n", message.c_str());
    return code;
}

// The standalone's settings file, prepared for a run on JACK: the same properties file the
// standalone opens, with the device set-up its holder restores ("audioSetup"), the input
// unmuted ("shouldMuteInput") and a saved state ("filterState", the standalone's form: header,
// patch name, one zero byte) that loads the patch when the program starts.
int WriteSettings (const Options& options)
{
    const double rate = options.rate.value_or (44100.0);
    const int block = options.blockGiven ? options.block : 128;
    // ParseOptions leaves the rate unchecked, and this mode never reaches RunRoad's own check.
    if (rate < 8000.0 || rate > 192000.0)
        return Fail ("sample rate out of range (8000..192000 Hz): " + juce::String (rate).toStdString(), 2);

    // A patch that is an existing file is named by its full path, other names as they are.
    const auto patchFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.patch));
    const auto patch = patchFile.existsAsFile() ? patchFile.getFullPathName() : juce::String (options.patch);

    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    setup.setAttribute ("audioOutputDeviceName", "system");
    setup.setAttribute ("audioInputDeviceName", "system");
    setup.setAttribute ("audioDeviceRate", rate);
    setup.setAttribute ("audioDeviceBufferSize", block);

    juce::MemoryOutputStream state;
    // The stream operator writes the characters without a terminator, so the zero byte below is
    // what ends the patch name.
    state << Tv2AudioProcessor::stateHeader << patch;
    state.writeByte (0);

    // The old file must go before the PropertiesFile is made, which would load it and carry its
    // other keys into the new one. deleteFile also succeeds when there is no such file.
    if (! options.settings.getParentDirectory().createDirectory() || ! options.settings.deleteFile())
        return Fail ("cannot write settings file: " + options.settings.getFullPathName().toStdString(), 1);
    juce::PropertiesFile::Options format;
    format.applicationName = StandaloneShell::kApplicationName;
    format.filenameSuffix = ".settings";
    format.folderName = StandaloneShell::kMaker;
    juce::PropertiesFile settings (options.settings, format);
    settings.setValue ("audioSetup", &setup);
    settings.setValue ("shouldMuteInput", false);
    settings.setValue ("filterState", state.getMemoryBlock().toBase64Encoding());
    // Saved explicitly so that a failed write is reported; the destructor would save without
    // telling anyone.
    if (! settings.save())
        return Fail ("cannot write settings file: " + options.settings.getFullPathName().toStdString(), 1);
    std::printf ("settings %s: JACK %g Hz, %d samples, patch %s\n", options.settings.getFullPathName().toRawUTF8(), rate,
                 block, patch.toRawUTF8());
    return 0;
}

int Run (const Options& options)
{
    if (! options.input.existsAsFile())
        return Fail ("input file not found: " + options.input.getFullPathName().toStdString(), 2);

    std::vector<std::vector<float>> input;
    double fileRate = 0.0;
    if (const auto error = tonvexa::harness::ReadHarnessInput (options.input, input, fileRate); ! error.empty())
        return Fail (error, 2);
    // The reader refuses files without channels, so front() exists, and it caps the length at the
    // largest int.
    const auto length = (int) input.front().size();

    tonvexa::road::RoadOptions road;
    // Nothing is resampled: a different --rate plays the same samples faster or slower. One second
    // recorded at 44100 Hz lasts about 0.92 s at 48000.
    road.rate = options.rate.value_or (fileRate);
    road.block = options.block;
    road.patch = options.patch;
    road.stateFile = options.state;
    road.settleMs = options.settleMs;
    // Without this RunRoad leaves `output` empty, and the copy into `planar` below would read past
    // its end.
    road.keepOutput = true;
    road.offline = ! options.realtime;
    std::fprintf (stderr, "input: %s\n", tonvexa::road::InputBusName (input.size()).c_str());
    const auto run = tonvexa::road::RunRoad (input, road);
    // The exit code depends on the wording of RunRoad's errors: "block size out of range ..."
    // gives 2, "createPluginFilter made no processor" gives 1. Rewording those texts changes the
    // code.
    if (! run.error.empty())
    {
        // Options the road refuses are bad input; anything else is a failure of the run.
        const bool badInput = run.error.find ("out of range") != std::string::npos || run.error.find ("not readable") != std::string::npos;
        return Fail (run.error, badInput ? 2 : 1);
    }

    if (! options.patch.empty())
        std::printf ("patch %s: %s%s%s\n", options.patch.c_str(), run.patchLoaded ? "loaded" : "default patch",
                     run.patchMessage.empty() ? "" : "; ", run.patchMessage.c_str());
    for (const auto& notice : run.notices)
        std::printf ("notice %s\n", notice.c_str());
    // These go to standard error, which keeps them out of the MIDI lines on standard output.
    for (const auto& tracker : run.silentTrackers)
        std::fprintf (stderr, "notice: No input reached the tracker '%s' on its channels (it reads %s; the input was %s)\n",
                      tracker.name.c_str(), tracker.hexaphonic ? "3 to 8 channels, one per string" : "a mono or stereo input",
                      tonvexa::road::InputBusName (input.size()).c_str());
    for (const auto& line : run.midiLines)
        std::printf ("%s\n", line.c_str());

    // An output stream on an existing file appends to it, so the old file is removed first.
    options.output.deleteFile();
    // A processor without outputs still gives a file of one silent channel; the copy loop then
    // runs zero times.
    const int outs = std::max (1, run.outputChannels);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (options.output.createOutputStream().release(), road.rate, (unsigned) outs, 24, {}, 0));
    if (writer == nullptr)
        return Fail ("cannot write output file: " + options.output.getFullPathName().toStdString(), 1);
    juce::AudioBuffer<float> planar (outs, std::max (1, length));
    planar.clear();
    // RunRoad returns interleaved frames while the writer wants separate channels: with two
    // outputs, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
    for (int c = 0; c < run.outputChannels; ++c)
        for (int i = 0; i < length; ++i)
            planar.setSample (c, i, run.output[(size_t) i * (size_t) run.outputChannels + (size_t) c]);
    writer->writeFromAudioSampleBuffer (planar, 0, length);
    // Destroying the writer completes the WAV header and closes the file before success is
    // printed.
    writer.reset();
    std::printf ("processed %lld samples at %g Hz in blocks of %d; %d MIDI events\n", (long long) length, road.rate,
                 road.block, (int) run.midiLines.size());
    return 0;
}
} // namespace harness_detail

int main (int argc, char** argv)
{
    // Declared first so that JUCE's message manager exists before any processor is made and
    // outlives everything below.
    juce::ScopedJuceInitialiser_GUI init;

    // The harness never touches the real data folder: without TONVEXA_DATA_DIR it works in
    // a temporary folder that it removes at the end.
    juce::TemporaryFile scratchFolder;
    const char* dataDir = std::getenv ("TONVEXA_DATA_DIR");
    // An empty variable counts as unset. The overwrite flag of 1 in setenv matters for that case:
    // with 0 the empty value would stay.
    if (dataDir == nullptr || *dataDir == 0)
    {
        scratchFolder.getFile().createDirectory();
        setenv ("TONVEXA_DATA_DIR", scratchFolder.getFile().getFullPathName().toRawUTF8(), 1);
    }

    harness_detail::Options options;
    const auto error = harness_detail::ParseOptions (argc, argv, options);
    if (! error.empty())
    {
        std::fprintf (stderr, "tonvexa_harness: %s\n%s", error.c_str(), harness_detail::usage);
        return 2;
    }
    const int result = options.settings != juce::File() ? harness_detail::WriteSettings (options) : harness_detail::Run (options);
    // The processor was destroyed when RunRoad returned, so the folder is no longer in use by it.
    // If TONVEXA_DATA_DIR was given, the scratch folder was never created and the given one is
    // left alone.
    scratchFolder.getFile().deleteRecursively();
    return result;
}
