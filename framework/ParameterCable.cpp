/*
 * Restores a module parameter from its parsed settings node, either by asking the host for a link
 * or by writing a number into the stored block. Both LoadParameterCable forms end in
 * LoadParameterCableWith, which picks the case from the node's shape. A separate helper packs
 * string notes into a bit mask.
 */
#include "framework/ParameterCable.h"

#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "patch/PatchParser.h"

#include <cmath>

namespace parameter_cable_detail
{
// Highest valid index for both slots and parameters, matching the 100 blocks of a bank and 100
// nodes of a block.
constexpr int maxIndex = 99;

// Reads host and parameter of a cable block and links; false without a usable pair.
bool linkFrom (const PatchNode& block, int ownSlot, const ParameterLinkFunction& link, int parameterIndex)
{
    // A missing entry reads as -1 and so fails the range test below.
    const int host = block.GetIntOrDefault ("host", -1);
    const int parameter = block.GetIntOrDefault ("parameter", -1);
    if (host < 0 || parameter < 0 || host > maxIndex || parameter > maxIndex)
        return false;
    link (host, parameter, ownSlot, parameterIndex);  // the host's answer is not looked at
    return true;
}
} // namespace parameter_cable_detail

bool LoadParameterCableWith (ParameterBlock* storedBlock, int ownSlot, const ParameterLinkFunction& link,
                             const PatchNode& node, int parameterIndex, const ModulationNode& defaultNode)
{
    if (parameterIndex < 0 || parameterIndex > parameter_cable_detail::maxIndex)
        return false;
    // A "source" child is looked for first and decides the result, whatever else the node holds.
    if (const auto* source = node.FindChild ("source"))
        return parameter_cable_detail::linkFrom (*source, ownSlot, link, parameterIndex);
    // A plain number is a node with no value of its own and exactly one child; other shapes must
    // be a "Cable".
    if (! node.value.empty() || node.ChildCount() != 1)
    {
        if (node.value == "Cable")
            return parameter_cable_detail::linkFrom (node, ownSlot, link, parameterIndex);
        return false;
    }
    // Only plain values need the block; cables link without it.
    if (storedBlock == nullptr)
        return false;
    float v = node.children[0]->FloatValue();
    if (std::isnan (v))
        v = 0.0f;  // "nan" reads as a number but is none: restore 0 like any unreadable value
    auto& target = (*storedBlock)[parameterIndex];
    // The default node goes in first, replacing any earlier links and inputs; copied after
    // StoreValue, it would overwrite the value.
    target = defaultNode;
    target.StoreValue (v);
    return true;
}

bool LoadParameterCable (ModuleAPI& api, ParameterBlock* storedBlock, const PatchNode& node, int parameterIndex,
                         const ModulationNode& defaultNode)
{
    // Slot 0 stands if the host call leaves the variable unwritten.
    int ownSlot = 0;
    api.GetSlotIndex (&ownSlot);
    return LoadParameterCableWith (
        storedBlock, ownSlot,
        [&api] (int sourceSlot, int sourceParameter, int targetSlot, int targetParameter) {
            return api.LinkParameters (sourceSlot, sourceParameter, targetSlot, targetParameter);
        },
        node, parameterIndex, defaultNode);
}

bool LoadParameterCable (DedoridModule& module, const PatchNode& node, int parameterIndex,
                         const ModulationNode& defaultNode)
{
    if (module.hostApi == nullptr)
        return false;
    return LoadParameterCable (*module.hostApi, module.storedParameters, node, parameterIndex, defaultNode);
}

uint64_t StringNoteMask (int note0, int note1, int note2, int note3, int note4, int note5) noexcept
{
    uint64_t mask = 0;
    // The range 28..91 spans 64 notes, so the shift stays within 0..63. Note 40 sets bit 12, and a
    // repeated note sets the same bit again.
    for (int n : { note0, note1, note2, note3, note4, note5 })
        if (n >= 28 && n <= 91)
            mask |= uint64_t { 1 } << (n - 28);
    return mask;
}
