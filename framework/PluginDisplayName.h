#pragma once

namespace juce
{
class PluginDescription;
class String;
} // namespace juce

// [any] The name a plug-in description is shown and found by: " (SFZ)" after SFZ instruments,
// " (<identifier>)" after built-in modules whose identifier is digits and underscores (an
// empty identifier counts), the bare name otherwise.
juce::String GetPluginDisplayName (const juce::PluginDescription& description);
