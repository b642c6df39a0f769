/*
 * Fills the plug-in lists from compiled-in tables and from the descriptions cached on disk.
 * BuildModuleCatalogue clears all lists but the MIDI effects and sets the table entries, then
 * reads the cache into a temporary list, sorts it and splits it over MIDI effects, instruments and
 * effects. Both sources end in AppendOrReplacePlugins, which puts a duplicate in the place of the
 * entry it matches and adds the rest at the end, so the order of these steps decides the order of
 * the lists.
 */
#include "app/ModuleCatalogue.h"

#include "engine/DedoridEngine.h"
#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/OutsideText.h"

#include <exception>
#include <set>
#include <string>

namespace module_catalogue_detail
{
// A MIDI or utility module of kind 3: its name, and its descriptive text (null: the name).
struct MidiEntry
{
    const char* name;
    const char* text;
};

constexpr MidiEntry kMidiEntries[] = {
    { "Dynamics", "Compress and/or Hold Pressure" },
    { "Legato", "Make notes connect into legato transitions" },
    { "Chromatic", "Don't bend notes, for pianos/organs" },
    { "Sustainer", "Infinite sustain, Piano-like sustain and freeze chords" },
    { "Transposer", "Transpose notes in octaves, semitones and cents" },
    { "Whammy", "Bend within a set range" },
    { "Modulators", "General purpose modulations can be wired to almost anything" },
    { "Gain", "" },
    { "String Gain", "" },
    { "Looper", "MIDI domain Looper" },
    { "String Filter", "Only pass through notes played on the selected strings" },
    { "Mute Open Strings", "Mute notes played on open strings" },
    { "Auto Bassist", "Only pass through bass notes" },
    { "Auto Melody", "Only pass through melody notes" },
    { "Pitch Filter", "Only pass through notes within a pitch range" },
    { "Scale Filter", "Only pass through notes within a scale" },
    { "Strike Filter", "Only pass through notes with high strikes" },
    { "Vibrato", nullptr },
    { "Retuning", nullptr },
    { "String Retuning", "Transpose each string separately" },
    { "Chord Shifter", "Shift the pitch of notes among three chords" },
    { "Sequencer", nullptr },
    { "Arpeggiator", nullptr },
    { "Shredder", nullptr },
    { "MIDI Output", nullptr },
    { "MIDI Device", nullptr },
    { "Audio Device", nullptr },
    { "Recorder", nullptr },
    { "Backing Track", nullptr },
    { "Poly Tuner", nullptr },
};

struct SynthEntry
{
    const char* name;
    const char* manufacturer;
    const char* text;
};

constexpr SynthEntry kSynthEntries[] = {
    { "Test Synth", "KORVANE", "" },
    { "MDA E-Piano", "MDA", "Electric piano synthesizer, after the open-source mda ePiano design" },
    { "MDA Piano", "MDA", "Piano synthesizer, after the open-source mda Piano design" },
    { "JX10 AM Synth", "MDA", "Two-oscillator synthesizer, after the open-source mda JX10 design" },
    { "DX10 FM Synth", "MDA", "FM synthesizer, after the open-source mda DX10 design" },
};

struct EffectEntry
{
    const char* name;
    const char* text;
};

// The effects are split into two tables because Reverb, which has its own format name, is listed
// between them.
constexpr EffectEntry kEffectsBeforeReverb[] = {
    { "Braskel", "Braskel" },
    { "Diza Ruvidarav", "Diza Ruvidarav" },
    { "Neural Amp", "Plays neural amp models (.nam) through an open-source neural amp modelling library" },
    { "ZidudIdez", "ZidudIdez" },
    { "Cabinet", "Cabinet" },
};

constexpr EffectEntry kEffectsAfterReverb[] = {
    { "Delay", "Digital Delay" },
    { "Overdrive", "Overdrive" },
    { "Recorder", "Recorder" },
    { "Backing Track", "Backing Track" },
};

constexpr EffectEntry kExpressionEntries[] = {
    { "Unison", "Unison" },
    { "Sustainer", "Sustain" },
    { "Swell", "Attack" },
    { "Chromatic", "Chromatic" },
    { "Transposer", "Transposer" },
    { "Whammy", "Whammy" },
    { "Harmonics", "Direct harmonic access." },
    { "Modulators", "General purpose modulations can be wired to almost anything" },
};

struct TrackerEntry
{
    const char* name;
    const char* family;
    const char* text;
};

constexpr TrackerEntry kTrackerEntries[] = {
    { "Tonvexa 3", "Tonvexa", "Polyphonic guitar tracker" },
    { "Tonvexa 3 HEX", "Tonvexa", "Guitar tracker for hexaphonic pickups, one input per string" },
    { "Quellor 3", "Quellor", "Bass tracker" },
    { "Cordaro 3", "Cordaro", "Tracker for cello, viola and violin" },
};

// Cached plug-ins whose names start with one of these are the product family's own.
constexpr const char* kFamilyNames[] = { "Tonvexa", "Quellor", "Cordaro", "Serinth", "Plenwire" };

// 1 February of the year, 01:01:00 local time.
juce::Time EntryTime (int year)
{
    // Months count from 0 here, so the second argument, 1, means February.
    return juce::Time (year, 1, 1, 1, 1, 0, 0, true);
}

// Sets no format, manufacturer or ids, so in the duplicate test such an entry is known by
// fileOrIdentifier alone, which is its name.
juce::PluginDescription PlainMidiEntry (const MidiEntry& entry)
{
    juce::PluginDescription d;
    d.name = entry.name;
    d.descriptiveName = entry.text != nullptr ? juce::String (entry.text) : d.name;
    d.fileOrIdentifier = entry.name;
    return d;
}

// The common form of the built-in instruments, effects and expression modules. The category prefix
// is fixed: "MDA Piano" by "MDA" still gets "KORVANE/MDA Piano". isInstrument is false for the
// synthesizers as well, so the list an entry sits in, not this flag, shows its kind.
juce::PluginDescription BuiltInShape (const juce::String& name, const juce::String& manufacturer,
                                      const juce::String& text, int year)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = text;
    d.pluginFormatName = "Built-in";
    d.category = "KORVANE/" + name;
    d.manufacturerName = manufacturer;
    d.version = "1.0";
    d.fileOrIdentifier = name;
    d.lastFileModTime = EntryTime (year);
    d.isInstrument = false;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.hasSharedContainer = false;
    return d;
}

juce::PluginDescription ReverbEntry()
{
    juce::PluginDescription d = BuiltInShape ("Reverb", "KORVANE", "Reverb", 2016);
    d.pluginFormatName = "Reverb";
    return d;
}

juce::PluginDescription TrackerShape (const TrackerEntry& entry)
{
    juce::PluginDescription d;
    d.name = entry.name;
    d.descriptiveName = entry.text;
    d.pluginFormatName = "Built-in";
    d.category = entry.family;
    d.manufacturerName = "KORVANE";
    d.fileOrIdentifier = entry.name;
    return d;
}

// Compares prefixes with case: "Tonvexa 3 HEX" matches "Tonvexa", while "tonvexa 3" does not.
bool IsFamilyName (const juce::String& name)
{
    for (const char* family : kFamilyNames)
        if (name.startsWith (family))
            return true;
    return false;
}

// The category of a cached description from where its file lies below the cache folder.
juce::String CategoryFor (const juce::File& file, const juce::File& folder, const juce::PluginDescription& d)
{
    // A file outside the folder has no useful relative path, so the kind of plug-in decides.
    if (! file.isAChildOf (folder))
        return d.isInstrument ? "Synth" : "Effect";
    // The relative path keeps the file name. With manufacturer "Acme", a file "VST3_Lead.txt"
    // directly in the folder gives "ACME/VST3_Lead.txt"; in a subfolder "Synths" it gives
    // "Synths/VST3_Lead.txt" and the manufacturer is not used.
    const auto relative = file.getRelativePathFrom (folder);
    if (relative.contains ("/"))
        return relative;
    if (d.manufacturerName.isNotEmpty())
        return d.manufacturerName.toUpperCase() + "/" + relative;
    return relative;
}

// The merge also settles duplicates inside the descriptions themselves: the later one wins but
// takes the earlier one's place.
void ReplaceList (juce::KnownPluginList& list, const juce::Array<juce::PluginDescription>& descriptions)
{
    list.clear();
    AppendOrReplacePlugins (list, descriptions);
}
} // namespace module_catalogue_detail

// Works on a copy of the entries and then refills the list. Merging B2 and C into A, B gives A,
// B2, C when B2 is a duplicate of B.
void AppendOrReplacePlugins (juce::KnownPluginList& list, const juce::Array<juce::PluginDescription>& descriptions)
{
    if (descriptions.isEmpty())
        return;
    auto types = list.getTypes();
    for (const auto& d : descriptions)
    {
        bool replaced = false;
        // types grows during the outer loop, so a description is also compared with those added
        // before it. This keeps the merged entries free of duplicates, which the refill below
        // relies on.
        for (auto& existing : types)
        {
            if (existing.isDuplicateOf (d))
            {
                existing = d;
                replaced = true;
                break;
            }
        }
        if (! replaced)
            types.add (d);
    }

    // The framework inserts each new entry at the front: adding the merged list backwards
    // leaves it in order. No two entries are duplicates, so every add inserts.
    list.clear();
    for (int i = types.size(); --i >= 0;)
        list.addType (types.getReference (i));
}

void AppendOrReplacePlugin (juce::KnownPluginList& list, const juce::PluginDescription& description)
{
    juce::Array<juce::PluginDescription> one;
    one.add (description);
    AppendOrReplacePlugins (list, one);
}

void MakePluginDescription (juce::KnownPluginList& list, const juce::String& name, const juce::String& manufacturer,
                            const juce::String& descriptiveText)
{
    AppendOrReplacePlugin (list, module_catalogue_detail::BuiltInShape (name, manufacturer, descriptiveText, 2024));
}

juce::PluginDescription MakeCatalogueEntry (const juce::String& name, const juce::String& descriptiveText)
{
    return module_catalogue_detail::BuiltInShape (name, "KORVANE", descriptiveText, 2015);
}

// Adds the cached plug-ins whose files match the pattern. Files that cannot be loaded, parsed or
// understood are passed over without a message, and without a cache folder the list stays as it
// is.
void ReadCachedPluginDescriptions (juce::KnownPluginList& list, const juce::String& pattern)
{
    using namespace module_catalogue_detail;
    const juce::File folder = getPluginCacheFolder();
    if (! folder.isDirectory())
        return;

    // The names are taken once, before any file is read. Files of one call may therefore share a
    // name, but none may repeat a name from an earlier call, which gives earlier patterns
    // precedence.
    std::set<juce::String> namesBefore;
    for (const auto& existing : list.getTypes())
        namesBefore.insert (existing.name);

    juce::Array<juce::PluginDescription> found;
    // The scanner names its files by plug-in keys, which are plain ASCII: a name that is not even
    // UTF-8 was put there by something else, and is passed over before the framework holds it.
    for (const auto& file : FindFilesFromOutside (folder, pattern, true))
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            continue;
        std::string refusal;
        const auto xml = ParseOutsideXml (TextFromOutside (bytes.getData(), bytes.getSize()), refusal);
        if (xml == nullptr)
            continue;
        juce::PluginDescription d;
        if (! d.loadFromXml (*xml))
            continue;

        if (namesBefore.count (d.name) != 0)
            continue;
        // Must follow loadFromXml, since the manufacturer and the kind can enter into the result;
        // it replaces whatever category the file stored.
        d.category = CategoryFor (file, folder, d);
        if (IsFamilyName (d.name))
            continue;
        // The stored text is overwritten with the manufacturer in capitals, "Acme" becoming
        // "ACME".
        d.descriptiveName = d.manufacturerName.toUpperCase();
        found.add (d);
    }
    AppendOrReplacePlugins (list, found);
}

void BuildModuleCatalogue (ModuleAPI& api, juce::KnownPluginList& midiEffects, juce::KnownPluginList& instruments,
                           juce::KnownPluginList& effects, juce::KnownPluginList& expression,
                           juce::KnownPluginList& midiModules, juce::KnownPluginList& unused,
                           juce::KnownPluginList& trackers)
{
    using namespace module_catalogue_detail;

    // midiEffects is not among these: it keeps its entries, and the cached ones are merged into
    // them below. Nothing refills unused, so it stays empty.
    for (auto* list : { &instruments, &effects, &midiModules, &expression, &unused, &trackers })
        list->clear();

    juce::Array<juce::PluginDescription> midi;
    for (const auto& entry : kMidiEntries)
        midi.add (PlainMidiEntry (entry));
    // Listed last, and only when the lookup answers with a text that is not empty.
    if (! api.LookupString ("networking").empty())
        midi.add (PlainMidiEntry ({ "Plenwire", nullptr }));
    ReplaceList (midiModules, midi);

    for (const auto& entry : kSynthEntries)
        MakePluginDescription (instruments, entry.name, entry.manufacturer, entry.text);

    juce::Array<juce::PluginDescription> audio;
    for (const auto& entry : kEffectsBeforeReverb)
        audio.add (MakeCatalogueEntry (entry.name, entry.text));
    audio.add (ReverbEntry());
    for (const auto& entry : kEffectsAfterReverb)
        audio.add (MakeCatalogueEntry (entry.name, entry.text));
    ReplaceList (effects, audio);

    for (const auto& entry : kExpressionEntries)
        MakePluginDescription (expression, entry.name, "Korvane", entry.text);

    api.Log ("Reading plugins List", true);
    // Declared outside the try block so that the merges after it run in either case. After a
    // failure they hold only what was sorted out until then, and the built-in entries still stand.
    juce::Array<juce::PluginDescription> toMidiEffects, toInstruments, toEffects;
    try
    {
        juce::KnownPluginList cached;
        // The order matters: when "VST3_Lead.txt" and "VST_Lead.txt" both describe a plug-in named
        // "Lead", the second call skips its file because the name is already in cached.
        ReadCachedPluginDescriptions (cached, "VST3_*.txt");
        ReadCachedPluginDescriptions (cached, "VST_*.txt");
        // Sorting before the split leaves each of the three groups in alphabetical order.
        cached.sort (juce::KnownPluginList::sortAlphabetically, true);
        for (const auto& d : cached.getTypes())
        {
            // Tested before isInstrument, so an instrument whose path or identifier contains
            // "MidiEffect" counts as a MIDI effect. The comparison minds case.
            if (d.fileOrIdentifier.contains ("MidiEffect"))
                toMidiEffects.add (d);
            else if (d.isInstrument)
                toInstruments.add (d);
            else
                toEffects.add (d);
        }
    }
    catch (const std::exception& e)
    {
        api.Log ("Error while building list of plugins!", true);
        const std::string what = e.what() != nullptr ? std::string (e.what()) : std::string();
        api.Log (what.empty() ? std::string ("Unknown exception") : what, true);
    }
    catch (...)
    {
        api.Log ("Error while building list of plugins!", true);
        api.Log ("Unknown exception", true);
    }
    // Cached entries go behind the built-in ones, except that a duplicate takes over the place of
    // the entry it matches.
    AppendOrReplacePlugins (midiEffects, toMidiEffects);
    AppendOrReplacePlugins (instruments, toInstruments);
    AppendOrReplacePlugins (effects, toEffects);

    juce::Array<juce::PluginDescription> trackerEntries;
    for (const auto& entry : kTrackerEntries)
        trackerEntries.add (TrackerShape (entry));
    ReplaceList (trackers, trackerEntries);
}

void BuildModuleCatalogue (ModuleAPI& api, DedoridEngine& engine)
{
    // The arguments follow the parameter order, not the list numbers: expression is list 4 and
    // comes before midiModules, list 3. Swapping the two would fill each with the other's modules.
    BuildModuleCatalogue (api, engine.GetPluginList (0), engine.GetPluginList (1), engine.GetPluginList (2),
                          engine.GetPluginList (4), engine.GetPluginList (3), engine.GetPluginList (5),
                          engine.GetPluginList (6));
}
