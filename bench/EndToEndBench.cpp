// The whole road: plucked-string audio into the processor a plug-in host creates, the tracker,
// a chain and direct MIDI output, in host blocks of 128 samples. After each host block the
// run waits until the tracker's worker has taken every whole tracker block ("drain" mode),
// so the figures do not depend on the machine's speed. Counters: onset-only precision,
// recall and F (onset within 50 ms, pitch within 50 cents), median and 95th-percentile
// latency (end of the host block holding the note-on minus the true onset), and CPU seconds
// of the whole process (all threads) per second of audio.
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/ProcessorSlot.h"
#include "framework/ModuleFactory.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ThreadedDedoridModule.h"
#include "modules/midi/MIDIOutputModule.h"
#include "tests/PluckedString.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace end_to_end_bench
{
constexpr const char* patchText = "\"EndToEndBench\" : Patch\n{\n"
                                  "   host 34 : Patch Settings\n   {\n   }\n"
                                  "   tracker : Tonvexa 3\n   {\n   }\n"
                                  "   host 5 : Chain\n   {\n   }\n"
                                  "   host 11 : MIDI Output\n   {\n      mode : multichannel\n      bendrange : 12\n"
                                  "      device : \"Direct MIDI output\"\n   }\n}\n";

struct Heard
{
    double pitch, on, blockEnd;
};

template <typename Module>
Module* SlotModule (Tv2AudioProcessor& processor, int slot)
{
    if (auto p = processor.GetController().GetSlotProcessor (slot))
        if (auto* host = dynamic_cast<ModuleHostProcessor*> (p.get()))
            return dynamic_cast<Module*> (host->GetModule());
    return nullptr;
}

void BM_WholeRoad (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = 128;

    // The score: single notes E2 to E5 in steps of a minor third, 0.3 s each, 0.1 s apart.
    std::vector<tonvexa::test::PluckedNote> plucks;
    double t = 0.2;
    for (int note = 40; note <= 76; note += 3, t += 0.4)
        plucks.push_back ({ t, (double) note, 0.3, 0.5f });
    const auto audio = tonvexa::test::RenderPluckedStrings (plucks, rate, t + 0.5);

    const auto folder = juce::File::createTempFile ("tonvexa-bench");
    folder.createDirectory();
    setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
    ProcessorSlot::SetFactory (&CreateVST);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<Tv2AudioProcessor> processor (static_cast<Tv2AudioProcessor*> (createPluginFilter()));
    const auto patch = folder.getChildFile ("EndToEndBench.patch");
    patch.replaceWithText (patchText);
    std::string message;
    if (! processor->GetController().LoadPatch (patch.getFullPathName().toStdString(), message))
    {
        state.SkipWithError (("patch not loaded: " + message).c_str());
        return;
    }
    auto* output = SlotModule<MIDIOutputModule> (*processor, 11);
    for (int i = 0; i < 250 && output != nullptr && output->GetCurrentDevice() == nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);
    auto* tracker = SlotModule<ThreadedDedoridModule> (*processor, 1);

    std::vector<Heard> heard;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        heard.clear();
        double bend[16] {};
        const std::clock_t cpuStart = std::clock();
        for (size_t start = 0; start + (size_t) block <= audio.size(); start += (size_t) block)
        {
            buffer.clear();
            buffer.copyFrom (0, 0, audio.data() + start, block);
            midi.clear();
            processor->processBlock (buffer, midi);
            for (const auto m : midi)
            {
                const auto msg = m.getMessage();
                const int ch = msg.getChannel() - 1;
                if (ch < 0)
                    continue;
                if (msg.isPitchWheel())
                    bend[ch] = (msg.getPitchWheelValue() - 8192) / 8192.0 * 12.0;
                else if (msg.isNoteOn())
                    heard.push_back ({ msg.getNoteNumber() + bend[ch], (double) (start + (size_t) m.samplePosition) / rate,
                                       (double) (start + (size_t) block) / rate });
            }
            if (tracker != nullptr && tracker->useThread)
                for (int i = 0; i < 2000 && tracker->inputRings[0].GetNumReady() >= tracker->GetTrackerBlockSize(); ++i)
                    std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
        cpuSeconds += (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    }
    processor->releaseResources();

    // Onset-only scoring, each reference matched to the first unused note in its window.
    std::vector<bool> used (heard.size(), false);
    std::vector<double> latencies;
    int matched = 0;
    for (const auto& p : plucks)
        for (size_t i = 0; i < heard.size(); ++i)
            if (! used[i] && std::fabs (heard[i].pitch - p.midiNote) <= 0.5 && std::fabs (heard[i].on - p.onsetSeconds) <= 0.05)
            {
                used[i] = true;
                ++matched;
                latencies.push_back ((heard[i].blockEnd - p.onsetSeconds) * 1000.0);
                break;
            }
    const double precision = heard.empty() ? 0.0 : (double) matched / (double) heard.size();
    const double recall = (double) matched / (double) plucks.size();
    std::sort (latencies.begin(), latencies.end());
    auto percentile = [&] (double q) { return latencies.empty() ? 0.0 : latencies[(size_t) (q * (double) (latencies.size() - 1))]; };
    state.counters["precision"] = precision;
    state.counters["recall"] = recall;
    state.counters["F"] = precision + recall > 0.0 ? 2.0 * precision * recall / (precision + recall) : 0.0;
    state.counters["latency_median_ms"] = percentile (0.5);
    state.counters["latency_p95_ms"] = percentile (0.95);
    state.counters["cpu_s_per_audio_s"] = cpuSeconds / (double) state.iterations() / ((double) audio.size() / rate);
    processor.reset();
    folder.deleteRecursively();
}
} // namespace end_to_end_bench

BENCHMARK (end_to_end_bench::BM_WholeRoad)->Arg (44100)->Arg (48000)->Iterations (1)->Unit (benchmark::kMillisecond);
