/*
 * Runs BuildModuleCatalogue on the fixture's engine and checks the plug-in lists it leaves there,
 * numbered 0 to 6. A test writes description files into the plug-in cache folder or stores a
 * networking text, calls Build(), then reads the lists back as names or dumped lines. Several
 * builds may run on one engine, and the tests rely on it: kinds 1 to 6 come out the same after a
 * second run, while list 0 keeps entries from earlier runs. The last test needs no engine and
 * tries the append-or-replace helpers on a list of its own.
 */
#include <gtest/gtest.h>

#include "app/ModuleCatalogue.h"
#include "patch/AppDataFolder.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"

#include <string>

namespace module_catalogue_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::ReadLog;

// One line per entry with the fields the catalogue fills.
std::string Dump (const juce::KnownPluginList& list)
{
    // Empty fields still print their separators, so a blank maker or version shows up in the
    // comparison instead of shifting the columns.
    std::string text;
    for (const auto& d : list.getTypes())
    {
        // A zero time means the entry has no date and prints as "0"; formatting it would give a
        // 1970 date that depends on the machine's time zone.
        const auto time = d.lastFileModTime.toMilliseconds() == 0 ? juce::String ("0")
                                                                   : d.lastFileModTime.formatted ("%Y-%m-%d %H:%M:%S");
        // The two flags add text when they are set. A golden line that ends at "2/2" or "0/0"
        // therefore also asserts that the entry is neither an instrument nor in a shared
        // container.
        text += (d.name + " | " + d.descriptiveName + " | " + d.pluginFormatName + " | " + d.category + " | "
                 + d.manufacturerName + " | " + d.version + " | " + d.fileOrIdentifier + " | " + time + " | "
                 + juce::String (d.numInputChannels) + "/" + juce::String (d.numOutputChannels)
                 + (d.isInstrument ? " | instrument" : "") + (d.hasSharedContainer ? " | shared" : "") + "\n")
                    .toStdString();
    }
    return text;
}

// Keeps the list's own order and any duplicates, so comparing the result checks order and count as
// well as content.
std::vector<std::string> Names (const juce::KnownPluginList& list)
{
    std::vector<std::string> names;
    for (const auto& d : list.getTypes())
        names.push_back (d.name.toStdString());
    return names;
}

// Builds the kind of description a plug-in scan would store. Each one gets the same uniqueId and
// the same "VST3" format, even where a test saves it under a "VST_" file name, so entries differ
// by name, maker, identifier and the instrument flag.
juce::PluginDescription Cached (const juce::String& name, const juce::String& maker, const juce::String& identifier,
                                bool instrument)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = identifier;
    d.isInstrument = instrument;
    d.uniqueId = 7;
    return d;
}

// A data folder whose "Plugins" cache folder starts and ends empty.
struct CatalogueFixture : ::testing::Test
{
    // The order of these members matters: engine is bound to an object held by host, so host must
    // be declared, and thus built, first.
    HostApiFixture host;
    DedoridEngine& engine = *host.engine;
    juce::File plugins = getPluginCacheFolder();

    // Clearing at both ends matters because the folder lies outside the fixture object: files left
    // by an interrupted run would otherwise appear as extra entries in these lists.
    CatalogueFixture() { plugins.deleteRecursively(); }
    ~CatalogueFixture() override { plugins.deleteRecursively(); }

    // Saves a description as XML, the form the catalogue reads back. A failed ASSERT_TRUE here
    // leaves this helper, not the calling test, which carries on and is reported as failed.
    void WriteCache (const juce::String& relativePath, const juce::PluginDescription& d)
    {
        auto file = plugins.getChildFile (relativePath);
        // The constructor removed the whole cache folder, so it has to be made again before the
        // first write; this also creates subfolders such as "Vendor".
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (d.createXml()->toString()));
    }
    // Writes the text as it stands, for cache files that do not hold a proper description.
    void WriteText (const juce::String& relativePath, const juce::String& text)
    {
        auto file = plugins.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
    // Reads the cache folder and the stored settings as they are at the moment of the call, so a
    // test must prepare both first and call this again after changing either.
    void Build() { BuildModuleCatalogue (*host.api, engine); }
    // As the tests show, kind 0 receives MIDI effect plug-ins, 1 instruments and 2 audio effects.
    // Kinds 3 to 6 are expected to hold built-in entries, with 5 empty.
    juce::KnownPluginList& List (int kind) { return engine.GetPluginList (kind); }
};

// Reviewed once, field by field, against the catalogue's entry shapes and order.
constexpr const char* kGoldenKinds1To6 = R"(kind 1
Test Synth |  | Built-in | KORVANE/Test Synth | KORVANE | 1.0 | Test Synth | 2024-02-01 01:01:00 | 2/2
MDA E-Piano | Electric piano synthesizer, after the open-source mda ePiano design | Built-in | KORVANE/MDA E-Piano | MDA | 1.0 | MDA E-Piano | 2024-02-01 01:01:00 | 2/2
MDA Piano | Piano synthesizer, after the open-source mda Piano design | Built-in | KORVANE/MDA Piano | MDA | 1.0 | MDA Piano | 2024-02-01 01:01:00 | 2/2
JX10 AM Synth | Two-oscillator synthesizer, after the open-source mda JX10 design | Built-in | KORVANE/JX10 AM Synth | MDA | 1.0 | JX10 AM Synth | 2024-02-01 01:01:00 | 2/2
DX10 FM Synth | FM synthesizer, after the open-source mda DX10 design | Built-in | KORVANE/DX10 FM Synth | MDA | 1.0 | DX10 FM Synth | 2024-02-01 01:01:00 | 2/2
kind 2
Braskel | Braskel | Built-in | KORVANE/Braskel | KORVANE | 1.0 | Braskel | 2015-02-01 01:01:00 | 2/2
Diza Ruvidarav | Diza Ruvidarav | Built-in | KORVANE/Diza Ruvidarav | KORVANE | 1.0 | Diza Ruvidarav | 2015-02-01 01:01:00 | 2/2
Neural Amp | Plays neural amp models (.nam) through an open-source neural amp modelling library | Built-in | KORVANE/Neural Amp | KORVANE | 1.0 | Neural Amp | 2015-02-01 01:01:00 | 2/2
ZidudIdez | ZidudIdez | Built-in | KORVANE/ZidudIdez | KORVANE | 1.0 | ZidudIdez | 2015-02-01 01:01:00 | 2/2
Cabinet | Cabinet | Built-in | KORVANE/Cabinet | KORVANE | 1.0 | Cabinet | 2015-02-01 01:01:00 | 2/2
Reverb | Reverb | Reverb | KORVANE/Reverb | KORVANE | 1.0 | Reverb | 2016-02-01 01:01:00 | 2/2
Delay | Digital Delay | Built-in | KORVANE/Delay | KORVANE | 1.0 | Delay | 2015-02-01 01:01:00 | 2/2
Overdrive | Overdrive | Built-in | KORVANE/Overdrive | KORVANE | 1.0 | Overdrive | 2015-02-01 01:01:00 | 2/2
Recorder | Recorder | Built-in | KORVANE/Recorder | KORVANE | 1.0 | Recorder | 2015-02-01 01:01:00 | 2/2
Backing Track | Backing Track | Built-in | KORVANE/Backing Track | KORVANE | 1.0 | Backing Track | 2015-02-01 01:01:00 | 2/2
kind 3
Dynamics | Compress and/or Hold Pressure |  |  |  |  | Dynamics | 0 | 0/0
Legato | Make notes connect into legato transitions |  |  |  |  | Legato | 0 | 0/0
Chromatic | Don't bend notes, for pianos/organs |  |  |  |  | Chromatic | 0 | 0/0
Sustainer | Infinite sustain, Piano-like sustain and freeze chords |  |  |  |  | Sustainer | 0 | 0/0
Transposer | Transpose notes in octaves, semitones and cents |  |  |  |  | Transposer | 0 | 0/0
Whammy | Bend within a set range |  |  |  |  | Whammy | 0 | 0/0
Modulators | General purpose modulations can be wired to almost anything |  |  |  |  | Modulators | 0 | 0/0
Gain |  |  |  |  |  | Gain | 0 | 0/0
String Gain |  |  |  |  |  | String Gain | 0 | 0/0
Looper | MIDI domain Looper |  |  |  |  | Looper | 0 | 0/0
String Filter | Only pass through notes played on the selected strings |  |  |  |  | String Filter | 0 | 0/0
Mute Open Strings | Mute notes played on open strings |  |  |  |  | Mute Open Strings | 0 | 0/0
Auto Bassist | Only pass through bass notes |  |  |  |  | Auto Bassist | 0 | 0/0
Auto Melody | Only pass through melody notes |  |  |  |  | Auto Melody | 0 | 0/0
Pitch Filter | Only pass through notes within a pitch range |  |  |  |  | Pitch Filter | 0 | 0/0
Scale Filter | Only pass through notes within a scale |  |  |  |  | Scale Filter | 0 | 0/0
Strike Filter | Only pass through notes with high strikes |  |  |  |  | Strike Filter | 0 | 0/0
Vibrato | Vibrato |  |  |  |  | Vibrato | 0 | 0/0
Retuning | Retuning |  |  |  |  | Retuning | 0 | 0/0
String Retuning | Transpose each string separately |  |  |  |  | String Retuning | 0 | 0/0
Chord Shifter | Shift the pitch of notes among three chords |  |  |  |  | Chord Shifter | 0 | 0/0
Sequencer | Sequencer |  |  |  |  | Sequencer | 0 | 0/0
Arpeggiator | Arpeggiator |  |  |  |  | Arpeggiator | 0 | 0/0
Shredder | Shredder |  |  |  |  | Shredder | 0 | 0/0
MIDI Output | MIDI Output |  |  |  |  | MIDI Output | 0 | 0/0
MIDI Device | MIDI Device |  |  |  |  | MIDI Device | 0 | 0/0
Audio Device | Audio Device |  |  |  |  | Audio Device | 0 | 0/0
Recorder | Recorder |  |  |  |  | Recorder | 0 | 0/0
Backing Track | Backing Track |  |  |  |  | Backing Track | 0 | 0/0
Poly Tuner | Poly Tuner |  |  |  |  | Poly Tuner | 0 | 0/0
Plenwire | Plenwire |  |  |  |  | Plenwire | 0 | 0/0
kind 4
Unison | Unison | Built-in | KORVANE/Unison | Korvane | 1.0 | Unison | 2024-02-01 01:01:00 | 2/2
Sustainer | Sustain | Built-in | KORVANE/Sustainer | Korvane | 1.0 | Sustainer | 2024-02-01 01:01:00 | 2/2
Swell | Attack | Built-in | KORVANE/Swell | Korvane | 1.0 | Swell | 2024-02-01 01:01:00 | 2/2
Chromatic | Chromatic | Built-in | KORVANE/Chromatic | Korvane | 1.0 | Chromatic | 2024-02-01 01:01:00 | 2/2
Transposer | Transposer | Built-in | KORVANE/Transposer | Korvane | 1.0 | Transposer | 2024-02-01 01:01:00 | 2/2
Whammy | Whammy | Built-in | KORVANE/Whammy | Korvane | 1.0 | Whammy | 2024-02-01 01:01:00 | 2/2
Harmonics | Direct harmonic access. | Built-in | KORVANE/Harmonics | Korvane | 1.0 | Harmonics | 2024-02-01 01:01:00 | 2/2
Modulators | General purpose modulations can be wired to almost anything | Built-in | KORVANE/Modulators | Korvane | 1.0 | Modulators | 2024-02-01 01:01:00 | 2/2
kind 5
kind 6
Tonvexa 3 | Polyphonic guitar tracker | Built-in | Tonvexa | KORVANE |  | Tonvexa 3 | 0 | 0/0
Tonvexa 3 HEX | Guitar tracker for hexaphonic pickups, one input per string | Built-in | Tonvexa | KORVANE |  | Tonvexa 3 HEX | 0 | 0/0
Quellor 3 | Bass tracker | Built-in | Quellor | KORVANE |  | Quellor 3 | 0 | 0/0
Cordaro 3 | Tracker for cello, viola and violin | Built-in | Cordaro | KORVANE |  | Cordaro 3 | 0 | 0/0
)";

TEST_F (CatalogueFixture, BuiltInListsMatchTheGoldenDumpAndRebuildIdentically)
{
    // Without this text the Plenwire line at the end of kind 3 would be missing and the golden
    // text would not match.
    host.api->StoreString ("networking", "on");
    Build();
    std::string dump;
    for (int kind = 1; kind <= 6; ++kind)
        dump += "kind " + std::to_string (kind) + "\n" + Dump (List (kind));
    EXPECT_EQ (dump, kGoldenKinds1To6);
    // List 0 has no built-in entries and the cache folder is empty here, so nothing may appear in
    // it.
    EXPECT_TRUE (List (0).getTypes().isEmpty());

    // The second build runs on lists that are already filled. If it appended without clearing or
    // replacing, each entry would show up twice in the new dump.
    Build();
    std::string again;
    for (int kind = 1; kind <= 6; ++kind)
        again += "kind " + std::to_string (kind) + "\n" + Dump (List (kind));
    EXPECT_EQ (again, dump);
    EXPECT_NE (ReadLog (*host.api).find ("Reading plugins List\n"), std::string::npos);
}

// Plenwire comes last in kind 3 when it is listed, so looking at the final name is enough: "Poly
// Tuner" there means it was left out.
TEST_F (CatalogueFixture, PlenwireIsListedOnlyWithANetworkingText)
{
    Build();
    EXPECT_EQ (Names (List (3)).back(), "Poly Tuner");
    // A stored but empty text has to count the same as no text at all.
    host.api->StoreString ("networking", "");
    Build();
    EXPECT_EQ (Names (List (3)).back(), "Poly Tuner");
    // The content does not matter as long as there is some: "x" works here just as "on" does in
    // the golden test.
    host.api->StoreString ("networking", "x");
    Build();
    EXPECT_EQ (Names (List (3)).back(), "Plenwire");
}

// One build over a mixed cache folder. The files are written out of alphabetical order, so the
// sorted result cannot come from the order of writing.
TEST_F (CatalogueFixture, CachedPluginsAreSortedClassifiedAndCategorised)
{
    WriteCache ("VST3_zulu.txt", Cached ("Zulu Verb", "Acme", "/p/Zulu.vst3", false));
    WriteCache ("VST3_alpha.txt", Cached ("Alpha Synth", "Acme", "/p/Alpha.vst3", true));
    // Lies in a subfolder, which shows that the search goes below the top of the cache folder.
    WriteCache ("Vendor/VST3_bravo.txt", Cached ("Bravo Echo", "Bee", "/p/Bravo.vst3", false));
    WriteCache ("VST3_nomaker.txt", Cached ("Charlie", "", "/p/Charlie.vst3", false));
    // The "MidiEffect" in the identifier is what sends this entry to list 0; it is not flagged as
    // an instrument and would otherwise count as an effect.
    WriteCache ("VST_midi.txt", Cached ("Arp Thing", "Acme", "/p/MidiEffect Arp.so", false));
    // This entry and the next are well formed but expected in no list: the counts of 6 instruments
    // and 13 effects below leave no room for them.
    WriteCache ("VST3_family.txt", Cached ("Tonvexa 3", "Korvane", "/p/Tonvexa 3.vst3", true));
    WriteCache ("VST3_serinth.txt", Cached ("Serinth X", "Korvane", "/p/Serinth.vst3", false));
    // Read by the second pattern after "Zulu Verb" was listed by the first: skipped.
    WriteCache ("VST_zulu.txt", Cached ("Zulu Verb", "Other", "/p/Zulu.so", false));
    // Holds a valid description, so its file name, which starts with neither "VST3_" nor "VST_",
    // is what keeps it out.
    WriteCache ("notacache.txt", Cached ("Ignored", "Acme", "/p/Ignored.vst3", false));
    // Three kinds of unusable content: no XML at all, an element that is not closed, and sound XML
    // with another tag. Each must be passed over without stopping the files around it.
    WriteText ("VST3_broken.txt", "PLUGIN name=\"Broken\"");
    WriteText ("VST3_unclosed.txt", "<PLUGIN name=\"Unclosed\">");
    WriteText ("VST3_other.txt", "<SOMETHING name=\"Other\"/>");
    Build();

    const auto effects = Names (List (2));
    // Ten built-in effects plus Bravo, Charlie and Zulu make 13. This is an ASSERT because the
    // code below steps back three from the end and reads indices 10 to 12, which needs that size.
    ASSERT_EQ (effects.size(), 13u) << Dump (List (2));
    EXPECT_EQ (std::vector<std::string> (effects.end() - 3, effects.end()),
               (std::vector<std::string> { "Bravo Echo", "Charlie", "Zulu Verb" }));
    EXPECT_EQ (Names (List (1)).back(), "Alpha Synth");
    // Five built-in synthesizers plus "Alpha Synth".
    EXPECT_EQ (Names (List (1)).size(), 6u);
    EXPECT_EQ (Names (List (0)), (std::vector<std::string> { "Arp Thing" }));

    const auto types = List (2).getTypes();
    // Index 10 is the first entry after the ten built-in ones. A file in a subfolder keeps its
    // relative path as category, so the folder "Vendor" wins over the maker "Bee".
    EXPECT_EQ (types[10].category, "Vendor/VST3_bravo.txt");
    EXPECT_EQ (types[10].descriptiveName, "BEE");
    // With no maker and no subfolder there is nothing to put in front, so the category is the bare
    // file name.
    EXPECT_EQ (types[11].category, "VST3_nomaker.txt");
    EXPECT_EQ (types[11].descriptiveName, "");
    // A file at the top of the folder gets its maker in capitals as a made-up folder: "Acme" gives
    // "ACME/".
    EXPECT_EQ (types[12].category, "ACME/VST3_zulu.txt");
    // The maker and path tell which of the two "Zulu Verb" files was kept: the VST3 one, not the
    // one by "Other".
    EXPECT_EQ (types[12].manufacturerName, "Acme");
    EXPECT_EQ (types[12].fileOrIdentifier, "/p/Zulu.vst3");
    EXPECT_EQ (List (1).getTypes().getLast().category, "ACME/VST3_alpha.txt");
}

// List 0 is carried over from build to build, so a plug-in stays in it even when its cache file
// has been deleted in between.
TEST_F (CatalogueFixture, MidiEffectPluginsStayAfterTheirCacheFileIsGone)
{
    WriteCache ("VST_one.txt", Cached ("One", "Acme", "/p/MidiEffect One.so", false));
    Build();
    plugins.getChildFile ("VST_one.txt").deleteFile();
    WriteCache ("VST_two.txt", Cached ("Two", "Acme", "/p/MidiEffect Two.so", false));
    Build();
    // "One" can come only from the first build, since its file no longer exists; "Two" is added
    // behind it.
    EXPECT_EQ (Names (List (0)), (std::vector<std::string> { "One", "Two" }));

    // A plug-in seen again replaces its entry where it stands.
    WriteCache ("VST_one.txt", Cached ("One", "Better Acme", "/p/MidiEffect One.so", false));
    Build();
    EXPECT_EQ (Names (List (0)), (std::vector<std::string> { "One", "Two" }));
    // The position alone would also fit an entry that was left untouched; the new maker proves
    // that its content was replaced.
    EXPECT_EQ (List (0).getTypes()[0].manufacturerName, "Better Acme");
}

TEST_F (CatalogueFixture, AppendOrReplaceKeepsOrderAndReplacesInPlace)
{
    juce::KnownPluginList list;
    const auto a = Cached ("A", "", "/a", false);
    const auto b = Cached ("B", "", "/b", false);
    const auto c = Cached ("C", "", "/c", false);
    // The copy keeps the identifier "/b" and the uniqueId, so it stands for the same plug-in under
    // a new name.
    auto newB = b;
    newB.name = "B2";
    AppendOrReplacePlugin (list, a);
    AppendOrReplacePlugin (list, b);
    juce::Array<juce::PluginDescription> more;
    // The new entry goes in before the replacement, so the expected A, B2, C shows that B2 took
    // B's place rather than following the order of this array.
    more.add (c);
    more.add (newB);
    AppendOrReplacePlugins (list, more);
    EXPECT_EQ (Names (list), (std::vector<std::string> { "A", "B2", "C" }));
}
} // namespace module_catalogue_tests
