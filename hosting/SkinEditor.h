#pragma once

// The code module's structure editor over a skin file written in the patch-text syntax, and the
// generator that turns the edited tree into C text for a stack machine.
//
// The tree is laid out as a grid of characters: each node gets a box {column, row, 1, rows}; a
// key-and-value line (a node with exactly one child that has no children) shows its value on
// the same row after "name : "; other children go one column in, one row each (plus their own
// rows). A cursor moves over the grid; the statement node with the smallest box under it is
// selected; Enter inserts a line after it, Backspace removes it, lower-case letters edit its name.
//
// Threads: one editor is used on one thread (the GL thread's panel drawing). [gl]

#include "patch/PatchParser.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SkinBox
{
    int x = 0, y = 0, w = 1, h = 1;
};

class SkinEditor
{
public:
    static constexpr int kMaxColumn = 50;
    static constexpr int kEnter = 13;
    static constexpr int kBackspace = 8;
    static constexpr int kUp = 65574;
    static constexpr int kDown = 65576;
    static constexpr int kLeft = 65573;
    static constexpr int kRight = 65575;
    static constexpr float kScrollMin = -73.0f;

    SkinEditor() = default;
    SkinEditor (const SkinEditor&) = delete;
    SkinEditor& operator= (const SkinEditor&) = delete;

    // Parses one node from the text (a token buffer of 1,000,000 bytes) as the new root and lays
    // it out; false (and no tree) when nothing parses.
    bool LoadText (std::string_view text);
    const PatchNode* Root() const noexcept { return root.get(); }

    // Lays the whole tree out again from column 0, row 0.
    void Layout();
    const std::map<const PatchNode*, SkinBox>& Boxes() const noexcept { return boxes; }
    const SkinBox* BoxOf (const PatchNode* node) const noexcept;

    // One key: its code, and the character it typed. True when the key was one the editor uses.
    bool HandleKey (int keyCode, int character);
    // Adds 4 x the wheel's vertical movement to the scroll position (kept in -73 .. 0).
    void Scroll (float wheelY) noexcept;
    // Selects the statement node with the smallest box holding the cursor; keeps the selection
    // when none does.
    void UpdateSelection() noexcept;

    int cursorColumn = 0;
    int cursorRow = 0;
    float scroll = 0.0f;
    int rowOffset = 0;
    const PatchNode* selected = nullptr;

    // The parent of a node (searched from the root); null for the root and foreign nodes.
    PatchNode* FindParent (const PatchNode* node) const noexcept;

    // The generated text blocks: the main block, then one per function, a node's block before
    // its children's. Empty, with `error` set, when there is no tree or a name would not be a
    // C identifier (the text is only shown, never compiled, but it stays well-formed).
    std::vector<std::string> Generate (std::string& error);

    // The stack slot of a node: the count of distinct child names met walking the tree from the
    // root up to it (0 when not found).
    int FindStackSlot (const PatchNode* target) const noexcept;

    static bool IsKeyValueLine (const PatchNode& node) noexcept
    {
        return node.ChildCount() == 1 && node.Child (0)->ChildCount() == 0;
    }

private:
    int LayOut (const PatchNode& node, int x, int y);
    void Emit (const PatchNode& node, std::vector<const PatchNode*>& scope, std::vector<std::string>& blocks);
    int StackReference (const std::string& name, const std::vector<const PatchNode*>& scope) const;
    bool InsertAfterSelected();
    bool RemoveSelected();
    bool TypeCharacter (char c);

    std::unique_ptr<PatchNode> root;
    std::map<const PatchNode*, SkinBox> boxes;
};
