/*
 * Builds, copies and searches a tree in which each node owns its children through unique pointers.
 * Searches go depth first. A place in the tree can be held as a list of child indexes, which
 * FindPath produces and AtPath follows.
 */
#include "patch/ChainLayout.h"

#include <algorithm>

ChainLayout::ChainLayout()
{
    children.reserve (kReservedChildren);
}

ChainLayout::~ChainLayout() = default;

ChainLayout::ChainLayout (const ChainLayout& other) : ChainLayout()
{
    *this = other;
}

ChainLayout& ChainLayout::operator= (const ChainLayout& other)
{
    if (this == &other)
        return *this;
    // The new children are built apart, so an allocation that throws leaves this node's own
    // children and id as they were.
    std::vector<std::unique_ptr<ChainLayout>> copies;
    copies.reserve (std::max<size_t> (other.children.size(), kReservedChildren));
    for (const auto& child : other.children)
        copies.push_back (std::make_unique<ChainLayout> (*child));
    children = std::move (copies);
    moduleId = other.moduleId;
    return *this;
}

void ChainLayout::EnsureChild (int index)
{
    // With one child present, index 2 appends two, giving three; an index already covered appends
    // none.
    while (GetNumChildren() <= index)
        children.push_back (std::make_unique<ChainLayout>());
}

void ChainLayout::SetChild (int index, int id)
{
    EnsureChild (index);
    auto& child = GetChild (index);
    // Clear keeps the node's id; the next line replaces it.
    child.Clear();
    child.moduleId = id;
}

ChainLayout& ChainLayout::InsertChild (int index)
{
    if (index < 0 || index >= GetNumChildren())
    {
        children.push_back (std::make_unique<ChainLayout>());
        return *children.back();
    }
    auto at = children.insert (children.begin() + index, std::make_unique<ChainLayout>());
    return **at;
}

void ChainLayout::Clear() noexcept
{
    children.clear();
}

ChainLayout* ChainLayout::FindNode (int id) noexcept
{
    for (auto& child : children)
    {
        if (child->moduleId == id)
            return child.get();
        if (auto* found = child->FindNode (id))
            return found;
    }
    return nullptr;
}

bool ChainLayout::FindPath (const ChainLayout* node, std::vector<int>& path) const
{
    if (node == this)
        return true;
    for (int i = 0; i < GetNumChildren(); ++i)
    {
        // The index goes on before descending and comes off after a miss, so a failed search
        // leaves the path as it came in.
        path.push_back (i);
        if (children[static_cast<size_t> (i)]->FindPath (node, path))
            return true;
        path.pop_back();
    }
    return false;
}

ChainLayout* ChainLayout::AtPath (const std::vector<int>& path) noexcept
{
    ChainLayout* node = this;
    for (int i : path)
    {
        if (i < 0 || i >= node->GetNumChildren())
            return nullptr;
        node = &node->GetChild (i);
    }
    return node;
}
