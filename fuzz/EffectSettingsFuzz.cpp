// Patch text as the settings block of a "Delay" (its Load, then its settings written again),
// the same bytes as the Delay's saved state, and as state blocks of the Chorus and Flanger; then
// one stereo block runs through each. Any bytes must load, or be refused, without crashing, and
// no value may reach the audio path as undefined arithmetic.
#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/audio/effects/ATKChorusModule.h"
#include "modules/audio/effects/ATKDelayModule.h"
#include "modules/audio/effects/FlangerModule.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
void RunBlock (ATKEffect& effect)
{
    effect.Prepare (0, 48000, 128);
    DedoridAudioBlock block (128);
    StereoBuffer* stereo = block.MakeStereo();
    stereo->left[0] = stereo->right[0] = 1.0f;
    effect.ProcessAudio (&block, nullptr);
    for (int k = 0; k < 128; ++k)
        if (! std::isfinite (stereo->left[k]) || ! std::isfinite (stereo->right[k]))
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SecretModuleAPI slotApi (*tonvexa::fuzz::SharedEngineHost().api, 5);
    tonvexa::fuzz::LoadAsSettingsAndState<ATKDelayModule> (slotApi, data, size,
                                                          [] (auto& module, ByteBuffer& out) {
                                                              module.Save (out);
                                                              RunBlock (module);
                                                          });
    if (size > 4096)
        return 0;
    {
        ATKChorusModule chorus (slotApi);
        chorus.LoadState (data, (int) size);
        RunBlock (chorus);
        FlangerModule flanger (slotApi);
        flanger.LoadState (data, (int) size);
        RunBlock (flanger);
    }
    return 0;
}
