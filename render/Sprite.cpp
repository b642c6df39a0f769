/*
 * Places a child through At, then passes its computed size to the texture, if any.
 */
#include "render/Sprite.h"

#include "render/Texture.h"

Sprite Sprite::Child (const Sprite& parent, Texture* shown, float fx, float fy, float fw, float fh) noexcept
{
    Sprite s = At (parent, fx, fy, fw, fh);
    s.texture = shown;
    if (shown != nullptr)
        shown->SetPixelSize (s.w, s.h);
    return s;
}
