#include "recognition/Serinth1Module.h"

#include "framework/LoadData.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>

Serinth1Module::Serinth1Module (ModuleAPI& api, bool threaded, const LoadData& data)
    : BaseTrackerModule (kKind, api, kLowestNote, kHighestNote, threaded, FinalStageMaker (kKind))
{
    if (data.settings != nullptr && Load (data))
        return;
    if (data.state != nullptr)
        LoadState (data.state, data.stateSize);
}

bool Serinth1Module::Save (ByteBuffer& out)
{
    out.AppendKeyInt ("lowest note : ", lowestNote.load (std::memory_order_relaxed), true);
    // Written as every other key (a blank after the colon, a line end); Load also reads the
    // older form "noise floor :-80" without either.
    const float floor = GetParameterValue (8, false);
    out.AppendKeyInt ("noise floor : ", static_cast<int> (std::floor (20.0f * floor - 90.0f + 0.5f)), true);
    return true;
}

bool Serinth1Module::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    const PatchNode& node = *data.settings;
    // A value that is not a number reads as missing, so one bad line changes nothing.
    const int lowest = node.GetIntOrDefault ("lowest note", 0);
    if (lowest > 0)
        lowestNote.store (lowest, std::memory_order_relaxed); // the analysis reads it at its next block
    const int noiseFloor = node.GetIntOrDefault ("noise floor", 0);
    if (noiseFloor <= -51)
        SetParameterValue (8, std::clamp ((static_cast<float> (noiseFloor) + 90.0f) / 20.0f, 0.0f, 1.0f));
    return true;
}
