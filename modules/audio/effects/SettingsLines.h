#pragma once

// Reading one parameter of an effect's settings block, shared by the gain and expression
// modules.

#include "framework/DedoridModule.h"
#include "framework/ModulationNode.h"
#include "framework/ParameterCable.h"

// [message] A settings line (plain value or cable) into parameter `index`, over a fresh plain
// value node: a plain value replaces whatever node the parameter held.
inline void LoadPlainParameter (DedoridModule& module, const PatchNode& line, int index)
{
    ModulationNode fresh;
    fresh.Init (ModulationNode::Scalar);
    LoadParameterCable (module, line, index, fresh);
}
