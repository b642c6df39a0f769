// Patch text as the settings block of a "Delay" (its Load, then its settings written again),
// the same bytes as the Delay's saved state, as state blocks of the Chorus and Flanger, and as
// the settings and the state block of a "Tube Amp", and as the settings of a "ZidudIdez"
// (its state blocks are fuzzed by effect_state_blocks); then one stereo block runs through each. Any bytes must load, or be refused, without crashing, and
// no value may reach the audio path as undefined arithmetic.
#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "fuzz/FuzzSupport.h"
#include "framework/LoadData.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/audio/amp/PreAmpModule.h"
#include "modules/audio/effects/ATKChorusModule.h"
#include "modules/audio/effects/ATKDelayModule.h"
#include "modules/audio/effects/FlangerModule.h"
#include "modules/audio/effects/ZidudIdezModule.h"
#include "patch/PatchParser.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using tonvexa::fuzz::RunStereoImpulse;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SecretModuleAPI slotApi (*tonvexa::fuzz::SharedEngineHost().api, 5);
    tonvexa::fuzz::LoadAsSettingsAndState<ATKDelayModule> (slotApi, data, size,
                                                          [] (auto& module, ByteBuffer& out) {
                                                              module.Save (out);
                                                              RunStereoImpulse (module);
                                                          });
    if (size > 4096)
        return 0;
    {
        ATKChorusModule chorus (slotApi);
        chorus.LoadState (data, (int) size);
        RunStereoImpulse (chorus);
        FlangerModule flanger (slotApi);
        flanger.LoadState (data, (int) size);
        RunStereoImpulse (flanger);

        PatchNode root ('b');
        PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) size);
        parser.ParseBlock (root);
        LoadData settings;
        settings.settings = &root;
        PreAmpModule fromSettings (slotApi, 1, settings);
        RunStereoImpulse (fromSettings);
        LoadData state;
        state.state = data;
        state.stateSize = (int) size;
        PreAmpModule fromState (slotApi, 1, state);
        RunStereoImpulse (fromState);

        ZidudIdez::ZidudIdezModule strip (slotApi, settings);
        RunStereoImpulse (strip);
    }
    return 0;
}
