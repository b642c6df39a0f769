#pragma once

// Frame-reference parameter nodes: a parameter node of type 112 that carries no value of its
// own and points at a note frame a module keeps (the note filters point parameters 8 and 9 at
// their held-back and passed frames, so that other modules can reach them).
//
// The pointer lives in the node's table field, the field through which other node types point
// at data owned by the module that made the node; a bank copy copies it unchanged, as it
// copies a Wobble's table. The frame must outlive the node's use: the module resets the nodes
// when it goes.

#include "framework/DedoridFrame.h"
#include "framework/ModulationNode.h"

#include <cstdint>

constexpr std::uint32_t kFrameReferenceNode = 112;

// [message] Turns the node into a reference to `frame`.
inline void SetFrameReference (ModulationNode& node, const DedoridFrame* frame) noexcept
{
    node.Init (ModulationNode::Scalar);
    node.type = kFrameReferenceNode;
    node.table = reinterpret_cast<const float*> (frame);
}

// [any] The frame a reference node points at; null for any other node.
inline const DedoridFrame* ReferencedFrame (const ModulationNode& node) noexcept
{
    return node.type == kFrameReferenceNode ? reinterpret_cast<const DedoridFrame*> (node.table) : nullptr;
}
