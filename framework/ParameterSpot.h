#pragma once

#include "render/Sprite.h"

#include <cstdint>

// One entry of a drawing client's parameter-spot list: where a parameter's control lies on
// screen, with the slot setting of that slot and parameter at the time it was drawn.
struct ParameterSpot
{
    int32_t slot = 0;
    int32_t parameter = 0;
    int32_t setting = 0; // GetSlotSetting (slot, parameter)
    Sprite sprite;
};
