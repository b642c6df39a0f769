/*
 * Holds the behaviour of a single pitch knob as free functions that work on the module passed in.
 * The value lives in the module's stored parameters: Load and dragging act on it, while Render and
 * DrawKnob evaluate it at the current time, so a modulated knob shows its momentary value.
 */
#include "modules/audio/pitch/PitchKnob.h"

#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace pitch_knob
{
// A non-finite value counts as the middle, 0.5, and so gives no shift; 0.75 gives 6 semitones.
float SemitonesOf (float value) noexcept
{
    const float v = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.5f;
    return 24.0f * v - 12.0f;
}

// Only the text is rounded: 0.73 reads "6" while SemitonesOf gives about 5.52.
std::string ValueText (float value)
{
    const float semitones = 24.0f * value - 12.0f;
    return std::to_string (std::isfinite (semitones) ? (long) std::lround (semitones) : 0L);
}

void SetUp (ModuleAPI& api)
{
    api.SetParameterValue (0, kParameter, 0.5f);
    api.SetSlotSetting (0, kParameter, 3);
}

void Save (DedoridModule& module, ByteBuffer& out)
{
    module.SaveParameterCable (out, kKey, kParameter);
}

void Load (DedoridModule& module, const LoadData& data)
{
    // Without settings, or without the child below, the parameter keeps the value it has.
    if (data.settings == nullptr)
        return;
    if (const PatchNode* child = data.settings->FindChild (kKey))
    {
        ModulationNode plain;
        plain.Init (ModulationNode::Scalar);
        LoadParameterCable (module, *child, kParameter, plain);
    }
}

void Render (DedoridModule& module, const Sprite& panel, const MouseState& mouse)
{
    ModuleAPI& api = *module.hostApi;
    Rect place { 0.0f, 0.25f, 1.0f, 0.28f };
    Sprite knob;
    api.PlaceSprite (&knob, panel, place, 0.0f);
    float value = 0.0f;
    if (module.storedParameters != nullptr)
    {
        auto& node = (*module.storedParameters)[kParameter];
        DragParameter (api, knob, kParameter, node, mouse);
        // Evaluated after the drag, so the knob is drawn with the value the drag left. Without
        // stored parameters it is drawn at 0.
        value = node.Evaluate (api.GetTime());
    }
    if (Texture* texture = module.knobTextures[kParameter])
        api.DrawSprite (knob, texture, 1.0f, value);
    api.AddParameterSpot (0, kParameter, knob);
}

bool DrawKnob (DedoridModule& module, int index, Texture* texture, bool hovered)
{
    if (index != kParameter)
        return false;
    // Still true although nothing is drawn: the knob belongs here, and the caller must not draw
    // the base's face for it.
    if (texture == nullptr || module.storedParameters == nullptr)
        return true;
    const ModuleStyle& style = module.GetStyle();
    const auto& node = (*module.storedParameters)[kParameter];
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (hovered, style, kLabel);
        return true;
    }
    const float value = node.Evaluate (module.hostApi->GetTime());
    texture->Knob (value, hovered, style, kLabel, ValueText (value).c_str(), kSteps);
    return true;
}
} // namespace pitch_knob
