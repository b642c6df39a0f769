/*
 * Builds the name shown for a plug-in, adding a suffix for some formats.
 */
#include "framework/PluginDisplayName.h"

#include <juce_audio_processors/juce_audio_processors.h>

juce::String GetPluginDisplayName (const juce::PluginDescription& description)
{
    const auto& format = description.pluginFormatName;
    if (format == "VST" || format == "VST3" || format == "AudioUnit")
        return description.name;
    if (format == "SFZ")
        return description.name + " (SFZ)";
    // A built-in "Gain" with identifier "12_3" becomes "Gain (12_3)"; with "12a" it stays "Gain".
    if (format == "Built-in" && description.fileOrIdentifier.containsOnly ("0123456789_"))
        return description.name + " (" + description.fileOrIdentifier + ")";
    return description.name;
}
