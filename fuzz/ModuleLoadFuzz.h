#pragma once

// The input as a module's settings block and as its saved state block, through the constructors
// of one or more module kinds: any bytes must load, or be refused, without crashing.

#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace tonvexa::fuzz
{
// An audio effect prepared at 48 kHz runs one stereo block holding an impulse; a sample that is
// not finite aborts (undefined arithmetic reached the audio path).
inline void RunStereoImpulse (DedoridModule& effect)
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

template <typename Module, typename Save>
void LoadAndSave (SecretModuleAPI& slotApi, const LoadData& data, Save& save)
{
    Module module (slotApi, data);
    ByteBuffer out;
    save (module, out);
}

template <typename Module>
void LoadOnly (SecretModuleAPI& slotApi, const LoadData& data)
{
    Module module (slotApi, data);
}

// Each of Modules is made from the parsed settings block and written back with
// `save (module, out)`, then made again from the raw bytes as a state block.
template <typename... Modules, typename Save>
void LoadAsSettingsAndState (SecretModuleAPI& slotApi, const uint8_t* data, size_t size, Save&& save)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return;
    PatchNode root ('b');
    PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) size);
    parser.ParseBlock (root);

    LoadData settings;
    settings.settings = &root;
    (LoadAndSave<Modules> (slotApi, settings, save), ...);

    LoadData state;
    state.state = data;
    state.stateSize = (int) size;
    (LoadOnly<Modules> (slotApi, state), ...);
}
// The input as a kind byte and then a settings block: the block parsed into `root`; answers
// the kind byte, or -1 when the input is empty or too long.
inline int ParseKindAndSettings (const uint8_t* data, size_t size, PatchNode& root)
{
    if (size < 1 || size > (size_t) std::numeric_limits<int32_t>::max())
        return -1;
    PatchParser parser (reinterpret_cast<const char*> (data + 1), (int32_t) (size - 1));
    parser.ParseBlock (root);
    return data[0];
}

// A frame of three sounding voices (ids from firstId), to run a loaded module for a block.
inline DedoridFrame ThreeVoiceFrame (int firstId)
{
    DedoridFrame frame;
    frame.blockMs = 2.9f;
    for (int i = 0; i < 3; ++i)
    {
        frame.voices[i].Start (firstId + i, 40 + 7 * i, 40.0f + 7 * i, 100.0f, 0.5f, 0, i);
        frame.voiceCount++;
    }
    return frame;
}

// The host API of slot 6 over the shared engine host, whose instrument is reported as the given
// tracker kind, so that modules acting only behind that tracker run their whole path. Made on
// the first call (later kinds are ignored) and never destroyed: at exit the framework's own
// statics may already be gone. [message]
inline SecretModuleAPI& SlotApiBehindTracker (int trackerKind)
{
    static SecretModuleAPI* const api = [trackerKind] {
        SharedEngineHost().api->SetInstrumentKind (trackerKind);
        return new SecretModuleAPI (*SharedEngineHost().api, 6);
    }();
    return *api;
}

// The input as a kind byte and a settings block through the module `make (kind, load)` makes:
// loaded, written back, then run for one block of three voices.
template <typename Make>
void LoadKindAndRunOneBlock (const uint8_t* data, size_t size, Make&& make)
{
    PatchNode root ('b');
    const int kind = ParseKindAndSettings (data, size, root);
    if (kind < 0)
        return;
    LoadData load;
    load.settings = &root;
    auto module = make (kind, load);
    ByteBuffer out;
    module->SaveWithFiles (out, nullptr, false);
    DedoridFrame frame = ThreeVoiceFrame (2000);
    module->Process (&frame);
}

// The settings a module writes, as text without the buffer's terminating zeros.
inline std::string SavedSettingsText (DedoridModule& module)
{
    ByteBuffer out;
    module.Save (out);
    std::string text = out.ToString();
    text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
    return text;
}

// The input as a settings block of Module: loaded, saved, the saved text loaded again (in
// braces), which must save the same text again (abort otherwise); answers the second module.
template <typename Module>
std::unique_ptr<Module> LoadSavedTwice (SecretModuleAPI& slotApi, const uint8_t* data, size_t size)
{
    auto parse = [] (const char* text, size_t length) {
        auto root = std::make_unique<PatchNode> ('b');
        PatchParser parser (text, (int32_t) length);
        parser.ParseBlock (*root);
        return root;
    };
    auto root = parse (reinterpret_cast<const char*> (data), size);
    LoadData settings;
    settings.settings = root.get();
    auto first = std::make_unique<Module> (slotApi, settings);
    const std::string saved = SavedSettingsText (*first);
    first.reset();
    const std::string block = "{\n" + saved + "}\n";
    auto again = parse (block.data(), block.size());
    LoadData reloaded;
    reloaded.settings = again.get();
    auto second = std::make_unique<Module> (slotApi, reloaded);
    if (SavedSettingsText (*second) != saved)
        std::abort();
    return second;
}
} // namespace tonvexa::fuzz
