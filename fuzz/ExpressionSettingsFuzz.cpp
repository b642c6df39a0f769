// Patch text as the settings block of "Whammy", "Unison", "Dynamics", "Gain" and "String Gain":
// each loads it, writes its settings, loads what it wrote and must write the same again; then
// one block of notes and audio runs through the loaded modules. Any text must load without
// crashing, and out-of-range values must not reach the audio path as undefined arithmetic.
#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/audio/effects/DynamicsModule.h"
#include "modules/audio/effects/GainModule.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/ExpressionTestSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using tonvexa::fuzz::LoadSavedTwice;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SecretModuleAPI slotApi (*tonvexa::fuzz::SharedEngineHost().api, 12);

    DedoridFrame frame;
    frame.Clear();
    frame.blockMs = 128.0f / 48000.0f * 1000.0f;
    auto& voice = frame.voices[frame.voiceCount++];
    voice.Start (77, 60, 60.0f, 40.0f, 0.5f, 0, 1);
    int contextWord = 0;
    auto* context = reinterpret_cast<ChainContext*> (&contextWord);
    DedoridAudioBlock deep { 128 };
    tonvexa::test::MakeMonoBlock (deep);
    DedoridAudioBlock hex { 128 };
    hex.MakeEightChannel();

    auto whammy = LoadSavedTwice<DeepWhammyModule> (slotApi, data, size);
    whammy->ProcessAudioBlock (&deep, whammy->Process (&frame), context);
    whammy->ProcessAudioBlock (&hex, &frame, nullptr);
    whammy.reset();
    auto unison = LoadSavedTwice<DeepUnisonModule> (slotApi, data, size);
    unison->ProcessAudioBlock (&deep, &frame, context);
    unison.reset();
    auto dynamics = LoadSavedTwice<DynamicsModule> (slotApi, data, size);
    dynamics->Process (&frame);
    dynamics.reset();
    auto gain = LoadSavedTwice<GainModule> (slotApi, data, size);
    gain->ProcessAudioBlock (&deep, gain->Process (&frame), context);
    gain.reset();
    auto strings = LoadSavedTwice<StringGainModule> (slotApi, data, size);
    strings->ProcessAudio (&hex, strings->Process (&frame));
    return 0;
}
