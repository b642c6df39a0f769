/*
 * Builds light sprites by reusing the rectangle fields: x and y carry the position, w the
 * intensity and h the distance. The pointer version turns the mouse into view fractions and passes
 * them to the fixed-place one.
 */
#include "ui/ViewLight.h"

#include "framework/ModuleAPI.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

void AddViewLight (ModuleAPI& api, float x, float y, float intensity, float distance)
{
    Sprite view;
    api.GetViewSprite (&view);
    // Starts as a copy, so fields not set below keep the view sprite's values.
    Sprite light = view;
    light.x = x;
    light.y = y;
    light.w = intensity;
    light.h = distance;
    light.kind = Sprite::light;
    api.AddSprite (light);
}

void AddPointerLight (ModuleAPI& api, const MouseState& mouse, float intensity, float distance)
{
    Sprite view;
    api.GetViewSprite (&view);
    const auto pointer = view.RelativeMouse (mouse, true);
    AddViewLight (api, pointer.x, pointer.y, intensity, distance);
}

Sprite LightSprite (float x, float y, float intensity, float distance) noexcept
{
    Sprite light = Sprite::FromSize (10, 10);
    light.kind = Sprite::light;
    light.x = x;
    light.y = y;
    light.w = intensity;
    light.h = distance;
    return light;
}
