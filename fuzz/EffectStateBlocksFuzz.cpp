// Bytes as the saved state block of a "Delay", a "Chorus", a "Flanger", a "Tube Amp" and a
// "ZidudIdez" (each made with the block, or given it through LoadState), and as the ZidudIdez
// processor's XML state; then one stereo block runs through each. Any bytes must be taken or
// refused without crashing, and no value may reach the audio path as undefined arithmetic.
#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/audio/amp/PreAmpModule.h"
#include "modules/audio/effects/ATKChorusModule.h"
#include "modules/audio/effects/ATKDelayModule.h"
#include "modules/audio/effects/FlangerModule.h"
#include "modules/audio/effects/ZidudIdezModule.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using tonvexa::fuzz::RunStereoImpulse;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    SecretModuleAPI slotApi (*tonvexa::fuzz::SharedEngineHost().api, 5);
    LoadData state;
    state.state = data;
    state.stateSize = (int) size;

    ATKDelayModule delay (slotApi, state);
    RunStereoImpulse (delay);
    ATKChorusModule chorus (slotApi);
    chorus.LoadState (data, (int) size);
    RunStereoImpulse (chorus);
    FlangerModule flanger (slotApi);
    flanger.LoadState (data, (int) size);
    RunStereoImpulse (flanger);
    PreAmpModule amp (slotApi, 1, state);
    RunStereoImpulse (amp);
    ZidudIdez::ZidudIdezModule strip (slotApi, state);
    strip.GetProcessor().setStateInformation (data, (int) size);
    RunStereoImpulse (strip);
    return 0;
}
