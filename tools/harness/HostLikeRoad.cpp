#include "tools/harness/HostLikeRoad.h"

#include "tools/harness/HeardNotes.h"
#include "tools/harness/ThreadCounter.h"

#include "app/MotherModuleAPI.h"
#include "app/PatchCommands.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/DedoridEngine.h"
#include "framework/ForeignCodeSection.h"
#include "modules/midi/MIDIOutputModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>

namespace host_like_road_detail
{
using Clock = std::chrono::steady_clock;

// A MIDI event the host received, kept without allocating on the audio thread.
struct Event
{
    std::size_t position = 0; // in input samples
    std::size_t heardAt = 0;  // the end of its host block, in input samples
    std::uint8_t bytes[3] {};
    std::uint8_t size = 0;
};

// One audio thread's stretch of the run: the blocks from `firstSample` up to `endSample`, each
// processed when its last sample has "arrived" (wallStart + its end / rate), as a device
// delivers them. Everything it fills was sized before it starts.
struct AudioLeg
{
    Tv2AudioProcessor* processor = nullptr;
    const std::vector<float>* input = nullptr;
    double rate = 44100;
    int block = 128;
    std::size_t firstSample = 0, endSample = 0;
    std::size_t countFromSample = 0;
    Clock::time_point wallStart;
    juce::AudioBuffer<float>* buffer = nullptr;
    juce::MidiBuffer* midi = nullptr;
    std::vector<Event>* events = nullptr;
    std::vector<float>* output = nullptr; // interleaved, or null
    int outs = 2;
    std::atomic<std::size_t>* playedSamples = nullptr; // the audio time, for the message thread

    // Results.
    tonvexa::counting::Counts counts;
    tonvexa::counting::Counts foreignCounts; // inside hosted plug-ins' blocks
    std::size_t countedBlocks = 0;
    double worstMs = 0, worstAtSeconds = 0, worstCountedMs = 0;
    double worstCpuMs = 0; // the audio thread's own CPU time in a block (without preemption)
    std::size_t lateBlocks = 0;
    std::size_t droppedEvents = 0;
};

// [any] The calling thread's CPU time in milliseconds (a clock read: no lock, no allocation).
double ThreadCpuMs() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec * 1.0e-6;
}

// [audio] Runs the leg's blocks; the counter counts from countFromSample on, and never the
// pacing sleep (the host's, not the processor's).
void RunLeg (AudioLeg& leg)
{
    tonvexa::counting::ThreadCounter counter;
    counter.Pause();
    bool counting = false;
    auto& buffer = *leg.buffer;
    auto& midi = *leg.midi;
    const auto& input = *leg.input;
    const double periodMs = 1000.0 * leg.block / leg.rate;

    for (std::size_t start = leg.firstSample; start < leg.endSample; start += (std::size_t) leg.block)
    {
        const int n = (int) std::min ((std::size_t) leg.block, leg.endSample - start);
        std::this_thread::sleep_until (leg.wallStart + std::chrono::duration<double> ((double) (start + (std::size_t) n) / leg.rate));
        if (! counting && start >= leg.countFromSample)
        {
            counting = true;
            counter.Reset();
        }
        if (counting)
            counter.Resume();

        const auto began = Clock::now();
        const double cpuBegan = ThreadCpuMs();
        buffer.clear();
        if (buffer.getNumChannels() > 0 && leg.processor->getTotalNumInputChannels() > 0)
            buffer.copyFrom (0, 0, input.data() + start, n);
        midi.clear();
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        leg.processor->processBlock (view, midi);
        const double ms = std::chrono::duration<double, std::milli> (Clock::now() - began).count();
        leg.worstCpuMs = std::max (leg.worstCpuMs, ThreadCpuMs() - cpuBegan);

        for (const auto metadata : midi)
        {
            if (leg.events->size() == leg.events->capacity() || metadata.numBytes > 3)
            {
                ++leg.droppedEvents;
                continue;
            }
            Event event;
            event.position = start + (std::size_t) metadata.samplePosition;
            event.heardAt = start + (std::size_t) n;
            event.size = (std::uint8_t) metadata.numBytes;
            std::copy_n (metadata.data, metadata.numBytes, event.bytes);
            leg.events->push_back (event);
        }
        if (leg.output != nullptr)
            for (int c = 0; c < leg.outs; ++c)
                for (int i = 0; i < n; ++i)
                    (*leg.output)[(start + (std::size_t) i) * (std::size_t) leg.outs + (std::size_t) c] = view.getSample (c, i);

        counter.Pause();
        if (ms > leg.worstMs)
        {
            leg.worstMs = ms;
            leg.worstAtSeconds = (double) start / leg.rate;
        }
        if (counting)
        {
            ++leg.countedBlocks;
            leg.worstCountedMs = std::max (leg.worstCountedMs, ms);
        }
        if (ms > periodMs)
            ++leg.lateBlocks;
        leg.playedSamples->store (start + (std::size_t) n, std::memory_order_relaxed);
    }
    leg.counts = counter.Read();
    leg.foreignCounts = counter.ReadForeign();
}

// [audio] The observer of foreign code: hosted plug-ins' blocks are counted apart.
void ObserveForeignCode (bool entering) noexcept
{
    if (entering)
        tonvexa::counting::EnterForeignCode();
    else
        tonvexa::counting::LeaveForeignCode();
}

// [automation thread] Sets the nine parameters to new values every period until stopped,
// as a host plays back automation lanes; answers how many values it set.
int Automate (Tv2AudioProcessor& processor, int periodMs, const std::atomic<bool>& stop)
{
    auto& parameters = processor.getParameters();
    int changes = 0;
    for (int step = 0; ! stop.load(); ++step)
    {
        for (int n = 0; n < parameters.size(); ++n)
        {
            const double phase = 0.013 * step * (n + 1);
            parameters[n]->setValue ((float) (0.5 + 0.5 * std::sin (phase)));
            ++changes;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (periodMs));
    }
    return changes;
}

// [message] Moves every "MIDI Output" of the current patch to the list entry `name`.
void SwitchMidiOutputs (TonvexaInterface& controller, const std::string& name)
{
    for (auto* output : tonvexa::road::detail::ModulesOfKind<MIDIOutputModule> (controller))
    {
        const auto list = output->GetDeviceList();
        const auto found = std::find (list.begin(), list.end(), name);
        if (found != list.end())
            output->ChooseDevice ((int) (found - list.begin()));
    }
}
} // namespace host_like_road_detail

namespace tonvexa::road::detail
{
void PumpMessages (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

double ProcessCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

std::string Describe (const std::uint8_t* bytes, int size)
{
    juce::String text;
    for (int i = 0; i < size; ++i)
        text << juce::String::toHexString (bytes[i]).paddedLeft ('0', 2) << (i + 1 < size ? " " : "");
    return (text + "  " + juce::MidiMessage (bytes, size).getDescription()).toStdString();
}

void RunHostLike (Tv2AudioProcessor& processor, const std::vector<float>& monoInput, const RoadOptions& options,
                  RoadRun& run)
{
    using namespace host_like_road_detail;
    const auto& host = options.hostLike;
    auto& controller = processor.GetController();
    const double rate = options.rate;
    const int ins = processor.getTotalNumInputChannels();
    const int outs = processor.getTotalNumOutputChannels();
    const std::size_t length = monoInput.size();
    const auto secondsToSample = [rate] (double seconds) {
        return seconds < 0 ? std::numeric_limits<std::size_t>::max() : (std::size_t) std::llround (seconds * rate);
    };
    const std::size_t switchSample = host.switchAtSeconds >= 0 ? std::min (length, secondsToSample (host.switchAtSeconds)) : length;
    const std::size_t reloadSample = secondsToSample (host.reloadAtSeconds);
    const int secondBlock = host.switchBlock > 0 ? host.switchBlock : options.block;

    // Everything the audio threads fill is sized here, on the message thread.
    const int widest = std::max (options.block, secondBlock);
    juce::AudioBuffer<float> buffer (std::max ({ ins, outs, 1 }), widest);
    juce::MidiBuffer midi;
    midi.ensureSize (DedoridEngine::hostMidiBytes); // as the plug-in wrappers reserve it
    std::vector<Event> events;
    events.reserve (1 << 16);
    run.outputChannels = outs;
    if (options.keepOutput)
        run.output.assign (length * (size_t) outs, 0.0f);
    std::atomic<std::size_t> played { 0 };

    auto takeNotice = [&run, &controller] {
        auto text = controller.GetModuleAPI().TakeNotification();
        if (! text.empty())
            run.notices.push_back (std::move (text));
    };

    std::atomic<bool> stopAutomation { false };
    std::thread automation;
    if (host.automationPeriodMs > 0)
        automation = std::thread ([&] { run.audioThread.automationChanges = Automate (processor, host.automationPeriodMs, stopAutomation); });

    foreign_code::SetObserver (&ObserveForeignCode);
    const double cpuStart = ProcessCpuSeconds();
    bool reloadPushed = false;
    std::vector<AudioLeg> legs;
    legs.reserve (2);
    for (int legIndex = 0; legIndex < 2; ++legIndex)
    {
        const std::size_t first = legIndex == 0 ? 0 : switchSample;
        const std::size_t end = legIndex == 0 ? switchSample : length;
        if (legIndex == 1 && first >= length)
            break;
        const int block = legIndex == 0 ? options.block : secondBlock;
        if (legIndex == 1)
        {
            // The host switches its device: the audio has stopped; it releases the processor,
            // the outputs move, and it prepares again for the new device. A reload still
            // running finishes first (only a hang reaches the limit), so the outputs that move
            // are those of the patch that plays on, however slowly the machine loaded it.
            const auto reloadedBy = juce::Time::getMillisecondCounter() + 180000;
            while (reloadPushed && ! controller.IsIdle() && juce::Time::getMillisecondCounter() < reloadedBy)
                PumpMessages (20);
            processor.releaseResources();
            if (! host.switchMidiOutput.empty())
                SwitchMidiOutputs (controller, host.switchMidiOutput);
            run.audioThread.switched = true;
        }
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        takeNotice();

        AudioLeg leg;
        leg.processor = &processor;
        leg.input = &monoInput;
        leg.rate = rate;
        leg.block = block;
        leg.firstSample = first;
        leg.endSample = end;
        leg.countFromSample = secondsToSample (std::max (0.0, host.countAfterSeconds));
        // The audio time goes on from where the last leg ended.
        leg.wallStart = Clock::now() - std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> ((double) first / rate));
        leg.buffer = &buffer;
        leg.midi = &midi;
        leg.events = &events;
        leg.output = options.keepOutput ? &run.output : nullptr;
        leg.outs = outs;
        leg.playedSamples = &played;
        legs.push_back (leg);
        AudioLeg& running = legs.back();

        std::atomic<bool> legDone { false };
        std::thread audio ([&running, &legDone] {
            RunLeg (running);
            legDone.store (true);
        });
        // The message thread: timers, queued commands, the reload when its time comes.
        while (! legDone.load())
        {
            PumpMessages (5);
            if (! reloadPushed && played.load (std::memory_order_relaxed) >= reloadSample)
            {
                reloadPushed = true;
                controller.PushCommand (new TonvexaInterface::LoadPatchCommand ("RELOAD"));
            }
        }
        audio.join();
    }
    stopAutomation = true;
    if (automation.joinable())
        automation.join();
    run.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    run.audioSeconds = (double) length / rate;

    // A reload still running finishes before the processor is released.
    const auto deadline = juce::Time::getMillisecondCounter() + 180000; // only a hang reaches it
    while (reloadPushed && ! controller.IsIdle() && juce::Time::getMillisecondCounter() < deadline)
        PumpMessages (20);
    run.audioThread.reloaded = reloadPushed && controller.IsIdle();
    takeNotice();
    if (! run.notices.empty())
        run.audioThread.reloadMessage = run.notices.back();
    processor.releaseResources();
    foreign_code::SetObserver (nullptr);

    auto& report = run.audioThread;
    report.countsEverything = tonvexa::counting::CountsEverything();
    if (! report.countsEverything)
        std::fprintf (stderr, "host-like run: a sanitizer build; counting of the audio threads' allocations by "
                              "malloc, frees, waits and file and socket calls is off (operator new and delete "
                              "are still counted)\n");
    report.periodMs = 1000.0 * options.block / rate;
    for (const auto& leg : legs)
    {
        report.allocations += leg.counts.allocations;
        report.frees += leg.counts.frees;
        report.waits += leg.counts.waits;
        report.io += leg.counts.io;
        report.foreignAllocations += leg.foreignCounts.allocations;
        report.foreignFrees += leg.foreignCounts.frees;
        report.foreignWaits += leg.foreignCounts.waits;
        report.foreignIo += leg.foreignCounts.io;
        report.countedBlocks += leg.countedBlocks;
        report.lateBlocks += leg.lateBlocks;
        report.worstCountedBlockMs = std::max (report.worstCountedBlockMs, leg.worstCountedMs);
        report.worstBlockCpuMs = std::max (report.worstBlockCpuMs, leg.worstCpuMs);
        if (leg.worstMs > report.worstBlockMs)
        {
            report.worstBlockMs = leg.worstMs;
            report.worstBlockAtSeconds = leg.worstAtSeconds;
        }
    }

    HeardNotes heard;
    for (const auto& event : events)
    {
        run.midiLines.push_back ("midi " + std::to_string (event.position) + " " + Describe (event.bytes, event.size));
        heard.Take (event.bytes, event.size, (double) event.position / rate, (double) event.heardAt / rate);
    }
    run.notes = std::move (heard.Notes());
}
} // namespace tonvexa::road::detail
