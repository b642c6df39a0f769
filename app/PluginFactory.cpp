// The factory that the standalone, VST3 and VST2 wrappers call. It lives in the core
// library so that tests and the harness create the processor exactly as a host does.
#include "app/Tv2AudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Tv2AudioProcessor (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone);
}
