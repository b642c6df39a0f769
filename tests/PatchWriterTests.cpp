/*
 * Writes patches from a fake player into an in-memory archive tree and compares the resulting text
 * character by character. FakePlayer answers the writer's questions about slots, names, module ids
 * and chain order, and its save callbacks supply the settings lines. Written text is also read
 * back with PatchParser, so quoting and nesting are checked from both sides. The remaining tests
 * cover a player without modules, names that need quotes, and lengths counted in bytes.
 */
#include "patch/ChainLayout.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "patch/PatchWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace patch_writer_tests
{
// A small player: named processors in slots, module ids in records, a chain layout.
struct FakePlayer final : PatchWriterSource
{
    struct Module
    {
        std::string name;
        // May be empty. SaveSettings then returns false instead of calling it, and the module is
        // still written, with an empty block, as Echo is below.
        std::function<bool (ByteBuffer&, FileTree*)> save;
    };
    std::map<int, Module> slots;
    std::map<int, int> ids;
    std::shared_ptr<ChainLayout> layout = std::make_shared<ChainLayout>();
    // One entry per SaveSettings call, so a test can check which folder each module was given.
    std::vector<FileTree*> assetFolders;

    bool HasProcessor (int slot) override { return slots.count (slot) != 0; }
    // Throws for an empty slot, so HasProcessor has to be asked first.
    std::string GetName (int slot) override { return slots.at (slot).name; }
    bool SaveSettings (int slot, ByteBuffer& out, FileTree* assets, bool) override
    {
        assetFolders.push_back (assets);
        auto& m = slots.at (slot);
        return m.save ? m.save (out, assets) : false;
    }
    // 0 stands for a record without a module, and Add passes the same 0 for Patch Settings and
    // Output.
    int GetModuleId (int record) override { return ids.count (record) ? ids.at (record) : 0; }
    std::shared_ptr<const ChainLayout> GetChainLayout() override { return layout; }

    // Uses the slot number as the record number too, so one call fills both maps.
    void Add (int slot, int id, std::string name, std::function<bool (ByteBuffer&, FileTree*)> save = {})
    {
        slots[slot] = { std::move (name), std::move (save) };
        ids[slot] = id;
    }
};

std::string patchText (ArchiveFileTree& tree, const std::string& name)
{
    ByteBuffer b;
    (void) tree.ReadFile (name + ".patch", b);
    return b.ToString();
}

TEST (PatchWriter, WritesTheExactText)
{
    FakePlayer player;
    player.Add (34, 0, "Patch Settings", [] (ByteBuffer& b, FileTree*) {
        b.AppendKeyInt ("rows : ", 2, true);
        return true;
    });
    player.Add (1, 11, "Tonvexa2", [] (ByteBuffer& b, FileTree*) {
        b.AppendKeyFloat ("gate : ", 0.5, true);
        b.AppendString ("knob0 : Cable\n");
        b.AppendString ("{\n");
        b.AppendKeyInt ("host : ", 3, true);
        b.AppendString ("}\n");
        return true;
    });
    player.Add (5, 22, "Piano (VST3)");
    player.Add (41, 33, "Echo");
    player.Add (32, 0, "Output");
    // The layout holds module ids, not slots: 11 is the module in slot 1. The nested chain adds 33
    // (slot 41) and, below the unknown 99, 22 (slot 5), so the modules come out as slots 1, 41, 5,
    // with 34 ahead of them and 32 at the end.
    player.layout->SetChild (0, 11);
    auto& chain = player.layout->InsertChild (1);
    chain.SetChild (0, 33);
    chain.SetChild (1, 99);  // no slot holds it
    chain.GetChild (1).SetChild (0, 22);  // still visited below it

    auto tree = newArchiveFileTree();
    writePatchToTree (*tree, "Song", player, false);
    // The callbacks write unindented lines and the writer indents them by nesting. The blanks
    // after a number belong to the exact text: they match the line's own indent, six after "rows :
    // 2" and nine after "host : 3".
    const std::string expected =
        "\"Song\" : Patch\n{\n"
        "   host 34 : Patch Settings\n   {\n      rows : 2      \n   }\n"
        "   host 1 : Tonvexa2\n   {\n      gate : 0.50      \n      knob0 : Cable\n      {\n"
        "         host : 3         \n      }\n   }\n"
        "   host 41 : Echo\n   {\n   }\n"
        "   host 5 : \"Piano (VST3)\"\n   {\n   }\n"
        "   host 32 : Output\n   {\n   }\n"
        "}";
    EXPECT_EQ (patchText (*tree, "Song"), expected);
    // Besides the entry "Song.patch" there is a folder "Song", and that one folder is what every
    // module receives for its assets.
    ASSERT_TRUE (tree->Exists ("Song"));
    for (auto* folder : player.assetFolders)
        EXPECT_EQ (folder, tree->FindFolder ("Song").get());

    // The text parses back into the same modules.
    const auto text = patchText (*tree, "Song");
    PatchParser parser (text.data(), (int32_t) text.size());
    auto root = parser.ParseNode();
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->value, "Patch");
    ASSERT_EQ (root->ChildCount(), 5);
    EXPECT_EQ (root->children[1]->value, "Tonvexa2");
    EXPECT_EQ (root->children[1]->FindChild ("knob0")->value, "Cable");
    EXPECT_EQ (root->children[1]->FindChild ("knob0")->GetIntOrDefault ("host", -1), 3);
}

TEST (PatchWriter, EmptyPatch)
{
    FakePlayer player;
    auto tree = newArchiveFileTree();
    writePatchToTree (*tree, "Empty", player, false);
    // Slot 34 is written even when nothing is in it, under the name None.
    EXPECT_EQ (patchText (*tree, "Empty"), "\"Empty\" : Patch\n{\n   host 34 : None\n   {\n   }\n}");
}

TEST (PatchWriter, EntryLengthIsTheByteCount)
{
    FakePlayer player;
    player.Add (34, 0, "Caf\xc3\xa9 Verb");
    auto tree = newArchiveFileTree();
    writePatchToTree (*tree, "Caf\xc3\xa9", player, false);
    const auto text = patchText (*tree, "Caf\xc3\xa9");
    EXPECT_NE (text.find ("host 34 : \"Caf\xc3\xa9 Verb\"\n"), std::string::npos);
    // The accented letter takes two bytes in UTF-8, so a length counted in characters would come
    // out too short and cut off the closing brace.
    EXPECT_EQ (tree->FindFolder ("Caf\xc3\xa9.patch")->GetData()->used, (int32_t) text.size());
    EXPECT_EQ (text.back(), '}');
}

struct NameCase
{
    const char* name;
    std::string written;
};

class PatchWriterNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P (PatchWriterNameTest, QuotesWhenNeeded)
{
    const std::string input = GetParam().name;
    EXPECT_EQ (patchModuleNameText (input), GetParam().written);
    // Whatever is written reads back, token by token as the loader reads it, as one name.
    const std::string line = "host 1 : " + GetParam().written + "\n{\n}";
    PatchParser p (line.data(), (int32_t) line.size());
    EXPECT_STREQ (p.NextToken(), "host 1");
    EXPECT_TRUE (p.Expect (":"));
    const char* token = p.NextToken();
    ASSERT_NE (token, nullptr);
    std::string name = token;
    stripQuotes (name);
    EXPECT_TRUE (p.SkipBlock());
    // Double quotes inside a name are the one thing that does not survive: they are written as
    // single quotes, so Say "Hi" reads back as Say 'Hi'.
    std::string expected = input;
    for (auto& c : expected)
        if (c == '"')
            c = '\'';
    EXPECT_EQ (name, expected);
}

// Letters, digits, spaces and underscores stay bare; brackets, dots, hyphens and bytes outside
// ASCII bring quotes.
INSTANTIATE_TEST_SUITE_P (
    Names, PatchWriterNameTest,
    ::testing::Values (
        NameCase { "Patch Settings", "Patch Settings" },
        NameCase { "Mono_Tracker2", "Mono_Tracker2" },
        NameCase { "Piano (VST3)", "\"Piano (VST3)\"" },
        NameCase { "v1.2", "\"v1.2\"" },
        NameCase { "Lo-Fi", "\"Lo-Fi\"" },
        NameCase { "Caf\xc3\xa9", "\"Caf\xc3\xa9\"" },
        NameCase { "Say \"Hi\"", "\"Say 'Hi'\"" }));

TEST (PatchWriter, AllDigits)
{
    // Empty text has no digit and does not count; a sign does not count either, while leading
    // zeros do.
    EXPECT_FALSE (isAllDigits (""));
    EXPECT_TRUE (isAllDigits ("007"));
    EXPECT_FALSE (isAllDigits ("+1"));
    EXPECT_FALSE (isAllDigits ("1a"));
}
} // namespace patch_writer_tests
