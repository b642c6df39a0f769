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
std::unique_ptr<PatchNode> Parse (const char* text, size_t size)
{
    auto root = std::make_unique<PatchNode> ('b');
    PatchParser parser (text, (int32_t) size);
    parser.ParseBlock (*root);
    return root;
}

// Loads the text, saves, loads the saved text in braces and saves again: the two must agree.
template <typename Module>
std::unique_ptr<Module> LoadTwice (SecretModuleAPI& slotApi, const uint8_t* data, size_t size)
{
    auto root = Parse (reinterpret_cast<const char*> (data), size);
    LoadData settings;
    settings.settings = root.get();
    auto first = std::make_unique<Module> (slotApi, settings);
    const std::string saved = tonvexa::test::SettingsText (*first);
    first.reset();
    const std::string block = "{\n" + saved + "}\n";
    auto again = Parse (block.data(), block.size());
    LoadData reloaded;
    reloaded.settings = again.get();
    auto second = std::make_unique<Module> (slotApi, reloaded);
    if (tonvexa::test::SettingsText (*second) != saved)
        std::abort();
    return second;
}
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

    auto whammy = LoadTwice<DeepWhammyModule> (slotApi, data, size);
    whammy->ProcessAudioBlock (&deep, whammy->Process (&frame), context);
    whammy->ProcessAudioBlock (&hex, &frame, nullptr);
    whammy.reset();
    auto unison = LoadTwice<DeepUnisonModule> (slotApi, data, size);
    unison->ProcessAudioBlock (&deep, &frame, context);
    unison.reset();
    auto dynamics = LoadTwice<DynamicsModule> (slotApi, data, size);
    dynamics->Process (&frame);
    dynamics.reset();
    auto gain = LoadTwice<GainModule> (slotApi, data, size);
    gain->ProcessAudioBlock (&deep, gain->Process (&frame), context);
    gain.reset();
    auto strings = LoadTwice<StringGainModule> (slotApi, data, size);
    strings->ProcessAudio (&hex, strings->Process (&frame));
    return 0;
}
