#pragma once

struct ModuleAPI;
struct MouseState;
struct Sprite;

// The light sprite (kind 4) of a page: placed at (x, y) as fractions of the whole view, with
// its intensity and distance values, added to the view's own host API. [gl]
void AddViewLight (ModuleAPI& api, float x, float y, float intensity, float distance);
// The same at the pointer's place in the view, the drag offset included. [gl]
void AddPointerLight (ModuleAPI& api, const MouseState& mouse, float intensity, float distance);
// [any] A light sprite to add as it is: at (x, y) as fractions of the view, with its intensity
// and distance values (a 10 x 10 sprite of its own).
Sprite LightSprite (float x, float y, float intensity, float distance) noexcept;
