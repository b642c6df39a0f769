#pragma once

// A MIDI effect module in player slot 5 of a real engine and player, behind its per-module
// host API, and a scripted-frame driver that plays notes into it block by block.

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "app/MotherModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/TestRenderLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tonvexa::test
{
// Notes played into a module: a persistent input frame advanced one block at a time.
//   block 1: Strike(...)          the note's onset (age 1)
//   block 2: Next(); Glide(...)   every sounding note one block older, then changes
struct NoteScript
{
    DedoridFrame frame;
    float blockMs = 128.0f * 1000.0f / 44100.0f;

    NoteScript() { frame.blockMs = blockMs; }

    // A new note: pitch defaults to the note, pressure to the strike.
    DedoridFrame::Voice& Strike (int nid, int note, float strike, int string = -1, float pitch = NAN,
                                 float pressure = NAN)
    {
        auto& v = frame.voices[frame.voiceCount++];
        const float p = std::isnan (pitch) ? (float) note : pitch;
        const float pr = std::isnan (pressure) ? strike : pressure;
        v.Start (nid, note, p, pr, 0.5f, 0, string);
        v.strike = strike;
        v.inputPitch = p;
        for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
            v.harmonics[h] = Harmonic { 100.0 * (h + 1), pr, pr };
        return v;
    }

    // One block later: every sounding note pushed once with its current values.
    void Next()
    {
        frame.blockMs = blockMs;
        for (int i = 0; i < frame.voiceCount; ++i)
        {
            auto& v = frame.voices[i];
            v.PushValues (v.inputPitch, v.pitch.Current(), v.pressure.Current(), v.brightness.Current());
        }
    }

    DedoridFrame::Voice* Find (int nid) { return frame.FindVoice (nid); }
    void Glide (int nid, float pitch)
    {
        if (auto* v = Find (nid))
        {
            v->SetPitch (pitch);
            v->inputPitch = pitch;
        }
    }
    void Press (int nid, float pressure)
    {
        if (auto* v = Find (nid))
            v->SetPressure (pressure);
    }
    void Release (int nid)
    {
        for (int i = 0; i < frame.voiceCount; ++i)
            if (frame.voices[i].nid == nid)
            {
                frame.RemoveVoiceAt (i);
                return;
            }
    }
};

inline std::vector<int> IdsOf (const DedoridFrame* frame)
{
    std::vector<int> ids;
    if (frame != nullptr)
        for (int i = 0; i < frame->voiceCount; ++i)
            ids.push_back (frame->voices[i].nid);
    return ids;
}

struct MidiEffectFixture
{
    static constexpr int kSlot = 5;

    std::unique_ptr<MotherModuleAPI> mother =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<PatchNode> settings;
    std::unique_ptr<DedoridModule> module;
    DedoridFrame input; // the copy handed to the module in Run

    MidiEffectFixture()
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, kSlot);
    }

    ~MidiEffectFixture()
    {
        module.reset();
        api.reset();
        engine.reset();
    }

    static std::unique_ptr<PatchNode> ParseSettings (const std::string& lines)
    {
        const std::string text = "settings :\n{\n" + lines + "\n}\n";
        PatchParser parser (text.c_str(), (int32_t) text.size());
        return parser.ParseNode();
    }

    // Makes the module from settings lines (null: no settings node) and publishes the stored
    // parameters to the live block, as the player does.
    template <class M, class... Args>
    M& Make (const char* lines, Args&&... args)
    {
        LoadData data;
        if (lines != nullptr)
        {
            settings = ParseSettings (lines);
            data.settings = settings.get();
        }
        module.reset();
        auto made = std::make_unique<M> (*api, std::forward<Args> (args)..., data);
        M& m = *made;
        module = std::move (made);
        Publish();
        return m;
    }

    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }
    ParameterBlock& Stored() { return player->GetStoredBank()[kSlot]; }
    ParameterBlock& Live() { return player->GetLiveBank()[kSlot]; }
    ParameterBlock& Remembered() { return player->GetRememberedBank()[kSlot]; }

    // Stored value of a parameter, published to the live block.
    void SetParameter (int index, float value)
    {
        Stored()[index].StoreValue (value);
        Publish();
    }

    // One block of the script through the module.
    DedoridFrame* Run (const NoteScript& script)
    {
        input = script.frame;
        return module->Process (&input);
    }

    std::string SaveText()
    {
        ByteBuffer out;
        module->SaveWithFiles (out, nullptr, false);
        std::string text = out.ToString();
        std::string clean;
        for (char c : text)
            if (c != '\0')
                clean += c;
        return clean;
    }
};

// An eight-channel block whose channel c holds the constant c + 1.
inline void FillEightChannels (DedoridAudioBlock& block)
{
    block.format = DedoridAudioBlock::EightChannel;
    if (block.eightChannel == nullptr)
        block.eightChannel = new EightChannelBuffer;
    block.sampleCount = 128;
    for (int c = 0; c < 8; ++c)
    {
        auto& pair = block.eightChannel->pairs[c / 2];
        pair.sampleCount = 128;
        float* channel = c % 2 == 0 ? pair.first : pair.second;
        for (int i = 0; i < 256; ++i)
            channel[i] = (float) (c + 1);
    }
}

// Whether channel c of an eight-channel block is zero over its first 128 samples.
inline bool ChannelSilent (const DedoridAudioBlock& block, int c)
{
    const auto& pair = block.eightChannel->pairs[c / 2];
    const float* channel = c % 2 == 0 ? pair.first : pair.second;
    for (int i = 0; i < 128; ++i)
        if (channel[i] != 0.0f)
            return false;
    return true;
}
// Headless frames of a MIDI effect's panel: the sprites and parameter spots it places and the
// texts in their textures' draw lists.
struct MidiEffectPanelFrames
{
    MidiEffectFixture f;
    TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (300, 400);

    // One frame of the module's panel (set up first); answers the sprites it placed.
    const std::vector<Sprite>& Frame (const MouseState& mouse = {})
    {
        f.api->ResetDrawList();
        f.module->SetupPanel ("caption");
        f.module->Render (panel, mouse, loop);
        f.module->RenderOverlay (panel, mouse, loop);
        return f.api->GetSprites();
    }

    // Whether some placed sprite's texture draws the text.
    bool Shows (const char* text)
    {
        for (const auto& sprite : f.api->GetSprites())
            if (sprite.texture != nullptr && sprite.texture->FindText (text))
                return true;
        return false;
    }

    // The depth the texture was placed with; -1 when it was not placed.
    float DepthOf (const Texture* texture)
    {
        for (const auto& sprite : f.api->GetSprites())
            if (texture != nullptr && sprite.texture == texture)
                return sprite.depth;
        return -1.0f;
    }

    std::set<int> Spots()
    {
        std::set<int> spots;
        for (const auto& spot : f.api->GetParameterSpots())
            spots.insert (spot.parameter);
        return spots;
    }
};
} // namespace tonvexa::test
