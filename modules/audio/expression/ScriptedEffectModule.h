#pragma once

// What the scripted-effect modules share: a module (audio effect kind 2) that is also a
// ScriptedNHXEffect, saving and loading its parameters under the script's names, handing
// loaded and dragged values to the script, and drawing the harmonic faders and labels.

#include "framework/DedoridModule.h"
#include "modules/audio/expression/ScriptedEffect.h"

#include <string>

struct LoadData;

class ScriptedEffectModule : public DedoridModule, public ScriptedNHXEffect
{
public:
    explicit ScriptedEffectModule (ModuleAPI& api);
    ~ScriptedEffectModule() override;

    // [audio] The engine's prepare with the rate (other arguments unused).
    void Prepare (std::uint8_t flag, int sampleRate, int blockSize) override;
    // [audio] The engine's block.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [message] One line per script parameter, keyed by its name.
    bool Save (ByteBuffer& out) override;
    // [message] Each parameter found by name is read into the module parameter and, when read,
    // its value at the current time goes to the script. Always true.
    bool Load (const LoadData& data) override;
    // [message] The script's state block.
    bool LoadState (const void* bytes, int size) override { return LoadScriptState (bytes, size); }

    Texture* GetOutlineTexture() const noexcept { return outline; }

protected:
    // [message] After the table is filled: names, reset, then the settings node (or the state
    // block when there is no node).
    void StartScript (const LoadData& data);
    // [gl] The stored parameters 0..19 take the script's values (clamped to 0..1); linked
    // parameters keep their link.
    void ShowScriptValues();
    // [gl] The eight harmonic labels ("H1".."H8" and the intervals) at x0 + i · width.
    void DrawHarmonicLabels (float x0, float width);
    // [gl] Eight vertical faders for parameters first..first+7 over `area` (narrowed to 0.9),
    // each at its value (for `voice` when given); a changed value goes to the script.
    void DrawHarmonicFaders (const Sprite& area, int first, const MouseState& mouse, const DedoridFrame::Voice* voice);
    // [gl] A knob widget with the name and the script's text in capitals.
    void DrawScriptKnob (int index, Texture* texture, bool hovered);
    // [gl] A parameter's value at the current time to the script.
    void SendToScript (int index);
    // [any] The text in capitals, as knob faces show names and values.
    static std::string Capitals (std::string text);

    Texture* outline = nullptr;
};
