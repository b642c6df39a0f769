#pragma once

// The module catalogue: the descriptions of everything the user can add to a patch, written
// into the engine's seven plug-in lists (kind 0 MIDI-effect plug-ins, 1 synthesizers and
// instrument plug-ins, 2 audio effects and effect plug-ins, 3 MIDI and utility modules,
// 4 expression effects, 5 empty, 6 trackers). External plug-ins come from the plug-in
// scanner's cache files, one XML description per plug-in, in the data folder's "Plugins".

#include <juce_audio_processors/juce_audio_processors.h>

struct ModuleAPI;
class DedoridEngine;

// [message] Clears the lists of kinds 1 to 6 and fills them with the built-in entries and the
// cached plug-ins; kind 0 keeps its entries (a re-added plug-in replaces its old entry).
// Logs through api.Log with the force flag. The list arguments are in this order: kinds 0,
// 1, 2, 4, 3, 5, 6.
void BuildModuleCatalogue (ModuleAPI& api, juce::KnownPluginList& midiEffects, juce::KnownPluginList& instruments,
                           juce::KnownPluginList& effects, juce::KnownPluginList& expression,
                           juce::KnownPluginList& midiModules, juce::KnownPluginList& unused,
                           juce::KnownPluginList& trackers);
// [message] The same over the engine's lists.
void BuildModuleCatalogue (ModuleAPI& api, DedoridEngine& engine);

// [message] A "Built-in" description made on 1 February 2024 (maker `manufacturer`, category
// "KORVANE/" + name, version "1.0", two channels in and out), added to the list.
void MakePluginDescription (juce::KnownPluginList& list, const juce::String& name, const juce::String& manufacturer,
                            const juce::String& descriptiveText);
// [any] A "Built-in" description by "KORVANE" made on 1 February 2015 (category "KORVANE/" +
// name, version "1.0", two channels in and out).
juce::PluginDescription MakeCatalogueEntry (const juce::String& name, const juce::String& descriptiveText);

// [message] Reads the cache files below the "Plugins" folder whose names match `pattern`
// (sub-folders searched) and adds their descriptions to the list: unreadable files, names
// already in the list before the call and the product family's own names are skipped; the
// category comes from the file's place, the descriptive name is the maker in upper case.
void ReadCachedPluginDescriptions (juce::KnownPluginList& list, const juce::String& pattern);

// [message] Adds the descriptions at the end of the list, in their order; a description of a
// plug-in already listed (same identifier and ids) overwrites that entry where it stands.
// The framework's own add puts new entries first, so the list is rewritten once, under its
// lock for each step.
void AppendOrReplacePlugins (juce::KnownPluginList& list, const juce::Array<juce::PluginDescription>& descriptions);
void AppendOrReplacePlugin (juce::KnownPluginList& list, const juce::PluginDescription& description);
