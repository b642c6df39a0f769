// The factory that the standalone, VST3 and VST2 wrappers call. It lives in the core
// library so that tests and the harness create the processor exactly as a host does.
#include "app/Tv2AudioProcessor.h"

#include "engine/ProcessorSlot.h"
#include "app/ModuleFactory.h"
#include "hosting/PluginWindow.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    const bool standalone = juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;
    int inputWidth = 1;

    // Slots create their modules through the catalogue's factory: install it before the
    // processor's constructor loads the system slots.
    ProcessorSlot::SetFactory (&CreateVST);
    ProcessorSlot::SetDefaultWindowFactory (&PluginManager::MakeWindow);

    // The plug-in builds take an eight-channel input bus when the preferences block has a
    // "forcehex" entry (whatever its value). The standalone's hexaphonic input comes from
    // the dedicated input device instead.
    if (! standalone)
    {
        if (auto tree = openFileTree ("Preferences", false, false))
        {
            if (auto preferences = readSettingsFromTree (*tree, "tonvexa 3.txt"))
            {
                for (const auto& child : preferences->children)
                    if (child != nullptr && child->name == "forcehex")
                        inputWidth = 8;
            }
        }
    }
    return new Tv2AudioProcessor (inputWidth);
}
