#pragma once

// "Convolver": the audio processor inside the reverb and cabinet modules that convolves the
// module's impulse response in stereo. It is never registered with a host: no editor, no
// programs, no MIDI, no saved state.
//
// Preparation (prepareToPlay, the setters) takes the module's IR buffer: channel selection
// (stereo IR, or channel 0 for both sides), resampling to stretch × the engine rate, padding
// to one length, normalisation to unit energy at most, fades, pre-delay, and an output gain of
// 44100 / rate × the normalisation. It builds a set of two Convolvers (one per output
// channel) and publishes it; the block processing reads the newest set without a lock, and a
// replaced set is freed on the message thread.
//
// Block processing (fully wet output):
// - stereo IR: each side convolves the mid (L + R) / 2 with its IR channel;
// - mono IR: left convolves the left input; the right output is the left output plus the
//   convolution of the difference R − L, which is exact for any input and lets the second
//   convolver rest while the two inputs are equal (after it has rung out).
//
// Threads: construction, configuration, prepareToPlay and the setters on the thread that builds
// the module's IR (never the audio thread); processBlock / Process on the audio thread, which
// never waits, locks, allocates or frees. The module publishes the processor only after
// preparing it.

#include "framework/SweptHandOver.h"
#include "modules/audio/convolution/ImpulseResponseBuffers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class Convolver;

// The convolvers built from one preparation, and what the block processing needs of it.
struct ConvolverSet
{
    ConvolverSet();
    ~ConvolverSet();
    ConvolverSet (const ConvolverSet&) = delete;
    ConvolverSet& operator= (const ConvolverSet&) = delete;

    std::vector<std::unique_ptr<Convolver>> convolvers; // 0..2, index = output channel
    std::int32_t channelMode = 0; // 0 no usable IR, 1 mono IR, 2 stereo IR
    float outputGain = 1.0f;
    // Audio thread, mono IR: silent input samples the second convolver has seen in a row.
    std::size_t secondSilentRun = 0;
};

class ConvolverProcessor final : public juce::AudioProcessor
{
public:
    // [message, worker] Keeps the IR buffer and its rate; reads nothing yet.
    ConvolverProcessor (const juce::AudioBuffer<float>* impulseResponse, int impulseResponseRate);
    ~ConvolverProcessor() override;

    const juce::String getName() const override { return "Convolver"; }
    // [message, worker] Sizes the work buffers for blockSize, then builds the convolvers.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    // [audio] processBlock on the buffer's first two channels.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // [audio] The block processing on two channels (right may equal left for a mono input),
    // in place. Blocks longer than the prepared size are processed in prepared-size parts.
    // `offline`: the block is rendered offline, so late tail blocks are waited for.
    void Process (float* left, float* right, int count, bool offline = false) noexcept;

    // [message, worker] Builds a new convolver set from the stored IR and settings and
    // publishes it (no caller in the modules).
    void Rebuild();

    // Setters build and publish a new set when the value changed; getters read the settings.
    // [message, worker]
    void SetStretch (double value);
    double GetStretch() const;
    void SetPreDelay (double milliseconds);
    double GetPreDelay() const;
    void SetFadeInLength (double fraction);
    double GetFadeInLength() const;
    void SetFadeInCurve (double exponent);
    double GetFadeInCurve() const;
    void SetDecayShape (double shape);
    double GetDecayShape() const;
    std::uint64_t GetHeadBlockSize() const;
    std::uint64_t GetTailBlockSize() const;

    // [before processing] Offline rendering: late tail blocks are waited for, not left out.
    void SetWaitsForTail (bool wait);

    // [any] What the last preparation made: channel mode, output gain, the prepared rate and
    // block size (0 before preparation).
    int GetChannelMode() const noexcept { return channelMode.load (std::memory_order_relaxed); }
    float GetOutputGain() const noexcept { return outputGain.load (std::memory_order_relaxed); }
    int GetPreparedRate() const noexcept { return preparedRate; }
    int GetPreparedBlockSize() const noexcept { return preparedBlockSize; }
    // [any but audio] The convolvers of the current set (0 to 2) and their prepared lengths.
    int GetConvolverCount() const;
    std::size_t GetConvolverLength (int index) const;
    // [any] Tail blocks left out by this processor's convolvers so far.
    std::uint32_t GetLateTailBlocks() const;
    // [any] Whether the two inputs were equal in the last checked block (mono IR).
    bool GetInputsIdentical() const noexcept { return inputsIdentical.load (std::memory_order_relaxed); }
    // [message] Frees replaced convolver sets now (normally a posted sweep does it).
    int CollectGarbage() { return sets.CollectGarbage(); }

    // [tests] Called by every processor's destructor, on the destroying thread; null for none.
    using DestructionObserver = void (*) (const ConvolverProcessor*);
    static void SetDestructionObserver (DestructionObserver observer) noexcept;

    // The preparation steps, for the tests: the two IR channels as BuildConvolvers prepares
    // them (after resampling, padding, fades and pre-delay), and the output gain. [message]
    struct PreparedChannels
    {
        std::vector<FloatBuffer::Ptr> buffers;
        int channelMode = 0;
        float outputGain = 1.0f;
    };
    PreparedChannels PrepareChannels() const;

private:
    struct Settings
    {
        double stretch = 1.0;
        double preDelay = 0.0;
        double fadeInLength = 0.0;
        double fadeInCurve = 0.0;
        double decayShape = 0.0;
    };

    // [message, worker] The set for the stored IR and the current settings.
    std::shared_ptr<ConvolverSet> BuildConvolvers() const;
    void PublishNewSet();
    void ProcessPart (ConvolverSet& set, float* left, float* right, int count, bool offline) noexcept;

    const juce::AudioBuffer<float>* impulseResponse;
    const int impulseResponseRate;

    mutable std::mutex settingsLock; // the settings and block sizes (never the audio thread)
    Settings settings;
    std::uint64_t headBlockSize = 0;
    std::uint64_t tailBlockSize = 0;
    bool waitsForTail = false;

    int preparedRate = 0;
    int preparedBlockSize = 0;
    std::atomic<int> channelMode { 0 };
    std::atomic<float> outputGain { 1.0f };

    // Audio-thread work space, sized by prepareToPlay.
    std::vector<float> scratchLeft, scratchRight, convolverBlock, mid;
    std::atomic<bool> inputsIdentical { false }; // written by the audio thread only
    int inputChannels = 2, outputChannels = 2;  // the buses as prepared

    SweptHandOver<ConvolverSet> sets;
};
