#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

struct StereoBuffer;
class HalfBandDecimator;
class HalfBandUpsampler;
class TonvexaInterface;
class TvLookAndFeel;

// A single-producer, single-consumer ring of samples; one per input channel and one per
// output side. Both ends are used on the audio thread only; prepare and release reset it.
class SampleFifo
{
public:
    explicit SampleFifo (int cells);
    SampleFifo (const SampleFifo&) = delete;
    SampleFifo& operator= (const SampleFifo&) = delete;

    // [audio] Writes up to n samples (what does not fit is dropped); returns how many.
    int Write (const float* samples, int n) noexcept;
    // [audio] Writes n zero samples (as far as they fit).
    int WriteZeros (int n) noexcept;
    // [audio] Reads up to n samples (null destination discards); returns how many.
    int Read (float* samples, int n) noexcept;
    int GetNumReady() const noexcept { return fifo.getNumReady(); }
    int GetFreeSpace() const noexcept { return fifo.getFreeSpace(); }
    // [stopped] Empties the ring.
    void Reset() noexcept { fifo.reset(); }

private:
    juce::AbstractFifo fifo;
    std::vector<float> cells;
};

// The audio processor that every deliverable hosts: the standalone shell, the VST3 and
// the VST2 wrappers each create exactly one through createPluginFilter. It re-blocks
// whatever the host delivers into the engine's 128-sample blocks (halving and doubling the
// rate at 88.2 and 96 kHz), turns automation of nine parameters into control changes 1-9
// on channel 1 and hands the engine's output and queued MIDI back to the host.
class Tv2AudioProcessor final : public juce::AudioProcessor
{
public:
    static constexpr int engineBlock = 128;
    static constexpr int maxHostBlock = 4096;
    static constexpr int numInputFifos = 8;
    static constexpr int numParameters = 9;
    // Room for the largest accepted host block plus two engine blocks (a ring of n cells
    // holds n - 1 samples).
    static constexpr int fifoCells = maxHostBlock + 2 * engineBlock + 1;
    static constexpr int latencyHistorySize = 256;
    // Bytes reserved for the MIDI collected between engine blocks (host MIDI and automation);
    // what would not fit is dropped and counted (GetDroppedMidiCount).
    static constexpr int pendingMidiBytes = 8192;
    static constexpr const char* stateHeader = "com.korvane.tonvexa.patch : ";

    // [message] inputWidth 1 (mono), 2 (stereo) or 8 (octagonal input bus).
    explicit Tv2AudioProcessor (int inputWidth);
    ~Tv2AudioProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // [audio]
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void memoryWarningReceived() override;

    // [message] The first call makes the look-and-feel and installs it as the framework's
    // default; every call makes a new editor and records it in the controller.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Tonvexa 3"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool supportsMPE() const override { return true; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    TonvexaInterface& GetController() noexcept { return *controller; }
    int GetHostRate() const noexcept { return hostRate; }
    // True while prepared at a host rate the road cannot run (see IsRunnableRate): the output
    // is silent then.
    bool IsRateUnsupported() const noexcept { return unsupportedRate; }
    // [any] Host rates the road runs: 44100 to 48000 Hz as they are, 88200 and 96000 Hz halved.
    static constexpr bool IsRunnableRate (int rate) noexcept
    {
        return (rate >= 44100 && rate <= 48000) || rate == 88200 || rate == 96000;
    }

    // [any] Host MIDI and automation events dropped because the pending MIDI was full.
    int GetDroppedMidiCount() const noexcept { return droppedMidi.load (std::memory_order_relaxed); }

    // [any] Automation plumbing of the nine parameters (n = 1..9).
    float GetAutomationValue (int n) const noexcept { return automationValues[(size_t) n - 1].load(); }
    void SetAutomationValue (int n, float value) noexcept;

private:
    // The input bus "Input": stereo for width 2, octagonal for 8, else mono; output stereo.
    static BusesProperties MakeBuses (int inputWidth);
    void ResetQueues() noexcept;
    void WriteInput (const juce::AudioBuffer<float>& buffer, int numSamples, int ins) noexcept;
    void ReadOutput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    // [audio] Adds an event to the pending MIDI when its reserved storage has room for it.
    bool AddPendingMidi (const juce::uint8* bytes, int size, int position) noexcept;
    bool IsConvertingRate() const noexcept { return hostRate == 88200 || hostRate == 96000; }

    // Made with the first editor; the framework's default look-and-feel until the processor goes.
    std::unique_ptr<TvLookAndFeel> lookAndFeel;
    // Built first, destroyed last (after the converters).
    std::unique_ptr<TonvexaInterface> controller;
    int hostRate = 0;
    bool unsupportedRate = false;
    // One decimator per input channel, so every string of a hexaphonic input keeps its own
    // signal; present only while prepared at 88.2 or 96 kHz.
    std::array<std::unique_ptr<HalfBandDecimator>, numInputFifos> decimators;
    std::unique_ptr<HalfBandUpsampler> upsamplerLeft, upsamplerRight;
    std::vector<float> scratch;
    std::vector<float> pairedInput;
    std::vector<float> upsampled;
    std::vector<std::unique_ptr<SampleFifo>> inputFifos;
    std::unique_ptr<SampleFifo> outputLeft, outputRight;
    // Odd host blocks at 88.2/96 kHz: the unpaired last input sample of each channel waits
    // for the next block, and the second half of the last upsampled pair waits for the
    // next output block, so the stream stays continuous.
    std::array<float, numInputFifos> carriedInput {};
    bool hasCarriedInput = false;
    float carriedOutput[2] {};
    bool hasCarriedOutput = false;

    juce::AudioBuffer<float> engineInput;
    std::unique_ptr<StereoBuffer> engineOutput;
    juce::MidiBuffer pendingMidi;
    std::array<float, latencyHistorySize> latencyHistory {};
    int latencyIndex = 0;
    std::array<std::atomic<uint8_t>, numParameters> automationFlags {};
    std::array<std::atomic<float>, numParameters> automationValues {};
    // A statistic: relaxed.
    std::atomic<int> droppedMidi { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tv2AudioProcessor)
};

// [message] The factory every wrapper calls. The plug-in builds read the "forcehex"
// preference to decide on an eight-channel input bus.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
