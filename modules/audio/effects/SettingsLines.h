#pragma once

// Reading one parameter of an effect's settings block, shared by the gain and expression
// modules.

#include "framework/DedoridModule.h"
#include "framework/ModulationNode.h"
#include "framework/ParameterCable.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

// [message] A settings line's first value as a float: unreadable or non-finite text gives 0;
// clamped to 0..1.
inline float ReadUnitSetting (const PatchNode& line)
{
    const std::string text = line.ChildCount() >= 1 ? line.Child (0)->GetText (true) : std::string();
    char* end = nullptr;
    const double v = std::strtod (text.c_str(), &end);
    if (end == text.c_str() || ! std::isfinite (v))
        return 0.0f;
    return (float) std::clamp (v, 0.0, 1.0);
}

// [message] A settings line (plain value or cable) into parameter `index`, over a fresh plain
// value node: a plain value replaces whatever node the parameter held.
inline void LoadPlainParameter (DedoridModule& module, const PatchNode& line, int index)
{
    ModulationNode fresh;
    fresh.Init (ModulationNode::Scalar);
    LoadParameterCable (module, line, index, fresh);
}
