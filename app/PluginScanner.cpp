/*
 * Validates one plug-in, passing its messages to Post; every result except cacheNotMade answers
 * true.
 */
#include "app/PluginScanner.h"

#include "hosting/PluginScanOperations.h"

bool PluginScanner::ScanNextFileImmedaite (const juce::String& key, const juce::String& identifier)
{
    return ValidatePluginFile (key, identifier, [this] (const juce::String& text) { Post (text); })
           != PluginValidation::cacheNotMade;
}
