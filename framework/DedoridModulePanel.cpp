// The default panel of a module (background, fill, input icon, caption), its knob drawing and
// the dark option selector. All of it runs on the GL thread under the processor's lock.

#include "framework/DedoridModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "render/MouseState.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace dedorid_module_panel_detail
{
// The eight-channel input icon.
constexpr const char* hexagonPath = "M0,92.375l46.188-80h92.378l46.185,80l-46.185,80H46.188L0,92.375z";

// An audio jack plug pointing up (x 213.3 .. 298.7, y 0 .. 512): round-topped tip, collar,
// rounded body narrowing into the neck, and the cable with a round end; two holes cut out.
constexpr const char* jackPlugPath =
    "M230.4,38.4C230.4,17.2,241.9,0,256,0s25.6,17.2,25.6,38.4v38.4h-51.2V38.4z"
    "M221.9,85.3h68.2v119.5h-68.2V85.3z"
    "M221.9,204.8h68.3c4.7,0,8.5,3.8,8.5,8.5v119.5c0,4.7-3.8,8.5-8.5,8.5h-8.5v55.5h-51.2v-55.5h-8.6"
    "c-4.7,0-8.6-3.8-8.6-8.5V213.3C213.3,208.6,217.2,204.8,221.9,204.8z"
    "M247.5,418.1h17v85.4c0,4.7-3.8,8.5-8.5,8.5s-8.5-3.8-8.5-8.5V418.1z"
    "M238.9,93.9v110.9h34.2V93.9H238.9z"
    "M251.7,375.5h8.6c2.3,0,4.2,1.9,4.2,4.3v17c0,2.4-1.9,4.3-4.2,4.3h-8.6c-2.3,0-4.2-1.9-4.2-4.3v-17"
    "C247.5,377.4,249.4,375.5,251.7,375.5z";

// Rounded percentage of a knob value: halves away from zero, 0 when outside the int range.
long Percent (float value) noexcept
{
    const double scaled = std::round ((double) value * 100.0);
    if (! (scaled >= (double) std::numeric_limits<int>::min() && scaled <= (double) std::numeric_limits<int>::max()))
        return 0;
    return (long) scaled;
}

} // namespace dedorid_module_panel_detail

void DedoridModule::SetupPanel (const std::string& newCaption)
{
    namespace panel = dedorid_module_panel_detail;
    if (! newCaption.empty())
        caption = newCaption;
    hostApi->InvalidateTextures();
    PanelLayout layout;
    GetPanelLayout (layout);
    const float w = layout.width != 0.0f ? layout.width : 2.0f;
    if (upperPanel == nullptr || lowerPanel == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    const float g = style.backgroundGrey;

    upperPanel->Clear();
    lowerPanel->Clear();

    auto& fill = lowerPanel->GetLayer (0);
    fill.SetColour (GreyColour (g));
    fill.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    auto& colour = upperPanel->GetLayer (0);
    if (style.flat != 0)
    {
        colour.SetColour (GreyColour (g));
    }
    else
    {
        DrawGradient gradient;
        gradient.count = 3;
        gradient.x1 = 0.5f, gradient.y1 = 0.0f, gradient.x2 = 0.5f, gradient.y2 = 0.5f;
        gradient.colours[0] = GreyColour (2.0f * g);
        gradient.colours[1] = GreyColour (1.33f * g);
        gradient.colours[2] = GreyColour (g);
        gradient.positions[0] = 0, gradient.positions[1] = 12, gradient.positions[2] = 50;
        colour.SetGradient (gradient);
    }
    // The header's face fills the whole texture (thickness 0). An outline alone would leave the
    // caption strip without coverage: the lit shader tints only covered pixels, so the strip
    // showed the frame's clear colour and only the caption's ink took the panel tint.
    colour.FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f);

    upperPanel->GetLayer (2).LevelRect (0.0f, 0.01f, 1.0f, 0.38f, 0.5f);

    colour.SetColour (GreyColour (g - 0.1f));
    colour.FillRect (0.0f, 0.41f, 1.0f, 0.03f, 0.0f);
    colour.SetColour (GreyColour (g - 0.05f));
    colour.FillRect (0.0f, 0.43f, 1.0f, 0.02f, 0.0f);

    // The input icon; chain headers show none. The test is on this call's argument, so an
    // empty caption (a re-layout) always gets its icon.
    const bool chainHeader = newCaption.rfind ("Chain", 0) == 0 || newCaption == "Master Chain";
    if (! chainHeader)
    {
        const float s = 0.27f / w;
        const int shown = laidOutChannelCount;
        colour.SetColour (GreyColour (0.0f));
        if (shown >= 6)
        {
            colour.SvgPath (panel::hexagonPath, 1.0f - s, 0.1f, s, 0.21f);
            colour.SetColour (GreyColour (0.3f));
            colour.Text ("H", 1.0f - s, 0.05f, s, 0.32f, 1, 0);
        }
        else if (shown == 2)
        {
            colour.SvgPath (panel::jackPlugPath, 1.0f - s, 0.1f, 0.21f / w, 0.27f);
            colour.SvgPath (panel::jackPlugPath, 1.0f - 0.21f / w, 0.1f, 0.21f / w, 0.27f);
        }
        else if (shown == 1)
        {
            colour.SvgPath (panel::jackPlugPath, 1.0f - s, 0.1f, s, 0.27f);
        }
    }

    colour.SetColour (GreyColour (0.0f));
    colour.Text (caption.c_str(), 0.0f, -0.02f, 1.0f, 0.45f, 1, 0);
    // The same text at level 0 in the level layer: the ink keeps its own grey instead of taking
    // the node's tint with the strip around it, which would lift black ink towards the strip.
    upperPanel->LevelText (caption.c_str(), Rect { 0.0f, -0.02f, 1.0f, 0.45f }, 0.0f, 1, 0);

    upperPanel->BevelFrameXY ({ 0.0f, 0.0f, 1.0f, 0.415f }, 0.0f, 0.01f, 0.33f, 0.1f, 0.25f);
}

void DedoridModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    Render (panel, mouse, loop);
}

void DedoridModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop&)
{
    if (panel.w < 10.0f || panel.h < 10.0f)
        return;
    const int channels = channelCount.load();
    if (channels != laidOutChannelCount)
    {
        laidOutChannelCount = channels;
        SetupPanel ({});
    }
    PanelLayout layout;
    GetPanelLayout (layout);
    if (upperPanel != nullptr)
        hostApi->DrawSprite (panel.TopPartOf (0.22f), upperPanel, 0.0f, 1.0f);
    if (lowerPanel != nullptr && upperPanel != nullptr && ! upperPanel->IsEmpty())
        hostApi->DrawSprite (panel.BottomPart (0.79f), lowerPanel, 0.0f, 1.0f);
    if (layout.flags == 2 && storedParameters != nullptr)
    {
        const float value = (*storedParameters)[7].Evaluate (hostApi->GetTime());
        const int state = value > 0.5f ? 1 : 0;
        const Sprite area = panel.Sub (0.2f, 0.71f, 0.6f, 0.28f);
        DrawParameterButton (area, knobTextures[7], 7, (float) state, ' ', mouse);
        hostApi->AddParameterSpot (0, 7, area);
        bypassDisplay = (float) state;
    }
}

void DedoridModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr || (unsigned) index >= (unsigned) kNodeCount)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == 0)
    {
        texture->SymbolButton (' ', false, hovered, style);
        return;
    }
    const auto& node = (*storedParameters)[index];
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (hovered, style, nullptr);
        return;
    }
    const float value = node.Evaluate (hostApi->GetTime());
    char text[6];
    std::snprintf (text, sizeof text, "%ld", dedorid_module_panel_detail::Percent (value));
    // The drawing API's knob widget has a fixed 0..1 scale, so the node's range (its envelope
    // maximum) is not passed on.
    texture->Knob (value, hovered, style, text, text, 0);
}

void DedoridModule::DrawKnobValue (int index, Texture* texture, bool hovered, const std::string& label, int flags)
{
    if ((unsigned) index > 23u || texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    const auto& node = (*storedParameters)[index];
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (hovered, style, label.c_str());
        return;
    }
    const float value = node.Evaluate (hostApi->GetTime());
    const auto percent = std::to_string (dedorid_module_panel_detail::Percent (value));
    texture->Knob (value, hovered, style, label.c_str(), percent.c_str(), flags);
}

void DedoridModule::DrawKnobWithText (int index, Texture* texture, bool hovered, const char* label,
                                      const std::string& valueText, float shown, int steps)
{
    if ((unsigned) index >= (unsigned) kNodeCount || texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    if ((*storedParameters)[index].type == ModulationNode::Link)
    {
        texture->LedButton (hovered, style, label);
        return;
    }
    texture->Knob (shown, hovered, style, label, valueText.c_str(), steps);
}

// --- selectors -------------------------------------------------------------------------------

float DedoridModule::SlotMachineSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    return mouse.IsOver (sprite) ? 1.0f : 0.0f;
}

void DedoridModule::DarkSlotMachineSelector::DrawBackground (Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    texture->TextButton ("", false, style, configuredRows, 0);
}

void DedoridModule::DarkSlotMachineSelector::DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style)
{
    if (style.flat != 0)
    {
        SlotMachineSelector::DrawItem (row, offset, texture, style);
        return;
    }
    if (texture == nullptr || rows <= 0)
        return;
    const int centre = rows / 2;
    const int shift = (int) std::lround (offset);
    float grey = style.captionGrey;
    if (shift + row != centre)
        grey -= 0.3f;
    const auto text = GetItemText (row);
    const float height = 1.0f / (float) rows;
    texture->Text (text.c_str(), { 0.05f, ((float) row + offset) / (float) rows, 0.9f, height }, grey, 3, 1);
}
