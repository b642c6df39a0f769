#pragma once

// The "ZidudIdez" channel strip's signal processing, a juce::AudioProcessor named "Zidudidez":
// a fixed 800 Hz dip, a bass cut, a noise gate, a mid boost or cut, an input gain into a 1 ms
// look-ahead limiter, an optional soft-clipping overdrive, a treble roll-off and an output
// level. Only the left input is processed; the right output is a copy of the processed left.
//
// Parameters (index, id, name, range, default): 0 "limiter" "Gain" 0..30 dB 10; 1 "noisegate"
// "Noisegate" −120..0 dB −60; 2 "bassCut" "Low" notes 14..70 14; 3 "midGain" "Amount"
// −20..20 dB 0; 4 "midFreq" "Mid" notes 40..128 64; 5 "driveTone" "High" notes 69..136 136;
// 6 "gain" "Overdrive" 0..40 dB 0; 7 "level" "Master" −30..0 dB −10. Notes are MIDI notes.
//
// Threads: made off the audio thread, sized for the largest rate (the look-ahead line holds
// 9600 floats). ResetForRate, prepareToPlay and ProcessStereo run on the audio thread and
// allocate nothing. Parameter values are the parameters' own atomics: any thread may write
// them; the audio thread compares them with the values it last applied at each block.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace ZidudIdez
{
class GainProcessor final : public juce::AudioProcessor
{
public:
    enum Parameter
    {
        gainParameter = 0, // "limiter"
        noisegateParameter,
        lowParameter,      // "bassCut"
        amountParameter,   // "midGain"
        midParameter,      // "midFreq"
        highParameter,     // "driveTone"
        overdriveParameter, // "gain"
        masterParameter,   // "level"
        parameterCount
    };
    static constexpr int kMaxLine = 9600;
    static constexpr int kMaxRate = 192000;
    static constexpr int kProgramCount = 8;

    // [message or loader]
    explicit GainProcessor (int sampleRate);
    ~GainProcessor() override;

    const juce::String getName() const override { return "Zidudidez"; }
    // [audio] Prepares for the rate given at construction (or by ResetForRate); a rate above
    // 192000 Hz leaves an unprepared processor unprepared (audio then passes unchanged).
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}
    // [audio] ProcessStereo over the buffer's first two channels.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    // [audio] The fresh state of a processor made for `sampleRate` (unprepared, filters and
    // envelopes at rest, the derived values to be computed at the next block).
    void ResetForRate (int sampleRate) noexcept;
    // [audio] Processes `left` in place and copies it to `right` (may be null).
    void ProcessStereo (float* left, float* right, int count) noexcept;
    // [audio] The bass-cut, treble and envelope filters, then the mid and dip filters.
    void UpdateFilters() noexcept;
    void UpdateMidFilters() noexcept;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return currentProgram; }
    // [message] Programs 0..7 set the parameters; any index is stored.
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    // [message] An XML element "Zidudidez" in the compact binary form.
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // [any] A parameter by index (0..7), and its value in its own units.
    juce::RangedAudioParameter& GetParameter (int index) const noexcept { return *parameters[(size_t) index]; }
    float GetValue (int index) const noexcept;
    // [any] Sets a parameter from its own units (clamped to its range) without notifying.
    void SetValue (int index, float value) noexcept;
    // [any] Sets a parameter from a normalised value 0..1 without notifying.
    void SetNormalised (int index, float value) noexcept;

    // [audio thread state, for tests]
    bool IsPrepared() const noexcept { return prepared; }
    int GetRate() const noexcept { return rate; }
    int GetLineLength() const noexcept { return lineLength; }
    double GetGate() const noexcept { return gate; }
    double GetLimiterEnvelope() const noexcept { return limiter; }
    double GetGateRate() const noexcept { return k5; }

private:
    int rate = 0;
    bool prepared = false;
    int currentProgram = 0;
    std::array<juce::RangedAudioParameter*, parameterCount> parameters {};
    // Values the derived values were last computed from (NaN: compute at the next block).
    std::array<float, parameterCount> applied {};
    int appliedLow = -1, appliedMid = -1, appliedHigh = -1;
    double driveGain = 1.0, compensation = 1.0, limiterGain = 1.0, outputGain = 1.0, midBoost = 0.0,
           gateThreshold = 0.0;
    double gate = 0.0, k5 = 0.0;
    double limiter = 1.5, k100 = 0.0, k1000 = 0.0;
    std::array<float, kMaxLine> line {};
    int lineLength = 1;
    int linePosition = 0;
    juce::IIRFilter dip, bassCut, mid, envelope, treble;
};
} // namespace ZidudIdez
