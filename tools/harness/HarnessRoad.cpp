#include "tools/harness/HarnessRoad.h"

#include "tools/harness/HeardNotes.h"
#include "tools/harness/HostLikeRoad.h"
#include "tools/harness/ThreadCounter.h"

#include "app/ModuleFactory.h"
#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/ProcessorSlot.h"
#include "framework/HeardInput.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ThreadedDedoridModule.h"
#include "modules/midi/MIDIOutputModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <thread>

namespace harness_road_detail
{
using tonvexa::road::detail::Describe;
using tonvexa::road::detail::ProcessCpuSeconds;
using tonvexa::road::detail::ModulesOfKind;
using tonvexa::road::detail::PumpMessages;

// Bounded wait until each tracker's worker has analysed every whole tracker block in its rings
// and queued the frames: the ring holds less than a block, and the worker is not inside its
// block loop (which it enters before reading the ring and leaves after queuing).
void Drain (const std::vector<ThreadedDedoridModule*>& trackers)
{
    for (auto* tracker : trackers)
    {
        if (! tracker->useThread)
            continue;
        const int trackerBlock = tracker->GetTrackerBlockSize();
        auto& ring = tracker->inputRings[tracker->channelCount == 8 ? 7 : 0];
        // Only a hung worker reaches the limit, however busy the machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes (3);
        while ((ring.GetNumReady() >= trackerBlock || tracker->IsTrackingPendingBlocks()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}
// The input bus a host gives a track of this many channels: mono, stereo, or the eight-channel
// (hexaphonic) bus for 3 to 8 channels; the output is stereo.
juce::AudioProcessor::BusesLayout InputLayout (std::size_t channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels == 1   ? juce::AudioChannelSet::mono()
                           : channels == 2 ? juce::AudioChannelSet::stereo()
                                           : juce::AudioChannelSet::octagonal());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    return layout;
}
} // namespace harness_road_detail

namespace tonvexa::road
{
std::string InputBusName (std::size_t channels)
{
    return channels <= 1 ? "mono" : channels == 2 ? "stereo" : "8 channels (hexaphonic)";
}

RoadRun RunRoad (const std::vector<float>& monoInput, const RoadOptions& options)
{
    return RunRoad (std::vector<std::vector<float>> { monoInput }, options);
}

RoadRun RunRoad (const std::vector<std::vector<float>>& input, const RoadOptions& options)
{
    using namespace harness_road_detail;
    RoadRun run;
    if (input.empty() || input.size() > 8)
    {
        run.error = "input channels out of range (1..8): " + std::to_string (input.size());
        return run;
    }
    for (const auto& channel : input)
        if (channel.size() != input[0].size())
        {
            run.error = "input channels of different lengths";
            return run;
        }
    if (input.size() > 1 && options.hostLike.enabled)
    {
        run.error = "the host-like mode takes one input channel";
        return run;
    }
    const std::vector<float>& monoInput = input[0];
    if (options.rate < 8000.0 || options.rate > 192000.0)
    {
        run.error = "sample rate out of range (8000..192000 Hz): " + juce::String (options.rate).toStdString();
        return run;
    }
    if (options.block < 1 || options.block > Tv2AudioProcessor::maxHostBlock)
    {
        run.error = "block size out of range (1.." + std::to_string (Tv2AudioProcessor::maxHostBlock)
                    + "): " + std::to_string (options.block);
        return run;
    }
    juce::MemoryBlock state;
    if (! options.stateFile.empty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.stateFile));
        if (! file.existsAsFile() || ! file.loadFileAsData (state))
        {
            run.error = "state file not readable: " + file.getFullPathName().toStdString();
            return run;
        }
    }
    const bool countAllocations = options.countAllocationsAfterSeconds >= 0 && ! options.hostLike.enabled;

    // Modules are made by the catalogue's factory; the processor as the VST3 wrapper makes it
    // (a plug-in build).
    ProcessorSlot::SetFactory (&CreateVST);
    const auto previousWrapper = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = previousWrapper;
    auto* processor = dynamic_cast<Tv2AudioProcessor*> (made.get());
    if (processor == nullptr)
    {
        run.error = "createPluginFilter made no processor";
        return run;
    }
    // The input bus follows the file, as a host's track gives it: chosen through the bus
    // layout, never through the user's preferences.
    if (! processor->setBusesLayout (InputLayout (input.size())))
    {
        run.error = "the processor refused an input bus of " + std::to_string (input.size()) + " channels";
        return run;
    }

    if (! options.stateFile.empty())
    {
        processor->setStateInformation (state.getData(), (int) state.getSize());
        // The controller's timer runs the queued commands before the audio starts.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, options.settleMs);
        while (! processor->GetController().IsIdle() && juce::Time::getMillisecondCounter() < deadline)
            PumpMessages (20);
    }

    if (! options.patch.empty())
    {
        // A name that is an existing file is loaded by its full path; other names (built-in
        // patches, names in the patches folder) as they are.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (options.patch));
        const auto name = file.existsAsFile() ? file.getFullPathName().toStdString() : options.patch;
        run.patchLoaded = processor->GetController().LoadPatch (name, run.patchMessage);
    }

    {
        const auto outputs = ModulesOfKind<MIDIOutputModule> (processor->GetController());
        auto allOpen = [&outputs] {
            return std::all_of (outputs.begin(), outputs.end(), [] (MIDIOutputModule* o) { return o->GetCurrentDevice() != nullptr; });
        };
        const auto deadline = juce::Time::getMillisecondCounter() + 180000; // only a hang reaches it
        while (! allOpen() && juce::Time::getMillisecondCounter() < deadline)
            PumpMessages (20);
        run.outputsOpen = allOpen();
    }
    const auto trackers = ModulesOfKind<ThreadedDedoridModule> (processor->GetController());

    const double rate = options.rate;
    const int block = options.block;
    const int ins = processor->getTotalNumInputChannels();
    const int outs = processor->getTotalNumOutputChannels();
    run.outputChannels = outs;
    if (options.hostLike.enabled)
    {
        if (auto text = processor->GetController().GetModuleAPI().TakeNotification(); ! text.empty())
            run.notices.push_back (std::move (text));
        processor->setNonRealtime (false);
        detail::RunHostLike (*processor, monoInput, options, run);
        return run;
    }
    // Every notification the user would have seen, in order: while loading and preparing,
    // and from the blocks (a script stopped, a file refused as the audio ran).
    auto takeNotice = [&run, processor] {
        for (auto& text : processor->GetController().GetModuleAPI().TakeShownNotifications())
            run.notices.push_back (std::move (text));
    };
    takeNotice();
    // As a host that bounces offline says so before it prepares.
    processor->setNonRealtime (options.offline);
    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);
    takeNotice();

    const size_t length = monoInput.size();
    const size_t blocks = (length + (size_t) block - 1) / (size_t) block;
    if (options.keepOutput)
        run.output.assign (length * (size_t) outs, 0.0f);
    if (countAllocations)
        run.allocationsPerBlock.reserve (blocks);
    juce::AudioBuffer<float> buffer (std::max ({ ins, outs, 1 }), block);
    juce::MidiBuffer midi;
    midi.ensureSize (65536); // as a host does: the processor's MIDI never makes the buffer grow
    HeardNotes heard;
    auto hostMidi = options.hostMidi;
    std::stable_sort (hostMidi.begin(), hostMidi.end(), [] (const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
    size_t nextHostMidi = 0;
    int samplesSincePump = 0;
    const auto countFrom = (size_t) std::max (0.0, std::ceil (std::max (0, options.countAllocationsAfterSeconds) * rate));
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();

    for (size_t index = 0; index < blocks; ++index)
    {
        const size_t start = index * (size_t) block;
        const int n = (int) std::min ((size_t) block, length - start);
        buffer.clear();
        for (int c = 0; c < std::min (ins, (int) input.size()); ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        midi.clear();
        while (nextHostMidi < hostMidi.size()
               && (size_t) std::max (0.0, std::floor (hostMidi[nextHostMidi].seconds * rate)) < start + (size_t) n)
        {
            const auto& m = hostMidi[nextHostMidi++];
            const auto at = (size_t) std::max (0.0, std::floor (m.seconds * rate));
            midi.addEvent (m.bytes.data(), (int) m.bytes.size(), (int) (at > start ? at - start : 0));
        }

        const bool counting = countAllocations && start >= countFrom;
        if (counting)
        {
            const tonvexa::counting::ThreadCounter counter;
            processor->processBlock (buffer, midi);
            const auto counts = counter.Read();
            run.allocationsPerBlock.push_back ((int) counts.allocations);
        }
        else
        {
            processor->processBlock (buffer, midi);
        }

        const double heardAt = (double) (start + (size_t) block) / rate;
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            const auto position = start + (size_t) metadata.samplePosition;
            run.midiLines.push_back ("midi " + std::to_string (position) + " " + Describe (message.getRawData(), message.getRawDataSize()));
            heard.Take (message.getRawData(), message.getRawDataSize(), (double) position / rate, heardAt);
        }
        if (options.keepOutput)
            for (int c = 0; c < outs; ++c)
                for (int i = 0; i < n; ++i)
                    run.output[(start + (size_t) i) * (size_t) outs + (size_t) c] = buffer.getSample (c, i);

        if (options.drain)
            Drain (trackers);
        else
            std::this_thread::sleep_until (wallStart + std::chrono::duration<double> ((double) (start + (size_t) block) / rate));
        if (options.afterBlock)
            options.afterBlock (RoadBlockView { index, start + (size_t) n, processor, &trackers });

        // Timers and queued commands run between blocks, about every 4096 samples.
        samplesSincePump += block;
        if (samplesSincePump >= 4096)
        {
            PumpMessages (0);
            takeNotice();
            samplesSincePump = 0;
        }
    }
    run.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    // Notifications told on other threads wait for the controller's next tick (bounded).
    const auto settled = juce::Time::getMillisecondCounter() + 2000;
    while (! processor->GetController().IsIdle() && juce::Time::getMillisecondCounter() < settled)
        PumpMessages (20);
    takeNotice();
    for (int n = 1; n < 100; ++n)
        if (auto slot = processor->GetController().GetSlotProcessor (n))
            if (auto* host = dynamic_cast<ModuleHostProcessor*> (slot.get()))
                if (auto* tracker = dynamic_cast<HeardInput*> (host->GetModule()))
                    if (! tracker->HasHeardInput())
                        run.silentTrackers.push_back ({ host->GetDisplayName(), tracker->ReadsStringChannels() });
    run.notes = std::move (heard.Notes());
    run.audioSeconds = (double) length / rate;
    processor->releaseResources();
    return run;
}
} // namespace tonvexa::road
