/*
 * Edits a parsed tree as a character grid and turns it into C text. Loading and each edit rebuild
 * the box table, which is keyed by node pointers into the owned tree, so it must never outlive the
 * nodes it names. Keys act on the selected node and move the cursor, while the selection follows
 * the cursor only when UpdateSelection runs. Generate checks the words of the whole tree before
 * Emit writes one function per compound node.
 */
#include "hosting/SkinEditor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

namespace skin_editor_detail
{
bool IsIdentifier (const std::string& text) noexcept
{
    // The casts to unsigned char matter: the character tests are undefined for negative values,
    // which plain char can hold.
    if (text.empty() || ! (std::isalpha ((unsigned char) text[0]) || text[0] == '_'))
        return false;
    return std::all_of (text.begin(), text.end(), [] (char c) { return std::isalnum ((unsigned char) c) || c == '_'; });
}

// A number token as the generator writes it into the text.
bool IsNumber (const std::string& text) noexcept
{
    if (text.empty() || ! std::isdigit ((unsigned char) text[0]))
        return false;
    // Looser than C's own grammar: 1e-5 and 0x1F pass, but so does 1abc. The leading digit already
    // required rules out -1 and .5.
    return std::all_of (text.begin(), text.end(), [] (char c) {
        return std::isalnum ((unsigned char) c) || c == '.' || c == '+' || c == '-' || c == '_';
    });
}

const PatchNode* FindChildNamed (const PatchNode& node, const std::string& name) noexcept
{
    for (const auto& child : node.children)
        if (child->name == name)
            return child.get();
    return nullptr;
}

// Pre-order walk that raises the counter for a child unless an earlier sibling has its name; equal
// names under different parents count separately. With root children a, b (holding c and d) and e,
// the slots are a 1, b 2, c 3, d 4, e 5. Key-and-value lines are not entered, so their values take
// no slot and are never found.
bool WalkForSlot (const PatchNode& node, const PatchNode* target, int& counter) noexcept
{
    if (SkinEditor::IsKeyValueLine (node))
        return false;
    for (int i = 0; i < node.ChildCount(); ++i)
    {
        const PatchNode* child = node.Child (i);
        bool repeated = false;
        for (int j = 0; j < i && ! repeated; ++j)
            repeated = node.Child (j)->name == child->name;
        if (! repeated)
            ++counter;
        if (child == target)
            return true;
        if (WalkForSlot (*child, target, counter))
            return true;
    }
    return false;
}

PatchNode* ParentIn (PatchNode& node, const PatchNode* target) noexcept
{
    for (auto& child : node.children)
    {
        if (child.get() == target)
            return &node;
        if (auto* found = ParentIn (*child, target))
            return found;
    }
    return nullptr;
}
} // namespace skin_editor_detail

bool SkinEditor::LoadText (std::string_view text)
{
    // Boxes and selection point into the old tree, which is destroyed when root is assigned below,
    // so both are dropped first.
    boxes.clear();
    selected = nullptr;
    // The cap keeps the length from turning negative in the 32-bit cast.
    PatchParser parser (text.data(), (int32_t) std::min<std::size_t> (text.size(), 0x7fffffff));
    root = parser.ParseNode();
    if (root == nullptr)
        return false;
    Layout();
    return true;
}

// Places a node and its subtree and returns the last row they use, so the caller can put the next
// sibling one row below. A node at row 0 with two key-and-value children puts them on rows 1 and
// 2, returns 2 and gets a box 3 rows high.
int SkinEditor::LayOut (const PatchNode& node, int x, int y)
{
    int last = y;
    if (IsKeyValueLine (node))
    {
        // The 3 columns are for " : ": a name of four letters at column 2 has its value at column
        // 9.
        LayOut (*node.Child (0), x + (int) node.name.size() + 3, y);
    }
    else if (node.ChildCount() > 0)
    {
        int row = y + 1;
        for (const auto& child : node.children)
            row = LayOut (*child, x + 1, row) + 1;
        last = row - 1;
    }
    boxes[&node] = { x, y, 1, last - y + 1 };
    return last;
}

void SkinEditor::Layout()
{
    boxes.clear();
    if (root != nullptr)
        LayOut (*root, 0, 0);
}

const SkinBox* SkinEditor::BoxOf (const PatchNode* node) const noexcept
{
    const auto found = boxes.find (node);
    return found != boxes.end() ? &found->second : nullptr;
}

PatchNode* SkinEditor::FindParent (const PatchNode* node) const noexcept
{
    return root != nullptr && node != nullptr ? skin_editor_detail::ParentIn (*root, node) : nullptr;
}

// Does nothing without a selection or on the root, which has no parent to hold a sibling. The new
// line has one childless child, so it takes a single row. The cursor moves to it, but the
// selection stays until UpdateSelection runs.
bool SkinEditor::InsertAfterSelected()
{
    PatchNode* parent = FindParent (selected);
    if (parent == nullptr)
        return false;
    auto line = std::make_unique<PatchNode> ('s', "_");
    line->AddChild (std::make_unique<PatchNode> ('#', "_"));
    const PatchNode* added = line.get();
    // The search cannot reach the end, since FindParent has just found the node among these
    // children; that makes at + 1 valid.
    auto at = std::find_if (parent->children.begin(), parent->children.end(),
                            [this] (const auto& child) { return child.get() == selected; });
    parent->children.insert (at + 1, std::move (line));
    Layout();
    if (const SkinBox* box = BoxOf (added))
        cursorColumn = box->x, cursorRow = box->y;
    return true;
}

bool SkinEditor::RemoveSelected()
{
    PatchNode* parent = FindParent (selected);
    if (parent == nullptr)
        return false;
    auto at = std::find_if (parent->children.begin(), parent->children.end(),
                            [this] (const auto& child) { return child.get() == selected; });
    // Moving the node out keeps its whole subtree alive past the erase.
    std::unique_ptr<PatchNode> removed = std::move (*at);
    parent->children.erase (at);
    selected = nullptr;
    Layout(); // before the node goes: the table holds no pointer to it afterwards
    removed.reset();
    return true;
}

bool SkinEditor::TypeCharacter (char c)
{
    if (selected == nullptr)
        return false;
    const SkinBox* box = BoxOf (selected);
    if (box == nullptr)
        return false;
    auto* node = const_cast<PatchNode*> (selected); // the editor owns the tree
    const int length = (int) node->name.size();
    // The offset into the name decides the edit. For "gain" at column 2, cursor column 4 replaces
    // the i, column 6 appends, and column 7 or column 1 is refused. It is worked out before
    // Layout, which clears the table that box points into.
    const int at = cursorColumn - box->x;
    if (at >= 0 && at < length)
        node->name[(size_t) at] = c;
    else if (at == length)
        node->name.push_back (c);
    else
        return false;
    Layout();
    // The cursor stops at the last column, as the cursor keys do: typing there replaces the
    // name's last character, so the name never runs past the editor's columns either.
    cursorColumn = std::min (cursorColumn + 1, kMaxColumn);
    return true;
}

// A recognised key counts as used even when it changes nothing, such as Backspace on the root or
// Left at column 0.
bool SkinEditor::HandleKey (int keyCode, int character)
{
    switch (keyCode)
    {
        case kEnter: InsertAfterSelected(); return true;
        case kBackspace: RemoveSelected(); return true;
        case kUp:
            if (cursorRow > 0)
                --cursorRow;
            return true;
        case kDown: ++cursorRow; return true;
        case kLeft:
            if (cursorColumn > 0)
                --cursorColumn;
            return true;
        case kRight:
            if (cursorColumn < kMaxColumn)
                ++cursorColumn;
            return true;
        default: break;
    }
    if (character >= 'a' && character <= 'z')
    {
        TypeCharacter ((char) character);
        return true;
    }
    return false;
}

void SkinEditor::Scroll (float wheelY) noexcept
{
    const float moved = scroll + 4.0f * wheelY;
    // A non-finite wheel value leaves the position alone; otherwise NaN would pass through the
    // clamp and stay in scroll.
    scroll = std::isfinite (moved) ? std::clamp (moved, kScrollMin, 0.0f) : scroll;
    // Rounds to the nearest row, halves upward: -2.6 gives -3 and -2.5 gives -2.
    rowOffset = (int) std::floor (scroll + 0.5f);
}

void SkinEditor::UpdateSelection() noexcept
{
    const PatchNode* best = nullptr;
    int bestHeight = 0;
    for (const auto& [node, box] : boxes)
    {
        if (node->kind != 's')
            continue;
        // A box reaches right without limit, as its width is not tested. With a parent on rows 0
        // to 2 and a child line at column 1 of row 1, the cursor on row 1 picks the child from
        // column 1 on, by its smaller height, and the parent at column 0.
        if (box.y <= cursorRow && cursorRow < box.y + box.h && box.x <= cursorColumn && (best == nullptr || box.h < bestHeight))
            best = node, bestHeight = box.h;
    }
    if (best != nullptr)
        selected = best;
}

int SkinEditor::FindStackSlot (const PatchNode* target) const noexcept
{
    int counter = 0;
    if (root == nullptr || ! skin_editor_detail::WalkForSlot (*root, target, counter))
        return 0;
    return counter;
}

// Searches the innermost scope first, so a near name hides the same name further out. Slots start
// at 1, which leaves 0 free to mean that nothing was found.
int SkinEditor::StackReference (const std::string& name, const std::vector<const PatchNode*>& scope) const
{
    for (auto it = scope.rbegin(); it != scope.rend(); ++it)
        if (const PatchNode* child = skin_editor_detail::FindChildNamed (**it, name))
            return FindStackSlot (child);
    return 0;
}

void SkinEditor::Emit (const PatchNode& node, std::vector<const PatchNode*>& scope, std::vector<std::string>& blocks)
{
    // The block is reserved before any child is emitted, which puts it ahead of theirs. It is
    // reached by index because recursion grows the vector and may move its strings.
    const std::size_t index = blocks.size();
    blocks.push_back ("O* " + node.name + "(O* stack) {");
    scope.push_back (&node);
    const auto statement = [&blocks, index] (const std::string& text) { blocks[index] += "\n    " + text; };
    if (! node.value.empty())
        statement ("stack = " + node.value + "(stack);");
    for (const auto& child : node.children)
    {
        // A child with several children or a type word becomes its own function and a call to it;
        // a bare name overwrites the top of the stack, and a single child pushes a value.
        if (child->ChildCount() > 1 || ! child->value.empty())
        {
            Emit (*child, scope, blocks);
            statement ("stack = " + child->name + "(stack);");
        }
        else if (child->ChildCount() == 0)
        {
            statement ("stack[-1] = " + child->name + ";");
        }
        else
        {
            const PatchNode& value = *child->Child (0);
            std::string text = "*stack++ = ";
            if (value.kind == '#')
            {
                text += value.name + ";";
            }
            else
            {
                // The index is relative to this node's own slot. If the root holds a in slot 1 and
                // b in slot 2, a line "c : a" inside b gives 1 - 2, hence stack[-1]. A name not
                // found in scope is written as it stands.
                const int first = StackReference (value.name, scope);
                const int second = StackReference (node.name, scope);
                text += first != 0 ? "stack[" + std::to_string (first - second) + "];" : value.name + ";";
            }
            statement (text);
        }
    }
    statement ("return stack;");
    blocks[index] += "\n}";
    scope.pop_back();
}

std::vector<std::string> SkinEditor::Generate (std::string& error)
{
    using namespace skin_editor_detail;
    error.clear();
    Layout();
    if (root == nullptr)
    {
        error = "No skin to generate code from";
        return {};
    }
    // Every name and type word becomes a C identifier, every number token a literal.
    std::string bad;
    // Stops at the first bad word in pre-order, which is the one the error names. It is a
    // std::function so that the lambda can call itself.
    const std::function<void (const PatchNode&)> check = [&] (const PatchNode& node) {
        if (! bad.empty())
            return;
        const bool literal = node.kind == '#';
        if (literal ? ! IsNumber (node.name) : ! IsIdentifier (node.name))
            bad = node.name;
        else if (! node.value.empty() && ! IsIdentifier (node.value))
            bad = node.value;
        for (const auto& child : node.children)
            check (*child);
    };
    check (*root);
    if (! bad.empty())
    {
        error = "Code not generated: \"" + bad + "\" is not a C name";
        return {};
    }
    std::vector<std::string> blocks;
    blocks.push_back ("\nint main()\n{\n   O stack[1900];\n   " + root->name + "(stack);\n}\n");
    std::vector<const PatchNode*> scope;
    Emit (*root, scope, blocks);
    return blocks;
}
