// Text from outside: invalid UTF-8 mended before the framework's string sees it, XML refused
// when it nests too deeply for the framework's recursive reader.
#include "patch/FolderListing.h"
#include "patch/OutsideText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace outside_text_tests
{
std::string Repeat (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const std::string kMark = "\xEF\xBF\xBD"; // U+FFFD

TEST (OutsideText, ValidTextIsKeptAndEveryBadSequenceReplaced)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        { "ascii", "Plug-in 7", "Plug-in 7" },
        { "two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8" },
        { "lone C0 lead bytes", "\xC0\xC0\xC0", kMark + kMark + kMark },
        { "overlong slash", "a\xC0\xAF" "b", "a" + kMark + kMark + "b" },
        { "overlong three-byte form", "\xE0\x80\x80", kMark + kMark + kMark },
        { "surrogate", "\xED\xA0\x80", kMark + kMark + kMark },
        { "past U+10FFFF", "\xF4\x90\x80\x80", kMark + kMark + kMark + kMark },
        { "F5 and FF", "\xF5x\xFF", kMark + "x" + kMark },
        { "sequence cut by the end", "ok\xE2\x82", "ok" + kMark + kMark },
        { "continuation without a lead", "\x80z", kMark + "z" },
        { "UTF-8 byte-order mark dropped", "\xEF\xBB\xBFname", "name" },
        { "text ends at NUL", std::string ("ab\0cd", 5), "ab" },
        { "UTF-16 little endian", std::string ("\xFF\xFEh\0\xE9\0", 6), "h\xC3\xA9" },
        { "UTF-16 big endian with a pair and a lone surrogate", std::string ("\xFE\xFF\xD8\x3C\xDF\xB8\xDC\x00", 8),
          "\xF0\x9F\x8E\xB8" + kMark },
    };
    for (const auto& c : cases)
    {
        const auto text = TextFromOutside (c.bytes);
        EXPECT_EQ (text.toStdString(), c.expected) << c.name;
        EXPECT_TRUE (IsValidUtf8 (text.toRawUTF8())) << c.name;
        // The framework's own stepping through the text agrees with its bytes.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) c.expected.size() + 1)) << c.name;
    }
}

TEST (OutsideText, AMendedNameServesTheFrameworksPathOperationsAndAValidStringIsKept)
{
    const auto name = TextFromOutside (std::string_view ("/plugins/\xC0\xC0\xC0.vst3"));
    EXPECT_EQ (juce::File (name).getFileNameWithoutExtension().toStdString(), kMark + kMark + kMark);
    EXPECT_EQ (name.substring (9).toStdString(), kMark + kMark + kMark + ".vst3");

    const juce::String valid (juce::CharPointer_UTF8 ("Caf\xC3\xA9"));
    EXPECT_EQ (TextFromOutside (valid).toRawUTF8(), valid.toRawUTF8()); // the same string, not a copy
}

TEST (OutsideText, XmlNestingIsCountedOverElementsOnly)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool within;
    };
    const Case cases[] = {
        { "256 levels", Repeat ("<a>", 256) + Repeat ("</a>", 256), true },
        { "257 levels", Repeat ("<a>", 257) + Repeat ("</a>", 257), false },
        { "30000 levels, never closed", Repeat ("<a>", 30000), false },
        { "siblings do not nest", "<r>" + Repeat ("<a x='1'></a>", 1000) + "</r>", true },
        { "empty elements do not nest", "<r>" + Repeat ("<a />", 1000) + "</r>", true },
        { "a slash inside a value is no empty element", "<r>" + Repeat ("<a v='x/'>", 300) + "</r>", false },
        { "'>' and '/>' in quoted values", "<r>" + Repeat ("<a v=\"/>\" w='>'/>", 300) + "</r>", true },
        { "comments, instructions, CDATA and declarations",
          "<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r ANY>]><r><!--" + Repeat ("<a>", 300) + "--><![CDATA["
              + Repeat ("<a>", 300) + "]]><?pi " + Repeat ("<a>", 300) + "?></r>",
          true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (XmlNestingWithin (c.text), c.within) << c.name;
}

TEST (OutsideText, DeepXmlIsRefusedBeforeTheReaderAndOtherXmlParsed)
{
    std::string refusal;
    EXPECT_EQ (ParseOutsideXml (Repeat ("<a>", 30000) + Repeat ("</a>", 30000), refusal), nullptr);
    EXPECT_EQ (refusal, "Patch not loaded: too deeply nested");

    const auto element = ParseOutsideXml (Repeat ("<a>", 256) + Repeat ("</a>", 256), refusal);
    EXPECT_NE (element, nullptr);
    EXPECT_TRUE (refusal.empty());

    const auto mended = ParseOutsideXml (TextFromOutside (std::string_view ("<p name=\"\xC0x\"/>")), refusal);
    ASSERT_NE (mended, nullptr);
    EXPECT_EQ (mended->getStringAttribute ("name").toStdString(), kMark + "x");

    EXPECT_EQ (ParseOutsideXml ("not xml", refusal), nullptr);
    EXPECT_EQ (refusal, "not XML");
}
// The framework's reader loops for ever on a processing instruction inside an element that
// text follows; instructions are dropped first, and what the document holds is read.
TEST (OutsideText, InstructionsInsideElementsDoNotHoldTheReader)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* attribute; // of the first child, or null when there is no child
        const char* allText;   // the root's text
    };
    const Case cases[] = {
        { "an instruction, then text", "<r><?p?>text</r>", nullptr, "text" },
        { "text around an instruction", "<r>a<?p x?>b</r>", nullptr, "ab" },
        { "an instruction, white space and a comment before text", "<r><?p?> <!-- c --> t</r>", nullptr, "  t" },
        { "an instruction between elements", "<r><a v='1'/><?p?><b/></r>", "1", "" },
        { "instructions before the root stay", "<?xml version=\"1.0\"?><?p?><r><a v='2'/></r>", "2", "" },
        { "an instruction's marks inside a value are kept", "<r><a v='&lt;?p?&gt;'/><?q?>z</r>", "<?p?>", "z" },
        { "a '<' and a '?' around an instruction", "<r><<?p?>?q?>t</r>", nullptr, "t" },
        { "damaged bytes after a declaration inside", "<r><?xml version=\"1.0\"?>\n\xFF\xFF<a v='3'/></r>", "3", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string refusal;
        const auto element = ParseOutsideXml (TextFromOutside (std::string_view (c.text)), refusal);
        ASSERT_NE (element, nullptr) << refusal;
        EXPECT_TRUE (refusal.empty());
        if (c.attribute != nullptr)
        {
            ASSERT_NE (element->getFirstChildElement(), nullptr);
            auto* child = element->getFirstChildElement();
            while (child != nullptr && child->isTextElement())
                child = child->getNextElement();
            ASSERT_NE (child, nullptr);
            EXPECT_EQ (child->getStringAttribute ("v").toStdString(), c.attribute);
        }
        if (c.allText != nullptr)
            EXPECT_EQ (element->getAllSubText().toStdString(), c.allText);
    }

    std::string refusal;
    EXPECT_EQ (ParseOutsideXml ("<r>a<?unterminated</r>", refusal), nullptr) << "an unterminated instruction stays an error";
    EXPECT_EQ (refusal, "not XML");
    // The reader gives up a damaged tag and reads on from inside it, where it meets the instruction.
    const std::string damaged = "<r><b \xFF\xFF<?xml v=\"1\"?>\n\xFF<a v='4'/></r>";
    EXPECT_EQ (ParseOutsideXml (TextFromOutside (std::string_view (damaged)), refusal), nullptr);
    EXPECT_EQ (refusal, "not XML");
}

// A damaged tag makes the reader take text for elements that the nesting check, following the
// markup, does not count (here a quote where no value starts hides them): such a document is
// read on a stack with room for every element it could hold, or refused when it could hold
// more than that.
TEST (OutsideText, ElementsHiddenFromTheNestingCheckDoNotOverflowTheReader)
{
    for (const int depth : { 19000, 30000 })
    {
        SCOPED_TRACE (depth);
        const auto text = "<r><b \"" + Repeat ("<a>", depth) + "\"/>" + Repeat ("</a>", depth) + "</r>";
        ASSERT_TRUE (XmlNestingWithin (text)) << "the check does not see them";
        std::string refusal;
        EXPECT_EQ (ParseOutsideXml (text, refusal), nullptr);
        EXPECT_EQ (refusal, "not XML");
    }
    const auto many = "<r>" + Repeat ("<a/>", 20001) + "</r>";
    std::string refusal;
    EXPECT_EQ (ParseOutsideXml (many, refusal), nullptr);
    EXPECT_EQ (refusal, "not XML");
    const auto entity = "<!DOCTYPE r [<!ENTITY e \"<a>&e;</a>\">]><r>&e;</r>";
    EXPECT_EQ (ParseOutsideXml (entity, refusal), nullptr);
    EXPECT_EQ (refusal, "not XML");
    const auto element = ParseOutsideXml ("<r>" + Repeat ("<a/>", 5000) + "</r>", refusal);
    ASSERT_NE (element, nullptr) << refusal;
    EXPECT_EQ (element->getNumChildElements(), 5000);
}

// A folder whose names came from outside is listed without the framework's listing, which
// overflows a heap block on a name that is not UTF-8 (a truncated tail, a lone lead byte).
TEST (OutsideText, AFolderListingPassesOverNamesThatAreNotUtf8)
{
    namespace fs = std::filesystem;
    const auto folder = juce::File::createTempFile ("outside-names");
    ASSERT_TRUE (folder.createDirectory());
    const fs::path root (folder.getFullPathName().toStdString());
    struct Entry
    {
        std::string path; // raw bytes; a trailing '/' makes a folder
        bool listedRecursively;
        bool listedAtTop;
    };
    const Entry entries[] = {
        { "VST3_Plain.txt", true, true },
        { "VST3_Caf\xC3\xA9.txt", true, true },
        { "VST3_\xC0\xC0\xC0.txt", false, false },
        { "VST3_tail\xE2\x82", false, false },
        { "VST3_tail\xE2\x82.txt", false, false },
        { "other.txt", false, false },
        { "vst3_lower.txt", false, false },
        { "Sub/", false, false },
        { "Sub/VST3_Inner.txt", true, false },
        { "Bad\xFF/", false, false },
        { "Bad\xFF/VST3_Hidden.txt", false, false },
    };
    for (const auto& e : entries)
    {
        const auto path = root / e.path;
        if (e.path.back() == '/')
            ASSERT_TRUE (fs::create_directory (path));
        else
            std::ofstream (path) << "x";
    }
    for (const bool recursive : { true, false })
    {
        SCOPED_TRACE (recursive ? "recursive" : "top only");
        std::set<std::string> listed;
        for (const auto& file : ListFolder (folder, FolderListing::files, recursive, "VST3_*.txt"))
        {
            EXPECT_TRUE (IsValidUtf8 (file.getFullPathName().toRawUTF8()));
            listed.insert (file.getRelativePathFrom (folder).toStdString());
        }
        std::set<std::string> expected;
        for (const auto& e : entries)
            if (recursive ? e.listedRecursively : e.listedAtTop)
                expected.insert (e.path);
        EXPECT_EQ (listed, expected);
    }
    EXPECT_TRUE (ListFolder (folder.getChildFile ("missing"), FolderListing::files, true).empty());
    fs::remove_all (root);
}

} // namespace outside_text_tests
