#include "app/Tv2AudioProcessor.h"

Tv2AudioProcessor::Tv2AudioProcessor (bool isStandalone)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::mono(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      standalone (isStandalone)
{
}

Tv2AudioProcessor::~Tv2AudioProcessor() = default;

void Tv2AudioProcessor::prepareToPlay (double, int) {}
void Tv2AudioProcessor::releaseResources() {}

void Tv2AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    midi.clear();
}

void Tv2AudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void Tv2AudioProcessor::setStateInformation (const void*, int) {}
