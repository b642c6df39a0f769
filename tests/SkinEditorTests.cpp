/*
 * Drives a SkinEditor through its public calls and compares the resulting tree, boxes and
 * generated C text with literal values. A test loads a small skin text, sets the cursor fields or
 * sends keys, and calls UpdateSelection to turn the cursor position into a selected node before it
 * edits. Find looks nodes up by name, so a node that typing renames has to be found beforehand or
 * reached through the selection. Generated runs the path from text to code blocks, the first of
 * which is the main block.
 */
#include <gtest/gtest.h>

#include "hosting/SkinEditor.h"

#include <string>
#include <vector>

// The code module's skin editor: layout, cursor, selection, editing keys and the generator.
namespace skin_editor_tests
{
// The names and values all differ, so a lookup by name is unambiguous. Braces take no row: the
// five names fill rows 0 to 4.
constexpr const char* kExample = "Skin :\n{\n   a : 1\n   b :\n   {\n      c : 2\n      d : 3\n   }\n}\n";

// Searches depth first, a parent before its children, and returns the first match; a null node
// gives null.
const PatchNode* Find (const PatchNode* node, const std::string& name)
{
    if (node == nullptr || node->name == name)
        return node;
    for (const auto& child : node->children)
        if (const auto* found = Find (child.get(), name))
            return found;
    return nullptr;
}

std::vector<std::string> Generated (const char* text, std::string& error)
{
    SkinEditor editor;
    EXPECT_TRUE (editor.LoadText (text));
    return editor.Generate (error);
}

TEST (SkinEditor, GeneratesThePartsOfTheExample)
{
    std::string error;
    const auto blocks = Generated (kExample, error);
    EXPECT_EQ (error, "");
    const std::vector<std::string> expected {
        "\nint main()\n{\n   O stack[1900];\n   Skin(stack);\n}\n",
        "O* Skin(O* stack) {\n    *stack++ = 1;\n    stack = b(stack);\n    return stack;\n}",
        "O* b(O* stack) {\n    *stack++ = 2;\n    *stack++ = 3;\n    return stack;\n}",
    };
    EXPECT_EQ (blocks, expected);
}

TEST (SkinEditor, GeneratorCases)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<std::string> blocks; // after the main block
        const char* error;
    };
    // In the second case d names the earlier node a and becomes a stack read, while zeta matches
    // no node and is written out as it stands. In the third the quotes are part of the name, so
    // the message shows them doubled.
    const Case cases[] = {
        { "type words call their function first",
          "Skin : Panel\n{\n   knob : Knob\n   {\n      x : 1\n   }\n}\n",
          { "O* Skin(O* stack) {\n    stack = Panel(stack);\n    stack = knob(stack);\n    return stack;\n}",
            "O* knob(O* stack) {\n    stack = Knob(stack);\n    *stack++ = 1;\n    return stack;\n}" },
          "" },
        { "slot references and bare names",
          "R :\n{\n   a : 5\n   g :\n   {\n      c : 1\n      d : a\n      e : zeta\n      f ?\n   }\n}\n",
          { "O* R(O* stack) {\n    *stack++ = 5;\n    stack = g(stack);\n    return stack;\n}",
            "O* g(O* stack) {\n    *stack++ = 1;\n    *stack++ = stack[-1];\n    *stack++ = zeta;\n    stack[-1] = f;\n"
            "    return stack;\n}" },
          "" },
        { "a name that is no C identifier is refused", "R :\n{\n   a : \"x); system(1\"\n}\n", {},
          "Code not generated: \"\"x); system(1\"\" is not a C name" },
    };
    for (const auto& c : cases)
    {
        std::string error;
        auto blocks = Generated (c.text, error);
        EXPECT_EQ (error, c.error) << c.name;
        // A refused name yields no blocks at all, so there is no main block to take off.
        if (! blocks.empty())
            blocks.erase (blocks.begin());
        EXPECT_EQ (blocks, c.blocks) << c.name;
    }
}

TEST (SkinEditor, LayoutAndStackSlots)
{
    SkinEditor editor;
    ASSERT_TRUE (editor.LoadText (kExample));
    struct Expect
    {
        const char* name;
        int x, y, h;
    };
    // Each level moves a name one column right, and a value starts at the name's x plus its length
    // plus 3: c at 2 puts its value at 2 + 1 + 3 = 6. The height counts the rows of the subtree,
    // so b with c and d is 3 high.
    for (const auto& e : { Expect { "Skin", 0, 0, 5 }, Expect { "a", 1, 1, 1 }, Expect { "1", 5, 1, 1 }, Expect { "b", 1, 2, 3 },
                           Expect { "c", 2, 3, 1 }, Expect { "2", 6, 3, 1 }, Expect { "d", 2, 4, 1 } })
    {
        const auto* box = editor.BoxOf (Find (editor.Root(), e.name));
        ASSERT_NE (box, nullptr) << e.name;
        EXPECT_EQ (box->x, e.x) << e.name;
        EXPECT_EQ (box->y, e.y) << e.name;
        EXPECT_EQ (box->h, e.h) << e.name;
        EXPECT_EQ (box->w, 1) << e.name;
    }
    // For these nodes the slot equals the row, and values take no slot of their own: d is 4, after
    // a, b and c.
    EXPECT_EQ (editor.FindStackSlot (Find (editor.Root(), "a")), 1);
    EXPECT_EQ (editor.FindStackSlot (Find (editor.Root(), "b")), 2);
    EXPECT_EQ (editor.FindStackSlot (Find (editor.Root(), "d")), 4);
    EXPECT_EQ (editor.FindStackSlot (nullptr), 0);
}

TEST (SkinEditor, CursorSelectionAndEditingKeys)
{
    SkinEditor editor;
    ASSERT_TRUE (editor.LoadText (kExample));
    for (int i = 0; i < 60; ++i)
        editor.HandleKey (SkinEditor::kRight, 0);
    EXPECT_EQ (editor.cursorColumn, 50);
    editor.HandleKey (SkinEditor::kUp, 0);
    EXPECT_EQ (editor.cursorRow, 0);
    // Setting the fields sends no key, so the selection has to be refreshed by hand. The layout
    // puts c at column 2, row 3.
    editor.cursorColumn = 2, editor.cursorRow = 3;
    editor.UpdateSelection();
    ASSERT_EQ (editor.selected, Find (editor.Root(), "c"));

    // Typing replaces the character under the cursor, appends right after the name, and
    // ignores capitals, digits and columns elsewhere.
    editor.HandleKey ('Z', 'z');
    EXPECT_EQ (editor.selected->name, "z");
    EXPECT_EQ (editor.cursorColumn, 3);
    editor.HandleKey ('Q', 'q');
    EXPECT_EQ (editor.selected->name, "zq");
    editor.HandleKey ('A', 'A');
    editor.HandleKey ('1', '1');
    // The name zq fills columns 2 and 3 and can grow at column 4, so a letter at 9 must not reach
    // it.
    editor.cursorColumn = 9;
    editor.HandleKey ('X', 'x');
    EXPECT_EQ (editor.selected->name, "zq");
    EXPECT_EQ (editor.BoxOf (editor.selected->Child (0))->x, 2 + 2 + 3) << "laid out again";

    // Enter adds "_ : _" after the selected line; the cursor goes to it.
    editor.HandleKey (SkinEditor::kEnter, 13);
    const PatchNode* b = Find (editor.Root(), "b");
    ASSERT_EQ (b->ChildCount(), 3);
    EXPECT_EQ (b->Child (1)->name, "_");
    EXPECT_EQ (b->Child (1)->Child (0)->name, "_");
    EXPECT_EQ (editor.cursorColumn, 2);
    EXPECT_EQ (editor.cursorRow, 4);
    EXPECT_EQ (editor.BoxOf (Find (editor.Root(), "d"))->y, 5);
    editor.UpdateSelection();
    EXPECT_EQ (editor.selected, b->Child (1));

    // Backspace takes it out again and clears the selection.
    editor.HandleKey (SkinEditor::kBackspace, 8);
    // The node taken out was the selected one, so the selection has to become null or it would
    // point at a node no longer in the tree.
    EXPECT_EQ (b->ChildCount(), 2);
    EXPECT_EQ (editor.selected, nullptr);
    EXPECT_EQ (editor.BoxOf (Find (editor.Root(), "d"))->y, 4);

    // The root has no parent: Enter and Backspace leave it.
    editor.cursorColumn = 0, editor.cursorRow = 0;
    editor.UpdateSelection();
    ASSERT_EQ (editor.selected, editor.Root());
    editor.HandleKey (SkinEditor::kEnter, 13);
    editor.HandleKey (SkinEditor::kBackspace, 8);
    EXPECT_EQ (editor.Root()->ChildCount(), 2);

    // Minus 5 gives -20, four rows for each unit. A further -100 would lead to -420 and is held at
    // -73.
    editor.Scroll (-5.0f);
    EXPECT_EQ (editor.scroll, -20.0f);
    editor.Scroll (-100.0f);
    EXPECT_EQ (editor.scroll, -73.0f);
    EXPECT_EQ (editor.rowOffset, -73);
}

// Typing moves the cursor right only up to the last column, like the cursor keys: a name typed
// to the edge ends there, and more letters replace its last one.
TEST (SkinEditor, TypingStopsAtTheLastColumn)
{
    SkinEditor editor;
    ASSERT_TRUE (editor.LoadText (kExample));
    editor.cursorColumn = 2, editor.cursorRow = 3;
    editor.UpdateSelection();
    // Fetched before typing, because the first letter already replaces the name that Find would
    // look for.
    const PatchNode* c = Find (editor.Root(), "c");
    ASSERT_EQ (editor.selected, c);
    // The first 49 letters fill columns 2 to 50. From then on the cursor stays at 50, so the last
    // 11 letters each replace the one there.
    for (int i = 0; i < 60; ++i)
    {
        editor.HandleKey ('A' + i % 26, 'a' + i % 26);
        ASSERT_LE (editor.cursorColumn, SkinEditor::kMaxColumn) << "after letter " << i;
    }
    EXPECT_EQ (editor.cursorColumn, SkinEditor::kMaxColumn);
    // Columns 2 to 50 hold the name; the last letter typed (the 60th, 'h') is in the last one.
    ASSERT_EQ (c->name.size(), (size_t) (SkinEditor::kMaxColumn - 2 + 1));
    EXPECT_EQ (c->name.back(), 'a' + 59 % 26);
    EXPECT_EQ (c->name.substr (0, 3), "abc");
    EXPECT_EQ (editor.BoxOf (c)->x + (int) c->name.size() - 1, SkinEditor::kMaxColumn);
}

TEST (SkinEditor, NoTreeChangesNothing)
{
    SkinEditor editor;
    EXPECT_FALSE (editor.LoadText (""));
    editor.HandleKey (SkinEditor::kEnter, 13);
    editor.HandleKey ('A', 'a');
    editor.UpdateSelection();
    EXPECT_EQ (editor.selected, nullptr);
    std::string error;
    EXPECT_TRUE (editor.Generate (error).empty());
    EXPECT_FALSE (error.empty());
}
} // namespace skin_editor_tests
