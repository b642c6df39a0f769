/*
 * Checks the resources built into the program, first the lookup and then the data it gives. A
 * lookup takes a code name, finds the entry by hash and answers its bytes and size, or null and
 * zero. The later tests pass such bytes to the readers for typefaces, SFZ text, zip files and
 * packed archives, to show that the contents are usable and not merely present. Each test does its
 * own lookups, so they can run in any order.
 */
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/Compression.h"
#include "patch/EmbeddedResources.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <set>

namespace embedded_resources_tests
{
// Derives the code name from a file name: ASCII letters and digits stay with their case, a hyphen
// is dropped, and every other byte becomes an underscore. "OPTIMA_B.TTF" gives "OPTIMA_B_TTF", and
// "A-b.ttf" would give "Ab_ttf".
std::string codeNameOf (const std::string& fileName)
{
    std::string s;
    for (char c : fileName)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            s += c;
        else if (c != '-')
            s += '_';
    return s;
}

TEST (EmbeddedResources, ThirtyEightNamedFiles)
{
    // Collects the hashes to show that they are distinct: two entries sharing one would leave the
    // set smaller than the table.
    std::set<int> hashes;
    for (const auto& entry : embeddedResourceTable)
    {
        SCOPED_TRACE (entry.codeName);
        // Starts at -1 so that a lookup which leaves the size unwritten fails the check below.
        int size = -1;
        const auto* bytes = findEmbeddedResource (entry.codeName, size);
        ASSERT_NE (bytes, nullptr);
        EXPECT_GT (size, 0);
        EXPECT_STREQ (embeddedResourceOriginalName (entry.codeName), entry.fileName);
        EXPECT_EQ (codeNameOf (entry.fileName), entry.codeName);
        hashes.insert (embeddedResourceHash (entry.codeName));
    }
    EXPECT_EQ (hashes.size(), 38u);
    EXPECT_EQ (embeddedResourceHash ("README_md"), 1685659080);
    // A negative value from a sum of positive characters shows that the hash wraps as a signed
    // 32-bit number.
    EXPECT_EQ (embeddedResourceHash ("Prosto_ttf"), -138992344);
    EXPECT_STREQ (embeddedResourceTable[0].codeName, "Prosto_ttf");
    EXPECT_STREQ (embeddedResourceTable[37].codeName, "README_md");

    int size = -1;
    // The lookup wants the code name, here "Factory_zip", and not the file name.
    EXPECT_EQ (findEmbeddedResource ("Factory.zip", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (findEmbeddedResource ("", size), nullptr);
    EXPECT_EQ (findEmbeddedResource (nullptr, size), nullptr);
    EXPECT_STREQ (embeddedResourceOriginalName ("OPTIMA_B_TTF"), "OPTIMA_B.TTF");
    // Names are matched with their case.
    EXPECT_EQ (embeddedResourceOriginalName ("optima_b_ttf"), nullptr);
}

TEST (EmbeddedResources, ACollidingNameGetsNothing)
{
    // "Aa" and "BB" share their x31 hash; make a name with the hash of "README_md" the same way.
    ASSERT_EQ (embeddedResourceHash ("Aa"), embeddedResourceHash ("BB"));
    // 'Q' is 81 and 'd' is 100, so the first two characters give 81 * 31 + 100 = 2611, the same as
    // 82 * 31 + 69 for "RE". The rest of the name is unchanged, so the whole hash is equal.
    const std::string twin = std::string ("README_md").replace (0, 2, "Qd");  // 'R'+1, 'E'-31
    ASSERT_EQ (embeddedResourceHash (twin.c_str()), embeddedResourceHash ("README_md"));
    int size = -1;
    // An equal hash is not enough; the name itself has to match as well.
    EXPECT_EQ (findEmbeddedResource (twin.c_str(), size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (EmbeddedResources, FontsLoadAsTypefaces)
{
    for (const char* name : { "BebasNeueRegular_ttf", "OPTIMA_B_TTF", "Prosto_ttf", "RobotoBold_ttf", "B612Bold_ttf" })
    {
        SCOPED_TRACE (name);
        int size = 0;
        const auto* bytes = findEmbeddedResource (name, size);
        ASSERT_NE (bytes, nullptr);
        auto typeface = juce::Typeface::createSystemTypefaceFor (bytes, (size_t) size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_TRUE (typeface->getName().isNotEmpty());
        // A positive width shows that the face has usable glyphs, not just a readable name.
        EXPECT_GT (typeface->getStringWidth ("Tonvexa"), 0.0f);
    }
    // The packed font is a zlib stream of a font.
    int size = 0;
    const auto* packed = findEmbeddedResource ("optima_font", size);
    // The stream reads the embedded bytes in place, without a copy. It is declared before the
    // decompressor, which refers to it without owning it.
    juce::MemoryInputStream in (packed, (size_t) size, false);
    juce::GZIPDecompressorInputStream zlib (&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock unpacked;
    zlib.readIntoMemoryBlock (unpacked);
    EXPECT_NE (juce::Typeface::createSystemTypefaceFor (unpacked.getData(), unpacked.getSize()), nullptr);
}

// The built-in banks Cello and Bassoon are read through the SFZ reader in the sampler's tests.
TEST (EmbeddedResources, SfzTextsParse)
{
    for (const char* name : { "Brass_sfz", "Clarinet_sfz", "Flute_sfz", "Sax_sfz" })
    {
        SCOPED_TRACE (name);
        int size = 0;
        const auto* bytes = findEmbeddedResource (name, size);
        // The length comes from the lookup, so the text needs no terminating zero.
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), size);
        int regions = 0;
        for (auto line : juce::StringArray::fromLines (text))
        {
            line = line.upToFirstOccurrenceOf ("//", false, false).trim();
            if (line.isEmpty())
                continue;
            juce::StringArray tokens;
            // Splits at spaces only, with no quoting. Every piece must be a known header or a
            // name=value pair, so a value containing a space, such as "sample=My File.wav", would
            // fail at "File.wav".
            tokens.addTokens (line, " ", "");
            for (const auto& t : tokens)
            {
                if (t.startsWithChar ('<'))
                {
                    EXPECT_TRUE (t == "<control>" || t == "<group>" || t == "<region>") << t;
                    regions += t == "<region>";
                }
                else
                    EXPECT_TRUE (t.containsChar ('=') && ! t.startsWithChar ('=')) << t;
            }
        }
        EXPECT_GT (regions, 4);
    }
}

TEST (EmbeddedResources, FactoryZipAndSampleSetsAreArchives)
{
    int size = 0;
    const auto* zipBytes = findEmbeddedResource ("Factory_zip", size);
    // Also makes the two signature bytes below readable.
    ASSERT_GT (size, 2);
    EXPECT_EQ (zipBytes[0], 'P');
    EXPECT_EQ (zipBytes[1], 'K');
    const auto zipFile = tonvexa::test::dataFolder().getChildFile ("Factory.zip");
    // Written to disk because openFileTree takes a path.
    zipFile.replaceWithData (zipBytes, (size_t) size);
    auto zip = openFileTree (zipFile.getFullPathName().toStdString(), false, false);
    std::vector<std::string> patches;
    zip->List (patches, false, ".patch");
    EXPECT_EQ (patches.size(), 14u);
    EXPECT_NE (std::find (patches.begin(), patches.end(), "Factory/Guitars/Edgy Guitar.patch"), patches.end());
    EXPECT_NE (std::find (patches.begin(), patches.end(), "Factory/Synths/The Elephant Told You.patch"), patches.end());

    ByteBuffer patchFile;
    // An empty string means success here and for decompressBuffer. The path leaves out the
    // "Factory/" that the listed names begin with.
    ASSERT_EQ (zip->ReadFile ("Keys/Rhodee.patch", patchFile), "");
    ByteBuffer stored;
    // A patch file is a compressed archive, so it is unpacked in two steps: decompress the bytes,
    // then read the archive from the result.
    ASSERT_EQ (decompressBuffer (patchFile.data, (uint32_t) patchFile.used, 1, stored), "");
    auto archive = readArchiveFromBlock (stored.data, (size_t) stored.used);
    ASSERT_NE (archive, nullptr);
    auto text = archive->ReadSettings ("Rhodee.patch");
    ASSERT_NE (text, nullptr);
    // The quotes belong to the stored name.
    EXPECT_EQ (text->name, "\"Rhodee\"");
    EXPECT_EQ (text->value, "Patch");
    zipFile.deleteFile();

    // The sample set is packed like a patch file, but holds a single entry with data and no
    // children.
    const auto* roam = findEmbeddedResource ("rhodes_roam", size);
    ByteBuffer unpacked;
    ASSERT_EQ (decompressBuffer (roam, (uint32_t) size, 1, unpacked), "");
    auto set = readArchiveFromBlock (unpacked.data, (size_t) unpacked.used);
    ASSERT_NE (set, nullptr);
    ASSERT_EQ (set->Entries().size(), 1u);
    EXPECT_EQ (set->Entries().begin()->first, "ddd");
    EXPECT_GT (set->Entries().begin()->second->GetData()->used, 0);
    EXPECT_FALSE (set->Entries().begin()->second->HasChildren());
}
} // namespace embedded_resources_tests
