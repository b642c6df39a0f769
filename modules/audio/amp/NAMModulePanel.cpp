// The neural amp's panel: three level knobs, the tone-stack knobs when a stack is chosen, the
// on/off button, the tone-stack drum with its popup list and the knob faces. GL thread, under
// the host processor's lock. Knobs are dragged with the shared parameter drag; the button and
// the drum are the panel toolkit's.

#include "modules/audio/amp/NAMModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/SelectorPopup.h"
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
// The selector's place.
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
    // The on/off button in the standard place of a 3-unit panel, a blank face.
    DrawPanelLayout (panel, mouse, false, ' ');
    // Without a model the module is silent: the status line says why (the drum's own hint
    // below takes over while the pointer is on it).
    if (mouse.IsOver (panel) && ! IsModelLoaded())
        if (const auto reason = NoModelReason(); ! reason.empty())
            hostApi->SetHintText ("Neural Amp: " + reason, 0);
    DrawToneStackSelector (panel, mouse, loop);
}

void NAMModule::DrawKnobSprite (const Sprite& panel, const MouseState& mouse, int parameter, const Rect& where)
{
    Rect rect = where;
    Sprite knob;
    hostApi->PlaceSprite (&knob, panel, rect, 1.0f);
    if (storedParameters != nullptr)
    {
        auto& node = (*storedParameters)[parameter];
        if (DragParameter (*hostApi, knob, parameter, node, mouse))
            KnobDragged (parameter, node.Evaluate (hostApi->GetTime()));
    }
    const float value = storedParameters != nullptr ? (*storedParameters)[parameter].Evaluate (hostApi->GetTime()) : 0.0f;
    if (knobTextures[parameter] != nullptr)
        hostApi->DrawSprite (knob, knobTextures[parameter], 0.0f, value);
    hostApi->AddParameterSpot (0, parameter, knob);
}

void NAMModule::DrawToneStackSelector (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    namespace detail = nam_module_panel_detail;
    const Sprite area = panel.Sub (detail::kSelectorRect.x, detail::kSelectorRect.y, detail::kSelectorRect.w,
                                   detail::kSelectorRect.h);
    const int choice = toneStackSelector.Get();
    // A click over the drum reaches OnClick, which asks for the popup list below.
    toneStackSelector.Draw (*hostApi, area, toneStackTexture, mouse, GetStyle(), -1);
    if (mouse.IsOver (area))
        hostApi->SetHintText (kSelectorHint, 0);
    if (toneStackSelector.popupRequested.load())
    {
        popupMarked = choice;
        if (OpenSelectorPopup (loop, *hostApi, toneStackSelector, false))
            toneStackSelector.popupRequested.store (false);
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
