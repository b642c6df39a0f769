/*
 * Drives the plug-in's audio processor as a host would: prepareToPlay, then processBlock with
 * buffers of many sizes, with state, parameter and bus calls around them. Many audio tests put a
 * probe in place of the engine's player; what the probe records and what comes back in the buffer
 * show how host blocks are regrouped into engine blocks of 128 samples, at half the rate for 88.2
 * and 96 kHz. The state tests instead pop the commands that a restore leaves in the controller's
 * queue. The last two tests count heap allocations on the audio path.
 */
#include "app/Tv2AudioProcessor.h"

#include "app/MotherModuleAPI.h"
#include "app/PatchCommands.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "tests/EngineProbe.h"
#include "tests/ProcessorFactory.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tv2_audio_processor_tests
{
constexpr double pi = 3.14159265358979323846;

// Creates the processor as a host of the given wrapper type would.
std::unique_ptr<Tv2AudioProcessor> Create (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
{
    return tonvexa::test::CreateProcessor (type);
}

// A processor whose player is a probe; with passThrough the probe copies its input to the
// output, so the processor's re-blocking becomes visible.
struct ProbedProcessor
{
    // The probe has a default initialiser, so it already exists when the body runs although it is
    // declared after the processor. One input goes through the normal creation path, while any
    // other width is given straight to the constructor.
    explicit ProbedProcessor (bool passThrough = false, int inputWidth = 1)
        : processor (inputWidth == 1 ? Create() : std::make_unique<Tv2AudioProcessor> (inputWidth))
    {
        probe->passThrough = passThrough;
        previousPlayer = Engine().ReplacePlayer (0, probe);
    }

    DedoridEngine& Engine() { return *processor->GetController().GetEngine(); }
    int EngineBlocks() { return Engine().GetTransport().blockCounter.load(); }

    std::unique_ptr<Tv2AudioProcessor> processor;
    std::shared_ptr<tonvexa::test::ProbePlayer> probe = std::make_shared<tonvexa::test::ProbePlayer>();
    // Keeps the displaced player alive until the fixture goes; members are destroyed in reverse
    // order, so it is released before the processor.
    std::shared_ptr<DedoridActor> previousPlayer;
};

// Runs `total` samples of `signal` through in host blocks of `block` samples and returns
// the output's first channel.
template <typename Signal>
std::vector<float> RunSignal (Tv2AudioProcessor& processor, int block, int total, Signal signal)
{
    std::vector<float> out;
    out.reserve ((size_t) total);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Whole host blocks are always run, so the result can be longer than total: 12000 samples in
    // blocks of 127 take 95 calls and return 12065 samples.
    for (int start = 0; start < total; start += block)
    {
        // The buffer still holds the previous output, so it is cleared before the new input is
        // written; the second channel goes in silent.
        buffer.clear();
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, signal (start + i));
        processor.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

struct ReblockCase
{
    int rate;
    int block;
};

std::string CaseName (const ::testing::TestParamInfo<ReblockCase>& info)
{
    return std::to_string (info.param.rate) + "Hz_" + std::to_string (info.param.block);
}

std::vector<ReblockCase> ReblockCases()
{
    // The sizes cover a single sample, half an engine block, one sample short of a block, exactly
    // one block, an uneven larger size and many blocks at once. With four rates this makes 24
    // cases.
    std::vector<ReblockCase> cases;
    for (int rate : { 44100, 48000, 88200, 96000 })
        for (int block : { 1, 64, 127, 128, 441, 4096 })
            cases.push_back ({ rate, block });
    return cases;
}
} // namespace tv2_audio_processor_tests

using namespace tv2_audio_processor_tests;

class ProcessorReblocking : public ::testing::TestWithParam<ReblockCase> {};

// Any host block size reaches the engine as whole 128-sample blocks, and the stream comes
// back continuous: exactly the input, delayed, at 44.1/48 kHz; a clean halved-and-doubled
// sine at 88.2/96 kHz, odd blocks included.
TEST_P (ProcessorReblocking, StreamStaysContinuous)
{
    // Plain variables: clang 14 cannot capture structured bindings in the lambda below.
    const int rate = GetParam().rate, block = GetParam().block;
    ProbedProcessor p (true);
    p.processor->prepareToPlay (rate, block);
    // At least eight host blocks and at least 12000 samples: 4096 runs 32768 samples, while the
    // smaller sizes run 12000 rounded up to whole blocks.
    const int total = std::max (8 * block, 12000);
    const double frequency = 440.0;
    // The offset makes the very first sample 0.25, so the first output that is not zero marks the
    // delay. A bare sine would start at zero and blur that point.
    auto signal = [&] (int i) { return 0.25f + 0.5f * (float) std::sin (2.0 * pi * frequency * i / rate); };
    const auto out = RunSignal (*p.processor, block, total, signal);
    const int blocksRun = (total + block - 1) / block;
    const int hostSamples = blocksRun * block;

    const bool converting = rate > 48000;
    const int engineSamples = converting ? hostSamples / 2 : hostSamples;
    // Only full engine blocks count, the rest stays queued. At 44100 Hz with blocks of 127, 12065
    // samples give 94 engine blocks; at 88200 Hz they halve to 6032 and give 47.
    EXPECT_EQ (p.EngineBlocks(), engineSamples / 128);
    EXPECT_EQ (p.probe->lastRate, converting ? rate / 2 : rate);

    size_t delay = 0;
    while (delay < out.size() && out[delay] == 0.0f)
        ++delay;
    ASSERT_LT (delay, (size_t) (block + 2 * 128 + 2));
    // When converting, 256 host samples are needed for one engine block of 128, so a host block of
    // 128 is whole at 48 kHz but not at 96 kHz.
    if (block % (converting ? 256 : 128) == 0)
    {
        EXPECT_EQ (delay, 0u) << "whole engine blocks add no delay";
    }

    if (! converting)
    {
        // The comparison is exact, because without rate conversion the samples are only moved and
        // the signal function gives the same float for the same index.
        for (size_t i = delay; i < out.size(); ++i)
            ASSERT_EQ (out[i], signal ((int) (i - delay))) << "sample " << i;

        // What is queued is exactly what the output lags behind, and once 64 host blocks
        // have seen it the estimate reports it (when it is at least one engine block).
        auto& info = p.Engine().GetHostBlockInfo();
        EXPECT_EQ ((size_t) info.queuedSamples.load(), delay);
        // The number of calls depends on the block size: 12000 samples take 188 calls at 64 but
        // only 28 at 441, too few for the estimate. The next test runs 441 for long enough.
        if (blocksRun >= 70)
        {
            EXPECT_EQ ((size_t) info.latencyEstimate.load(), delay >= 128 ? delay : 0u);
        }
        return;
    }

    // Half-band filtered: the DC offset and the sine come through; no sample is dropped or
    // left at zero (each would jump far beyond the sine's largest step).
    const size_t settled = delay + 512;
    ASSERT_LT (settled, out.size());
    // This is the steepest slope of the sine times one sample, about 0.0157 at 88200 Hz, which
    // makes the limit below about 0.020. A sample dropped on the steep part doubles the step to
    // about 0.031 and fails.
    const double maxStep = 0.5 * 2.0 * pi * frequency / rate;
    double sum = 0.0;
    for (size_t i = settled; i < out.size(); ++i)
    {
        ASSERT_LT (std::abs (out[i] - out[i - 1]), 1.2 * maxStep + 1e-3) << "sample " << i;
        sum += out[i];
    }
    // The sine averages out almost completely and leaves the offset. The tolerance is needed
    // because the span does not hold a whole number of cycles.
    EXPECT_NEAR (sum / (double) (out.size() - settled), 0.25, 0.02);
}

INSTANTIATE_TEST_SUITE_P (Tv2AudioProcessor, ProcessorReblocking, ::testing::ValuesIn (ReblockCases()), CaseName);

TEST (Tv2AudioProcessor, QueuedSamplesAndLatencyEstimate)
{
    struct Case
    {
        int rate;
        int block;
        std::vector<int> silentBlocks; // 1-based
        int queuedFrom5;               // queued samples from host block 5 on
        int estimateAt68;
    };
    // With blocks of 100, 500 samples are in after the fifth call, but only three engine blocks,
    // 384 samples, are out. 300 of those have been delivered, and the remaining 84 cannot fill a
    // block of 100, so call 5 is silent and 500 - 300 = 200 samples stay queued from then on. With
    // 441 the first call yields 3 * 128 = 384, too few, so one whole host block is held back. 256
    // divides evenly and queues nothing.
    const Case cases[] = {
        { 44100, 256, {}, 0, 0 },
        { 48000, 100, { 1, 5 }, 200, 200 },
        { 48000, 441, { 1 }, 441, 441 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.block);
        ProbedProcessor p (true);
        p.processor->prepareToPlay (c.rate, c.block);
        auto& info = p.Engine().GetHostBlockInfo();
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        for (int b = 1; b <= 70; ++b)
        {
            for (int i = 0; i < c.block; ++i)
                buffer.setSample (0, i, 0.5f);
            buffer.setSample (1, 0, 0.0f);
            p.processor->processBlock (buffer, midi);
            // The input is a constant 0.5 and the probe passes it on, so a zero at the end of the
            // block means that no output was delivered in this call.
            const bool silent = buffer.getSample (0, c.block - 1) == 0.0f;
            const bool expectSilent = std::find (c.silentBlocks.begin(), c.silentBlocks.end(), b) != c.silentBlocks.end();
            EXPECT_EQ (silent, expectSilent) << "host block " << b;
            EXPECT_EQ (info.blockSize.load(), c.block);
            if (b >= 5)
            {
                EXPECT_EQ (info.queuedSamples.load(), c.queuedFrom5) << "host block " << b;
            }
            // Applies only to the row that queues nothing: a backlog below one engine block is not
            // reported as latency.
            if (b < 10 && c.queuedFrom5 < 128)
            {
                EXPECT_EQ (info.latencyEstimate.load(), 0);
            }
            // Blocks 5 to 68 are 64 host blocks with an unchanged queue, which is what the
            // estimate needs to settle, even for the row whose last silent block is the fifth.
            if (b == 68)
            {
                EXPECT_EQ (info.latencyEstimate.load(), c.estimateAt68);
            }
        }
    }
}

TEST (Tv2AudioProcessor, HexaphonicInputKeepsEveryStringAtDoubleRate)
{
    // Pass-through is off because the test reads what the player received, not what the host gets
    // back.
    ProbedProcessor p (false, 8);
    EXPECT_EQ (p.processor->getTotalNumInputChannels(), 8);
    p.processor->prepareToPlay (96000, 512);
    juce::AudioBuffer<float> buffer (8, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        // Each channel gets its own constant, 0.1 to 0.8, so swapped or mixed strings show up.
        // Constants also survive the halving filter unchanged once it has settled, which the 20
        // calls leave time for.
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.1f * (float) (c + 1));
        p.processor->processBlock (buffer, midi);
    }
    ASSERT_EQ (p.probe->lastFormat, (int) DedoridAudioBlock::EightChannel);
    for (int c = 0; c < 8; ++c)
    {
        // Channels lie in pairs, the even one first: channel 5 is pairs[2].second and should hold
        // 0.6.
        const auto& pair = p.probe->lastEight.pairs[c / 2];
        const float value = (c % 2 == 0) ? pair.first[127] : pair.second[127];
        EXPECT_NEAR (value, 0.1f * (float) (c + 1), 1e-4f) << "string " << c;
    }
}

TEST (Tv2AudioProcessor, UnsupportedHighRateIsSilentAndReported)
{
    ProbedProcessor p (true);
    p.processor->prepareToPlay (192000, 512);
    EXPECT_TRUE (p.processor->IsRateUnsupported());
    const auto out = RunSignal (*p.processor, 512, 8192, [] (int) { return 0.5f; });
    // The probe would pass 0.5 through, so zeros show that the input is neither processed nor left
    // standing in the buffer.
    for (float v : out)
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (p.probe->calls, 0);
    EXPECT_TRUE (p.processor->GetController().GetLogFile().loadFileAsString().contains ("Unsupported sample rate"));

    // Back at a supported rate everything runs again.
    p.processor->releaseResources();
    // The refusal must not stick to the processor; a new prepare at a supported rate clears it.
    p.processor->prepareToPlay (96000, 512);
    EXPECT_FALSE (p.processor->IsRateUnsupported());
    RunSignal (*p.processor, 512, 2048, [] (int) { return 0.5f; });
    EXPECT_GT (p.probe->calls, 0);
}

// Every host rate the road cannot run is treated alike: low rates (where the player would
// stay idle) as well as rates above 48 kHz other than 88.2 and 96 kHz. The output is silent,
// no engine block runs, and each prepare logs and shows the notice once.
TEST (Tv2AudioProcessor, EveryRateTheRoadCannotRunIsSilentAndReportedOncePerPrepare)
{
    struct Case
    {
        double rate;
        bool runs;
    };
    // 44099 and 48001 sit one step beside supported rates, so a rate is accepted by exact value
    // and not by range. One processor goes through all rows, so it also has to switch between
    // running and silent.
    const Case cases[] = { { 8000, false },  { 22050, false }, { 32000, false }, { 44099, false }, { 44100, true },
                           { 48000, true },  { 48001, false }, { 64000, false }, { 88200, true },  { 96000, true },
                           { 176400, false }, { 192000, false } };
    ProbedProcessor p (true);
    auto& controller = p.processor->GetController();
    // Lines of the log file that hold the notice.
    auto notices = [&] {
        const auto lines = juce::StringArray::fromLines (controller.GetLogFile().loadFileAsString());
        return (int) std::count_if (lines.begin(), lines.end(), [] (const juce::String& line) { return line.contains ("Unsupported sample rate"); });
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // Preparing the same rate twice shows that the notice belongs to each prepare and is not
        // held back because the rate was reported before.
        for (int prepare = 0; prepare < 2; ++prepare)
        {
            const int before = notices();
            // Takes away any notification left from earlier, so the check below sees only what
            // this prepare produced.
            controller.GetModuleAPI().TakeNotification();
            p.probe->calls = 0;
            p.processor->prepareToPlay (c.rate, 512);
            EXPECT_EQ (p.processor->IsRateUnsupported(), ! c.runs);
            EXPECT_EQ (notices() - before, c.runs ? 0 : 1) << "one line per prepare";
            EXPECT_EQ (controller.GetModuleAPI().TakeNotification(), c.runs ? "" : "Unsupported sample rate");

            const auto out = RunSignal (*p.processor, 512, 4096, [] (int) { return 0.5f; });
            if (c.runs)
            {
                EXPECT_GT (p.probe->calls, 0);
            }
            else
            {
                EXPECT_EQ (p.probe->calls, 0);
                EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));
            }
            p.processor->releaseResources();
        }
    }
}

TEST (Tv2AudioProcessor, OversizedHostBlockIsIgnored)
{
    ProbedProcessor p (true);
    p.processor->prepareToPlay (44100, 4096);
    // One sample more than was prepared. The call must leave both audio and MIDI as they were and
    // run no engine block, while the engine still records the size it was offered.
    juce::AudioBuffer<float> buffer (2, 4097);
    buffer.clear();
    buffer.setSample (0, 100, 0.75f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), 0);
    p.processor->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 100), 0.75f);
    EXPECT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ (p.EngineBlocks(), 0);
    EXPECT_EQ (p.Engine().GetHostBlockSize(), 4097);
}

TEST (Tv2AudioProcessor, AutomationBecomesControlChangesOnce)
{
    ProbedProcessor p;
    p.processor->prepareToPlay (44100, 128);
    auto& parameters = p.processor->getParameters();
    ASSERT_EQ (parameters.size(), 9);

    // Values are scaled by 127 and rounded to the nearest: 0.5 gives 63.5 and becomes 64, 0.996
    // gives 126.49 and becomes 126, 0.997 gives 126.62 and becomes 127. The first value equals the
    // default of 0 and still sends a message, so setting a parameter is enough to trigger one.
    const float values[] = { 0.0f, 0.5f, 0.996f, 0.997f, 1.0f };
    const int expected[] = { 0, 64, 126, 127, 127 };
    for (int i = 0; i < 5; ++i)
        parameters[i]->setValue (values[i]);
    parameters[5]->setValue (0.1f);
    parameters[5]->setValue (0.2f); // two changes before a block: one message, the last value

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    p.processor->processBlock (buffer, midi);
    ASSERT_EQ (p.probe->allControllers.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (p.probe->allControllers[(size_t) i], ControllerPair (i + 1, expected[i]));
    // The index counts from 0 and the controller from 1, so parameter 5 is controller 6; 0.2 * 127
    // = 25.4 becomes 25, and the earlier 0.1 is never sent.
    EXPECT_EQ (p.probe->allControllers[5], ControllerPair (6, 25));

    p.processor->processBlock (buffer, midi);
    EXPECT_EQ (p.probe->allControllers.size(), 6u); // nothing changed, nothing sent
    // The parameter keeps the exact 0.5 and not the value sent, which would read back as 64 / 127,
    // about 0.504.
    EXPECT_FLOAT_EQ (parameters[1]->getValue(), 0.5f);
    EXPECT_EQ (parameters[0]->getDefaultValue(), 0.0f);
}

TEST (Tv2AudioProcessor, ParameterNamesFollowTheAllowedLength)
{
    auto processor = Create();
    auto* third = processor->getParameters()[2];
    // "param 3" has seven characters, so a limit of 6 is the first that forces the short form.
    EXPECT_EQ (third->getName (6), "p3");
    EXPECT_EQ (third->getName (7), "param 3");
    EXPECT_EQ (third->getLabel(), "");
    EXPECT_FLOAT_EQ (third->getValueForText ("0.25"), 0.25f);
    EXPECT_EQ (third->getVersionHint(), 3);
}

TEST (Tv2AudioProcessor, HostMidiReachesTheEngineAsControllersAndOneProgramChange)
{
    ProbedProcessor p;
    p.processor->prepareToPlay (44100, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // These events arrive before an engine block is due, so they have to be kept until the second
    // call completes the 128 samples.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 1);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 33), 2);
    midi.addEvent (juce::MidiMessage::programChange (1, 4), 3);
    p.processor->processBlock (buffer, midi); // 64 samples: no engine block yet
    EXPECT_EQ (p.probe->calls, 0);

    juce::MidiBuffer second;
    second.addEvent (juce::MidiMessage::programChange (1, 9), 10);
    // MIDI the modules sent during the block goes to the host afterwards.
    p.Engine().PushMidiOutput (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100));
    p.processor->processBlock (buffer, second);
    ASSERT_EQ (p.probe->calls, 1);
    // The controller from the first call arrives, and the note is not counted among the
    // controllers. Of the two program changes, 4 and then 9, the later one wins.
    ASSERT_EQ (p.probe->lastControllerCount, 1);
    EXPECT_EQ (p.probe->recordedControllers[0], ControllerPair (11, 33));
    EXPECT_EQ (p.probe->lastProgramChange, 9);

    // The buffer serves as input and output: the host's own program change is gone and only the
    // engine's note is left, placed at sample 0.
    ASSERT_EQ (second.getNumEvents(), 1);
    for (const auto metadata : second)
    {
        EXPECT_TRUE (metadata.getMessage().isNoteOn());
        EXPECT_EQ (metadata.getMessage().getChannel(), 2);
        EXPECT_EQ (metadata.samplePosition, 0);
    }
}

TEST (Tv2AudioProcessor, StandaloneStateIsHeaderNameAndZero)
{
    auto processor = Create (juce::AudioProcessor::wrapperType_Standalone);
    processor->GetController().SetCurrentPatchName ("Blues");
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // Appending the character keeps the closing zero inside the string's length, so size and bytes
    // can be compared in full.
    const std::string expected = std::string ("com.korvane.tonvexa.patch : Blues") + '\0';
    ASSERT_EQ (state.getSize(), expected.size());
    EXPECT_EQ (std::memcmp (state.getData(), expected.data(), expected.size()), 0);

    // Restoring queues the dedicated audio set-up, the plug-in scan and the patch load.
    auto& queue = processor->GetController().GetCommandQueue();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_EQ (queue.GetNumReady(), 3);
    // Each Pop in this declaration finishes before the next begins, so the three pointers follow
    // the queue order. The unique_ptrs take ownership of the commands.
    std::unique_ptr<TonvexaCommand> first (queue.Pop()), second (queue.Pop()), third (queue.Pop());
    EXPECT_NE (dynamic_cast<TonvexaInterface::SetupDedicatedAudioCommand*> (first.get()), nullptr);
    auto* scan = dynamic_cast<TonvexaInterface::ScanForPluginsCommand*> (second.get());
    ASSERT_NE (scan, nullptr);
    EXPECT_FALSE (scan->clearCache);
    EXPECT_FALSE (scan->useScanner);
    auto* load = dynamic_cast<TonvexaInterface::LoadPatchCommand*> (third.get());
    ASSERT_NE (load, nullptr);
    EXPECT_EQ (load->name, "Blues");
    EXPECT_EQ (third->controller, &processor->GetController());

    // Ignored: data no longer than the header, an empty name, and (standalone) foreign data.
    const std::string header = "com.korvane.tonvexa.patch : ";
    // The queue was emptied above, so the zero at the end shows that none of these three calls
    // added a command. A bare header has no room for a name, and a header followed by only a zero
    // carries an empty one.
    processor->setStateInformation (header.data(), (int) header.size());
    const std::string emptyName = header + '\0';
    processor->setStateInformation (emptyName.data(), (int) emptyName.size());
    const std::string foreign = "some archive bytes that are not a standalone state";
    processor->setStateInformation (foreign.data(), (int) foreign.size());
    EXPECT_EQ (queue.GetNumReady(), 0);
}

TEST (Tv2AudioProcessor, PluginStateRestoresFromTheHostBytes)
{
    auto processor = Create (juce::AudioProcessor::wrapperType_VST3);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // The plug-in form is the patch archive: one zstd frame.
    ASSERT_GE (state.getSize(), 4u);
    const auto* magic = static_cast<const unsigned char*> (state.getData());
    EXPECT_EQ (magic[0], 0x28);
    EXPECT_EQ (magic[1], 0xb5);
    EXPECT_EQ (magic[2], 0x2f);
    EXPECT_EQ (magic[3], 0xfd);

    // Built from pointer and length because the archive is binary and may contain zeros. The copy
    // also gives the restored command something independent to be compared with.
    const std::string bytes (static_cast<const char*> (state.getData()), state.getSize());
    processor->setStateInformation (bytes.data(), (int) bytes.size());
    auto& queue = processor->GetController().GetCommandQueue();
    ASSERT_EQ (queue.GetNumReady(), 3);
    std::unique_ptr<TonvexaCommand> first (queue.Pop()), second (queue.Pop()), third (queue.Pop());
    auto* load = dynamic_cast<TonvexaInterface::LoadDAWPatchCommand*> (third.get());
    ASSERT_NE (load, nullptr);
    EXPECT_EQ (std::string (static_cast<const char*> (load->state.getData()), load->state.getSize()), bytes);

    // A plug-in accepts the standalone form too.
    const std::string standaloneForm = std::string ("com.korvane.tonvexa.patch : Jazz") + '\0';
    processor->setStateInformation (standaloneForm.data(), (int) standaloneForm.size());
    ASSERT_EQ (queue.GetNumReady(), 3);
    queue.Pop();
    queue.Pop();
    std::unique_ptr<TonvexaCommand> patch (queue.Pop());
    ASSERT_NE (dynamic_cast<TonvexaInterface::LoadPatchCommand*> (patch.get()), nullptr);
}

TEST (Tv2AudioProcessor, ForcehexPreferenceGivesPlugInsEightInputs)
{
    const auto preferences = tonvexa::test::dataFolder().getChildFile ("Preferences");
    const auto file = preferences.getChildFile ("tonvexa 3.txt");
    // Starts without the folder, so preferences left by an earlier test cannot change the first
    // row.
    preferences.deleteRecursively();

    struct Case
    {
        const char* text; // null: no Preferences folder
        juce::AudioProcessor::WrapperType type;
        int inputs;
    };
    // The key counts by being present, since even "forcehex : 0" gives eight inputs. The
    // standalone keeps one input although its file holds the key.
    const Case cases[] = {
        { nullptr, juce::AudioProcessor::wrapperType_VST3, 1 },
        { "tonvexa 3 : Tonvexa 3\n{\ninput gain : 0\n}\n", juce::AudioProcessor::wrapperType_VST3, 1 },
        { "tonvexa 3 : Tonvexa 3\n{\ninput gain : 0\nforcehex : 0\n}\n", juce::AudioProcessor::wrapperType_VST3, 8 },
        { "tonvexa 3 : Tonvexa 3\n{\nforcehex : yes\n}\n", juce::AudioProcessor::wrapperType_VST, 8 },
        { "tonvexa 3 : Tonvexa 3\n{\nforcehex : yes\n}\n", juce::AudioProcessor::wrapperType_Standalone, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text != nullptr ? c.text : "(none)");
        if (c.text != nullptr)
        {
            // The file has to be in place before the processor is created, because the number of
            // inputs is read right after construction.
            preferences.createDirectory();
            file.replaceWithText (c.text);
        }
        // Hold the folder state fixed: the controller itself creates "Preferences".
        auto processor = Create (c.type);
        EXPECT_EQ (processor->getTotalNumInputChannels(), c.inputs);
        // The processor goes before the folder is deleted, so the next row starts without either.
        processor.reset();
        preferences.deleteRecursively();
    }
}

TEST (Tv2AudioProcessor, BusLayouts)
{
    auto processor = Create();
    auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout l;
        // A disabled input set adds no bus at all, so the last check below describes a layout
        // without any input.
        if (! in.isDisabled())
            l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (processor->isBusesLayoutSupported (layout (juce::AudioChannelSet::octagonal(), juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (processor->isBusesLayoutSupported (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    EXPECT_FALSE (processor->isBusesLayoutSupported (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (processor->isBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo())));
}

// After prepareToPlay the audio road allocates nothing: re-blocking, automation, host MIDI,
// the bridge, the engine with its player and the MIDI output queue.
TEST (Tv2AudioProcessor, ProcessBlockAllocatesNothing)
{
    // The three pairs cover uneven re-blocking at the engine's own rate, an odd block with rate
    // halving, where a pair of samples can span two calls, and blocks that match the engine
    // exactly.
    for (const auto& [rate, block] : { std::pair { 44100, 441 }, std::pair { 96000, 333 }, std::pair { 48000, 128 } })
    {
        SCOPED_TRACE (rate);
        auto processor = Create();
        processor->prepareToPlay (rate, block);
        auto& engine = *processor->GetController().GetEngine();
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Reserves room in the host's buffer beforehand, so that neither the events added here nor
        // the MIDI written back has to enlarge it.
        midi.ensureSize (1024);
        auto* parameter = processor->getParameters()[3];

        std::size_t allocations = 0;
        for (int b = 0; b < 300; ++b)
        {
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, 0.3f * (float) std::sin (0.05 * (b * block + i)));
            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, b % 128), 0);
            if (b % 7 == 0)
                midi.addEvent (juce::MidiMessage::programChange (1, b % 100), 1);
            // The value differs from the previous block's each time, so every counted call has
            // automation to turn into a message.
            parameter->setValue ((float) (b % 10) / 10.0f);
            // Starts after the test has filled its own buffers, so only the push to the output
            // queue and processBlock are counted.
            tonvexa::test::AllocationCounter counter;
            engine.PushMidiOutput (juce::MidiMessage::noteOn (1, 40 + b % 20, (juce::uint8) 64));
            processor->processBlock (buffer, midi);
            allocations += counter.count();
        }
        EXPECT_EQ (allocations, 0u);
    }
}

// MIDI that would outgrow what was reserved before the audio started is never allocated for:
// host MIDI beyond the pending buffer's reserve is dropped and counted, and the engine's queued
// output reaches the host's buffer in portions that fit what the plug-in wrappers reserve
// (the rest waits for the next host block).
TEST (Tv2AudioProcessor, MidiBeyondTheReservesIsDroppedOrWaitsNeverAllocated)
{
    auto processor = Create();
    processor->prepareToPlay (44100, 128);
    auto& engine = *processor->GetController().GetEngine();
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.ensureSize (32768);
    juce::MidiBuffer flood;
    // At 9 bytes each, 8192 bytes hold 910 of these events, so more than half of the 2000 must be
    // dropped.
    for (int i = 0; i < 2000; ++i) // 2000 x 9 bytes: more than the 8192 reserved
        flood.addEvent (juce::MidiMessage::controllerEvent (1, 20, i % 128), 0);
    for (int i = 0; i < 500; ++i) // 500 x 9 bytes of output: more than one host buffer's 2048
        engine.PushMidiOutput (juce::MidiMessage::noteOn (1, 40 + i % 40, (juce::uint8) 64));

    midi = flood;
    // Assigning the flood can leave midi with only the capacity of the copy, so the room is
    // reserved again before counting starts.
    midi.ensureSize (32768);
    tonvexa::test::AllocationCounter counter;
    processor->processBlock (buffer, midi);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    EXPECT_GT (processor->GetDroppedMidiCount(), 0);
    EXPECT_LT (processor->GetDroppedMidiCount(), 2000) << "what fits is kept";
    // The 2000 incoming events must be gone from the buffer by now; what it holds is the engine's
    // output, limited to one portion.
    EXPECT_LE (midi.data.size(), DedoridEngine::hostMidiBytes);
    int received = midi.getNumEvents();
    EXPECT_GT (received, 0);
    // At 2048 bytes a portion holds at most 227 events of 9 bytes, so 500 need at least three
    // calls: 227, 227 and 46. With the call above there are five, which leaves some slack.
    for (int b = 0; b < 4; ++b)
    {
        midi.clear();
        processor->processBlock (buffer, midi);
        EXPECT_LE (midi.data.size(), DedoridEngine::hostMidiBytes);
        received += midi.getNumEvents();
    }
    // The same counter has been running since before the first call, so this covers all five
    // blocks, including those that only hand out waiting messages.
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (received, 500) << "every queued message arrives, a portion per host block";
}
