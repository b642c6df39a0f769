// The neural amp's panel: three level knobs, the tone-stack knobs when a stack is chosen, the
// on/off button, the tone-stack selector and the knob faces. GL thread, under the host
// processor's lock.
//
// The shared parameter drag, the button toggle, the standard placement of the on/off button
// and the rolling drum with its popup list belong to the parameter controls and the selector
// drum; until they exist the panel draws its pieces with the texture widgets and records what
// a click on the selector asked for.

#include "modules/audio/amp/NAMModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "modules/audio/amp/NAMPimpl.h"
#include "modules/audio/amp/NAMProcessor.h"
#include "modules/audio/amp/ToneStack.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <cstdio>

namespace nam_module_panel_detail
{
struct KnobSpec
{
    int parameter;
    const char* caption;
    Rect where;       // fractions of the panel
    bool decibels;    // "%ddB" of 40v - 20 (or 100v - 100 for the gate), else "%d" of 100v
    int steps;
};

constexpr KnobSpec kLevelKnobs[] = {
    { NAMModule::kInput, "INPUT", { 0.0f, 0.22f, 0.33f, 0.22f }, true, 41 },
    { NAMModule::kNoiseGate, "NOISE GATE", { 0.33f, 0.22f, 0.33f, 0.22f }, true, 101 },
    { NAMModule::kOutput, "OUTPUT", { 0.67f, 0.22f, 0.33f, 0.22f }, true, 41 },
};
constexpr KnobSpec kToneKnobs[] = {
    { NAMModule::kBass, "BASS", { 0.0f, 0.5f, 0.33f, 0.22f }, false, 101 },
    { NAMModule::kMiddle, "MIDDLE", { 0.33f, 0.5f, 0.33f, 0.22f }, false, 101 },
    { NAMModule::kTreble, "TREBLE", { 0.67f, 0.5f, 0.33f, 0.22f }, false, 101 },
};
// The on/off button's place on a 3-unit panel, and the selector's.
constexpr Rect kSwitchRect { 0.30f, 0.72f, 0.40f, 0.28f };
constexpr Rect kSelectorRect { 0.0f, 0.8f, 0.33f, 0.11f };

const KnobSpec* FindKnob (int parameter) noexcept
{
    for (const auto& k : kLevelKnobs)
        if (k.parameter == parameter)
            return &k;
    for (const auto& k : kToneKnobs)
        if (k.parameter == parameter)
            return &k;
    return nullptr;
}

// The value text of a knob: the gate in dB of 100v - 100, the levels in dB of 40v - 20, the
// tone controls in percent; each truncated towards zero as an int.
void FormatValue (const KnobSpec& knob, float v, char* text, size_t size)
{
    if (knob.parameter == NAMModule::kNoiseGate)
        std::snprintf (text, size, "%ddB", (int) (100.0f * v - 100.0f));
    else if (knob.decibels)
        std::snprintf (text, size, "%ddB", (int) (40.0f * v - 20.0f));
    else
        std::snprintf (text, size, "%d", (int) (100.0f * v));
}
} // namespace nam_module_panel_detail

void NAMModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    namespace detail = nam_module_panel_detail;
    FileBasedDedoridModule::Render (panel, mouse, loop);
    for (const auto& knob : detail::kLevelKnobs)
        DrawKnobSprite (panel, mouse, knob.parameter, knob.where);
    if (toneStackSelector.Get() >= 1)
        for (const auto& knob : detail::kToneKnobs)
            DrawKnobSprite (panel, mouse, knob.parameter, knob.where);
    DrawEnableSwitch (panel, mouse);
    DrawToneStackSelector (panel, mouse);
}

bool NAMModule::DragParameter (const Sprite&, int, const MouseState&)
{
    // The shared vertical drag of the parameter controls goes here; until it exists a knob is
    // changed through the host's parameters only.
    return false;
}

void NAMModule::DrawKnobSprite (const Sprite& panel, const MouseState& mouse, int parameter, const Rect& where)
{
    Rect rect = where;
    Sprite knob;
    hostApi->PlaceSprite (&knob, panel, rect, 1.0f);
    if (DragParameter (knob, parameter, mouse) && storedParameters != nullptr)
        KnobDragged (parameter, (*storedParameters)[parameter].Evaluate (hostApi->GetTime()));
    const float value = storedParameters != nullptr ? (*storedParameters)[parameter].Evaluate (hostApi->GetTime()) : 0.0f;
    if (knobTextures[parameter] != nullptr)
        hostApi->DrawSprite (knob, knobTextures[parameter], 0.0f, value);
    hostApi->AddParameterSpot (0, parameter, knob);
}

void NAMModule::DrawEnableSwitch (const Sprite& panel, const MouseState&)
{
    namespace detail = nam_module_panel_detail;
    const Sprite area = panel.Sub (detail::kSwitchRect.x, detail::kSwitchRect.y, detail::kSwitchRect.w,
                                   detail::kSwitchRect.h);
    const float value = storedParameters != nullptr ? (*storedParameters)[kEnable].Evaluate (hostApi->GetTime()) : 0.0f;
    if (knobTextures[kEnable] != nullptr)
        hostApi->DrawSprite (area, knobTextures[kEnable], 1.0f, value > 0.5f ? 1.0f : 0.0f);
    hostApi->AddParameterSpot (0, kEnable, area);
    switchDisplay = value > 0.5f ? 1.0f : 0.0f;
}

void NAMModule::DrawToneStackSelector (const Sprite& panel, const MouseState& mouse)
{
    namespace detail = nam_module_panel_detail;
    const Sprite area = panel.Sub (detail::kSelectorRect.x, detail::kSelectorRect.y, detail::kSelectorRect.w,
                                   detail::kSelectorRect.h);
    const int choice = toneStackSelector.Get();
    if (toneStackTexture != nullptr && choice != drawnChoice)
    {
        // The drum at rest: the current item in the middle row.
        const ModuleStyle& style = GetStyle();
        toneStackSelector.DrawBackground (toneStackTexture, style);
        const int centre = toneStackSelector.rows / 2;
        for (int item = 0; item < toneStackSelector.GetCount(); ++item)
            if (item - choice + centre >= 0 && item - choice + centre < toneStackSelector.rows)
                toneStackSelector.DrawItem (item, (float) (centre - choice), toneStackTexture, style);
        drawnChoice = choice;
    }
    if (toneStackTexture != nullptr)
        hostApi->DrawSprite (area, toneStackTexture, 0.0f, mouse.IsOver (area) ? 1.0f : 0.0f);

    if (! mouse.IsOver (area))
        return;
    hostApi->SetHintText (kSelectorHint, 0);
    if (mouse.pressed != 0 && mouse.dragging == 0 && mouse.consumed == 0)
    {
        toneStackSelector.OnClick (area, mouse);
        popupMarked = choice;
    }
}

NAMModule::ToneStackPopup NAMModule::TakeToneStackPopup()
{
    ToneStackPopup popup;
    if (! toneStackSelector.popupRequested.exchange (false))
        return popup;
    popup.itemCount = toneStackSelector.GetCount();
    popup.marked = popupMarked >= 0 ? popupMarked : toneStackSelector.Get();
    return popup;
}

void NAMModule::KnobDragged (int parameter, float value)
{
    if (parameter == kInput || parameter == kOutput)
    {
        if (auto current = ShareHolder())
            for (int c = 0; c < current->channelCount; ++c)
                current->units[c].processor->SetParameter (parameter, 40.0f * value - 20.0f);
        return;
    }
    const int control = parameter - kBass;
    if (control >= 0 && control < 3)
        directTone[control].store (value, std::memory_order_relaxed);
}

void NAMModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    namespace detail = nam_module_panel_detail;
    const auto* knob = detail::FindKnob (index);
    if (knob == nullptr || texture == nullptr || storedParameters == nullptr)
    {
        // Knob 0 (the on/off button face) and the unused ones: the base's faces.
        FileBasedDedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    const ModuleStyle& style = GetStyle();
    const auto& node = (*storedParameters)[index];
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (hovered, style, knob->caption);
        return;
    }
    const float value = node.Evaluate (hostApi->GetTime());
    char text[16];
    detail::FormatValue (*knob, value, text, sizeof text);
    texture->Knob (value, hovered, style, knob->caption, text, knob->steps);
}
