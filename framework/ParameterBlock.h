#pragma once

#include "framework/ModulationNode.h"

#include <array>
#include <type_traits>

// The 100 parameter nodes of one player slot: node i is parameter i of the slot's module
// (modules use at most 20), the rest is room for the inputs of those parameters.
struct ParameterBlock
{
    static constexpr int kNodeCount = 100;
    static constexpr int kParameterCount = 20;

    ModulationNode nodes[kNodeCount];

    ModulationNode& operator[] (int i) noexcept { return nodes[i]; }
    const ModulationNode& operator[] (int i) const noexcept { return nodes[i]; }
};

// One bank: the blocks of the player's 100 slots; block s belongs to slot s. About 1.1 MB.
struct ParameterBank
{
    static constexpr int kBlockCount = 100;
    static constexpr int kNodeCount = kBlockCount * ParameterBlock::kNodeCount;

    ParameterBlock blocks[kBlockCount];

    ParameterBlock& operator[] (int slot) noexcept { return blocks[slot]; }
    const ParameterBlock& operator[] (int slot) const noexcept { return blocks[slot]; }

    // [any] True when the pointer addresses a node of this bank.
    bool Holds (const ModulationNode* node) const noexcept;

    // [any] Every node to the default node (type Scalar, no pointers).
    void Reset() noexcept;
};

// Nodes are copied byte for byte and banks index their nodes as one flat array.
static_assert (std::is_trivially_copyable_v<ModulationNode>);
static_assert (sizeof (ParameterBlock) == ParameterBlock::kNodeCount * sizeof (ModulationNode));
static_assert (sizeof (ParameterBank) == ParameterBank::kBlockCount * sizeof (ParameterBlock));

// [any] Copies the whole source bank over the destination and moves every link target and
// input that points into the source bank to the node at the same slot and position of the
// destination, in every node of every block; pointers elsewhere (wobble tables, controller
// histories, nodes outside the bank) are kept. Allocates nothing and takes no lock.
void CopyParameterBank (ParameterBank& destination, const ParameterBank& source) noexcept;
