// Build-time generator of the embedded file set.
//
//   tonvexa_embed <output folder> <resources folder>
//
// Makes the files that are generated rather than kept in the repository (the factory patch
// zip, the sample sets and the packed font), then writes EmbeddedResourceData.cpp, which pulls
// every file into the image with the assembler's .incbin and lists them in table order.
// Fonts come from Debian's free font packages (see patch/resources/licenses).

#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/FolderListing.h"
#include "patch/OutsideText.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace embed_tool
{
// One file of the embedded set: the two names it is listed under and the place its bytes are read
// from. The names need not match the source.
struct Entry
{
    // Both names are plain pointers and must outlive the entry; main passes string literals.
    const char* codeName;
    const char* fileName;
    juce::File source;
};

// Searched in this order by font, and the first folder that has the file wins.
const char* fontFolders[] = { "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/opentype/bebas-neue",
                              "/usr/share/fonts/opentype/b612", "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF" };

// The installed font of that name, or DejaVu Sans when it is missing.
juce::File font (const char* name)
{
    for (auto* folder : fontFolders)
    {
        const auto f = juce::File (folder).getChildFile (name);
        if (f.existsAsFile())
            return f;
    }
    // A missing font does not end the run; the message tells which one was replaced. If the
    // replacement is missing as well, the steps that read it or check for it in main fail.
    std::fprintf (stderr, "tonvexa_embed: %s not installed, using DejaVuSans.ttf\n", name);
    return juce::File ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

// Save answers with an error text that is empty on success. This prints it and turns it into a
// bool, so that callers can stop at the first failure.
bool writeArchive (ArchiveFileTree& tree, const juce::File& file)
{
    const auto error = tree.Save (file.getFullPathName().toStdString());
    if (! error.empty())
        std::fprintf (stderr, "tonvexa_embed: %s\n", error.c_str());
    return error.empty();
}

// A sample set: an archive whose one entry 'ddd' holds one second of a decaying tone, 16-bit
// little-endian mono at 22050 Hz, different per set.
bool makeSampleSet (const juce::File& file, int index)
{
    // Four sets span one octave: index 0 gives 110 Hz, index 4 gives 220 Hz and index 15 about
    // 1480 Hz. Even the overtone of the highest set, about 2960 Hz, stays well below half the
    // sample rate.
    const double rate = 22050.0, frequency = 110.0 * std::pow (2.0, index / 4.0);
    ByteBuffer samples;
    for (int i = 0; i < 22050; ++i)
    {
        const double t = i / rate;
        // A tone and its octave, fading to about 5 percent (e to the power of -3) by the end of
        // the second. The two amplitudes add up to at most 0.8, so the scaled value stays within
        // 24000 and fits 16 bits.
        const double v = std::exp (-3.0 * t) * (0.6 * std::sin (2 * M_PI * frequency * t) + 0.2 * std::sin (4 * M_PI * frequency * t));
        samples.WriteInt16 ((int) std::lround (v * 30000.0));
    }
    ArchiveFileTree tree;
    tree.WriteFile ("ddd", samples.data, samples.used);
    return writeArchive (tree, file);
}

// The factory zip: "Factory/<group>/" folders, each patch an archive holding "<name>.patch"
// and its (empty) asset folder.
bool makeFactoryZip (const juce::File& zipFile, const juce::File& factoryTexts, const juce::File& work)
{
    juce::ZipFile::Builder builder;
    const auto empty = work.getChildFile ("empty");
    // The builder takes its data from a file, so this empty one serves as the content of the
    // folder entries, whose stored paths end in "/".
    empty.replaceWithText ({});
    for (const char* group : { "Guitars", "Keys", "Synths" })
    {
        builder.addFile (empty, 0, juce::String ("Factory/") + group + "/");
        // Our own listing and text helper, as everywhere: names and texts are checked as UTF-8.
        auto texts = ListFolder (factoryTexts.getChildFile (group), FolderListing::files, false, "*.txt");
        // Sorted so that the order of the zip entries does not depend on the order in which the
        // file system lists them.
        std::sort (texts.begin(), texts.end());
        for (const auto& text : texts)
        {
            const auto name = text.getFileNameWithoutExtension();
            juce::MemoryBlock bytes;
            if (! text.loadFileAsData (bytes))
                return false;
            // The text is converted before it is stored, so the size written below is that of the
            // UTF-8 result and can differ from the size of the file read.
            const auto content = TextFromOutside (bytes.getData(), bytes.getSize()).toStdString();
            ArchiveFileTree tree;
            tree.OpenFolder (name.toStdString(), true);
            tree.WriteFile ((name + ".patch").toStdString(), content.data(), (int64_t) content.size());
            const auto patch = work.getChildFile (name + ".patch");
            if (! writeArchive (tree, patch))
                return false;
            // Level 0 stores the bytes uncompressed. The builder opens the added files only in
            // writeToStream, so the patches in the work folder must stay unchanged until then.
            builder.addFile (patch, 0, juce::String ("Factory/") + group + "/" + name + ".patch");
        }
    }
    // juce::FileOutputStream continues at the end of an existing file, so a zip from an earlier
    // run has to go first.
    zipFile.deleteFile();
    juce::FileOutputStream out (zipFile);
    return out.openedOk() && builder.writeToStream (out, nullptr);
}

// zlib stream of a font, as "optima.font" carries its font.
bool makePackedFont (const juce::File& file, const juce::File& source)
{
    juce::MemoryBlock data;
    if (! source.loadFileAsData (data))
        return false;
    // Deleted for the same reason as the zip: the stream would otherwise append to the old font.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    // Declared after the file stream and therefore destroyed before it, which lets the compressor
    // flush its last bytes while the file is still open.
    juce::GZIPCompressorOutputStream zlib (out, 9);  // default window bits: a zlib stream
    return zlib.write (data.getData(), data.getSize());
}

std::string assemblerPath (const juce::File& f)
{
    std::string s;
    for (char c : f.getFullPathName().toStdString())
    {
        if (c == '"' || c == '\\')
            s += '\\';
        s += c;
    }
    return s;
}
} // namespace embed_tool

int main (int argc, char** argv)
{
    using namespace embed_tool;
    // The program name counts as an argument, so two folders make 3. Wrong usage exits with 2, a
    // failed generation or a missing file with 1.
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: tonvexa_embed <output folder> <resources folder>\n");
        return 2;
    }
    const juce::File output (juce::String::fromUTF8 (argv[1]));
    const juce::File resources (juce::String::fromUTF8 (argv[2]));
    const auto generated = output.getChildFile ("files");
    const auto work = output.getChildFile ("work");
    // createDirectory also makes missing parents and accepts a folder that is already there, so
    // the output folder need not exist and a repeated run works.
    generated.createDirectory();
    work.createDirectory();

    // The position in this array is the index that sets the pitch in makeSampleSet: "baritonesax"
    // at 0 gets 110 Hz, "basstrombone" at 4 gets 220 Hz. Reordering changes the tones, and a new
    // name needs a higher loop count below and an entry of its own in the table.
    const char* sampleSets[] = { "baritonesax", "bassoonexp", "bassoonstac", "bassoonsustain", "basstrombone",
                                 "clarinetstac", "clarinetsustain", "frenchhornsforte", "frenchhornsporta",
                                 "frenchhornstac", "frenchhornsustain", "numastrings", "rhodes", "steinway",
                                 "tenorsax", "trombone" };
    bool ok = makeFactoryZip (generated.getChildFile ("Factory.zip"), resources.getChildFile ("factory"), work);
    // After a failure the && skips the remaining sets and the packed font as well, so the first
    // message printed is the one that matters.
    for (int i = 0; i < 16; ++i)
        ok = ok && makeSampleSet (generated.getChildFile (juce::String (sampleSets[i]) + ".roam"), i);
    ok = ok && makePackedFont (generated.getChildFile ("optima.font"), font ("DejaVuSerif.ttf"));
    if (! ok)
    {
        std::fprintf (stderr, "tonvexa_embed: could not make the generated files\n");
        return 1;
    }

    auto roam = [&generated] (const char* name) { return generated.getChildFile (name); };
    // The order here fixes both the symbol numbers and the table order. The generated files must
    // already exist, because each source is checked before it is used. Only the source path is
    // read: "Prosto.ttf", for example, carries the bytes of DejaVuSans-Bold.ttf, or of the
    // replacement font.
    const std::vector<Entry> entries = {
        { "Prosto_ttf", "Prosto.ttf", font ("DejaVuSans-Bold.ttf") },
        { "Factory_zip", "Factory.zip", generated.getChildFile ("Factory.zip") },
        { "baritonesax_roam", "baritonesax.roam", roam ("baritonesax.roam") },
        { "bassoonexp_roam", "bassoonexp.roam", roam ("bassoonexp.roam") },
        { "bassoonstac_roam", "bassoonstac.roam", roam ("bassoonstac.roam") },
        { "bassoonsustain_roam", "bassoonsustain.roam", roam ("bassoonsustain.roam") },
        { "basstrombone_roam", "basstrombone.roam", roam ("basstrombone.roam") },
        { "clarinetstac_roam", "clarinetstac.roam", roam ("clarinetstac.roam") },
        { "clarinetsustain_roam", "clarinetsustain.roam", roam ("clarinetsustain.roam") },
        { "frenchhornsforte_roam", "frenchhornsforte.roam", roam ("frenchhornsforte.roam") },
        { "frenchhornsporta_roam", "frenchhornsporta.roam", roam ("frenchhornsporta.roam") },
        { "frenchhornstac_roam", "frenchhornstac.roam", roam ("frenchhornstac.roam") },
        { "frenchhornsustain_roam", "frenchhornsustain.roam", roam ("frenchhornsustain.roam") },
        { "numastrings_roam", "numastrings.roam", roam ("numastrings.roam") },
        { "rhodes_roam", "rhodes.roam", roam ("rhodes.roam") },
        { "steinway_roam", "steinway.roam", roam ("steinway.roam") },
        { "tenorsax_roam", "tenorsax.roam", roam ("tenorsax.roam") },
        { "trombone_roam", "trombone.roam", roam ("trombone.roam") },
        { "B612Bold_ttf", "B612-Bold.ttf", font ("B612-Bold.otf") },
        { "BebasNeueRegular_ttf", "BebasNeue-Regular.ttf", font ("BebasNeue-Regular.otf") },
        { "EPSYSRG__ttf", "EPSYSRG_.ttf", font ("DejaVuSansMono.ttf") },
        { "KV_Logo_bars_svg", "KV Logo bars.svg", resources.getChildFile ("KV Logo bars.svg") },
        { "JostBold_ttf", "Jost-Bold.ttf", font ("DejaVuSans-Bold.ttf") },
        { "JostRegular_ttf", "Jost-Regular.ttf", font ("DejaVuSans.ttf") },
        { "MontserratBold_ttf", "Montserrat-Bold.ttf", font ("DejaVuSansMono-Bold.ttf") },
        { "MontserratRegular_ttf", "Montserrat-Regular.ttf", font ("DejaVuSansMono.ttf") },
        { "optima_font", "optima.font", generated.getChildFile ("optima.font") },
        { "OPTIMA_TTF", "OPTIMA.TTF", font ("DejaVuSerif.ttf") },
        { "OPTIMA_B_TTF", "OPTIMA_B.TTF", font ("DejaVuSerif-Bold.ttf") },
        { "RobotoBold_ttf", "Roboto-Bold.ttf", font ("Roboto-Bold.ttf") },
        { "RobotoRegular_ttf", "Roboto-Regular.ttf", font ("Roboto-Regular.ttf") },
        { "Bassoon_sfz", "Bassoon.sfz", resources.getChildFile ("sfz/Bassoon.sfz") },
        { "Brass_sfz", "Brass.sfz", resources.getChildFile ("sfz/Brass.sfz") },
        { "Cello_sfz", "Cello.sfz", resources.getChildFile ("sfz/Cello.sfz") },
        { "Clarinet_sfz", "Clarinet.sfz", resources.getChildFile ("sfz/Clarinet.sfz") },
        { "Flute_sfz", "Flute.sfz", resources.getChildFile ("sfz/Flute.sfz") },
        { "Sax_sfz", "Sax.sfz", resources.getChildFile ("sfz/Sax.sfz") },
        { "README_md", "README.md", resources.getChildFile ("README.md") },
    };

    // The whole source is put together in memory first, so a missing file ends the run without
    // touching the previous output.
    std::string code = "// Generated by tonvexa_embed: the embedded file set, pulled in with .incbin.\n"
                       "#include \"patch/EmbeddedResources.h\"\n\n";
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Checked here because .incbin would fail only later, when the generated source is
        // assembled; this way the missing path is named at once.
        if (! entries[i].source.existsAsFile())
        {
            std::fprintf (stderr, "tonvexa_embed: missing %s\n", entries[i].source.getFullPathName().toRawUTF8());
            return 1;
        }
        // The index makes the symbol names unique. The table loop below builds the same names from
        // the same index, so the two loops must stay in step.
        const auto n = std::to_string (i);
        // Global for the table below, hidden so the plug-ins do not export the symbols.
        code += "asm (\".section .rodata\\n.balign 16\\n.global tonvexa_embedded_" + n + "\\n.hidden tonvexa_embedded_" + n
                + "\\ntonvexa_embedded_" + n + ":\\n.incbin \\\"" + assemblerPath (entries[i].source)
                + "\\\"\\n.global tonvexa_embedded_" + n + "_end\\n.hidden tonvexa_embedded_" + n + "_end\\ntonvexa_embedded_" + n
                + "_end:\\n.byte 0\\n.previous\\n\");\n";
        // C linkage keeps the names unmangled, so they match the assembler labels. End minus start
        // is the size of the file; the zero byte comes after the end label and is not counted. The
        // .previous in the block above returns to the section that was active before it.
        code += "extern \"C\" const unsigned char tonvexa_embedded_" + n + "[], tonvexa_embedded_" + n + "_end[];\n";
    }
    code += "\nconst EmbeddedResource embeddedResourceTable[" + std::to_string (entries.size()) + "] = {\n";
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto n = std::to_string (i);
        // Each row holds the two names and the start and end symbols, so a size is not written out
        // and follows from the bytes that were assembled.
        code += "    { \"" + std::string (entries[i].codeName) + "\", \"" + entries[i].fileName + "\", tonvexa_embedded_" + n
                + ", tonvexa_embedded_" + n + "_end },\n";
    }
    code += "};\n";

    // Rewritten only when changed, so an unchanged set does not recompile.
    const auto target = output.getChildFile ("EmbeddedResourceData.cpp");
    // A target that does not exist loads as an empty text, which differs from the code, so the
    // first run writes it. The code holds paths and names but no file contents, so a font or
    // sample set with new bytes at the same path leaves this source as it is.
    if (target.loadFileAsString().toStdString() != code)
        target.replaceWithText (juce::String::fromUTF8 (code.c_str()));
    return 0;
}
