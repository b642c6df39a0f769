#pragma once

#include "framework/ParameterSpot.h"
#include "render/MouseState.h"

#include <vector>

// The rules by which a drag links two parameters: each parameter spot carries the port kind
// its module registered for it (the slot setting), and a source kind may only link to some
// target kinds:
//
//   source 0 -> 1;  2, 4 -> 3, 4, 6, 7;  5, 7 -> 6, 7
//
// Kinds 1, 3 and 6 never start a link; kind 8 marks a member position of a chain header and is
// only a drop target for modules. [gl]
namespace LinkPicking
{
constexpr int kMemberPositionKind = 8;

// Whether a spot of this kind can start a link.
bool StartsLink (int sourceKind) noexcept;
// Whether a source of `sourceKind` may link to a target of `targetKind`.
bool MayLink (int sourceKind, int targetKind) noexcept;
// The area by which overlapping spots are ranked: width x height truncated to an integer.
int SpotArea (const ParameterSpot& spot) noexcept;
// The first spot of the slot and parameter, or null.
const ParameterSpot* FindSpot (const std::vector<ParameterSpot>& spots, int slot, int parameter) noexcept;
} // namespace LinkPicking

// Among the spots that can start a link and hold the pointer (without the drag offset), the one
// with the smallest area; on equal areas the first. False when none. [gl]
bool PickLinkSource (const std::vector<ParameterSpot>& spots, const MouseState& mouse, ParameterSpot& out) noexcept;
// Among the spots a source of `sourceKind` may link to that hold the pointer plus the drag
// offset, the one with the smallest area; on equal areas the first. False when none. [gl]
bool PickLinkTarget (const std::vector<ParameterSpot>& spots, const MouseState& mouse, ParameterSpot& out,
                     int sourceKind) noexcept;
