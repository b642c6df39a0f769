// The cabinet's panel: the file selector's row, Evolve Similar (once a cabinet is liked),
// Random and Like, the current and liked spectrum thumbnails and the on/off switch. GL thread,
// under the processor's lock.
//
// The selector drum, its list view and the standard control layout's switch handling are the
// parameter controls' and panel views' work: this panel places the switch texture and registers
// its parameter spot, and takes clicks only on its own buttons.

#include "modules/audio/convolution/ConvolverModule.h"

#include "framework/ModuleAPI.h"
#include "modules/audio/convolution/NoiseImpulseResponse.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace convolver_module_panel_detail
{
// Height of one of the 128 thumbnail bars (0.94 of the texture over 128 bins).
constexpr float kBarHeight = 0.00734375f;

bool Clicked (const MouseState& mouse, const Sprite& area) noexcept
{
    return mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (area);
}
} // namespace convolver_module_panel_detail

void ConvolverModule::DrawThumbnail (const std::string&, Texture* texture, const float spectrum[256])
{
    if (texture == nullptr)
        return;
    auto& list = texture->GetLayer (0);
    list.Clear();
    list.FrameRectColoured (0.01f, 0.01f, 0.98f, 0.98f, 0.03f, 0.0f, GreyColour (0.2f));
    for (int k = 127; k >= 0; --k)
    {
        const float brightness = std::min (1.0f, std::sqrt (30.0f * spectrum[k]));
        list.FillRectColoured (0.02f, 0.03f + (float) (127 - k) * convolver_module_panel_detail::kBarHeight, 0.96f,
                               convolver_module_panel_detail::kBarHeight, 0.0f, GreyColour (brightness));
    }
    ColourRGBA shade = GreyColour (0.05f);
    shade.a = 128;
    list.SetColour (shade);
    list.FrameRect (0.015f, 0.015f, 0.97f, 0.97f, 0.05f, 0.03f);
    list.SetColour (GreyColour (GetStyle().foregroundGrey));
}

void ConvolverModule::Like()
{
    likedName = GetImpulseResponseName();
    const std::string file = GetFileName();
    likedText = file.empty() ? std::to_string (GetCurrentSeed()) : file;
    {
        const std::lock_guard<std::mutex> hold (player.GetLock());
        ImpulseResponseSpectrum (player.Buffer(), likedSpectrum);
    }
    DrawThumbnail ("Liked", likedThumbnail, likedSpectrum);
}

void ConvolverModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    namespace detail = convolver_module_panel_detail;
    DedoridModule::Render (panel, mouse, loop);

    // The file selector's row; its drum and list belong to the selector widget.
    if (mouse.IsOver (panel.SubF (0.0f, selectorTop, 1.0f, 0.1f)))
        hostApi->SetHintText (hint, 0);

    const Sprite area = panel.ScaleWidthCentred (0.9f);
    const Sprite rowA = area.SliceY (0.55f, 0.08f);
    const Sprite rowB = area.SliceY (0.64f, 0.08f);
    const Sprite band = area.SliceY (0.22f, 0.33f);

    auto button = [&] (const Sprite& place, Texture* texture, const char* statusText) {
        const bool over = mouse.IsOver (place);
        if (texture != nullptr)
            hostApi->DrawSprite (place, texture, 0.0f, over ? 1.0f : 0.0f);
        if (over)
            hostApi->SetHintText (statusText, 1);
        return detail::Clicked (mouse, place);
    };

    if (! likedName.empty() && button (rowB, buttons[0], kEvolveHint))
        TakeSelection ("similar");
    if (button (rowA.LeftPart (0.7f), buttons[1], kRandomHint))
        TakeSelection (std::to_string (NewRandomSeed()));
    if (button (rowA.RightPart (0.3f), buttons[2], kLikeHint))
        Like();

    // The current thumbnail follows the playing IR's name.
    const std::string file = GetFileName();
    const std::string name = file.empty() ? std::to_string (GetCurrentSeed()) : file;
    if (name != thumbnailName)
    {
        thumbnailName = name;
        {
            const std::lock_guard<std::mutex> hold (player.GetLock());
            ImpulseResponseSpectrum (player.Buffer(), currentSpectrum);
        }
        DrawThumbnail (name, currentThumbnail, currentSpectrum);
    }
    if (! likedText.empty())
    {
        hostApi->DrawSprite (band.LeftPart (0.7f), currentThumbnail, 0.0f, 0.0f);
        hostApi->DrawSprite (band.RightPart (0.3f), likedThumbnail, 0.0f, 0.0f);
    }
    else
    {
        hostApi->DrawSprite (band, currentThumbnail, 0.0f, 0.0f);
    }

    // The on/off switch (parameter 0) where the standard layout puts it for one control.
    const Sprite switchArea = panel.SubF (0.35f, 0.76f, 0.3f, 0.2f).FitAspect (1.0f);
    if (knobTextures[0] != nullptr)
        hostApi->DrawSprite (switchArea, knobTextures[0], 0.0f, GetParameterValue (0, false));
    hostApi->AddParameterSpot (0, 0, switchArea);
    player.ReportLateTailBlocks();
}
