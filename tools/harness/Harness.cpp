// tonvexa_harness: drives the audio processor from outside, as a plug-in host would.
// Usage and options: README.md, "The harness".
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/ProcessorSlot.h"
#include "framework/ModuleFactory.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ThreadedDedoridModule.h"
#include "modules/midi/MIDIOutputModule.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace harness_detail
{
constexpr const char* usage =
    "usage: tonvexa_harness <in.wav> <out.wav> [--rate HZ] [--block SAMPLES] [--state FILE] [--patch FILE] [--settle MS]\n"
    "  --rate    host sample rate, 8000..192000 (default: the input file's rate)\n"
    "  --block   host block size, 1..4096 (default 512)\n"
    "  --state   file whose bytes are given to setStateInformation before processing\n"
    "  --patch   patch file (or patch name) loaded before processing, after --state\n"
    "  --settle  longest wait in ms for queued commands after --state (default 10000)\n";

struct Options
{
    juce::File input, output, state;
    std::string patch;
    std::optional<double> rate;
    int block = 512;
    int settleMs = 10000;
};

// Parses the command line; an error text, empty on success.
std::string ParseOptions (int argc, char** argv, Options& options)
{
    if (argc < 3)
        return "missing arguments";
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    for (int i = 3; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return "option " + option + " needs a value";
        const juce::String value (argv[++i]);
        const bool numeric = value.containsOnly ("0123456789.") && value.isNotEmpty();
        if (option == "--rate")
        {
            if (! numeric)
                return "--rate: not a number: " + value.toStdString();
            options.rate = value.getDoubleValue();
        }
        else if (option == "--block")
        {
            if (! numeric || value.containsChar ('.'))
                return "--block: not a whole number: " + value.toStdString();
            options.block = value.getIntValue();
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
            options.state = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else
        {
            return "unknown option: " + option;
        }
    }
    if (options.block < 1 || options.block > Tv2AudioProcessor::maxHostBlock)
        return "block size out of range (1..4096): " + std::to_string (options.block);
    return {};
}

// Dispatches pending messages (timers, queued commands) for up to `ms` milliseconds.
void PumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::string Describe (const juce::MidiMessage& message)
{
    juce::String bytes;
    for (int i = 0; i < message.getRawDataSize(); ++i)
        bytes << juce::String::toHexString (message.getRawData()[i]).paddedLeft ('0', 2) << (i + 1 < message.getRawDataSize() ? " " : "");
    return (bytes + "  " + message.getDescription()).toStdString();
}

int Fail (const std::string& message, int code)
{
    std::fprintf (stderr, "tonvexa_harness: %s\n", message.c_str());
    return code;
}

int Run (const Options& options)
{
    if (! options.input.existsAsFile())
        return Fail ("input file not found: " + options.input.getFullPathName().toStdString(), 2);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (options.input.createInputStream().release(), true));
    if (reader == nullptr)
        return Fail ("not a WAV file: " + options.input.getFullPathName().toStdString(), 2);

    const double rate = options.rate.value_or (reader->sampleRate);
    if (rate < 8000.0 || rate > 192000.0)
        return Fail ("sample rate out of range (8000..192000 Hz): " + juce::String (rate).toStdString(), 2);

    std::optional<juce::MemoryBlock> state;
    if (options.state != juce::File())
    {
        state.emplace();
        if (! options.state.existsAsFile() || ! options.state.loadFileAsData (*state))
            return Fail ("state file not readable: " + options.state.getFullPathName().toStdString(), 2);
    }

    // Modules are made by the catalogue's factory.
    ProcessorSlot::SetFactory (&CreateVST);

    // Created as the VST3 wrapper creates it: a plug-in build, reading "forcehex".
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* tonvexa = dynamic_cast<Tv2AudioProcessor*> (processor.get());
    if (tonvexa == nullptr)
        return Fail ("createPluginFilter made no processor", 1);

    if (state.has_value())
    {
        processor->setStateInformation (state->getData(), (int) state->getSize());
        // Let the controller's timer run the queued commands before audio starts.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) options.settleMs;
        while (! tonvexa->GetController().IsIdle() && juce::Time::getMillisecondCounter() < deadline)
            PumpMessages (20);
    }

    if (! options.patch.empty())
    {
        // A name that is an existing file is loaded by its full path; other names (built-in
        // patches, names in the patches folder) as they are.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.patch));
        const auto name = file.existsAsFile() ? file.getFullPathName().toStdString() : options.patch;
        std::string message;
        const bool loaded = tonvexa->GetController().LoadPatch (name, message);
        std::printf ("patch %s: %s%s%s\n", name.c_str(), loaded ? "loaded" : "default patch",
                     message.empty() ? "" : "; ", message.c_str());
    }

    // "MIDI Output" modules open their device on a message-thread timer after loading: run
    // the message loop (bounded) until each has one, as a host's message thread would.
    std::vector<ThreadedDedoridModule*> trackers;
    {
        std::vector<MIDIOutputModule*> outputs;
        auto& controller = tonvexa->GetController();
        for (int n = 1; n < 100; ++n)
            if (auto slot = controller.GetSlotProcessor (n))
                if (auto* host = dynamic_cast<ModuleHostProcessor*> (slot.get()))
                {
                    if (auto* output = dynamic_cast<MIDIOutputModule*> (host->GetModule()))
                        outputs.push_back (output);
                    if (auto* tracker = dynamic_cast<ThreadedDedoridModule*> (host->GetModule()))
                        trackers.push_back (tracker);
                }
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        auto allOpen = [&outputs] {
            for (auto* output : outputs)
                if (output->GetCurrentDevice() == nullptr)
                    return false;
            return true;
        };
        while (! allOpen() && juce::Time::getMillisecondCounter() < deadline)
            PumpMessages (20);
    }

    const int block = options.block;
    const int ins = processor->getTotalNumInputChannels();
    const int outs = processor->getTotalNumOutputChannels();
    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);

    options.output.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (options.output.createOutputStream().release(), rate, (unsigned) outs, 24, {}, 0));
    if (writer == nullptr)
        return Fail ("cannot write output file: " + options.output.getFullPathName().toStdString(), 1);

    const auto length = (juce::int64) reader->lengthInSamples;
    const int fileChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> fileBlock (fileChannels, block);
    juce::AudioBuffer<float> buffer (juce::jmax (ins, outs), block);
    juce::MidiBuffer midi;
    int events = 0;
    int samplesSincePump = 0;

    for (juce::int64 start = 0; start < length; start += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, length - start);
        fileBlock.clear();
        reader->read (&fileBlock, 0, n, start, true, fileChannels > 1);
        buffer.clear();
        // Input channel c takes file channel c; channels the file lacks stay silent.
        for (int c = 0; c < juce::jmin (ins, fileChannels); ++c)
            buffer.copyFrom (c, 0, fileBlock, c, 0, block);

        midi.clear();
        processor->processBlock (buffer, midi);
        for (const auto metadata : midi)
        {
            std::printf ("midi %lld %s\n", (long long) (start + metadata.samplePosition), Describe (metadata.getMessage()).c_str());
            ++events;
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, n);

        // The file plays faster than real time: give each tracker's worker (bounded) the
        // time to take every whole block queued for it, so no analysis block is lost.
        for (auto* tracker : trackers)
        {
            if (! tracker->useThread)
                continue;
            const int trackerBlock = tracker->GetTrackerBlockSize();
            for (int i = 0; i < 2000 && tracker->inputRings[0].GetNumReady() >= trackerBlock; ++i)
                std::this_thread::sleep_for (std::chrono::microseconds (250));
        }

        // Timers and queued commands run between blocks, about every 4096 samples.
        samplesSincePump += block;
        if (samplesSincePump >= 4096)
        {
            PumpMessages (0);
            samplesSincePump = 0;
        }
    }

    processor->releaseResources();
    writer.reset();
    std::printf ("processed %lld samples at %g Hz in blocks of %d; %d MIDI events\n", (long long) length, rate, block, events);
    return 0;
}
} // namespace harness_detail

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI init;

    // The harness never touches the real data folder: without TONVEXA_DATA_DIR it works in
    // a temporary folder that it removes at the end.
    juce::TemporaryFile scratchFolder;
    const char* dataDir = std::getenv ("TONVEXA_DATA_DIR");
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
    const int result = harness_detail::Run (options);
    scratchFolder.getFile().deleteRecursively();
    return result;
}
