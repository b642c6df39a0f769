#pragma once

// Hand-built note frames and module slots for the expression, gain and dynamics tests.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "render/Sprite.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
// Gives the block a silent mono buffer of 128 samples and the mono format.
inline void MakeMonoBlock (DedoridAudioBlock& block)
{
    block.format = DedoridAudioBlock::Mono;
    block.mono = new MonoBuffer();
    block.mono->sampleCount = 128;
}

// The settings a module writes, as text (without the buffer's terminating zeros).
inline std::string SettingsText (DedoridModule& module)
{
    ByteBuffer out;
    module.Save (out);
    std::string text = out.ToString();
    text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
    return text;
}

// The placed quads that show `texture`, in drawing order.
inline std::vector<Sprite> QuadsShowing (const std::vector<Sprite>& sprites, const Texture* texture)
{
    std::vector<Sprite> out;
    for (const auto& s : sprites)
        if (s.kind == Sprite::quad && texture != nullptr && s.texture == texture)
            out.push_back (s);
    return out;
}

// The line strips of value points (kind 1), in drawing order.
inline std::vector<Sprite> ValueLines (const std::vector<Sprite>& sprites)
{
    std::vector<Sprite> out;
    for (const auto& s : sprites)
        if (s.kind == Sprite::lineStrip)
            out.push_back (s);
    return out;
}

// A voice started as the tracker starts one: onset (age 1), pitch = note, given pressure and
// string; each harmonic k has amplitude k (both values) at k × the note's frequency.
inline DedoridFrame::Voice& AddTestVoice (DedoridFrame& frame, int nid, int note, float pressure, int string = -1)
{
    auto& v = frame.voices[frame.voiceCount++];
    v.Start (nid, note, (float) note, pressure, 0.5f, 0, string);
    for (int k = 0; k < DedoridFrame::kHarmonicCount; ++k)
        v.harmonics[k] = Harmonic { MidiToHz (note) * (k + 1), (float) (k + 1), (float) (k + 1) };
    return v;
}

// One step of every voice of a frame: age + 1 with the same values (pressure optionally new).
inline void StepFrame (DedoridFrame& frame)
{
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        auto& v = frame.voices[i];
        v.PushValues (v.inputPitch, v.pitch.Current(), v.pressure.Current(), v.brightness.Current());
    }
}

// A host API over a real player and a module slot's API.
template <typename Module>
struct ModuleSlotFixture : HostApiFixture
{
    static constexpr int kSlot = 12;
    SecretModuleAPI slotApi { *api, kSlot };
    std::unique_ptr<PatchNode> settings;
    std::unique_ptr<Module> module;

    // Builds the module, from the settings text when one is given.
    Module& Make (const std::string& settingsText = {})
    {
        LoadData data;
        if (! settingsText.empty())
        {
            settings = ParseBlockText (settingsText);
            data.settings = settings.get();
        }
        module = std::make_unique<Module> (slotApi, data);
        Publish();
        return *module;
    }

    // The stored values become the live ones (as the engine publishes edits).
    void Publish()
    {
        for (int i = 0; i < ParameterBlock::kParameterCount; ++i)
            Live()[kSlot][i] = Stored()[kSlot][i];
    }

    void Set (int parameter, float value)
    {
        Stored()[kSlot][parameter].StoreValue (value);
        Live()[kSlot][parameter].StoreValue (value);
    }

    float StoredValue (int parameter) { return Stored()[kSlot][parameter].StoredValue(); }

    std::string Saved() { return SettingsText (*module); }
};
} // namespace tonvexa::test
