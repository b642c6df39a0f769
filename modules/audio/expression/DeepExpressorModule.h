#pragma once

// "Diza Ruvidarav": the scripted harmonic effect that reshapes how each played note speaks
// (sustain, attack, dynamics, harmonic balance, edge, pluck tone, subs and noise gate). The
// module browser offers it for the first slot of a chain only.

#include "modules/audio/expression/ExpressorScript.h"
#include "modules/audio/expression/ScriptedEffectModule.h"

class DeepExpressorModule : public ScriptedEffectModule
{
public:
    DeepExpressorModule (ModuleAPI& api, const LoadData& data);
    ~DeepExpressorModule() override;

    void SetupPanel (const std::string& caption) override; // [gl]
    using DedoridModule::Render;
    // [gl] Knobs for Sustain, Attack, Dynamics, Edge, Plucktone, Subs and Noisegate, and the
    // eight harmonic faders; dragged values go to the script.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] This instance's script.
    ExpressorScript& GetScript() noexcept { return script; }

private:
    ExpressorScript script;
};
