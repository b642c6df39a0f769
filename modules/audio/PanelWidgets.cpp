/*
 * Paints small panel widgets into a texture the caller owns, clearing it first so that nothing of
 * an earlier picture remains. Coordinates are fractions of the texture, and the fader, strip and
 * bar put their colours in layer 0. No state is kept between calls.
 */
#include "modules/audio/PanelWidgets.h"

#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

namespace panel_widgets_detail
{
constexpr int kTicks = 28;
}

void DrawFaderBody (Texture& texture, bool highlighted, const ModuleStyle& style) noexcept
{
    texture.Clear();
    DrawList& colour = texture.GetLayer (0);
    // The slab is 0.1 above the style's knob grey, or 0.2 while highlighted, so it follows a
    // change of style.
    const float grey = style.knobGrey + (highlighted ? 0.2f : 0.1f);
    colour.FillRectColoured (0.1f, 0.0f, 0.8f, 1.0f, 0.0f, GreyColour (grey));
    colour.LineColoured (0.15f, 0.5f, 0.85f, 0.5f, 0.06f, GreyColour (0.1f));
    texture.GetLayer (1).BevelFrame (0.1f, 0.0f, 0.8f, 1.0f, 0.1f, 0.2f, 0.0f, 0.35f);
    texture.GetLayer (2).LevelRect (0.1f, 0.0f, 0.8f, 1.0f, 0.5f);
}

void DrawTickStrip (Texture& texture, int kind, const ModuleStyle& style, const char* text) noexcept
{
    using namespace panel_widgets_detail;
    texture.Clear();
    DrawList& colour = texture.GetLayer (0);
    colour.FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (style.backgroundGrey));
    colour.FrameRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.04f, GreyColour (0.1f));
    colour.SetColour (GreyColour (style.foregroundGrey * 0.6f));
    for (int i = 0; i < kTicks; ++i)
    {
        // Steps run from 1/28 to 1 for kind 1 and from 1 to 1/28 otherwise, never 0, so the
        // shortest tick still has a length of 0.6 / 28, about 0.02.
        const float step = (float) (kind == 1 ? i + 1 : kTicks - i) / (float) kTicks;
        const float x = ((float) i + 0.5f) / (float) kTicks;
        colour.Line (x, 0.9f, x, 0.9f - 0.6f * step, 0.01f);
    }
    if (text != nullptr)
    {
        // The ticks used 60 % of this grey; the full value sets the text apart from them.
        colour.SetColour (GreyColour (style.foregroundGrey));
        colour.Text (text, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    }
    texture.GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}

void DrawFramedOutline (Texture& texture) noexcept
{
    texture.Clear();
    texture.InsetPanel (0.0f, 0.0f, 1.0f, 1.0f);
}

void DrawBarFill (Texture& texture) noexcept
{
    texture.Clear();
    texture.GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (0.4f));
    texture.GetLayer (1).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (0.5f));
}
