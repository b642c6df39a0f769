/*
 * Connects a script object to a panel of seven knobs and eight harmonic faders. The constructor
 * gives the base class the script's function table and its address, and the base class then starts
 * it. On each draw the script's values are shown first, then the knobs are offered for dragging,
 * and a knob that was moved is sent back to the script.
 */
#include "modules/audio/expression/DeepExpressorModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "modules/audio/PanelWidgets.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

namespace deep_expressor_detail
{
// A parameter index and the corner of its cell, in fractions of the panel.
struct KnobPlace
{
    int parameter;
    float x, y;
};
// Four knobs run down the left edge and three continue along the bottom row. The indices skipped
// between 4 and 13 number eight, as many as there are faders.
constexpr KnobPlace kKnobs[] = { { 0, 0.0f, 0.11f },   { 1, 0.0f, 0.33f },  { 2, 0.0f, 0.55f },
                                 { 3, 0.0f, 0.77f },   { 4, 0.25f, 0.77f }, { 13, 0.5f, 0.77f },
                                 { 14, 0.75f, 0.77f } };
} // namespace deep_expressor_detail

DeepExpressorModule::DeepExpressorModule (ModuleAPI& api, const LoadData& data) : ScriptedEffectModule (api)
{
    // The table and the state pointer must be in place before StartScript, which takes only the
    // load data. The pointer refers to a member, so it stays valid as long as the module.
    table = ExpressorScript::Table();
    scriptState = &script;
    StartScript (data);
}

DeepExpressorModule::~DeepExpressorModule() = default;

void DeepExpressorModule::SetupPanel (const std::string& panelCaption)
{
    DedoridModule::SetupPanel (panelCaption);
    DrawHarmonicLabels (0.28f, 0.08375f);
}

void DeepExpressorModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    using namespace deep_expressor_detail;
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    // Comes before the loop because the drags below read and change the same stored parameters.
    ShowScriptValues();
    for (const auto& k : kKnobs)
    {
        const Sprite place = Sprite::At (panel, k.x, k.y, 0.25f, 0.22f).FitAspect (1.0f);
        // Only a knob that reports a change is sent, so an idle panel does not write to the
        // script.
        if (DragParameter (*hostApi, place, k.parameter, (*storedParameters)[k.parameter], mouse))
            SendToScript (k.parameter);
        if (knobTextures[k.parameter] != nullptr)
            hostApi->DrawSprite (place, knobTextures[k.parameter], 0.0f, 0.0f);
        hostApi->AddParameterSpot (0, k.parameter, place);
    }
    DrawHarmonicFaders (Sprite::At (panel, 0.25f, 0.27f, 0.75f, 0.39f), ExpressorScript::FirstHarmonic, mouse, nullptr);
}

void DeepExpressorModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    if (index >= ExpressorScript::FirstHarmonic && index < ExpressorScript::FirstHarmonic + 8)
        DrawFaderBody (*texture, hovered, GetStyle());
    else
        DrawScriptKnob (index, texture, hovered);
}

PanelLayout& DeepExpressorModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 4.0f;
    return out;
}
