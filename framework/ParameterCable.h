#pragma once

#include <cstdint>
#include <functional>

class PatchNode;
struct DedoridModule;
struct ModuleAPI;
struct ModulationNode;
struct ParameterBlock;

// Restoring one module parameter from its settings line: either a plain value
// ('gain : 0.50') or a cable to another slot's parameter ('gain : Cable { host : 3
// parameter : 5 }', or a block with a "source" child holding host and parameter).
//
// A plain value is clamped to 0..1 (an unreadable number counts as 0) and written, over a
// copy of the default node, into the value fields the node's type selects. A cable becomes a
// link through ModuleAPI::LinkParameters. Any other shape, or a host or parameter outside
// 0..99, is refused with false and the parameter keeps its node.
//
// Threads: the module's Load (message or loader thread). [message]
bool LoadParameterCable (ModuleAPI& api, ParameterBlock* storedBlock, const PatchNode& node, int parameterIndex,
                         const ModulationNode& defaultNode);

// The module's form: its host API and its stored parameter block.
bool LoadParameterCable (DedoridModule& module, const PatchNode& node, int parameterIndex,
                         const ModulationNode& defaultNode);

// The same with the two host calls given directly: the module's own slot, and the link
// (source slot, source parameter, target slot, target parameter).
using ParameterLinkFunction = std::function<bool (int, int, int, int)>;
bool LoadParameterCableWith (ParameterBlock* storedBlock, int ownSlot, const ParameterLinkFunction& link,
                             const PatchNode& node, int parameterIndex, const ModulationNode& defaultNode);

// Note-set mask of six string notes: bit (n - 28) for each note n in 28..91; notes outside
// that range set nothing. [any]
uint64_t StringNoteMask (int note0, int note1, int note2, int note3, int note4, int note5) noexcept;
