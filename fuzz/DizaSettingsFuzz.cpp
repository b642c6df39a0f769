// Patch text as the settings block of "Diza Ruvidarav" (and of its sibling scripted effect):
// each loads it, writes its settings, loads what it wrote and must write the same again; the
// same bytes then load as a saved state block; then one block of notes and audio runs. Any
// input must load without crashing and reach the audio path as values in 0..1.
#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/audio/expression/DeepExpressorModule.h"
#include "modules/audio/expression/DeepHarmonicEQModule.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace
{
template <typename Module>
void LoadSaveRun (SecretModuleAPI& slotApi, const uint8_t* data, size_t size, DedoridFrame& frame)
{
    tonvexa::fuzz::LoadSavedTwice<Module> (slotApi, data, size);

    LoadData state;
    state.state = data;
    state.stateSize = (int) size;
    Module fromState (slotApi, state);
    for (int i = 0; i < fromState.GetScriptParameterCount(); ++i)
    {
        const double v = fromState.GetScriptParameterValue (i);
        if (! (v >= 0.0 && v <= 1.0))
            std::abort();
    }
    fromState.Prepare (0, 48000, 128);
    DedoridAudioBlock audio { 128 };
    MonoBuffer* mono = audio.MakeMono();
    for (int i = 0; i < 128; ++i)
        mono->samples[i] = 0.25f * (float) std::sin (0.1 * i);
    fromState.ProcessAudio (&audio, &frame);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return 0;
    SecretModuleAPI slotApi (*tonvexa::fuzz::SharedEngineHost().api, 12);
    DedoridFrame frame = tonvexa::fuzz::ThreeVoiceFrame (500);
    LoadSaveRun<DeepExpressorModule> (slotApi, data, size, frame);
    LoadSaveRun<DeepHarmonicEQModule> (slotApi, data, size, frame);
    return 0;
}
