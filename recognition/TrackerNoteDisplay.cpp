#include "recognition/TrackerNoteDisplay.h"

#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

float TrackerNoteDisplay::IconGrey (int kind, float backgroundGrey, bool flat) noexcept
{
    if (kind == 50)
        return backgroundGrey - 0.1f;
    return backgroundGrey - (flat ? 0.05f : 0.1f);
}

void TrackerNoteDisplay::Init (ModuleAPI& hostApi, int kind)
{
    api = &hostApi;
    instrumentKind = kind;
    texture = hostApi.NewTexture (1);
    if (texture == nullptr)
        return;
    const ModuleStyle* style = hostApi.GetStyle();
    const float background = style != nullptr ? style->backgroundGrey : 0.2f;
    const bool flat = style != nullptr && style->flat != 0;
    const float grey = IconGrey (kind, background, flat);
    // A negative size flips the icon.
    if (kind == 50)
        texture->Icon (50, -0.1f, 0.18f, -1.0f, 0.78f, grey);
    else if (kind == 10 || kind == 20)
        texture->Icon (1, 0.1f, 0.18f, 1.0f, -0.78f, grey);
    else
        texture->Icon (2, 0.1f, 0.18f, 1.0f, -0.78f, grey);
}

Sprite DrawTrackerNoteDisplay (TrackerNoteDisplay& display, DedoridModule& module, const Sprite& sprite,
                               const MouseState&, std::uint8_t)
{
    const Sprite band = sprite.Sub (0.0f, 0.1f, 1.0f, 0.44f);
    // The string levels of the voices (input level, age, pitch, pressure, voice count, the two
    // widget states) are drawn by the display widget once it exists; the icon follows them.
    if (display.texture != nullptr && module.hostApi != nullptr)
        module.hostApi->DrawSprite (band, display.texture, 0.0f, 0.0f);
    return band;
}
