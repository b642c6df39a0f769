// The reverb's panel: the IR picture, the file selector's row, Generate and the room knobs
// while the IR is synthesised, and DRY / WET. GL thread, under the processor's lock.
//
// The selector drum, the list view it opens and knob dragging are the parameter controls' and
// panel views' work: this panel places the knob textures and registers their parameter spots,
// and takes clicks only on its own button.

#include "modules/audio/convolution/ReverbModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <string>

namespace reverb_module_panel_detail
{
struct KnobPlace
{
    int index;
    float x, y, w, h;
};

// The room knobs, shown only while the IR is synthesised.
constexpr KnobPlace kRoomKnobs[] = { { 2, 0.0f, 0.5f, 0.33f, 0.22f }, { 3, 0.33f, 0.5f, 0.33f, 0.22f },
                                     { 4, 0.67f, 0.5f, 0.33f, 0.22f } };
constexpr KnobPlace kDryWet { 0, 0.2f, 0.73f, 0.6f, 0.26f };

bool Clicked (const MouseState& mouse, const Sprite& area) noexcept
{
    return mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (area);
}

const char* KnobCaption (int index) noexcept
{
    switch (index)
    {
        case 0: return "DRY / WET";
        case 2: return "ROOM SIZE";
        case 3: return "DAMPING";
        case 4: return "REFLECTION";
        default: return nullptr;
    }
}
} // namespace reverb_module_panel_detail

PanelLayout& ReverbModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 3.0f;
    out.colourWord = 0xFF000000u; // kind 255
    out.flags = 0;
    return out;
}

void ReverbModule::SetupPanel (const std::string& panelCaption)
{
    FileBasedDedoridModule::SetupPanel (panelCaption);
    DrawImpulseResponsePicture (pictureTexture);
}

void ReverbModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (const char* caption = reverb_module_panel_detail::KnobCaption (index))
        DrawKnobValue (index, texture, hovered, caption, 0);
}

void ReverbModule::DrawImpulseResponsePicture (Texture* texture)
{
    const std::lock_guard<std::mutex> hold (player.GetLock());
    DrawPictureLocked (texture);
}

void ReverbModule::DrawPictureLocked (Texture* texture)
{
    const auto& ir = player.Buffer();
    if (texture == nullptr || ir.getNumChannels() <= 0 || ir.getNumSamples() <= 0)
        return;
    const ModuleStyle& style = GetStyle();
    texture->Clear();
    auto& layer = texture->GetLayer (0);
    layer.SetColour (GreyColour (style.backgroundGrey));
    layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    layer.SetColour (GreyColour (style.foregroundGrey));
    layer.DotCurve (0.05f, 0.0f, 0.9f, 1.0f, 0.02f, ir.getReadPointer (0), std::min (ir.getNumSamples(), 9999));
}

void ReverbModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    namespace detail = reverb_module_panel_detail;
    DedoridModule::Render (panel, mouse, loop);
    const bool synthesised = GetFileName().empty();

    if (pictureTexture != nullptr)
        hostApi->DrawSprite (synthesised ? panel.SubF (0.03f, 0.14f, 0.94f, 0.28f) : panel.SubF (0.03f, 0.22f, 0.94f, 0.44f),
                             pictureTexture, 0.0f, 0.0f);

    // The file selector's row; its drum and list belong to the selector widget.
    if (mouse.IsOver (panel.SubF (0.0f, 0.11f, 1.0f, 0.1f)))
        hostApi->SetHintText (hint, 0);

    auto drawKnob = [&] (const detail::KnobPlace& place) {
        const Sprite area = panel.SubF (place.x, place.y, place.w, place.h);
        const float value = GetParameterValue (place.index, false);
        if (knobTextures[place.index] != nullptr)
            hostApi->DrawSprite (area, knobTextures[place.index], 0.0f, value);
        hostApi->AddParameterSpot (0, place.index, area);
    };

    if (synthesised)
    {
        const Sprite generate = panel.SubF (0.30f, 0.37f, 0.40f, 0.08f);
        const bool over = mouse.IsOver (generate);
        if (generateTexture != nullptr)
            hostApi->DrawSprite (generate, generateTexture, 0.0f, over ? 1.0f : 0.0f);
        if (over)
            hostApi->SetHintText (kGenerateHint, 1);
        if (detail::Clicked (mouse, generate))
            TakeSelection (std::to_string (NewCustomSeed()));
        for (const auto& place : detail::kRoomKnobs)
            drawKnob (place);
    }
    drawKnob (detail::kDryWet);
    player.ReportLateTailBlocks();
}
