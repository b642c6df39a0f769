// The panel side of the core-driven synth modules: knob drawing, the selector rows and the
// placement helpers. GL thread, under the host processor's lock; nothing here touches the core
// beyond its constant tables.

#include "modules/synth/SynthCoreModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "modules/synth/SynthCore.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>

void SynthCoreModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (panel.w < 10.0f || panel.h < 10.0f)
        return;
    RenderControls (panel);
}

bool SynthCoreModule::EnvelopeLetter (int, char&) const noexcept { return false; }

bool SynthCoreModule::DrawsKnob (int index) const noexcept { return index >= 0 && index < core->ParameterCount(); }

void SynthCoreModule::DrawKnob (int index, Texture* texture, bool)
{
    if (texture == nullptr || storedParameters == nullptr || ! DrawsKnob (index))
        return;
    const float value = std::clamp (StoredValue (index), 0.0f, 1.0f);
    SynthCore::Text display;
    core->DisplayFor (index, value, display);
    // The value text always shows: a synth's knob reads in its own units ("-12", "POLY").
    char letter = 0;
    if (EnvelopeLetter (index, letter))
    {
        // Envelope knobs carry their stage letter in place of a caption.
        const char caption[2] = { letter, 0 };
        texture->Knob (value, true, GetStyle(), caption, display, 0);
        return;
    }
    texture->Knob (value, true, GetStyle(), ParameterKey (index), display, 0);
}

PanelLayout& SynthCoreModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = traits.panelWidth;
    out.colourWord = 0xFF000000u; // kind byte 255, the other bytes 0
    out.flags = 0;
    return out;
}

void SynthCoreModule::ShowSelectorRow (const Sprite& panel, int row, const std::string& text, const Rect& rect)
{
    if (row < 0 || row > 1)
        return;
    Texture* texture = panelTextures[3 + row];
    if (texture == nullptr)
        return;
    if (texture->IsEmpty() || shownSelectorText[row] != text)
    {
        const ModuleStyle& style = GetStyle();
        texture->Clear();
        texture->TextButton ("", false, style, 1, 0);
        texture->Text (text.c_str(), { 0.05f, 0.0f, 0.9f, 1.0f }, style.captionGrey, 1, 1);
        shownSelectorText[row] = text;
    }
    PlaceTexture (panel, texture, rect);
}

void SynthCoreModule::PlaceTexture (const Sprite& panel, Texture* texture, const Rect& rect)
{
    if (texture != nullptr)
        hostApi->DrawSprite (panel.Sub (rect.x, rect.y, rect.w, rect.h), texture, 0.0f, 0.0f);
}

void SynthCoreModule::PlaceKnob (const Sprite& panel, int parameter, const Rect& rect)
{
    if (parameter < 0 || parameter >= kKnobCount)
        return;
    Rect place = rect;
    Sprite square;
    hostApi->PlaceSprite (&square, panel, place, 1.0f);
    if (knobTextures[parameter] != nullptr)
        hostApi->DrawSprite (square, knobTextures[parameter], 1.0f, std::clamp (StoredValue (parameter), 0.0f, 1.0f));
    hostApi->AddParameterSpot (0, parameter, square);
}
