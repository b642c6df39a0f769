#pragma once

// Creating the audio processor as a host of a given wrapper type would.

#include "app/Tv2AudioProcessor.h"

#include <memory>

namespace tonvexa::test
{
inline std::unique_ptr<Tv2AudioProcessor> CreateProcessor (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
{
    const auto previous = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    std::unique_ptr<Tv2AudioProcessor> processor (static_cast<Tv2AudioProcessor*> (createPluginFilter()));
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous;
    return processor;
}
} // namespace tonvexa::test
