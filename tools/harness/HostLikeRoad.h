#pragma once

// The harness road's host-like mode (HostLikeOptions in HarnessRoad.h) and the small steps both
// modes share. Internal to the road library.

#include "tools/harness/HarnessRoad.h"

#include "app/TonvexaInterface.h"
#include "engine/ProcessorSlot.h"
#include "framework/ModuleHostProcessor.h"

#include <cstdint>
#include <string>
#include <vector>

class Tv2AudioProcessor;

namespace tonvexa::road::detail
{
// [message] Runs the message loop for about `ms` milliseconds (0: what is due now).
void PumpMessages (int ms);
// [any] CPU seconds of the whole process (all threads).
double ProcessCpuSeconds();
// [any] "90 3c 64  Note on C3 ..." as the harness prints a message.
std::string Describe (const std::uint8_t* bytes, int size);

// [message] The patch's modules of one kind, slots 1 to 99.
template <typename Module>
std::vector<Module*> ModulesOfKind (TonvexaInterface& controller)
{
    std::vector<Module*> found;
    for (int n = 1; n < 100; ++n)
        if (auto slot = controller.GetSlotProcessor (n))
            if (auto* host = dynamic_cast<ModuleHostProcessor*> (slot.get()))
                if (auto* module = dynamic_cast<Module*> (host->GetModule()))
                    found.push_back (module);
    return found;
}

// [message] The host-like run of a made processor whose patch is loaded and whose outputs are
// open: prepares it, runs the audio, the automation and the mid-run changes, releases it and
// fills `run` (notes, MIDI lines, output, CPU time, the audio threads' report).
void RunHostLike (Tv2AudioProcessor& processor, const std::vector<float>& monoInput, const RoadOptions& options,
                  RoadRun& run);
} // namespace tonvexa::road::detail
