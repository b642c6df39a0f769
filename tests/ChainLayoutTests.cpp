/*
 * Tests ChainLayout, a tree of nodes that carry a module id and own their children. The cases
 * cover setting and inserting children, deep copies, and finding nodes by id or by a path of child
 * indices.
 */
#include "patch/ChainLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace chain_layout_tests
{
// Direct children only, in order; an empty place shows as 0.
std::vector<int> ChildIds (const ChainLayout& node)
{
    std::vector<int> ids;
    for (int i = 0; i < node.GetNumChildren(); ++i)
        ids.push_back (node.GetChild (i).moduleId);
    return ids;
}

TEST (ChainLayout, SetChildPastTheEndLeavesEmptyPlaces)
{
    ChainLayout node;
    EXPECT_EQ (node.GetNumChildren(), 0);
    EXPECT_GE (node.children.capacity(), 8u);
    node.SetChild (0, 4);
    node.SetChild (1, 5);
    // Places 2 to 4 did not exist and are filled with id 0.
    node.SetChild (5, 9);
    EXPECT_EQ (ChildIds (node), (std::vector<int> { 4, 5, 0, 0, 0, 9 }));

    // Setting a child drops its children.
    node.GetChild (1).SetChild (0, 77);
    node.SetChild (1, 6);
    EXPECT_EQ (node.GetChild (1).GetNumChildren(), 0);
    EXPECT_EQ (node.GetChild (1).moduleId, 6);
}

TEST (ChainLayout, InsertChildPutsANewNodeInPlace)
{
    ChainLayout node;
    node.SetChild (0, 1);
    node.SetChild (1, 2);
    node.InsertChild (0).moduleId = 7;
    EXPECT_EQ (ChildIds (node), (std::vector<int> { 7, 1, 2 }));
    // Unlike SetChild, inserting past the end appends without a gap: 8 lands at index 3, not 10.
    node.InsertChild (10).moduleId = 8;
    EXPECT_EQ (ChildIds (node), (std::vector<int> { 7, 1, 2, 8 }));
    node.Clear();
    EXPECT_EQ (node.GetNumChildren(), 0);
}

TEST (ChainLayout, CopiesDeeplyAndFindsNodesAndPaths)
{
    ChainLayout root;
    root.moduleId = 3;
    root.SetChild (0, 10);
    auto& chain = root.InsertChild (1);
    chain.SetChild (0, 20);
    chain.SetChild (1, 21);

    ChainLayout copy (root);
    EXPECT_EQ (copy.moduleId, 3);
    root.GetChild (1).GetChild (0).moduleId = 99;
    EXPECT_EQ (copy.GetChild (1).GetChild (0).moduleId, 20) << "the copy owns its own nodes";

    EXPECT_EQ (copy.FindNode (21), &copy.GetChild (1).GetChild (1));
    EXPECT_EQ (copy.FindNode (55), nullptr);

    std::vector<int> path;
    ASSERT_TRUE (root.FindPath (&root.GetChild (1).GetChild (1), path));
    // Child indices from the root down: second child, then its second child.
    EXPECT_EQ (path, (std::vector<int> { 1, 1 }));
    EXPECT_EQ (copy.AtPath (path), &copy.GetChild (1).GetChild (1));
    EXPECT_EQ (copy.AtPath ({ 4 }), nullptr);

    path.clear();
    // Nodes are matched by address, so an equal id in the copy does not count.
    EXPECT_FALSE (root.FindPath (&copy.GetChild (0), path)) << "a node of another tree";
}
} // namespace chain_layout_tests
