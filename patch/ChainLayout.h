#pragma once

#include <memory>
#include <vector>

// How the modules of a patch are arranged: a tree of module ids. A node with an id is a leaf
// for that module; a node with id 0 and children is a branch (a chain); a node with id 0 and
// no children is an empty place that keeps the positions of its later siblings.
//
// The player publishes finished trees as immutable snapshots (DedoridPlayer::SetChainLayout);
// editors build or change a copy and publish it, readers hold a snapshot for as long as they
// walk it. Building allocates, so it never runs on the audio thread.
struct ChainLayout
{
    static constexpr int kReservedChildren = 8;

    // [any] An empty node: no children, id 0, room reserved for 8 children.
    ChainLayout();
    ~ChainLayout();

    // [any] Deep copies: children are copied recursively, with the id.
    ChainLayout (const ChainLayout& other);
    ChainLayout& operator= (const ChainLayout& other);

    // [any] Appends empty nodes until a child with that index exists.
    void EnsureChild (int index);
    // [any] EnsureChild(index); then the child loses its children and takes the id.
    void SetChild (int index, int id);
    // [any] Inserts an empty node at the index (appends it at or past the end); answers it.
    ChainLayout& InsertChild (int index);
    // [any] Releases all children, recursively.
    void Clear() noexcept;

    int GetNumChildren() const noexcept { return static_cast<int> (children.size()); }
    ChainLayout& GetChild (int index) noexcept { return *children[static_cast<size_t> (index)]; }
    const ChainLayout& GetChild (int index) const noexcept { return *children[static_cast<size_t> (index)]; }

    // [any] The first node below this one (depth first, children in order; this node itself
    // is not examined) whose id equals the given id, or null.
    ChainLayout* FindNode (int id) noexcept;
    // [any] The child indexes that lead from this node to `node`; false when `node` is not
    // in this tree (this node itself gives an empty path).
    bool FindPath (const ChainLayout* node, std::vector<int>& path) const;
    // [any] The node at the end of a path, or null when the path leaves the tree.
    ChainLayout* AtPath (const std::vector<int>& path) noexcept;

    std::vector<std::unique_ptr<ChainLayout>> children;
    int moduleId = 0;
};
