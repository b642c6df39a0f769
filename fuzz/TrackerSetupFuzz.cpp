// Tracker set-up files from outside: any bytes, read as the tracker list reads a set-up file and
// applied to a host API, must leave the shared tracker settings in their ranges.

#include "app/MotherModuleAPI.h"
#include "patch/PatchParser.h"
#include "ui/TrackerSelectorView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static MotherModuleAPI api (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    PatchParser parser (reinterpret_cast<const char*> (data), static_cast<std::int32_t> (size));
    const auto node = parser.ParseNode();
    if (node == nullptr)
        return 0;
    TrackerSelectorView::ApplySetup (api, *node);
    const float gain = api.GetInputGain();
    const float gate = api.GetInputGate();
    const float dynamics = api.GetInputDynamics();
    if (! (gain >= -20.0f && gain <= 20.0f) || ! (gate >= 0.0f && gate <= 1.0f) || ! (dynamics >= 0.0f && dynamics <= 1.0f))
        std::abort();
    return 0;
}
