// The standard controls of a module panel, placed by the panel's width: the toggle button,
// the parameter-0 button at the bottom, a knob, the small switch in the top-right corner and a
// knob at the caller's place. GL thread, inside the module's Render; the node writes go
// through the parameter controls (framework/ParameterControls.h).

#include "framework/DedoridModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <cmath>

namespace dedorid_module_controls_detail
{
struct Placement
{
    float width; // panel width in units, compared exactly
    Rect normal;
    Rect other;  // compact button, alternate knob
};

// The parameter-0 button at the bottom of the panel.
constexpr Placement kButtonPlacements[] = {
    { 4.0f, { 0.35f, 0.72f, 0.30f, 0.28f }, { 0.375f, 0.76f, 0.25f, 0.24f } },
    { 3.0f, { 0.30f, 0.72f, 0.40f, 0.28f }, { 0.335f, 0.76f, 0.33f, 0.24f } },
    { 2.0f, { 0.20f, 0.72f, 0.60f, 0.28f }, { 0.20f, 0.76f, 0.60f, 0.24f } },
    { 1.5f, { 0.0f, 0.72f, 1.0f, 0.28f }, { 0.0f, 0.76f, 1.0f, 0.24f } },
};

// A knob; any other width takes kOtherKnob.
constexpr Placement kKnobPlacements[] = {
    { 1.5f, { 0.10f, 0.37f, 0.80f, 0.28f }, { 0.10f, 0.37f, 0.80f, 0.22f } },
    { 2.0f, { 0.0f, 0.37f, 1.0f, 0.28f }, { 0.22f, 0.55f, 0.54f, 0.22f } },
};
constexpr Rect kOtherKnob { 0.22f, 0.44f, 0.54f, 0.28f };

constexpr char kSwitchSymbol = '#';
// The switch is lit for the first fifth of each unit of its phase.
constexpr float kSwitchLitPart = 0.2f;
} // namespace dedorid_module_controls_detail

namespace dedorid_module_controls_detail
{
// Steps shared by the two buttons: the hover report, the toggle and the pressed face drawn
// while the button is down over it. True in the frame the button went down.
bool PressButton (DedoridModule& module, const Sprite& rectangle, Texture* texture, int parameter, char symbol,
                  const MouseState& mouse)
{
    const bool over = mouse.IsOver (rectangle);
    if (over)
        module.hostApi->SetHover (module.OwnSlot(), parameter);
    const bool pressed = ToggleParameter (*module.hostApi, rectangle, parameter, (*module.storedParameters)[parameter],
                                          mouse);
    if (pressed && over && texture != nullptr)
    {
        texture->Clear();
        texture->SymbolButton (symbol, mouse.buttonDown != 0, true, module.GetStyle());
    }
    return pressed;
}

void DrawButtonFace (ModuleAPI& api, const Sprite& rectangle, Texture* texture, float shade)
{
    if (texture != nullptr)
        api.DrawTextureAt (rectangle, texture, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 1.0f, shade);
}
} // namespace dedorid_module_controls_detail

bool DedoridModule::DrawToggleButton (const Sprite& rectangle, Texture* texture, int parameter, char symbol,
                                      const MouseState& mouse)
{
    namespace d = dedorid_module_controls_detail;
    if (storedParameters == nullptr || (unsigned) parameter >= (unsigned) kNodeCount)
        return false;
    const bool pressed = d::PressButton (*this, rectangle, texture, parameter, symbol, mouse);
    // Lit by the node as it stands after this frame's toggle.
    const float lit = (*storedParameters)[parameter].Evaluate (hostApi->GetTime()) > 0.5f ? 1.0f : 0.0f;
    d::DrawButtonFace (*hostApi, rectangle, texture, lit);
    return pressed;
}

bool DedoridModule::DrawParameterButton (const Sprite& rectangle, Texture* texture, int parameter, float shade,
                                         char symbol, const MouseState& mouse)
{
    namespace d = dedorid_module_controls_detail;
    if (storedParameters == nullptr || (unsigned) parameter >= (unsigned) kNodeCount)
        return false;
    const bool pressed = d::PressButton (*this, rectangle, texture, parameter, symbol, mouse);
    d::DrawButtonFace (*hostApi, rectangle, texture, shade);
    return pressed;
}

void DedoridModule::DrawPanelLayout (const Sprite& panel, const MouseState& mouse, bool compact, char symbol)
{
    namespace d = dedorid_module_controls_detail;
    PanelLayout layout;
    GetPanelLayout (layout);
    for (const auto& placement : d::kButtonPlacements)
    {
        if (layout.width != placement.width)
            continue;
        const Rect& r = compact ? placement.other : placement.normal;
        const Sprite button = panel.Sub (r.x, r.y, r.w, r.h);
        DrawToggleButton (button, knobTextures[0], 0, symbol, mouse);
        hostApi->AddParameterSpot (0, 0, button);
        return;
    }
}

void DedoridModule::DrawParameterKnob (const Sprite& panel, const MouseState& mouse, int parameter, bool alternate,
                                       bool handleDrag, float shade)
{
    namespace d = dedorid_module_controls_detail;
    if (storedParameters == nullptr || (unsigned) parameter >= (unsigned) kNodeCount)
        return;
    PanelLayout layout;
    GetPanelLayout (layout);
    Rect placement = d::kOtherKnob;
    for (const auto& candidate : d::kKnobPlacements)
        if (layout.width == candidate.width)
            placement = alternate ? candidate.other : candidate.normal;

    Sprite knob;
    hostApi->PlaceSprite (&knob, panel, placement, 1.0f);
    if (handleDrag)
        DragParameter (*hostApi, knob, parameter, (*storedParameters)[parameter], mouse);
    if (parameter < kKnobCount && knobTextures[parameter] != nullptr)
        hostApi->DrawSprite (knob, knobTextures[parameter], 0.0f, shade);
    hostApi->AddParameterSpot (0, parameter, knob);
}

void DedoridModule::DrawParameterSwitch (const Sprite& panel, const MouseState& mouse, int parameter, float phase)
{
    namespace d = dedorid_module_controls_detail;
    PanelLayout layout;
    GetPanelLayout (layout);
    Rect placement { 0.79f, 0.01f, 0.10f, 0.07f };
    switch ((int) layout.width)
    {
        case 3: placement = { 0.83f, 0.01f, 0.08f, 0.07f }; break;
        case 4: placement = { 0.88f, 0.012f, 0.05f, 0.067f }; break;
        default: break;
    }
    Sprite button;
    hostApi->PlaceSprite (&button, panel, placement, 0.0f);
    const bool lit = phase >= 0.0f && phase - std::floor (phase) < d::kSwitchLitPart;
    Texture* texture = parameter >= 0 && parameter < kKnobCount ? knobTextures[parameter] : nullptr;
    DrawParameterButton (button, texture, parameter, lit ? 1.0f : 0.0f, d::kSwitchSymbol, mouse);
}

bool DedoridModule::DrawParameterSprite (const Sprite& panel, const MouseState& mouse, int parameter, float x, float y,
                                         float w, float h, float shade)
{
    if (storedParameters == nullptr || (unsigned) parameter >= (unsigned) kNodeCount)
        return false;
    Rect placement { x, y, w, h };
    Sprite knob;
    hostApi->PlaceSprite (&knob, panel, placement, 1.0f);
    const bool changed = DragParameter (*hostApi, knob, parameter, (*storedParameters)[parameter], mouse);
    if (parameter < kKnobCount && knobTextures[parameter] != nullptr)
        hostApi->DrawSprite (knob, knobTextures[parameter], 0.0f, shade);
    hostApi->AddParameterSpot (0, parameter, knob);
    return changed;
}
