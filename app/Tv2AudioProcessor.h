#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The audio processor that every deliverable hosts: the standalone shell, the VST3 and
// the VST2 wrappers each create exactly one through createPluginFilter.
class Tv2AudioProcessor final : public juce::AudioProcessor
{
public:
    explicit Tv2AudioProcessor (bool isStandalone);
    ~Tv2AudioProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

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

private:
    bool standalone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tv2AudioProcessor)
};

// [message] The factory every wrapper calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
